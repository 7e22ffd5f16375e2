/*
 * Checks the portfolio error texts, the three-digit scientific format used inside them, and the
 * covariance estimators sample_cov, ewma_cov and ledoit_wolf_cov against hand-worked values,
 * direct formulas and the errors they raise. Each case table pairs an input with the exact display
 * text it must produce, and error_text turns a thrown PortfolioError into that text. The last test
 * compares every form of the cross-product kernel bit for bit with a plain loop. It then checks
 * that the estimators built on that kernel return exactly symmetric matrices.
 */
#include <cmath>
#include <limits>
#include <random>

#include "core/portfolio/cross_product.hpp"
#include "core/portfolio/error.hpp"
#include "helpers.hpp"

using namespace norvalis::portfolio;
using namespace helpers;
using K = PortfolioError::Kind;

namespace {
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
}  // namespace

// Halflife values print in plain decimal with trailing zeros dropped (-1, -0.5, 0.0000001), while
// condition numbers and eigenvalues use the scientific3 form (1.500e13, -4.142e-1).
TEST(PortfolioError, EveryDisplayText) {
  const struct {
    PortfolioError e;
    const char* text;
  } cases[] = {
      {PortfolioError(K::Empty, "returns"), "returns is empty"},
      {PortfolioError(K::NonFinite, "ewma_cov result"), "ewma_cov result contains NaN or Inf values"},
      {PortfolioError(K::TooFewObservations), "returns must have at least 2 time observations"},
      {PortfolioError(K::NonSquareCovariance, 2, 3), "covariance must be square 2-D, got shape=(2, 3)"},
      {PortfolioError(K::InvalidHalflife, -1.0), "halflife must be positive, got -1"},
      {PortfolioError(K::InvalidHalflife, -0.5), "halflife must be positive, got -0.5"},
      {PortfolioError(K::InvalidHalflife, 1e-7), "halflife must be positive, got 0.0000001"},
      {PortfolioError(K::InvalidSingleAssetVariance), "single-asset covariance is non-positive or invalid"},
      {PortfolioError(K::IllConditioned, 1.5e13),
       "covariance matrix is singular or ill-conditioned (condition number=1.500e13); cannot invert"},
      {PortfolioError(K::DegenerateCovariance, "LU solve failed"), "covariance matrix is degenerate: LU solve failed"},
      {PortfolioError(K::NonFiniteSolution), "solve produced non-finite weights"},
      {PortfolioError(K::MeanLengthMismatch, 3, 2), "mean length 3 does not match covariance size 2"},
      {PortfolioError(K::MinVarianceUnnormalizable), "min_variance: Sigma^-1 . 1 sums to ~0, cannot normalize"},
      {PortfolioError(K::MaxSharpeUnnormalizable), "max_sharpe: Sigma^-1 . mu sums to ~0, cannot normalize"},
      {PortfolioError(K::NonPositiveMarginalRisk),
       "risk_parity: covariance produced non-positive marginal risk; matrix may not be positive semi-definite"},
      {PortfolioError(K::RiskParityNotConverged), "risk_parity failed to converge to finite weights"},
      {PortfolioError(K::DegenerateHrpWeights), "hrp produced degenerate weights"},
      {PortfolioError(K::BoundsLengthMismatch, 3, 2), "bounds length 3 does not match number of assets 2"},
      {PortfolioError(K::InvertedBounds), "bounds have low > high for at least one asset"},
      {PortfolioError(K::UpperBoundsBelowBudget),
       "bounds cannot satisfy full-investment budget: sum(upper bounds) < 1"},
      {PortfolioError(K::LowerBoundsAboveBudget),
       "bounds cannot satisfy full-investment budget: sum(lower bounds) > 1"},
      {PortfolioError(K::ProjectionFailed), "unable to project weights onto the feasible bounds set"},
      {PortfolioError(K::NotSemidefinite, -0.41421356),
       "covariance matrix is not positive semi-definite (smallest eigenvalue=-4.142e-1); it is not a covariance"},
  };
  // Both display() and the std::exception what() string must carry the identical text for each
  // kind.
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.text);
    EXPECT_STREQ(c.e.what(), c.text);
  }
}

// The mantissa rounds to three decimals and a carry moves into the exponent: 9.9996e12 rounds to
// 10.000 and prints as 1.000e13. The exponent has no plus sign or padding, and non-finite values
// print as inf and NaN.
TEST(PortfolioError, ConditionNumberText) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {1.5e13, "1.500e13"}, {1e13, "1.000e13"},  {9.9996e12, "1.000e13"}, {2e-5, "2.000e-5"},
      {1.0, "1.000e0"},     {1.2344e100, "1.234e100"}, {kInf, "inf"},      {kNaN, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(scientific3(c.v), c.text) << c.v;
}

TEST(Covariance, Examples) {
  const Matrix x = rows({{1, 2}, {3, 4}, {5, 0}});
  // Column means are 3 and 2, with deviations (-2, 0, 2) and (0, 2, -2); dividing the cross sums
  // 8, -4 and 8 by t-1 = 2 gives 4, -2 and 4.
  EXPECT_EQ(covariance::sample_cov(x), rows({{4, -2}, {-2, 4}}));

  // Halflife 1 gives lambda 0.5, normalized weights 1/3 and 2/3 and a weighted mean of 7/3; the
  // weighted squared deviations sum to 8/9, and dividing by 1 - (1/9 + 4/9) = 4/9 gives 2.
  const Matrix e = covariance::ewma_cov(rows({{1}, {3}}), 1.0);
  ASSERT_EQ(e.rows(), 1);
  EXPECT_NEAR(e(0, 0), 2.0, 1e-14);

  // delta clamps from 4/3 to 1: the shrinkage target (8/3) I alone.
  const Matrix lw = covariance::ledoit_wolf_cov(x);
  // The target scale 8/3 is the mean diagonal of the divide-by-t matrix (squared deviations 8 over
  // t = 3), not the sample_cov value 4.
  EXPECT_NEAR(lw(0, 0), 8.0 / 3.0, 1e-15);
  EXPECT_NEAR(lw(1, 1), 8.0 / 3.0, 1e-15);
  EXPECT_EQ(lw(0, 1), 0.0);

  // S = [[39/4, 1], [1, 1/2]], mu = 41/8, delta = 281/1433.
  const Matrix y = rows({{4, 0}, {0, 1}, {8, 1}, {0, 0}, {4, 2}, {8, 2}, {0, 1}, {4, 1}});
  const double delta = 281.0 / 1433.0, mu = 41.0 / 8.0;
  // S and mu use the divide-by-t form, but the shrunk matrix is S rescaled by t/(t-1) = 8/7: for
  // example 39/4 * 8/7 = 78/7, times 1 - delta, plus delta * 41/8 gives about 9.963.
  const Matrix c = rows({{39.0 / 4.0, 1}, {1, 0.5}}) * (8.0 / 7.0);
  const Matrix want = c * (1 - delta) + Matrix::Identity(2, 2) * (delta * mu);
  const Matrix got = covariance::ledoit_wolf_cov(y);
  EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_NEAR(got(0, 0), 9.963, 5e-4);
  EXPECT_NEAR(got(0, 1), 0.919, 5e-4);
  EXPECT_NEAR(got(1, 1), 1.464, 5e-4);

  const Matrix one = rows({{0.1}, {0.3}, {-0.2}, {0.05}});
  // With a single column the estimator returns the sample covariance unchanged, with no shrinkage.
  EXPECT_EQ(covariance::ledoit_wolf_cov(one), covariance::sample_cov(one));
}

// A long halflife makes the weights nearly equal, so the estimate approaches
// the sample covariance; a short one follows the last rows. Checks the
// weighting against a direct evaluation of the weighted formula.
TEST(Covariance, EwmaMatchesTheWeightedFormula) {
  const Matrix x = rows({{0.01, -0.02, 0.03}, {0.02, 0.01, -0.01}, {-0.03, 0.02, 0.0}, {0.04, -0.01, 0.02},
                         {0.0, 0.03, -0.02}});
  // lambda = 2^(-1/halflife), so a row's weight halves every halflife rows back from the last one.
  const double halflife = 2.5, lambda = std::pow(2.0, -1.0 / halflife);
  const Eigen::Index t = x.rows(), n = x.cols();
  Eigen::VectorXd w(t);
  // Row t-1 gets weight 1 and row j gets lambda^(t-1-j); dividing by the sum then makes the
  // weights add up to 1.
  for (Eigen::Index j = 0; j < t; ++j) w(j) = std::pow(lambda, static_cast<double>(t - 1 - j));
  w /= w.sum();
  const Eigen::RowVectorXd mean = w.transpose() * x;
  const Matrix d = x.rowwise() - mean;
  // Dividing by 1 - sum(w^2) is the unbiased correction: with equal weights 1/t it equals (t-1)/t,
  // which reduces the formula to sample_cov.
  const Matrix want = (d.transpose() * w.asDiagonal() * d) / (1.0 - w.squaredNorm());
  const Matrix got = covariance::ewma_cov(x, halflife);
  ASSERT_EQ(got.rows(), n);
  EXPECT_LT((got - want).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(Covariance, InputErrors) {
  const Matrix ok = rows({{1, 2}, {3, 4}});
  const struct {
    std::function<void()> f;
    const char* text;
  } cases[] = {
      {[] { covariance::sample_cov(rows({{1, 2}})); }, "returns must have at least 2 time observations"},
      {[] { covariance::sample_cov(Matrix(0, 2)); }, "returns is empty"},
      {[] { covariance::ledoit_wolf_cov(Matrix(3, 0)); }, "returns is empty"},
      {[] { covariance::ewma_cov(rows({{1, kNaN}, {3, 4}}), 1.0); }, "returns contains NaN or Inf values"},
      {[] { covariance::sample_cov(rows({{1, 2}, {kInf, 4}})); }, "returns contains NaN or Inf values"},
      {[&] { covariance::ewma_cov(ok, 0.0); }, "halflife must be positive, got 0"},
      {[&] { covariance::ewma_cov(ok, -1.0); }, "halflife must be positive, got -1"},
      {[&] { covariance::ewma_cov(ok, kNaN); }, "ewma_cov result contains NaN or Inf values"},
      {[] { covariance::ewma_cov(rows({{1e200}, {-1e200}}), 1.0); }, "ewma_cov result contains NaN or Inf values"},
      {[] { covariance::ledoit_wolf_cov(rows({{1e200, 0}, {-1e200, 1}})); },
       "ledoit_wolf_cov result contains NaN or Inf values"},
      {[] { covariance::check_cov(Matrix(2, 3)); }, "covariance must be square 2-D, got shape=(2, 3)"},
      {[] { covariance::check_cov(Matrix(0, 0)); }, "covariance is empty"},
      {[] { covariance::check_cov(rows({{1, kNaN}, {0, 1}})); }, "covariance contains NaN or Inf values"},
  };
  // A NaN halflife is not reported as an invalid halflife. It surfaces only through the non-finite
  // result check, as do the 1e200 inputs whose squared deviations overflow.
  for (const auto& c : cases) EXPECT_EQ(error_text(c.f), c.text);
  // Finite returns whose column sum overflows are no NaN or infinity: the
  // estimate goes on (and overflows in turn).
  EXPECT_EQ(covariance::sample_cov(rows({{1e308, 1}, {1e308, 2}}))(0, 0), kInf);
  // An infinite halflife weighs every row alike: the sample covariance again.
  EXPECT_LT((covariance::ewma_cov(ok, kInf) - covariance::sample_cov(ok)).cwiseAbs().maxCoeff(), 1e-15);
}

// The cross-product kernel against the plain row-order loop, to the bit, in
// every form the processor runs and as picked, on shapes that leave partial
// panels; then the estimators built on it: exactly symmetric, ewma_cov
// included.
TEST(Covariance, CrossProductIsTheRowOrderSumInEveryForm) {
  namespace cp = cross_product;
  // A fixed seed draws the same inputs on every run, so any bit mismatch reproduces.
  std::mt19937_64 rng(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  const struct {
    std::size_t t, n;
  } shapes[] = {{2, 1}, {3, 5}, {17, 9}, {40, 16}, {7, 23}};
  for (const auto& shape : shapes) {
    cp::Panels u(shape.t, shape.n), v(shape.t, shape.n);
    Matrix mu(shape.t, shape.n), mv(shape.t, shape.n);
    for (std::size_t j = 0; j < shape.n; ++j)
      for (std::size_t t = 0; t < shape.t; ++t) {
        // Magnitudes spread over many binades, so that any other order of
        // the sums would show in the last bits.
        mu(t, j) = u.column(j)[cp::Panels::kLanes * t] = normal(rng) * std::ldexp(1.0, static_cast<int>(t % 7));
        mv(t, j) = v.column(j)[cp::Panels::kLanes * t] = normal(rng);
      }
    // The reference sums over t in increasing order starting from 0.0. Both (a, b) and (b, a) must
    // equal it exactly, so full() has to mirror the lower triangle without any change.
    const auto check = [&](const Matrix& c, const char* form) {
      for (std::size_t b = 0; b < shape.n; ++b)
        for (std::size_t a = b; a < shape.n; ++a) {
          double s = 0.0;
          for (std::size_t t = 0; t < shape.t; ++t) s += mu(t, a) * mv(t, b);
          ASSERT_EQ(c(a, b), s) << form << " " << shape.t << "x" << shape.n << " (" << a << ", " << b << ")";
          ASSERT_EQ(c(b, a), s);
        }
    };
    // This is the form that lower() picks for the running processor.
    check(cp::lower(u, v).full(), "picked");
    const struct {
      bool (*run)(const cp::Panels&, const cp::Panels&, cp::Lower&);
      const char* name;
    } forms[] = {{[](const cp::Panels& u, const cp::Panels& v, cp::Lower& c) {
                    cp::detail::kernel_baseline(u, v, c);
                    return true;
                  },
                  "baseline"},
                 {&cp::detail::kernel_avx, "avx"},
                 {&cp::detail::kernel_avx512, "avx512"}};
    for (const auto& form : forms) {
      cp::Lower c(shape.n, u.panels());
      // A form that returns false has not filled c, so it is skipped rather than counted as a
      // failure.
      if (form.run(u, v, c)) check(c.full(), form.name);
    }

    // This uses exact equality, not a tolerance: the estimators must keep the kernel's mirrored
    // symmetry through their scaling.
    const Matrix e = covariance::ewma_cov(mu, 3.7);
    EXPECT_EQ(e, e.transpose());
    if (shape.t >= 2) {
      const Matrix lw = covariance::ledoit_wolf_cov(mu);
      EXPECT_EQ(lw, lw.transpose());
    }
  }
}
