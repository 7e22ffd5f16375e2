#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/regimes/gaussian_hmm.hpp"
#include "hmm_test_util.hpp"

using namespace norvalis::regimes;
using namespace norvalis::regimes::gaussian_hmm;

namespace {
GaussianHmmFitConfig config(std::uint64_t n, std::uint64_t max_iter, bool shapes = false) {
  return GaussianHmmFitConfig{n, max_iter, 1e-6, shapes, shapes};
}
}  // namespace

TEST(FitEm, ErrorsAtTheStartAndAfterAnMStep) {
  const std::vector<double> x = {0.1, -0.2, 0.3};
  EXPECT_EQ(fit_em(std::span(x).first(2), config(2, 10)).error(), GaussianHmmError::insufficient_data(3, 2));
  EXPECT_EQ(fit_em(std::vector<double>{}, config(0, 10)).error(), GaussianHmmError::insufficient_data(1, 0));
  EXPECT_EQ(fit_em(x, config(0, 10)).error(), GaussianHmmError::invalid_params("n_states must be > 0"));
  // One state: the start row is [0.9] and cannot sum to 1.
  EXPECT_EQ(fit_em(x, config(1, 10)).error(),
            GaussianHmmError::invalid_params("gamma row 0 must sum to 1, got 0.9"));
  // Non-finite data make the start scale NaN.
  EXPECT_EQ(fit_em(std::vector<double>{0.1, std::nan(""), 0.3, 0.2}, config(2, 10)).error(),
            GaussianHmmError::invalid_params("stds[0] must be positive and finite"));
  // A first bar 60 start scales from every state underflows every density:
  // the smoothed first column is all zero, so the new delta sums to 0.
  std::vector<double> spike(4000, 0.0);
  spike[0] = 1.0;
  EXPECT_EQ(fit_em(spike, config(2, 1)).error(), GaussianHmmError::invalid_params("delta must sum to 1, got 0"));
}

TEST(FitEm, ZeroIterationsReturnsTheStartEstimate) {
  // Constant data: scale floored at 1e-4, means spread half a scale apart.
  const std::vector<double> x(6, 2.0);
  const auto r = fit_em(x, config(3, 0)).value();
  EXPECT_EQ(r.iterations, 0u);
  const auto& p = r.params;
  EXPECT_EQ(p.means, (std::vector<double>{2.0 - 0.5e-4, 2.0, 2.0 + 0.5e-4}));
  EXPECT_EQ(p.stds, std::vector<double>(3, 1e-4));
  EXPECT_EQ(p.gamma[0], (std::vector<double>{0.9, 0.09999999999999998 / 2, 0.09999999999999998 / 2}));
  EXPECT_EQ(p.lambdas, std::vector<double>(3, 1.0));
  const double nll = scaled_forward(p, x).value().second;
  EXPECT_DOUBLE_EQ(r.log_likelihood, -nll);
  // k = 3 * 6 - 2 = 16.
  EXPECT_DOUBLE_EQ(r.aic, 32 + 2 * nll);
  EXPECT_DOUBLE_EQ(r.bic, 2 * nll + 16 * std::log(6.0));
}

TEST(FitEm, OneIterationCannotConverge) {
  const auto x = hmm_test::regime_series(300, 0.5, 2.0, 0.97, 7);
  const auto r = fit_em(x, config(2, 1)).value();
  EXPECT_EQ(r.iterations, 1u);
  EXPECT_TRUE(r.params.validate() == std::nullopt);
  EXPECT_EQ(r.params.lambdas, std::vector<double>(2, 1.0));
  // The criteria count no shape parameters: k = 8.
  const double nll = -r.log_likelihood;
  EXPECT_DOUBLE_EQ(r.aic, 16 + 2 * nll);
}

TEST(FitEm, RecoversTwoRegimeScales) {
  const auto x = hmm_test::regime_series(2000, 0.5, 2.0, 0.98, 42);
  const auto r = fit_em(x, config(2, 500)).value();
  EXPECT_LT(r.iterations, 500u);
  std::vector<double> sd = r.params.stds;
  std::sort(sd.begin(), sd.end());
  EXPECT_NEAR(sd[0], 0.5, 0.05);
  EXPECT_NEAR(sd[1], 2.0, 0.2);
  // The chain is persistent and the fit sees it.
  EXPECT_GT(r.params.gamma[0][0], 0.9);
  EXPECT_GT(r.params.gamma[1][1], 0.9);
  // Converged: the reported figures belong to the returned parameters.
  const double nll = scaled_forward(r.params, x).value().second;
  EXPECT_DOUBLE_EQ(r.log_likelihood, -nll);
  EXPECT_DOUBLE_EQ(r.bic, r.params.bic_with_options(x, false).value());
}

TEST(FitEm, ShapeSearchStaysInBounds) {
  // Laplace-like data (heavier tails than the normal) in two regimes.
  hmm_test::Normal z(3);
  std::vector<double> x;
  for (int t = 0; t < 600; ++t) {
    const double scale = (t / 150) % 2 == 0 ? 0.5 : 2.0;
    x.push_back(scale * z() * std::fabs(z()));
  }
  const auto r = fit_em(x, config(2, 20, true)).value();
  ASSERT_EQ(r.params.lambdas.size(), 2u);
  for (double l : r.params.lambdas) {
    EXPECT_GE(l, 1.0);
    EXPECT_LE(l, 5.0);
  }
  // Heavy tails pull the shape away from the Gaussian value.
  EXPECT_GT(*std::max_element(r.params.lambdas.begin(), r.params.lambdas.end()), 1.2);
  const double nll = -r.log_likelihood;
  const double k = 10.0;  // 8 plus the two shapes
  EXPECT_DOUBLE_EQ(r.aic, 2 * k + 2 * nll);
}

TEST(FitEm, ShapeStepsNeverLowerTheLikelihood) {
  // Heavy-tailed two-regime series (scales 0.5 and 2, switching with
  // probability 0.03): a normal times the size of another, and a
  // difference of two exponentials. On both the plain shape step lowered
  // the likelihood within the first twelve iterations.
  struct Case {
    std::uint64_t seed;
    bool laplace;
    std::size_t t_len;
  };
  for (const Case c : {Case{3, false, 150}, Case{15, true, 150}}) {
    hmm_test::Normal z(c.seed);
    std::vector<double> x;
    double scale = 0.5;
    for (std::size_t t = 0; t < c.t_len; ++t) {
      if (z.uniform() < 0.03) scale = 2.5 - scale;
      const double draw = c.laplace ? std::log(1.0 - z.uniform()) - std::log(1.0 - z.uniform()) : z() * std::fabs(z());
      x.push_back(scale * draw);
    }
    // tol 0 never converges, so the fits capped at k trace the iterations.
    double prev = fit_em(x, GaussianHmmFitConfig{2, 0, 0.0, true, true}).value().log_likelihood;
    for (std::uint64_t k = 1; k <= 12; ++k) {
      const auto r = fit_em(x, GaussianHmmFitConfig{2, k, 0.0, true, true}).value();
      EXPECT_GE(r.log_likelihood, prev) << "seed " << c.seed << " iteration " << k;
      EXPECT_DOUBLE_EQ(r.log_likelihood, -scaled_forward(r.params, x).value().second);
      prev = r.log_likelihood;
    }
  }
}

TEST(FitEm, OnlyBothShapeFlagsEnableTheSearch) {
  const auto x = hmm_test::regime_series(200, 0.5, 2.0, 0.95, 11);
  const auto none = fit_em(x, config(2, 5)).value();
  auto one = config(2, 5);
  one.fit_lambdas = true;
  const auto half = fit_em(x, one).value();
  EXPECT_EQ(half.params.stds, none.params.stds);
  EXPECT_EQ(half.params.lambdas, std::vector<double>(2, 1.0));
  EXPECT_EQ(half.aic, none.aic);
}

// Models the expected-transition (Baum-Welch) step must climb on and
// recover: two and three well-separated persistent states.
struct KnownModel {
  const char* name;
  GaussianHmmParams params;
};

class FitKnownModel : public ::testing::TestWithParam<KnownModel> {};

TEST_P(FitKnownModel, LikelihoodNeverFallsAndTheFitRecoversTheModel) {
  const GaussianHmmParams& truth = GetParam().params;
  const std::uint64_t n = truth.n_states;
  const auto x = hmm_test::sample_hmm(truth, 4000, 17);

  // The estimate after k iterations is what a fit capped at k returns
  // (tol 0 never converges), so the capped fits trace the trajectory.
  double prev = fit_em(x, GaussianHmmFitConfig{n, 0, 0.0, false, false}).value().log_likelihood;
  for (std::uint64_t k = 1; k <= 40; ++k) {
    const double ll = fit_em(x, GaussianHmmFitConfig{n, k, 0.0, false, false}).value().log_likelihood;
    EXPECT_GE(ll, prev - 1e-9 * std::fabs(prev)) << "iteration " << k;
    prev = ll;
  }

  const auto fit = fit_em(x, config(n, 500)).value();
  EXPECT_LT(fit.iterations, 500u);
  // Match fitted states to true ones by the order of their means.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return fit.params.means[a] < fit.params.means[b]; });
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(fit.params.means[order[i]], truth.means[i], 0.1) << "state " << i;
    EXPECT_NEAR(fit.params.stds[order[i]], truth.stds[i], 0.1) << "state " << i;
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_NEAR(fit.params.gamma[order[i]][order[j]], truth.gamma[i][j], 0.03) << "gamma " << i << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, FitKnownModel,
    ::testing::Values(
        KnownModel{"two", GaussianHmmParams::new_with_lambdas({0.5, 0.5}, {{0.95, 0.05}, {0.1, 0.9}}, {-1.0, 2.0},
                                                              {0.5, 1.0}, {})
                              .value()},
        // Volatility regimes around one mean: the states overlap, so the
        // posterior of each bar is uncertain.
        KnownModel{"two_by_scale", GaussianHmmParams::new_with_lambdas({0.5, 0.5}, {{0.97, 0.03}, {0.05, 0.95}},
                                                                       {0.0, 0.1}, {0.5, 2.0}, {})
                                       .value()},
        KnownModel{"three", GaussianHmmParams::new_with_lambdas(
                                {0.3, 0.4, 0.3}, {{0.9, 0.05, 0.05}, {0.1, 0.85, 0.05}, {0.05, 0.05, 0.9}},
                                {-2.0, 0.0, 3.0}, {0.5, 0.8, 1.0}, {})
                                .value()}),
    [](const auto& info) { return std::string(info.param.name); });
