/*
 * Checks the HMM forecast and diagnostic functions against values worked out by hand from small
 * parameter sets built by the shared test helpers. A state forecast is the current probability row
 * multiplied by powers of the transition matrix. The mean and volatility forecasts are mixtures
 * over those forecast probabilities. The residual, weighted-statistics and shape tests pass
 * explicit probability matrices. The diagnostics test runs a real decode and checks each gathered
 * field against a direct call made with the last filtered column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/regimes/hmm_forecast.hpp"
#include "hmm_test_util.hpp"

using namespace norvalis::regimes;
using namespace norvalis::regimes::hmm_forecast;
using hmm_test::raw;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
// Builds a two-entry probability row for the two-state parameters used throughout.
std::vector<double> probs(double a, double b) { return {a, b}; }
}  // namespace

TEST(ForecastState, PowersOfTheTransitionMatrix) {
  const auto p = hmm_test::two_state();  // gamma [[0.9, 0.1], [0.2, 0.8]]
  const auto h1 = forecast_state(p, probs(1, 0), 1).value();
  EXPECT_DOUBLE_EQ(h1[0], 0.9);
  EXPECT_DOUBLE_EQ(h1[1], 0.1);
  // Two steps from state 0: 0.9 * 0.9 + 0.1 * 0.2 = 0.83 stays in state 0, and 0.9 * 0.1 + 0.1 *
  // 0.8 = 0.17 moves to state 1.
  const auto h2 = forecast_state(p, probs(1, 0), 2).value();
  EXPECT_NEAR(h2[0], 0.83, 1e-15);
  EXPECT_NEAR(h2[1], 0.17, 1e-15);
  // h = 0 hands the probabilities back untouched, normalised or not.
  EXPECT_EQ(forecast_state(p, probs(0.7, 0.7), 0).value(), probs(0.7, 0.7));
  // Far horizons reach the stationary distribution [2/3, 1/3].
  const auto far = forecast_state(p, probs(0, 1), 1000).value();
  EXPECT_NEAR(far[0], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(far[1], 1.0 / 3.0, 1e-12);

  EXPECT_EQ(forecast_state(p, std::vector<double>{1.0}, 1).error(), "current_probs length must match n_states");
  auto bad = p;
  bad.delta = {0.5, 0.4};
  // Even at h = 0 the parameters are validated, so a bad delta fails before the horizon shortcut
  // returns the row.
  EXPECT_EQ(forecast_state(bad, probs(1, 0), 0).error(), "delta must sum to 1, got 0.9");
}

TEST(ForecastMeanAndVol, MixtureOfTheForecastStates) {
  const auto p = hmm_test::two_state();  // means 0, 0.5; stds 1, 3
  // One step from state 0 gives weights 0.9 and 0.1, so the mean is 0.9 * 0 + 0.1 * 0.5.
  EXPECT_DOUBLE_EQ(forecast_observation_mean(p, probs(1, 0), 1).value(), 0.1 * 0.5);
  const double m = 0.05;
  // Each state adds its own variance plus its mean's squared distance from the mixture mean:
  // 0.90225 + 0.92025 = 1.8225, a volatility of 1.35.
  const double var = 0.9 * (1.0 + m * m) + 0.1 * (9.0 + (0.5 - m) * (0.5 - m));
  EXPECT_DOUBLE_EQ(forecast_volatility(p, probs(1, 0), 1).value(), std::sqrt(var));
}

TEST(MixtureVol, SingleStateAndShape) {
  const auto gauss = raw({1.0}, {{1.0}}, {0.3}, {2.0});
  EXPECT_DOUBLE_EQ(mixture_vol(std::vector<double>{1.0}, gauss.means, gauss), 2.0);
  const auto ged = raw({1.0}, {{1.0}}, {0.3}, {2.0}, {4.0});  // p = 0.5
  // With lambda 4 the standard deviation is the scale times sqrt(tgamma(6) / tgamma(2)) =
  // sqrt(120).
  EXPECT_NEAR(mixture_vol(std::vector<double>{1.0}, ged.means, ged), 2.0 * std::sqrt(std::tgamma(6.0) / std::tgamma(2.0)),
              1e-12);
  // An empty weight list and a NaN weight both give 0, not NaN.
  EXPECT_EQ(mixture_vol(std::vector<double>{}, gauss.means, gauss), 0.0);
  EXPECT_EQ(mixture_vol(std::vector<double>{NaN}, gauss.means, gauss), 0.0);
  // More weights than states is a caller error, not a read past the lists.
  EXPECT_THROW(mixture_vol(std::vector<double>{0.5, 0.5}, gauss.means, gauss), std::invalid_argument);
  // This call throws although its means list has two entries, so the weight count is checked
  // against the parameters themselves.
  EXPECT_THROW(mixture_vol(std::vector<double>{0.5, 0.5}, std::vector<double>{0, 0}, gauss), std::invalid_argument);
}

TEST(PseudoResiduals, NormalScaleAndClamp) {
  const auto one = raw({1.0}, {{1.0}}, {1.5}, {2.0});
  const Matrix filt = {{1.0, 1.0, 1.0}};
  // One state with mean 1.5 and scale 2: the first value sits at the mean (CDF 0.5), and the other
  // two push the CDF to its clamped ends.
  const auto r = pseudo_residuals(one, filt, std::vector<double>{1.5, 1e6, -1e6}).value();
  EXPECT_NEAR(r[0], 0.0, 1e-15);
  // Clamped to [1e-12, 0.999999999999] (not quite symmetric in binary).
  EXPECT_NEAR(r[1], 7.0344869100478356, 1e-12);
  EXPECT_NEAR(r[2], -7.034483825301132, 1e-12);
  // Generalised error state with lambda 2 is the Laplace law: F(ln 2) = 0.75.
  // Symmetric about the mean, and NaN passes.
  const auto ged = raw({1.0}, {{1.0}}, {0.0}, {1.0}, {2.0});
  const double ln2 = std::log(2.0);
  const auto g = pseudo_residuals(ged, filt, std::vector<double>{ln2, -ln2, NaN}).value();
  // This is the normal quantile of 0.75.
  EXPECT_NEAR(g[0], 0.6744897501960817, 1e-12);
  EXPECT_NEAR(g[0], -g[1], 1e-12);
  EXPECT_TRUE(std::isnan(g[2]));
}

TEST(ShapeChecks, EveryRowIsMeasured) {
  const auto p = hmm_test::two_state();
  const std::vector<double> x = {0.1, 0.2, 0.3};
  const Matrix good = {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}};
  const Matrix short_second = {{0.5, 0.5, 0.5}, {0.5}};
  const Matrix one_row = {{1.0, 1.0, 1.0}};
  EXPECT_TRUE(pseudo_residuals(p, good, x).ok());
  EXPECT_EQ(pseudo_residuals(p, one_row, x).error(), "forward_filter rows must match n_states");
  EXPECT_EQ(pseudo_residuals(p, good, std::vector<double>{0.1}).error(),
            "forward_filter length must match observations");
  // The first row has the right length, so this failure shows the second row is measured too.
  EXPECT_EQ(pseudo_residuals(p, short_second, x).error(), "forward_filter length must match observations");
  EXPECT_EQ(calc_stats_from_obs(p, x, short_second).error(), "state_probs shape must be [n_states][n_obs]");
  EXPECT_EQ(calc_stats_from_obs(p, x, one_row).error(), "state_probs shape must be [n_states][n_obs]");
  // decode_stats_history gets no observations, so it can only compare the rows with one another.
  EXPECT_EQ(decode_stats_history(p, one_row).error(), "state_probs rows must match n_states");
  EXPECT_EQ(decode_stats_history(p, short_second).error(), "state_probs rows must have equal length");
}

TEST(WeightedStats, PerStateAndPerBar) {
  const auto p = hmm_test::two_state({1.0, 2.0});
  const std::vector<double> x = {1.0, 3.0, 5.0};
  const Matrix s = {{1.0, 0.5, 0.0}, {0.0, 0.5, 1.0}};
  // State 0 weights the bars 1, 0.5 and 0, giving weight 1.5 and weighted sum 1 + 1.5 = 2.5. State
  // 1 sums 1.5 + 5 = 6.5.
  const auto st = calc_stats_from_obs(p, x, s).value();
  EXPECT_EQ(st[0].state, 0u);
  EXPECT_DOUBLE_EQ(st[0].weight, 1.5);
  EXPECT_DOUBLE_EQ(st[0].mean, 2.5 / 1.5);
  EXPECT_DOUBLE_EQ(st[1].mean, 6.5 / 1.5);
  EXPECT_DOUBLE_EQ(st[1].lambda, 2.0);
  const double m0 = 2.5 / 1.5;
  EXPECT_DOUBLE_EQ(st[0].std, std::sqrt(((1 - m0) * (1 - m0) + 0.5 * (3 - m0) * (3 - m0)) / 1.5));
  // No weight at all: zeros.
  const auto empty = calc_stats_from_obs(p, x, Matrix{{0, 0, 0}, {1, 1, 1}}).value();
  EXPECT_EQ(empty[0].mean, 0.0);
  EXPECT_EQ(empty[0].std, 0.0);

  // Per bar the states are mixed by that bar's probabilities. Bar 1 gives mean 0.5 * 0 + 0.5 * 0.5
  // and lambda 0.5 * 1 + 0.5 * 2. Bar 0 is all state 0, whose std is 1.
  const auto rows = decode_stats_history(p, s).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(rows[1].mean, 0.25);
  EXPECT_DOUBLE_EQ(rows[1].lambda, 1.5);
  EXPECT_DOUBLE_EQ(rows[0].vol, 1.0);
  EXPECT_DOUBLE_EQ(rows[1].vol, mixture_vol(probs(0.5, 0.5), p.means, p));
}

TEST(Diagnostics, GathersEverythingFromADecode) {
  const auto p = hmm_test::two_state();
  const auto x = hmm_test::regime_series(50, 1.0, 3.0, 0.9, 5);
  const auto d = p.decode(x).value();
  const auto g = p.diagnostics(d, x).value();
  EXPECT_EQ(g.pseudo_residuals.size(), x.size());
  EXPECT_EQ(g.decode_stats.size(), x.size());
  ASSERT_EQ(g.state_stats.size(), 2u);
  // The last filtered column is the state estimate that every forecast in the diagnostics starts
  // from.
  const std::vector<double> last = {d.filtered[0].back(), d.filtered[1].back()};
  EXPECT_EQ(g.forecast_state_h1, forecast_state(p, last, 1).value());
  EXPECT_EQ(g.forecast_state_h2, forecast_state(p, last, 2).value());
  EXPECT_EQ(g.forecast_vol_h2, forecast_volatility(p, last, 2).value());
  EXPECT_EQ(g.forecast_mean_h1, forecast_observation_mean(p, last, 1).value());

  const std::vector<double> fewer(x.begin(), x.end() - 1);
  EXPECT_EQ(p.diagnostics(d, fewer).error(), "observations length must match decode");
  auto invalid = p;
  invalid.stds[1] = 0.0;
  // Parameter validation is reported ahead of any diagnostic result.
  EXPECT_EQ(invalid.diagnostics(d, x).error(), "stds[1] must be positive and finite");
  // A state count that the lists do not back is a validation failure, not an
  // allocation of that many probabilities.
  auto inflated = p;
  inflated.n_states = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(inflated.diagnostics(d, x).error(), "parameter vector lengths must match n_states");
}
