/*
 * Tests the stop evaluator and the risk overlay on their own. stops::evaluate_stops is judged bar
 * by bar for a long or short position entered at 100, with the trailing level passed by reference
 * and ratcheted between calls. risk::trailing_annualized_vol and each block of RiskModel::apply
 * are checked against hand-worked numbers. Scaling bounds must pass BacktestConfig::validate
 * before the engine reads any data.
 */
#include <gtest/gtest.h>

#include "backtest/risk.hpp"
#include "backtest/stops.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using stops::Bar;
using stops::StopKind;
using stops::StopSettings;

namespace {

// One stop scenario: an empty kind means no exit on this bar, and exit is read only when a kind is
// expected.
struct StopCase {
  const char* what;
  StopSettings settings;
  Bar bar;
  bool is_long;
  std::optional<StopKind> kind;
  double exit = 0.0;
};

}  // namespace

TEST(Stops, FirstHitByModeAndDirection) {
  // Stop-loss 5% below the entry of 100 (level 95), in close mode or touched mode.
  const auto sl = [](bool touched) { return StopSettings{0.05, std::nullopt, std::nullopt, touched}; };
  const StopSettings both_touched{0.05, 0.1, std::nullopt, true};
  const StopSettings both_close{0.05, 0.1, std::nullopt, false};
  // With entry 100 the stop-loss level is 95 and take-profit 110 (for a short, 105 and 90). Close
  // mode exits at the close itself (111, not 110); touched mode exits at the level (95, not the
  // low 94); when one bar reaches both levels, the stop-loss wins.
  const std::vector<StopCase> cases = {
      {"close at the stop level", sl(false), {{std::nullopt, std::nullopt}, 95.0}, true, StopKind::StopLoss, 95.0},
      {"close just above it", sl(false), {{std::nullopt, std::nullopt}, 95.01}, true, std::nullopt},
      {"touched low exits at the level", sl(true), {{100.0, 94.0}, 99.0}, true, StopKind::StopLoss, 95.0},
      {"touched: stop-loss before take-profit", both_touched, {{111.0, 94.0}, 100.0}, true, StopKind::StopLoss, 95.0},
      {"close: take-profit first", both_close, {{std::nullopt, std::nullopt}, 111.0}, true, StopKind::TakeProfit, 111.0},
      {"short touched stop-loss", sl(true), {{105.5, 99.0}, 100.0}, false, StopKind::StopLoss, 105.0},
      {"short close take-profit", both_close, {{std::nullopt, std::nullopt}, 89.0}, false, StopKind::TakeProfit, 89.0},
      // A missing high or low is the close: a long with no low is judged on it.
      {"touched, low missing", sl(true), {{100.0, std::nullopt}, 96.0}, true, std::nullopt},
  };
  for (const StopCase& c : cases) {
    std::optional<double> trailing;
    // Starts without a trailing level, so only fixed levels apply.
    const auto hit = stops::evaluate_stops(c.settings, c.bar, c.is_long, trailing, 100.0);
    ASSERT_EQ(hit.has_value(), c.kind.has_value()) << c.what;
    if (hit) {
      EXPECT_EQ(hit->kind, *c.kind) << c.what;
      EXPECT_DOUBLE_EQ(hit->exit_price, c.exit) << c.what;
    }
  }
}

TEST(Stops, TrailingLevelRatchetsLongOnCloseAndShortOnRange) {
  StopSettings s{std::nullopt, std::nullopt, 0.1, false};
  std::optional<double> level = 90.0;  // set at the entry fill of 100
  // A close of 120 lifts the level to 120 * 0.9 = 108 without exiting.
  EXPECT_FALSE(stops::evaluate_stops(s, {{std::nullopt, std::nullopt}, 120.0}, true, level, 100.0));
  EXPECT_DOUBLE_EQ(*level, 108.0);
  // A close equal to the level exits, so the comparison is inclusive.
  auto hit = stops::evaluate_stops(s, {{std::nullopt, std::nullopt}, 108.0}, true, level, 100.0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, StopKind::TrailingStop);
  EXPECT_DOUBLE_EQ(hit->exit_price, 108.0);
  // With a stop-loss at 95 as well: 108 is a trailing stop, 94 a stop-loss.
  s.stop_loss_pct = 0.05;
  level = 108.0;
  EXPECT_EQ(stops::evaluate_stops(s, {{std::nullopt, std::nullopt}, 108.0}, true, level, 100.0)->kind,
            StopKind::TrailingStop);
  level = 108.0;
  // Both stops are hit by 94, and the stop-loss is reported.
  EXPECT_EQ(stops::evaluate_stops(s, {{std::nullopt, std::nullopt}, 94.0}, true, level, 100.0)->kind,
            StopKind::StopLoss);

  // In touched mode a short's level follows the low: 90 * 1.05 = 94.5, then 85 * 1.05 = 89.25, and
  // a high of 89.25 exits at the level.
  StopSettings t{std::nullopt, std::nullopt, 0.05, true};
  std::optional<double> short_level = 105.0;
  EXPECT_FALSE(stops::evaluate_stops(t, {{92.0, 90.0}, 91.0}, false, short_level, 100.0));
  EXPECT_DOUBLE_EQ(*short_level, 94.5);
  EXPECT_FALSE(stops::evaluate_stops(t, {{88.0, 85.0}, 86.0}, false, short_level, 100.0));
  EXPECT_DOUBLE_EQ(*short_level, 89.25);
  hit = stops::evaluate_stops(t, {{89.25, 88.0}, 89.0}, false, short_level, 100.0);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, StopKind::TrailingStop);
  EXPECT_DOUBLE_EQ(hit->exit_price, 89.25);
}

TEST(Risk, TrailingVolatilityWindow) {
  const std::vector<double> c = {100, 101, 102, 101};
  // Index 1 with lookback 2 has only one return behind it, so no value.
  EXPECT_FALSE(risk::trailing_annualized_vol(c, 1, 2, 252));
  // A zero close makes a log return undefined, so no value.
  EXPECT_FALSE(risk::trailing_annualized_vol(std::vector<double>{100, 0, 102}, 2, 2, 252));
  EXPECT_FALSE(risk::trailing_annualized_vol(c, 9, 2, 252));  // past the closes
  const double r[3] = {std::log(101.0 / 100), std::log(102.0 / 101), std::log(101.0 / 102)};
  const double mean = (r[0] + r[1] + r[2]) / 3;
  // Sample variance, divided by n - 1 = 2.
  const double var = ((r[0] - mean) * (r[0] - mean) + (r[1] - mean) * (r[1] - mean) + (r[2] - mean) * (r[2] - mean)) / 2;
  // Index 3 is the last close; three log returns, scaled by sqrt(252).
  EXPECT_DOUBLE_EQ(*risk::trailing_annualized_vol(c, 3, 3, 252), std::sqrt(252.0) * std::sqrt(var));
}

TEST(Risk, BlocksScaleCapAndVeto) {
  // Closes whose annualised vol (bars_per_year 1, lookback 2) is exactly sigma.
  const auto closes_with_vol = [](double sigma, double last = 100.0) {
    const double a = std::exp(sigma / std::sqrt(2.0));
    return std::vector<double>{last, last * a, last};  // returns +x, -x: sd = x * sqrt(2)
  };
  RiskModel vt;
  // Target 0.15, lookback 2, one bar per year, scale clipped to [0, 5].
  vt.vol_target = VolScaling{0.15, 2, 1.0, 0.0, 5.0};
  auto c = closes_with_vol(0.30);
  // Vol 0.30 gives scale 0.15 / 0.30 = 0.5, so 10 units become 5.
  EXPECT_NEAR(vt.apply(c, 2, 10.0, 100, 1e5), 5.0, 1e-9);
  c = closes_with_vol(0.01);
  EXPECT_NEAR(vt.apply(c, 2, 10.0, 100, 1e5), 50.0, 1e-9);  // scale 15 clipped to 5

  RiskModel iv;
  iv.inverse_vol = VolScaling{0.15, 2, 1.0, 0.0, 0.5};
  c = closes_with_vol(0.01, 50);  // weight 15 clipped to 0.5
  // Weight 0.5 of equity 100000 at price 50 is 1000 units; only the target's sign matters, as 3.0
  // and -0.1 both give 1000 in size.
  EXPECT_NEAR(iv.apply(c, 2, 3.0, 50, 100000), 1000.0, 1e-9);
  EXPECT_NEAR(iv.apply(c, 2, -0.1, 50, 100000), -1000.0, 1e-9);

  RiskModel pt;
  pt.pre_trade = PreTrade{10000.0, std::nullopt, false};
  // 150 units at 100 is 15000 notional, over the 10000 cap, so it is cut to 100 units; with veto
  // set the order becomes 0.
  EXPECT_DOUBLE_EQ(pt.apply({}, 0, 150, 100, 1e6), 100.0);
  pt.pre_trade->veto_on_breach = true;
  EXPECT_EQ(pt.apply({}, 0, 150, 100, 1e6), 0.0);

  RiskModel pl;
  pl.position_limit = PositionLimit{20.0, 0.5};
  // The 20-unit cap keeps the sign of a short target.
  EXPECT_DOUBLE_EQ(pl.apply({}, 0, -30, 100, 1e6), -20.0);
  EXPECT_DOUBLE_EQ(pl.apply({}, 0, 30, 100, 1000), 5.0);  // leverage 0.5 of 1000 at 100

  const RiskModel none;
  // A NaN target with no blocks gives 0, and a zero target stays 0.
  EXPECT_EQ(none.apply({}, 0, helpers::NaN, 100, 1), 0.0);
  EXPECT_EQ(pt.apply({}, 0, 0.0, 100, 1), 0.0);
}

TEST(Risk, ScalingBoundsMustBeOrderedAndNotNaN) {
  // A min above the max, or NaN in either bound, is rejected.
  for (auto [lo, hi] : {std::pair{2.0, 1.0}, {helpers::NaN, 1.0}, {0.0, helpers::NaN}}) {
    BacktestConfig c;
    c.risk_model = RiskModel{};
    c.risk_model->inverse_vol = VolScaling{0.1, 5, 252, lo, hi};
    const BacktestError e = helpers::error_of([&] { c.validate(); });
    EXPECT_EQ(e.kind(), BacktestError::Kind::InvalidInput);
    // The engine refuses the configuration before reading any data.
    const BacktestEngine engine(c);
    EXPECT_THROW(engine.run(helpers::bars({1}, {1})), BacktestError);
  }
  BacktestConfig tiny;
  tiny.risk_model = RiskModel{};
  tiny.risk_model->vol_target = VolScaling{0.1, 5, 252, 2e-9, 1e-9};
  // Bounds are printed in short exponent form, so tiny values stay readable.
  EXPECT_EQ(helpers::error_of([&] { tiny.validate(); }).display(),
            "Invalid input: risk_model vol_target: min_scale (2e-09) must not exceed max_scale (1e-09) and "
            "neither may be NaN");
  BacktestConfig ok;
  ok.risk_model = RiskModel{};
  // Equal bounds are allowed.
  ok.risk_model->vol_target = VolScaling{0.1, 5, 252, 1.0, 1.0};
  EXPECT_NO_THROW(ok.validate());
}
