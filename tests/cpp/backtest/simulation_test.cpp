#include <gtest/gtest.h>

#include "backtest/simulation.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using helpers::costs;
using helpers::NaN;

namespace {

// A run with its trades as records.
struct Sim {
  std::vector<Trade> trades;
  EquityColumns equity;
};

Sim sim(const std::vector<double>& closes, const std::vector<double>& signals, const BacktestConfig& c,
        std::vector<std::optional<double>> highs = {}, std::vector<std::optional<double>> lows = {}) {
  std::vector<int64_t> ts;
  for (size_t i = 0; i < closes.size(); ++i) ts.push_back(int64_t(i));
  std::vector<stops::Range> ranges(std::max(highs.size(), lows.size()));
  for (size_t i = 0; i < ranges.size(); ++i)
    ranges[i] = {i < highs.size() ? highs[i] : std::nullopt, i < lows.size() ? lows[i] : std::nullopt};
  SimulationOutput out = run_simulation(ts, closes, ranges, signals, c);
  Sim s{{}, std::move(out.equity)};
  for (size_t i = 0; i < out.trades.size(); ++i) s.trades.push_back(out.trades.at(i));
  return s;
}

std::vector<double> positions(const Sim& out) {
  return helpers::values(out.equity.position);
}

}  // namespace

TEST(Simulation, SingleBookExampleCostsAndFills) {
  const Sim out = sim({10, 12}, {10, 0}, costs(500, 10, 0));
  ASSERT_EQ(out.equity.size(), 2u);
  EXPECT_NEAR(out.equity.equity[0], 499.9, 1e-9);
  EXPECT_NEAR(out.equity.cash[0], 399.9, 1e-9);
  EXPECT_EQ(out.equity.position[0], 10.0);
  EXPECT_NEAR(out.equity.equity[1], 519.78, 1e-9);
  ASSERT_EQ(out.trades.size(), 1u);
  const Trade& t = out.trades[0];
  EXPECT_NEAR(t.pnl_net, 19.88, 1e-9);  // only the exit commission is deducted
  EXPECT_EQ(t.trade_id, 1u);
  EXPECT_EQ(t.side, 1);
  EXPECT_EQ(t.entry_price, 10.0);
  EXPECT_EQ(t.exit_ts->seconds, 1);
  EXPECT_FALSE(t.symbol);

  const Sim slip = sim({10, 12}, {10, 0}, costs(500, 10, 20));
  EXPECT_NEAR(slip.trades[0].entry_fill_price, 10.02, 1e-12);
  EXPECT_NEAR(*slip.trades[0].exit_fill_price, 11.976, 1e-12);
  EXPECT_EQ(*slip.trades[0].exit_price, 12.0);
}

TEST(Simulation, NextBarExecutionActsOneBarLater) {
  const auto out = sim({10, 10, 10, 10}, {0, 5, 5, 0}, costs(1000, 0, 0, ExecutionDelay::NextBar));
  EXPECT_EQ(positions(out), (std::vector<double>{0, 0, 5, 5}));
  // Bar 0 never trades, even with a signal on row 0.
  EXPECT_EQ(positions(sim({10, 10}, {5, 5}, costs(1000, 0, 0, ExecutionDelay::NextBar))),
            (std::vector<double>{0, 5}));
}

TEST(Simulation, PositionsAreNeverResizedButReverseOnOppositeSignal) {
  const auto out = sim({10, 10, 10, 10}, {10, 25, -5, -5}, costs(1000, 0, 0));
  EXPECT_EQ(positions(out), (std::vector<double>{10, 10, -5, -5}));
  ASSERT_EQ(out.trades.size(), 2u);
  EXPECT_EQ(out.trades[0].side, 1);
  EXPECT_EQ(out.trades[0].quantity, 10.0);
  EXPECT_EQ(out.trades[1].side, -1);  // the short, marked at the end
  EXPECT_EQ(out.trades[1].trade_id, 2u);
}

TEST(Simulation, AfterAStopNothingOpensUntilTheTargetWasZero) {
  BacktestConfig c = costs(10000, 0, 0);
  c.stop_loss_pct = 0.05;
  // Stop at bar 1 (close 94); signal stays 10 on bar 2; 0 on bar 3; 10 again.
  const auto out = sim({100, 94, 95, 95, 96}, {10, 10, 10, 0, 10}, c);
  EXPECT_EQ(positions(out), (std::vector<double>{10, 0, 0, 0, 10}));
  EXPECT_EQ(*out.trades[0].exit_price, 94.0);
  // Under next-bar execution the re-entry comes one bar after the signal rows.
  c.execution_delay = ExecutionDelay::NextBar;
  const auto nb = sim({100, 100, 94, 95, 95, 96, 96}, {10, 10, 10, 0, 10, 10, 10}, c);
  EXPECT_EQ(positions(nb), (std::vector<double>{0, 10, 0, 0, 0, 10, 10}));
}

TEST(Simulation, TrailingLevelStartsAtTheEntryFillOnEitherSide) {
  BacktestConfig c = costs(10000, 0, 0);
  c.trailing_stop_pct = 0.05;
  // Long from 100: level 95, raised to 114 by the close of 120, hit at 114.
  auto out = sim({100, 96, 120, 115, 114}, {1, 1, 1, 1, 1}, c);
  EXPECT_EQ(positions(out), (std::vector<double>{1, 1, 1, 1, 0}));
  EXPECT_EQ(*out.trades[0].exit_price, 114.0);
  // Short from 100: level 105, so 104 holds and 105 exits.
  out = sim({100, 104, 105}, {-1, -1, -1}, c);
  EXPECT_EQ(positions(out), (std::vector<double>{-1, -1, 0}));
  EXPECT_EQ(*out.trades[0].exit_price, 105.0);
}

TEST(Simulation, NonFiniteCloseOnlyRecordsEquity) {
  const auto out = sim({10, NaN, 12}, {5, 0, 0}, costs(100, 0, 0));
  EXPECT_TRUE(std::isnan(out.equity.equity[1]));
  EXPECT_EQ(out.equity.position[1], 5.0);  // the zero signal is not looked at
  EXPECT_EQ(out.equity.cash[1], 50.0);
  EXPECT_EQ(out.equity.position[2], 0.0);  // trading resumes
  EXPECT_EQ(out.trades.size(), 1u);
}

TEST(Simulation, OpenPositionAtTheEndIsMarkedWithoutCosts) {
  auto out = sim({10, 11, 12, 12, 13, 13, 14}, {1, 0, 1, 0, 2, 0, 3}, costs(1000, 10, 10));
  ASSERT_EQ(out.trades.size(), 4u);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(out.trades[k].trade_id, k + 1);
  const Trade& last = out.trades.back();
  EXPECT_FALSE(last.exit_ts);
  EXPECT_FALSE(last.exit_fill_price);
  EXPECT_EQ(*last.exit_price, 14.0);
  EXPECT_NEAR(last.pnl_net, 3 * (14.0 - 14.0 * 1.001), 1e-12);
  // Sum of pnl = final equity - initial cash + entry commissions.
  double pnl = 0, entry_commissions = 0;
  for (const Trade& t : out.trades) {
    pnl += t.pnl_net;
    entry_commissions += t.quantity * t.entry_fill_price * 0.001;
  }
  EXPECT_NEAR(pnl, out.equity.equity.back() - 1000 + entry_commissions, 1e-9);

  // A missing last close: the open trade is marked at the last close the
  // book had (the equity row itself stays unknown).
  out = sim({10, 12, NaN}, {1, 1, 1}, costs(1000, 0, 0));
  EXPECT_EQ(*out.trades.back().exit_price, 12.0);
  EXPECT_EQ(out.trades.back().pnl_net, 2.0);
  EXPECT_TRUE(std::isnan(out.equity.equity.back()));
  out = sim({NaN, NaN}, {1, 1}, costs(1000, 0, 0));
  EXPECT_TRUE(out.trades.empty());
}

TEST(Simulation, CashBalancesWithStopsReversalsAndTouchedExits) {
  // Whatever exits a position (signal, reversal, a stop at its level), the
  // money adds up: sum of pnl = final equity - initial cash + entry commissions.
  uint64_t state = 7;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int run = 0; run < 8; ++run) {
    BacktestConfig c = costs(1e6, 7, 3, run % 2 ? ExecutionDelay::NextBar : ExecutionDelay::SameBar);
    c.stop_loss_pct = 0.02;
    c.take_profit_pct = 0.03;
    c.trailing_stop_pct = 0.015;
    c.touched_exit = run >= 4;
    std::vector<double> closes, signals;
    std::vector<std::optional<double>> highs, lows;
    double p = 100;
    for (int i = 0; i < 400; ++i) {
      p *= 1 + (uniform() - 0.5) * 0.03;
      closes.push_back(p);
      highs.push_back(p * (1 + uniform() * 0.01));
      lows.push_back(i % 17 == 3 ? std::nullopt : std::optional<double>(p * (1 - uniform() * 0.01)));
      signals.push_back(std::vector<double>{-2, -1, 0, 1, 3}[static_cast<size_t>(uniform() * 5)]);
    }
    const auto out = c.touched_exit ? sim(closes, signals, c, highs, lows) : sim(closes, signals, c);
    ASSERT_GT(out.trades.size(), 20u);
    double pnl = 0, entry_commissions = 0;
    for (const Trade& t : out.trades) {
      pnl += t.pnl_net;
      entry_commissions += t.quantity * t.entry_fill_price * 0.0007;
    }
    EXPECT_NEAR(pnl, out.equity.equity.back() - 1e6 + entry_commissions, 1e-6) << "run " << run;
  }
}

TEST(Simulation, OneEquityPointPerBarAndLengthsChecked) {
  EXPECT_EQ(sim({1, 2, 3}, {0, 0, 0}, costs(1, 0, 0)).equity.size(), 3u);
  EXPECT_TRUE(sim({}, {}, costs(1, 0, 0)).equity.size() == 0);
  EXPECT_THROW(sim({1, 2}, {0}, costs(1, 0, 0)), BacktestError);
  EXPECT_THROW(sim({1, 2}, {0, 0}, costs(1, 0, 0), {1.0}, {1.0}), BacktestError);
}

TEST(Simulation, RiskOverlayShapesTheTargetWithTheBooksEquity) {
  BacktestConfig c = costs(1000, 0, 0);
  c.risk_model = RiskModel{};
  c.risk_model->position_limit = PositionLimit{std::nullopt, 2.0};  // at most 2x equity
  // Equity 1000 at close 10: a target of 500 units is cut to 200; once the
  // position is open it is never resized, whatever the cap says later.
  const auto out = sim({10, 20, 20}, {500, 500, 0}, c);
  EXPECT_EQ(positions(out), (std::vector<double>{200, 200, 0}));
  c.risk_model->pre_trade = PreTrade{std::nullopt, 1.0, true};  // veto above 1x
  EXPECT_EQ(positions(sim({10, 10}, {500, 500}, c)), (std::vector<double>{0, 0}));
}
