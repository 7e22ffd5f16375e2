#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/QR>
#include <Eigen/SVD>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>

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

// The reference for the bounded problems, by brute force over the faces of
// the box (each asset free, at its low or at its high): the stationary point
// of the problem restricted to a face solves one linear system; the optimum
// is the best of those that lie within the bounds (it is the stationary
// point of the face whose relative interior holds it). Minimum variance
// without `mean`, maximum Sharpe ratio with it (over y = k w, k > 0:
// minimise y'Σy with mean'y = 1, sum(y) = k, y_i = k c_i on fixed assets).
// Nothing when no face has a feasible point.
std::optional<std::vector<double>> face_reference(const Matrix& cov, const std::vector<Bound>& box,
                                                  const std::vector<double>* mean) {
  const int n = static_cast<int>(cov.rows());
  std::optional<std::vector<double>> best;
  double best_value = kInf;
  std::vector<int> state(n, 0);  // 0 free, 1 at low, 2 at high
  for (;;) {
    std::vector<int> free, fixed;
    std::vector<double> at;
    bool possible = true;
    for (int i = 0; i < n; ++i) {
      if (state[i] == 0) {
        free.push_back(i);
        continue;
      }
      const double c = state[i] == 1 ? box[i].low : box[i].high;
      possible = possible && std::isfinite(c);
      fixed.push_back(i);
      at.push_back(c);
    }
    const int f = static_cast<int>(free.size()), b = static_cast<int>(fixed.size());
    if (possible) {
      double fixed_sum = 0.0;
      for (double c : at) fixed_sum += c;
      std::vector<double> w(n);
      for (int k = 0; k < b; ++k) w[fixed[k]] = at[k];
      bool ok = true;
      if (!mean) {
        // [Σ_FF -1; 1' 0] [w_F; nu] = [-Σ_FB c; 1 - sum(c)]
        Matrix kkt = Matrix::Zero(f + 1, f + 1);
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(f + 1);
        for (int r = 0; r < f; ++r) {
          for (int c = 0; c < f; ++c) kkt(r, c) = cov(free[r], free[c]);
          kkt(r, f) = -1.0;
          kkt(f, r) = 1.0;
          for (int k = 0; k < b; ++k) rhs(r) -= cov(free[r], fixed[k]) * at[k];
        }
        rhs(f) = 1.0 - fixed_sum;
        if (f == 0) {
          ok = std::fabs(rhs(f)) < 1e-12;
        } else {
          const Eigen::FullPivLU<Matrix> lu(kkt);
          ok = lu.isInvertible();
          if (ok) {
            const Eigen::VectorXd z = lu.solve(rhs);
            for (int r = 0; r < f; ++r) w[free[r]] = z(r);
          }
        }
      } else {
        // z = (y_F, k): [Q A'; A 0] [z; l] = [0; 1; 0]
        Matrix q = Matrix::Zero(f + 1, f + 1), a = Matrix::Zero(2, f + 1);
        Eigen::VectorXd sc = Eigen::VectorXd::Zero(n);
        for (int k = 0; k < b; ++k) sc(fixed[k]) = at[k];
        const Eigen::VectorXd cov_c = cov * sc;
        for (int r = 0; r < f; ++r) {
          for (int c = 0; c < f; ++c) q(r, c) = cov(free[r], free[c]);
          q(r, f) = q(f, r) = cov_c(free[r]);
          a(0, r) = (*mean)[free[r]];
          a(1, r) = 1.0;
        }
        q(f, f) = sc.dot(cov_c);
        for (int k = 0; k < b; ++k) a(0, f) += (*mean)[fixed[k]] * at[k];
        a(1, f) = fixed_sum - 1.0;
        Matrix kkt = Matrix::Zero(f + 3, f + 3);
        kkt.topLeftCorner(f + 1, f + 1) = q;
        kkt.bottomLeftCorner(2, f + 1) = a;
        kkt.topRightCorner(f + 1, 2) = a.transpose();
        Eigen::VectorXd rhs = Eigen::VectorXd::Zero(f + 3);
        rhs(f + 1) = 1.0;
        const Eigen::FullPivLU<Matrix> lu(kkt);
        ok = lu.isInvertible();
        if (ok) {
          const Eigen::VectorXd z = lu.solve(rhs);
          ok = z(f) > 1e-12 && (kkt * z - rhs).cwiseAbs().maxCoeff() < 1e-9;
          for (int r = 0; ok && r < f; ++r) w[free[r]] = z(r) / z(f);
        }
      }
      for (int i = 0; ok && i < n; ++i)
        ok = !(w[i] < box[i].low - 1e-10) && !(w[i] > box[i].high + 1e-10);
      if (ok) {
        const Eigen::Map<const Eigen::VectorXd> wv(w.data(), n);
        const double variance = wv.dot(cov * wv);
        const double value =
            mean ? -Eigen::Map<const Eigen::VectorXd>(mean->data(), n).dot(wv) / std::sqrt(variance) : variance;
        if (value < best_value) {
          best_value = value;
          best = w;
        }
      }
    }
    int i = 0;
    while (i < n && ++state[i] == 3) state[i++] = 0;
    if (i == n) break;
  }
  return best;
}

// Returns with a few factors of random sign: correlations of both signs.
Matrix factor_returns(std::mt19937_64& rng, int t, int n, int factors) {
  std::normal_distribution<double> z(0.0, 1.0);
  Matrix load(factors, n);
  for (Eigen::Index i = 0; i < load.size(); ++i) load.data()[i] = z(rng);
  Matrix x(t, n);
  for (int r = 0; r < t; ++r) {
    Eigen::RowVectorXd f(factors);
    for (int k = 0; k < factors; ++k) f(k) = 0.01 * z(rng);
    x.row(r) = f * load;
    for (int i = 0; i < n; ++i) x(r, i) += 0.01 * (0.5 + 0.25 * (i % 5)) * z(rng);
  }
  return x;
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
  // A subnormal variance: inverse volatilities 1e160 and 1 from the first
  // step on, then the projection's shift of order 1e-14.
  for (std::uint64_t iters : {1, 200})
    expect_near(optimizers::risk_parity(rows({{1e-320, 0}, {0, 1}}), std::nullopt, iters, 1e-10), {1.0, 0.0}, 1e-13);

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

// Risk parity equalises the contributions w_i (S w)_i with positive
// weights, for every positive-definite matrix: sample covariances of few
// observations with correlations of both signs (where some marginal risk
// (S w)_i of equal weights, or of a step on the way, is negative) included.
TEST(Optimizers, RiskParityEqualisesContributions) {
  std::mt19937_64 rng(41);
  std::vector<Matrix> covs{rows({{0.04, 0.01, 0.002}, {0.01, 0.09, -0.01}, {0.002, -0.01, 0.0225}})};
  for (const auto& [t, n] : {std::pair{200, 20}, {200, 20}, {60, 50}, {400, 120}})
    covs.push_back(covariance::sample_cov(factor_returns(rng, t, n, 3)));
  int negative_marginal = 0;
  for (const Matrix& cov : covs) {
    const Eigen::Index n = cov.rows();
    negative_marginal += (cov * Eigen::VectorXd::Ones(n)).minCoeff() < 0.0;
    for (const double tol : {1e-10, 0.0}) {
      const std::vector<double> w = optimizers::risk_parity(cov, Bounds(std::vector<Bound>(n, {-kInf, kInf})), 200, tol);
      // Contributions in long double: (S w)_i cancels between signs, and its
      // rounding in double would hide what is measured. The solver works in
      // double and meets that same cancellation, hence 1e-10 and not 1e-15
      // on the nearly singular 50- and 120-asset matrices.
      using LongVector = Eigen::Matrix<long double, Eigen::Dynamic, 1>;
      const LongVector wv = Eigen::Map<const Eigen::VectorXd>(w.data(), n).cast<long double>();
      const LongVector rc = wv.cwiseProduct(cov.cast<long double>() * wv);
      EXPECT_GT(wv.minCoeff(), 0.0L);
      EXPECT_LT(static_cast<double>((rc.array() / rc.mean() - 1.0L).abs().maxCoeff()), 1e-10) << n;
    }
  }
  EXPECT_GE(negative_marginal, 3);
}

// Bounded minimum variance and maximum Sharpe ratio are the exact optima of
// their programs: the face-by-face reference to 1e-9 on random covariances,
// long-only, boxes, negative lows and (for minimum variance) missing bounds;
// where no portfolio within the bounds has a positive expected return,
// max_sharpe says so. The mean is drawn with either sign, so inv(cov) * mean
// sums to a negative number in many trials (where the unbounded formula
// gives the portfolio of lowest Sharpe ratio).
TEST(Optimizers, BoundedOptimaMatchTheFaceReference) {
  std::mt19937_64 rng(29);
  std::normal_distribution<double> z(0.0, 1.0);
  int bound_binding = 0, negative_sums = 0;
  for (int trial = 0; trial < 90; ++trial) {
    const int n = 2 + trial % 5;
    const Matrix cov = covariance::sample_cov(factor_returns(rng, 3 * n + 5, n, 2));
    std::vector<Bound> box(n);
    const int kind = trial % 3;
    for (int i = 0; i < n; ++i) {
      if (kind == 0) box[i] = {0.0, 1.0};  // the default
      if (kind == 1) box[i] = {0.02, 1.4 / n};
      if (kind == 2) box[i] = {-0.3, 0.6};
    }
    const Bounds bounds = kind == 0 ? Bounds(std::nullopt) : Bounds(box);

    const std::vector<double> mv = optimizers::min_variance(cov, bounds);
    expect_near(mv, *face_reference(cov, box, nullptr), 1e-9);
    const Eigen::VectorXd inv1 = cov.partialPivLu().solve(Eigen::VectorXd::Ones(n));
    bound_binding += (inv1 / inv1.sum() - Eigen::Map<const Eigen::VectorXd>(mv.data(), n)).cwiseAbs().maxCoeff() > 1e-6;

    std::vector<double> mean(n);
    for (double& m : mean) m = 0.05 * z(rng);
    negative_sums += cov.partialPivLu().solve(Eigen::Map<const Eigen::VectorXd>(mean.data(), n)).sum() < 0.0;
    const auto want = face_reference(cov, box, &mean);
    if (want) {
      expect_near(optimizers::max_sharpe(mean, cov, bounds), *want, 1e-9);
    } else {
      EXPECT_EQ(error_text([&] { optimizers::max_sharpe(mean, cov, bounds); }),
                "max_sharpe: no fully invested portfolio within the bounds has a positive expected return");
    }
  }
  EXPECT_GT(bound_binding, 30);
  EXPECT_GT(negative_sums, 20);

  // Missing bounds on some sides: minimum variance is still attained. And a
  // covariance asymmetric in its last bits (as products of copies give) is
  // optimised through its symmetric part, not refused.
  for (int trial = 0; trial < 30; ++trial) {
    const int n = 3 + trial % 4;
    const Matrix cov = covariance::sample_cov(factor_returns(rng, 4 * n, n, 2));
    std::vector<Bound> box(n);
    for (int i = 0; i < n; ++i) box[i] = i % 3 == 0 ? Bound{-kInf, 0.25} : i % 3 == 1 ? Bound{0.1, kInf} : Bound{0.0, 0.5};
    const std::vector<double> want = *face_reference(cov, box, nullptr);
    expect_near(optimizers::min_variance(cov, Bounds(box)), want, 1e-9);
    Matrix skewed = cov;
    skewed(0, n - 1) = std::nextafter(skewed(0, n - 1), kInf);
    expect_near(optimizers::min_variance(skewed, Bounds(box)), want, 1e-9);
  }
}

// Many assets, many of them at a bound: the result satisfies the optimality
// conditions (one gradient level nu shared by the free assets, at least nu
// at a low bound, at most nu at a high one).
TEST(Optimizers, BoundedMinVarianceMeetsTheOptimalityConditions) {
  std::mt19937_64 rng(31);
  for (int n : {60, 150}) {
    const Matrix cov = covariance::sample_cov(factor_returns(rng, 2 * n, n, 4));
    for (const Bound b : {Bound{0.0, 1.0}, Bound{0.002, 0.03}}) {
      const std::vector<Bound> box(n, b);
      const std::vector<double> w = optimizers::min_variance(cov, Bounds(box));
      const Eigen::Map<const Eigen::VectorXd> wv(w.data(), n);
      const Eigen::VectorXd g = cov * wv;
      const double tol = 1e-9 * g.cwiseAbs().maxCoeff(), edge = 1e-12;
      double nu = 0.0;
      int free = 0, at_bound = 0;
      for (int i = 0; i < n; ++i)
        if (w[i] > b.low + edge && w[i] < b.high - edge) {
          nu += g(i);
          ++free;
        }
      ASSERT_GT(free, 0);
      nu /= free;
      for (int i = 0; i < n; ++i) {
        if (w[i] <= b.low + edge) {
          EXPECT_GE(g(i), nu - tol) << i;
          ++at_bound;
        } else if (w[i] >= b.high - edge) {
          EXPECT_LE(g(i), nu + tol) << i;
          ++at_bound;
        } else {
          EXPECT_NEAR(g(i), nu, tol) << i;
        }
      }
      EXPECT_GT(at_bound, n / 10) << n;
    }
  }
}

// Where bounds cannot hold the maximum back, or the covariance cannot carry
// a bounded program, the optimisers say why.
TEST(Optimizers, BoundedRefusals) {
  const Matrix cov = rows({{0.04, 0.006}, {0.006, 0.09}});
  const std::vector<Bound> free(2, {-kInf, kInf}), half_open{{-kInf, 2.0}, {-1.0, kInf}};
  const std::vector<double> negative_sum{-0.08, 0.01}, all_negative{-0.05, -0.02};
  // inv(cov) * mean sums to a negative number: the ratio rises toward its
  // supremum along ever larger long-short positions.
  EXPECT_EQ(error_text([&] { optimizers::max_sharpe(negative_sum, cov, Bounds(free)); }),
            "max_sharpe: no fully invested portfolio within the bounds attains the highest Sharpe ratio; it is only "
            "approached as the weights grow without limit");
  EXPECT_EQ(error_text([&] { optimizers::max_sharpe(negative_sum, cov, Bounds(half_open)); }),
            "max_sharpe: no fully invested portfolio within the bounds attains the highest Sharpe ratio; it is only "
            "approached as the weights grow without limit");
  // Long only, the same mean has its maximum: all in the second asset.
  expect_near(optimizers::max_sharpe(negative_sum, cov, std::nullopt), {0.0, 1.0}, 1e-14);
  EXPECT_EQ(error_text([&] { optimizers::max_sharpe(all_negative, cov, std::nullopt); }),
            "max_sharpe: no fully invested portfolio within the bounds has a positive expected return");
  // Asymmetric beyond rounding, with a singular symmetric part (all that
  // w'Σw sees): the unbounded answer [-1, 2] leaves the box, and there is
  // no bounded minimum to find.
  const Matrix skew = rows({{1.0, 1.0}, {-1.0, 0.0}});
  EXPECT_EQ(error_text([&] { optimizers::min_variance(skew, std::nullopt); }),
            "covariance matrix is degenerate: not positive definite, cannot optimise within the bounds");
  expect_near(optimizers::min_variance(skew, Bounds(free)), {-1.0, 2.0}, 1e-12);
}

namespace {
// The eigenvalue a NotSemidefinite text names, NaN for any other text.
double named_eigenvalue(const std::string& text) {
  const std::string head = "covariance matrix is not positive semi-definite (smallest eigenvalue=";
  const std::string tail = "); it is not a covariance";
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + tail.size() ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return kNaN;
  return std::stod(text.substr(head.size(), text.size() - head.size() - tail.size()));
}

// cov = Q diag(lambda) Q' for a random orthogonal Q.
Matrix with_eigenvalues(std::mt19937_64& rng, const std::vector<double>& lambda) {
  const auto n = static_cast<Eigen::Index>(lambda.size());
  std::normal_distribution<double> z(0.0, 1.0);
  Matrix a(n, n);
  for (Eigen::Index i = 0; i < a.size(); ++i) a.data()[i] = z(rng);
  const Matrix q = Eigen::HouseholderQR<Matrix>(a).householderQ();
  const Matrix cov = q * Eigen::Map<const Eigen::VectorXd>(lambda.data(), n).asDiagonal() * q.transpose();
  return (cov + cov.transpose()) * 0.5;
}
}  // namespace

// A matrix with an eigenvalue below zero beyond rounding is no covariance
// (some portfolio would have a negative variance, and inv(cov) 1 would be a
// saddle or a maximum): min_variance, max_sharpe and risk_parity refuse it
// and name that eigenvalue, at every scale, with and without bounds.
TEST(Optimizers, IndefiniteMatricesAreRefused) {
  std::mt19937_64 rng(43);
  std::vector<double> spread(40);
  for (std::size_t i = 0; i < spread.size(); ++i) spread[i] = 0.01 * (1.0 + static_cast<double>(i));
  spread[7] = -1e-9;  // beyond rounding, inside the condition limit
  const struct {
    Matrix cov;
    double smallest;
  } cases[] = {
      {rows({{1, 2}, {2, 1}}), -1.0},  // min_variance's answer was [0.5, 0.5], the variance's maximum
      {rows({{2, 1}, {1, 0}}), 1.0 - std::sqrt(2.0)},
      {rows({{1, 0}, {0, -0.5}}), -0.5},
      {rows({{-0.04}}), -0.04},
      {rows({{1, 0.2, 0.1}, {0.2, 1, 3}, {0.1, 3, 1}}), 0.0},  // smallest from the solver below
      {rows({{1, 0.5}, {0.5 + 1e-15, -0.25}}), 0.0},  // asymmetric in its last bits
      {with_eigenvalues(rng, spread), -1e-9},
  };
  for (const auto& c : cases) {
    const Eigen::Index n = c.cov.rows();
    const Matrix sym = (c.cov + c.cov.transpose()) * 0.5;
    const double smallest =
        c.smallest != 0.0 ? c.smallest : Eigen::SelfAdjointEigenSolver<Matrix>(sym).eigenvalues()(0);
    const std::vector<double> mean(n, 0.05);
    const std::vector<Bound> free(n, {-kInf, kInf});
    for (const double scale : {1e-8, 1e-3, 1.0, 1e3, 1e8}) {
      const Matrix cov = c.cov * scale;
      const std::function<void()> calls[] = {
          [&] { optimizers::min_variance(cov, std::nullopt); },
          [&] { optimizers::min_variance(cov, Bounds(free)); },
          [&] { optimizers::max_sharpe(mean, cov, std::nullopt); },
          [&] { optimizers::max_sharpe(mean, cov, Bounds(free)); },
          [&] { optimizers::risk_parity(cov, std::nullopt, 200, 1e-10); },
          [&] { optimizers::risk_parity(cov, std::nullopt, 0, 1e-10); },
      };
      for (const auto& call : calls) {
        const std::string text = error_text(call);
        // min_variance and max_sharpe refuse one asset by its own text.
        if (n == 1 && text == "single-asset covariance is non-positive or invalid") continue;
        EXPECT_NEAR(named_eigenvalue(text) / (smallest * scale), 1.0, 1e-3) << text << " n=" << n << " x" << scale;
      }
    }
  }
}

// Positive semi-definite matrices pass that check at every scale, their
// zero eigenvalues computed a little below zero included: risk parity
// answers them; min_variance and max_sharpe keep the condition-number
// error of a singular matrix; hrp never asked.
TEST(Optimizers, SemidefiniteMatricesPassAtEveryScale) {
  std::mt19937_64 rng(47);
  int below_zero = 0;
  for (const auto& [t, n] : {std::pair{2, 2}, {3, 5}, {10, 30}, {40, 120}}) {
    const Matrix base = covariance::sample_cov(factor_returns(rng, t, n, 2));  // rank t - 1
    for (const double scale : {1e-8, 1e-3, 1.0, 1e3, 1e8}) {
      const Matrix cov = base * scale;
      below_zero += Eigen::SelfAdjointEigenSolver<Matrix>(cov).eigenvalues()(0) < 0.0;
      const std::vector<double> w = optimizers::risk_parity(cov, std::nullopt, 200, 1e-10);
      double sum = 0.0;
      for (double x : w) {
        EXPECT_GE(x, 0.0);
        sum += x;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12);
      const std::vector<double> mean(n, 0.05);
      for (const std::string& text : {error_text([&] { optimizers::min_variance(cov, std::nullopt); }),
                                      error_text([&] { optimizers::max_sharpe(mean, cov, std::nullopt); })})
        EXPECT_EQ(text.rfind("covariance matrix is singular or ill-conditioned", 0), 0u) << text;
    }
  }
  EXPECT_GE(below_zero, 5);
  // The two-asset example with rank one: eigenvalues 0 (or rounding) and 2s.
  for (const double scale : {1e-8, 1.0, 1e8})
    expect_near(optimizers::risk_parity(rows({{1, 1}, {1, 1}}) * scale, std::nullopt, 200, 1e-10), {0.5, 0.5}, 1e-12);
}
