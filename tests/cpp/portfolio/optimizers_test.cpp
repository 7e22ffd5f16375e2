#include <Eigen/LU>
#include <Eigen/SVD>
#include <cmath>
#include <limits>
#include <random>

#include "core/portfolio/hrp.hpp"
#include "core/portfolio/optimizers.hpp"
#include "helpers.hpp"

using namespace norvalis::portfolio;
using namespace helpers;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

std::vector<double> project(std::vector<double> w, std::vector<Bound> b, bool long_only = true) {
  return projection::apply_bounds_and_budget(w, Bounds(b), long_only);
}
std::vector<double> project(std::vector<double> w, bool long_only = true) {
  return projection::apply_bounds_and_budget(w, std::nullopt, long_only);
}
}  // namespace

TEST(Projection, Examples) {
  expect_near(project({0.7, 0.5, -0.2}), {0.6, 0.4, 0.0}, 1e-12);
  expect_near(project({0.5, 0.5}, {{0, 0.3}, {0, 1}}), {0.3, 0.7}, 1e-12);
  // Feasible weights come back unchanged up to the bisection tolerance.
  expect_near(project({0.2, 0.3, 0.5}), {0.2, 0.3, 0.5}, 1e-13);
  // Without long_only and without bounds only the high bound of 1 applies.
  expect_near(project({1.5, -0.5}, false), {1.0, 0.0}, 1e-12);
  expect_near(project({0.9, 0.1}, false), {0.9, 0.1}, 1e-13);
  // Infinite and NaN bounds mean no bound; a NaN pair passes the order test.
  expect_near(project({1.5, -0.5}, {{-kInf, kInf}, {kNaN, kNaN}}), {1.5, -0.5}, 1e-6);
  expect_near(project({0.5, 0.5}, {{-kInf, 0.2}, {0.0, kInf}}), {0.2, 0.8}, 1e-12);
}

TEST(Projection, Errors) {
  const struct {
    std::function<void()> f;
    const char* text;
  } cases[] = {
      {[] { project({0.5, 0.5}, {{0, 0.4}, {0, 0.5}}); },
       "bounds cannot satisfy full-investment budget: sum(upper bounds) < 1"},
      {[] { project({0.5, 0.5}, {{0.6, 1}, {0.5, 1}}); },
       "bounds cannot satisfy full-investment budget: sum(lower bounds) > 1"},
      {[] { project({0.5, 0.5}, {{0.5, 0.2}, {0, 1}}); }, "bounds have low > high for at least one asset"},
      {[] { project({0.5, 0.5}, {{0, 1}, {0, 1}, {0, 1}}); }, "bounds length 3 does not match number of assets 2"},
      {[] { project({}); }, "bounds cannot satisfy full-investment budget: sum(upper bounds) < 1"},
      {[] { project({}, std::vector<Bound>{}); },
       "bounds cannot satisfy full-investment budget: sum(upper bounds) < 1"},
      // The shift cannot leave +-1e9: weights this far apart never reach the budget.
      {[] { project({1e10, -1e10}, {{-kInf, kInf}, {-kInf, kInf}}); },
       "unable to project weights onto the feasible bounds set"},
      // A low bound beyond the replaced high bound: the high wins and the sum misses.
      {[] { project({0.5, 0.5}, {{-2e9, kInf}, {-kInf, -1.5e9}}); },
       "unable to project weights onto the feasible bounds set"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.f), c.text);
}

TEST(Optimizers, Examples) {
  const Matrix cov = rows({{0.04, 0.006}, {0.006, 0.09}});
  const std::vector<Bound> cap{{0, 0.6}, {0, 1}};
  expect_near(optimizers::min_variance(cov, std::nullopt), {42.0 / 59.0, 17.0 / 59.0}, 1e-12);
  expect_near(optimizers::min_variance(cov, Bounds(cap)), {0.6, 0.4}, 1e-12);
  const std::vector<double> mu{0.08, 0.12};
  expect_near(optimizers::max_sharpe(mu, cov, std::nullopt), {0.6, 0.4}, 1e-12);

  const Matrix diag = rows({{0.04, 0}, {0, 0.01}});
  expect_near(optimizers::risk_parity(diag, std::nullopt, 2, 1e-10), {1.0 / 3.0, 2.0 / 3.0}, 1e-12);
  expect_near(optimizers::risk_parity(diag, std::nullopt, 200, 1e-10), {1.0 / 3.0, 2.0 / 3.0}, 1e-12);
  expect_near(optimizers::risk_parity(cov, std::nullopt, 200, 1e-10), {0.6, 0.4}, 1e-10);
  expect_near(optimizers::risk_parity(diag, std::nullopt, 0, 1e-10), {0.5, 0.5}, 1e-13);

  // One asset with a positive variance: every optimiser gives [1].
  const Matrix one = rows({{0.04}});
  const std::vector<double> mu1{0.1};
  expect_near(optimizers::min_variance(one, std::nullopt), {1.0}, 1e-14);
  expect_near(optimizers::max_sharpe(mu1, one, std::nullopt), {1.0}, 1e-14);
  expect_near(optimizers::risk_parity(one, std::nullopt, 200, 1e-10), {1.0}, 1e-14);
  expect_near(hrp::hrp(one, std::nullopt, true), {1.0}, 1e-14);
}

TEST(Optimizers, Errors) {
  const std::vector<double> opposite{0.1, -0.1}, three{0.08, 0.12, 0.1}, nan_mean{0.1, kNaN}, huge{1e308, 1e308};
  const struct {
    std::function<void()> f;
    const char* text;
  } cases[] = {
      {[] { optimizers::min_variance(rows({{1, 1}, {1, 1}}), std::nullopt); },
       "covariance matrix is singular or ill-conditioned (condition number=inf); cannot invert"},
      {[] { optimizers::min_variance(rows({{1, 0}, {0, 1e-13}}), std::nullopt); },
       "covariance matrix is singular or ill-conditioned (condition number=1.000e13); cannot invert"},
      {[] { optimizers::min_variance(rows({{0.0}}), std::nullopt); },
       "single-asset covariance is non-positive or invalid"},
      {[] { optimizers::min_variance(rows({{-0.5}}), std::nullopt); },
       "single-asset covariance is non-positive or invalid"},
      {[&] { optimizers::max_sharpe(opposite, Matrix::Identity(2, 2), std::nullopt); },
       "max_sharpe: Sigma^-1 . mu sums to ~0, cannot normalize"},
      {[] { optimizers::min_variance(rows({{2, 1}, {1, 0}}), std::nullopt); },
       "min_variance: Sigma^-1 . 1 sums to ~0, cannot normalize"},
      {[&] { optimizers::max_sharpe(three, rows({{0.04, 0.006}, {0.006, 0.09}}), std::nullopt); },
       "mean length 3 does not match covariance size 2"},
      {[&] { optimizers::max_sharpe(nan_mean, Matrix::Identity(2, 2), std::nullopt); },
       "mean contains NaN or Inf values"},
      {[] { optimizers::min_variance(rows({{1e-310, 0}, {0, 1e-310}}), std::nullopt); },
       "solve produced non-finite weights"},
      {[&] { optimizers::max_sharpe(huge, Matrix::Identity(2, 2) * 0.5, std::nullopt); },
       "solve produced non-finite weights"},
      {[] { optimizers::risk_parity(rows({{0.04, 0}, {0, 0}}), std::nullopt, 200, 1e-10); },
       "risk_parity: covariance produced non-positive marginal risk; matrix may not be positive semi-definite"},
      // The first step overflows a contribution ratio and leaves NaN weights.
      {[] { optimizers::risk_parity(rows({{1e-320, 0}, {0, 1}}), std::nullopt, 1, 1e-10); },
       "risk_parity failed to converge to finite weights"},
      {[] { optimizers::risk_parity(rows({{1e-320, 0}, {0, 1}}), std::nullopt, 200, 1e-10); },
       "risk_parity: covariance produced non-positive marginal risk; matrix may not be positive semi-definite"},
      {[] { optimizers::risk_parity(Matrix(2, 3), std::nullopt, 200, 1e-10); },
       "covariance must be square 2-D, got shape=(2, 3)"},
      {[] { optimizers::min_variance(rows({{0.04, 0.006}, {0.006, 0.09}}), Bounds(std::vector<Bound>(3, {0, 1}))); },
       "bounds length 3 does not match number of assets 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.f), c.text);
}

TEST(Optimizers, ConditionNumber) {
  EXPECT_DOUBLE_EQ(optimizers::condition_number(rows({{4, 0}, {0, -1}})), 4.0);
  // Not symmetric: singular values 1 + sqrt(2) and sqrt(2) - 1.
  EXPECT_NEAR(optimizers::condition_number(rows({{1, 2}, {0, 1}})), 3.0 + 2.0 * std::sqrt(2.0), 1e-12);
  // Symmetric matrices go through their eigenvalues; the singular values of
  // the full decomposition agree.
  std::mt19937_64 rng(3);
  std::normal_distribution<double> z(0.0, 1.0);
  for (int n : {3, 40}) {
    Matrix a(n, n);
    for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = z(rng);
    const Matrix sym = a + a.transpose();
    const Eigen::VectorXd s = Eigen::BDCSVD<Matrix>(sym).singularValues();
    EXPECT_NEAR(optimizers::condition_number(sym) / (s(0) / s(n - 1)), 1.0, 1e-9);
  }
}

// Random well-conditioned covariances: without binding bounds min_variance
// is the closed form inv(S)1 / (1' inv(S) 1); with bounds every result sums
// to 1 and stays inside them.
TEST(Optimizers, BudgetBoundsAndClosedForm) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z(0.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    const int n = 3 + trial % 9;
    // A common factor keeps every marginal risk positive, as risk parity needs.
    Matrix x(4 * n, n);
    for (Eigen::Index t = 0; t < x.rows(); ++t) {
      const double market = 0.01 * z(rng);
      for (Eigen::Index i = 0; i < n; ++i) x(t, i) = market + 0.01 * z(rng);
    }
    const Matrix cov = covariance::sample_cov(x);

    const Eigen::VectorXd inv1 = cov.partialPivLu().solve(Eigen::VectorXd::Ones(n));
    const Eigen::VectorXd closed = inv1 / inv1.sum();
    const std::vector<Bound> free(n, {-kInf, kInf});
    const std::vector<double> mv = optimizers::min_variance(cov, Bounds(free));
    for (int i = 0; i < n; ++i) EXPECT_NEAR(mv[i], closed(i), 1e-9);

    std::vector<Bound> box(n);
    for (int i = 0; i < n; ++i) box[i] = {0.02, 2.0 / n};
    std::vector<double> mu(n);
    for (double& m : mu) m = 0.05 + 0.01 * z(rng);
    for (const auto& w : {optimizers::min_variance(cov, Bounds(box)), optimizers::max_sharpe(mu, cov, Bounds(box)),
                          optimizers::risk_parity(cov, Bounds(box), 200, 1e-10), hrp::hrp(x, Bounds(box), false)}) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) {
        EXPECT_GE(w[i], box[i].low - 1e-12);
        EXPECT_LE(w[i], box[i].high + 1e-12);
        s += w[i];
      }
      EXPECT_NEAR(s, 1.0, 1e-12);
    }
  }
}

// Risk parity equalises the contributions w_i (S w)_i.
TEST(Optimizers, RiskParityEqualisesContributions) {
  const Matrix cov = rows({{0.04, 0.01, 0.002}, {0.01, 0.09, -0.01}, {0.002, -0.01, 0.0225}});
  const std::vector<double> w = optimizers::risk_parity(cov, std::nullopt, 500, 1e-14);
  const Eigen::VectorXd wv = Eigen::Map<const Eigen::VectorXd>(w.data(), 3);
  const Eigen::VectorXd rc = wv.cwiseProduct(cov * wv);
  EXPECT_NEAR(rc(0), rc(1), 1e-12);
  EXPECT_NEAR(rc(1), rc(2), 1e-12);
}
