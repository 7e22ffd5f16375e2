#include <gtest/gtest.h>

#include "backtest/portfolio.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace helpers;
using norvalis::frame::Column;
using norvalis::frame::LazyFrame;

namespace {

using Row = SymbolRow;

BacktestConfig shared(double cash, double commission, double slippage, ExecutionDelay delay = ExecutionDelay::SameBar) {
  return symbol_costs(cash, commission, slippage, delay, PortfolioMode::SharedCapital);
}

// Rows of the given symbols at every timestamp 0..n-1, one close and signal
// per symbol for all timestamps.
std::vector<Row> grid(size_t n, const std::vector<std::pair<std::string, std::pair<double, double>>>& symbols) {
  std::vector<Row> rows;
  for (size_t t = 0; t < n; ++t)
    for (const auto& [s, cs] : symbols) rows.push_back({static_cast<int64_t>(t), s, cs.first, cs.second});
  return rows;
}

MultiSymbolRun simulate(const BacktestConfig& c, const std::vector<Row>& rows, std::vector<Column> extra = {}) {
  return simulate_shared_capital_frame(c, symbol_frame(rows, std::move(extra)));
}

std::vector<double> portfolio_equity(const MultiSymbolRun& r) {
  const auto e = r.portfolio_equity();
  return {e.begin(), e.end()};
}

std::vector<Trade> trades(const MultiSymbolRun& r) {
  std::vector<Trade> out;
  for (size_t i = 0; i < r.trades.size(); ++i) out.push_back(r.trades.at(i, &r.names));
  return out;
}

std::vector<uint64_t> steps(const BacktestConfig& c, const std::vector<Row>& rows) {
  return simulate(c, rows).rebalance_steps;
}

}  // namespace

TEST(SharedCapital, WeightEntriesNextBarDelayAndNoResizing) {
  // A's target moves from 0.5 to 0.8 at t=2: the position is not resized.
  std::vector<Row> rows;
  for (int64_t t = 0; t < 4; ++t) {
    rows.push_back({t, "A", 100.0, t < 1 ? 0.5 : 0.8});
    rows.push_back({t, "B", 50.0, 0.0});
  }
  const MultiSymbolRun r = simulate(shared(100000, 5, 2, ExecutionDelay::NextBar), rows);
  const auto tr = trades(r);
  ASSERT_EQ(tr.size(), 1u);
  EXPECT_EQ(tr[0].entry_ts.seconds, 1);  // nothing acts at the first timestamp
  EXPECT_DOUBLE_EQ(tr[0].quantity, 500.0);
  EXPECT_DOUBLE_EQ(tr[0].entry_fill_price, 100.02);
  EXPECT_EQ(portfolio_equity(r)[0], 100000.0);
  EXPECT_NEAR(r.equity.cash[r.portfolio_begin + 1], 100000 - 50010.0 - 25.005, 1e-9);
  EXPECT_EQ(r.equity.position[r.portfolio_begin + 3], 500.0);
  // Per-symbol rows: the account's cash plus this symbol's position value.
  EXPECT_NEAR(r.equity.equity[1], r.equity.cash[1] + 500 * 100.0, 1e-9);

  // Three targets of 1.0 from flat: each entry is worth the whole equity.
  const MultiSymbolRun three =
      simulate(shared(1000, 0, 0), grid(2, {{"A", {10, 1.0}}, {"B", {20, 1.0}}, {"C", {40, 1.0}}}));
  EXPECT_EQ(three.equity.cash[three.portfolio_begin], -2000.0);
  const auto t3 = trades(three);
  ASSERT_EQ(t3.size(), 3u);  // open at the end
  EXPECT_EQ(t3[0].symbol, "A");
  EXPECT_EQ(t3[2].trade_id, 3u);
  EXPECT_EQ(t3[1].quantity, 50.0);
}

TEST(SharedCapital, DelayUsesThePreviousTimestampOfTheWholeFrame) {
  // A has no row at t=2, so its row at t=3 carries 0.0 and the rebalance
  // closes it; at t=2 its position is valued at its last close.
  const std::vector<Row> rows = {{0, "A", 10, 1.0}, {0, "B", 10, 0}, {1, "A", 12, 1.0}, {1, "B", 10, 0},
                                 {2, "B", 10, 0},   {3, "A", 13, 1.0}, {3, "B", 10, 0}};
  const MultiSymbolRun r = simulate(shared(1000, 0, 0, ExecutionDelay::NextBar), rows);
  const auto tr = trades(r);
  ASSERT_EQ(tr.size(), 1u);
  EXPECT_EQ(tr[0].entry_ts.seconds, 1);
  EXPECT_EQ(tr[0].exit_ts->seconds, 3);
  EXPECT_EQ(portfolio_equity(r), (std::vector<double>{1000, 1000, 1000, 1000 + 1000.0 / 12 * 1}));

  // Same bar, two rows of A at one timestamp: both carry the later exposure.
  const MultiSymbolRun dup = simulate(shared(1000, 0, 0), {{0, "A", 10, 0.5}, {0, "A", 10, 1.0}});
  EXPECT_EQ(dup.equity.position[0], 100.0);
  EXPECT_EQ(dup.equity.position[1], 100.0);
}

TEST(SharedCapital, EntryFilterStopsAndReentry) {
  BacktestConfig c = shared(1000, 0, 0);
  c.entry_filter_col = "ok";
  const MultiSymbolRun f = simulate(c, grid(4, {{"A", {10, 0.5}}}), {boolean("ok", {true, true, false, true})});
  EXPECT_EQ(std::vector<double>(f.equity.position.begin(), f.equity.position.begin() + 4),
            (std::vector<double>{50, 50, 0, 50}));

  // A stop exit and a rebalance at the same timestamp: re-entered at once.
  BacktestConfig s = shared(1000, 0, 0);
  s.stop_loss_pct = 0.05;
  const MultiSymbolRun r = simulate(s, {{0, "A", 10, 0.5}, {1, "A", 9, 0.5}, {2, "A", 9, 0.5}});
  const auto tr = trades(r);
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_EQ(*tr[0].exit_price, 9.0);
  EXPECT_EQ(tr[1].entry_ts.seconds, 1);
  EXPECT_NEAR(tr[1].quantity, 950.0 * 0.5 / 9, 1e-9);
}

TEST(SharedCapital, MissingPricesNeverReachTheCash) {
  // A holds 50 units bought at 10; its close is null at t=1, where its
  // target falls to 0.0 and it carries a stop. Nothing fills at the missing
  // price: the position is valued at its last close, B enters at once out of
  // that equity, and A's exit waits for its next price (t=2, stop at 8).
  const std::vector<Row> rows = {{0, "A", 10, 0.5}, {0, "B", 20, 0}, {1, "A", std::nullopt, 0.0}, {1, "B", 20, 0.25},
                                 {2, "A", 8, 0.5}, {2, "B", 20, 0.25}};
  BacktestConfig c = shared(1000, 0, 0);
  c.stop_loss_pct = 0.1;
  const MultiSymbolRun r = simulate(c, rows);
  EXPECT_EQ(portfolio_equity(r), (std::vector<double>{1000, 1000, 900}));
  for (double cash : r.equity.cash) EXPECT_TRUE(std::isfinite(cash));
  // A's own row keeps its missing close but values the position as the
  // portfolio does, at 10: cash 250 after B's entry, plus 50 x 10.
  EXPECT_TRUE(std::isnan(r.equity.close[1]));
  EXPECT_EQ(r.equity.equity[1], 750.0);
  const auto tr = trades(r);
  ASSERT_EQ(tr.size(), 3u);
  EXPECT_EQ(tr[0].symbol, "A");
  EXPECT_EQ(tr[0].exit_ts->seconds, 2);
  EXPECT_EQ(*tr[0].exit_price, 8.0);
  EXPECT_EQ(tr[1].symbol, "B");
  EXPECT_EQ(tr[1].entry_ts.seconds, 1);
  EXPECT_EQ(tr[1].quantity, 12.5);
  EXPECT_EQ(tr[2].symbol, "A");  // re-entered at t=2 out of 900
  EXPECT_EQ(tr[2].quantity, 900 * 0.5 / 8);

  // A held position whose symbol is missing from the last timestamp ends at
  // its last close, not at 0.0.
  const MultiSymbolRun end = simulate(shared(1000, 0, 0), {{0, "A", 10, 1.0}, {0, "B", 5, 0}, {1, "A", 12, 1.0},
                                                           {1, "B", 5, 0}, {2, "B", 5, 0}});
  const auto te = trades(end);
  ASSERT_EQ(te.size(), 1u);
  EXPECT_EQ(*te[0].exit_price, 12.0);
  EXPECT_EQ(te[0].pnl_net, 200.0);
  EXPECT_EQ(portfolio_equity(end).back(), 1200.0);
}

TEST(SharedCapital, TradesOrderedByEntryThenSymbolThenId) {
  // B opens first (t=0), A at t=1; A closes before B. Ids follow openings.
  const std::vector<Row> rows = {{0, "A", 10, 0}, {0, "B", 10, 0.2}, {1, "A", 10, 0.2}, {1, "B", 10, 0.2},
                                 {2, "A", 10, 0},  {2, "B", 10, 0.2}, {3, "A", 10, 0},   {3, "B", 10, 0}};
  const auto tr = trades(simulate(shared(1000, 0, 0), rows));
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_EQ(tr[0].symbol, "B");
  EXPECT_EQ(tr[0].trade_id, 1u);
  EXPECT_EQ(tr[1].symbol, "A");
  EXPECT_EQ(tr[1].trade_id, 2u);
}

TEST(SharedCapital, RandomRunsAddUp) {
  // Whatever the gaps, stops and policies: pnl = final equity - initial
  // cash + entry commissions, and the cash stays finite.
  uint64_t state = 5;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  for (int run = 0; run < 6; ++run) {
    BacktestConfig c = shared(1e6, 7, 3, run % 2 ? ExecutionDelay::NextBar : ExecutionDelay::SameBar);
    c.signal_type = std::vector<SignalType>{SignalType::Weight, SignalType::TargetPct, SignalType::Shares}[run % 3];
    c.stop_loss_pct = 0.03;
    c.trailing_stop_pct = 0.04;
    if (run >= 3) c.rebalance_policy = RebalancePolicy{RebalancePolicy::Turnover{0.01}};
    std::vector<Row> rows;
    std::vector<double> price(names.size(), 50.0);
    for (int64_t t = 0; t < 150; ++t)
      for (size_t s = 0; s < names.size(); ++s) {
        price[s] *= 1 + (uniform() - 0.5) * 0.05;
        const double sig = (c.signal_type == SignalType::Shares ? 100.0 : 0.1) *
                           std::vector<double>{-3, 0, 0, 1, 2}[static_cast<size_t>(uniform() * 5)];
        if (uniform() < 0.8) rows.push_back({t, names[s], price[s], sig});
      }
    const BacktestResult r = BacktestEngine(c).run(LazyFrame(symbol_frame(rows)));
    EXPECT_EQ(r.stats.at("portfolio_mode"), 1.0);
    EXPECT_EQ(r.stats.at("initial_cash"), 1e6);
    double pnl = 0, entry_commissions = 0;
    const auto p = r.trades.column("pnl_net").f64(), q = r.trades.column("quantity").f64(),
               f = r.trades.column("entry_fill_price").f64();
    for (int64_t k = 0; k < p.size(); ++k) {
      pnl += p.value(k);
      entry_commissions += q.value(k) * f.value(k) * 0.0007;
    }
    EXPECT_GT(p.size(), 10) << "run " << run;
    EXPECT_NEAR(pnl, r.stats.at("final_equity") - 1e6 + entry_commissions, 1e-5) << "run " << run;
  }
}

TEST(RebalancePolicy, WhenTheSimulationTrades) {
  using P = RebalancePolicy;
  const auto with = [](ExecutionDelay d, std::optional<P> p, double cash = 1000) {
    BacktestConfig c = shared(cash, 0, 0, d);
    c.rebalance_policy = p;
    return c;
  };
  const auto constant = grid(7, {{"A", {10, 0.5}}, {"B", {20, 0.25}}});
  const ExecutionDelay same = ExecutionDelay::SameBar, next = ExecutionDelay::NextBar;
  const std::vector<uint64_t> all = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(steps(with(same, std::nullopt), constant), all);
  EXPECT_EQ(steps(with(same, P{P::Calendar{0}}), constant), all);
  EXPECT_EQ(steps(with(same, P{P::Calendar{3}}), constant), (std::vector<uint64_t>{0, 3, 6}));
  EXPECT_EQ(steps(with(same, P{P::Signal{}}), constant), (std::vector<uint64_t>{0}));
  EXPECT_EQ(steps(with(next, P{P::Signal{}}), constant), (std::vector<uint64_t>{0, 1}));
  std::vector<Row> moving;
  for (int64_t t = 0; t < 4; ++t) moving.push_back({t, "A", 10, 0.1 * static_cast<double>(t)});
  EXPECT_EQ(steps(with(same, P{P::Signal{}}), moving), (std::vector<uint64_t>{0, 1, 2, 3}));
  auto gap = constant;
  gap.erase(gap.begin() + 5);  // B has no row at t=2
  EXPECT_EQ(steps(with(same, P{P::Signal{}}), gap), (std::vector<uint64_t>{0, 2, 3}));
  EXPECT_TRUE(steps(with(same, P{P::Drift{0.0}}, 0.0), constant).empty());  // equity 0
  EXPECT_EQ(steps(with(same, P{P::Turnover{5.0}}, 0.0), constant), all);
  EXPECT_EQ(steps(with(same, P{P::Turnover{0.0}}), constant), all);
  // A held symbol whose close is NaN weighs nothing, as one without a bar:
  // it does not make the turnover NaN and so hold back the others.
  auto hole = constant;
  hole[4].close = std::nan("");  // A at t=2
  EXPECT_EQ(steps(with(same, P{P::Turnover{0.0}}), hole), all);
  // Drift: from flat, A's difference is 0.5 and B's 0.25; a difference equal
  // to the threshold does not trigger.
  EXPECT_TRUE(steps(with(same, P{P::Drift{0.5}}), constant).empty());
  EXPECT_EQ(steps(with(same, P{P::Drift{0.49}}), constant).front(), 0u);
  // After the entry, a price move drifts A's weight to 2/3 (not enough);
  // the reversal's difference of 1.0 is.
  const std::vector<Row> flip = {{0, "A", 10, 0.5}, {1, "A", 20, 0.5}, {2, "A", 10, -0.5}};
  EXPECT_EQ(steps(with(same, P{P::Drift{0.4}}), flip), (std::vector<uint64_t>{0, 2}));
}

TEST(RebalancePolicy, HypotheticalTargetWeights) {
  using portfolio::hypothetical_target_weight;
  const auto w = [](SignalType t, double target, PortfolioAllocator a = PortfolioAllocator::EqualWeight,
                    double close = 10.0, double equity = 1000.0) {
    return hypothetical_target_weight(a, t, target, 2, 0.5, close, equity);
  };
  EXPECT_EQ(w(SignalType::Weight, 0.3), 0.3);
  EXPECT_EQ(w(SignalType::Weight, -0.2), -0.2);
  EXPECT_DOUBLE_EQ(w(SignalType::TargetPct, 0.3), 0.6);
  EXPECT_DOUBLE_EQ(w(SignalType::TargetPct, -0.2), -0.4);
  // Shares: the smaller of the shares asked and the shares the allocation buys.
  EXPECT_DOUBLE_EQ(w(SignalType::Shares, 20.0), 0.2);  // 20 shares x 10 / 1000
  EXPECT_DOUBLE_EQ(w(SignalType::Shares, 80.0), 0.5);  // allocation 500: 50 shares
  EXPECT_EQ(w(SignalType::Weight, 0.3, PortfolioAllocator::EqualWeight, std::nan("")), 0.0);
  EXPECT_EQ(w(SignalType::Weight, 0.3, PortfolioAllocator::EqualWeight, 10.0, 0.0), 0.0);
  EXPECT_EQ(w(SignalType::Weight, 0.0), 0.0);
}
