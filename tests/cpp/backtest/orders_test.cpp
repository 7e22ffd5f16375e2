#include <gtest/gtest.h>

#include "backtest/order_exec.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using helpers::NaN;

namespace {

constexpr OrderSide Buy = OrderSide::Buy, Sell = OrderSide::Sell;

Order order(OrderSide side, OrderType type, double qty = 1.0, std::optional<Bracket> bracket = std::nullopt) {
  return Order{side, type, qty, bracket};
}

struct Bars {
  std::vector<double> open, high, low, close;
};

// Runs the simulator over bars at times 0, 1, 2, ... with the given orders
// as (bar, order) pairs.
OrderRun simulate(const Bars& b, std::vector<std::pair<size_t, Order>> rows, CostModel cost = {0, 0, 1000}) {
  std::vector<int64_t> times;
  for (size_t i = 0; i < b.close.size(); ++i) times.push_back(static_cast<int64_t>(i));
  const OrdersByBar by_bar = OrdersByBar::group(times.size(), rows);
  return order_exec::run_order_simulation(times, norvalis::frame::TimeUnit::Seconds, b.open, b.high, b.low, b.close,
                                          by_bar, cost);
}

}  // namespace

TEST(Orders, FillRules) {
  struct Case {
    OrderSide side;
    OrderType type;
    OhlcBar bar;
    std::optional<double> price;
  };
  const std::vector<Case> cases = {
      {Buy, MarketOrder{}, {98, 99, 97, 98}, 98},
      {Sell, MarketOrder{}, {98, 99, 97, 98}, 98},
      {Buy, LimitOrder{100}, {98, 99, 97, 98}, 98},      // at the open when it is already better
      {Buy, LimitOrder{100}, {103, 104, 99.5, 103}, 100},
      {Buy, LimitOrder{100}, {103, 104, 100.5, 103}, std::nullopt},
      {Sell, LimitOrder{100}, {101, 102, 99, 100}, 101},
      {Sell, LimitOrder{100}, {97, 100, 95, 96}, 100},
      {Buy, StopOrder{50}, {51, 52, 50, 51}, 51},
      {Buy, StopOrder{50}, {48, 50, 47, 49}, 50},
      {Sell, StopOrder{50}, {48, 49, 47, 48}, 48},
      {Sell, StopOrder{50}, {52, 53, 51, 52}, std::nullopt},
      {Buy, StopLimitOrder{10, 10.5}, {11, 11.5, 10.6, 11}, std::nullopt},  // gapped above the limit
      {Buy, StopLimitOrder{10, 10.5}, {11, 11.5, 10.4, 11}, 10.5},
      {Buy, StopLimitOrder{10, 10.5}, {10.2, 10.8, 10.1, 10.3}, 10.2},
      {Buy, StopLimitOrder{10, 10.5}, {9.8, 10.2, 9.7, 10}, 10.5},  // triggered within the bar
      {Sell, StopLimitOrder{10, 9.5}, {9, 9.4, 8.8, 9}, std::nullopt},
      {Sell, StopLimitOrder{10, 9.5}, {10.2, 10.3, 9.9, 10}, 9.5},
      {Buy, LimitOrder{NaN}, {98, 99, 97, 98}, std::nullopt},  // NaN compares false
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto fill = orders::fill_order(cases[k].side, cases[k].type, cases[k].bar);
    ASSERT_EQ(fill.has_value(), cases[k].price.has_value()) << "case " << k;
    if (fill) {
      EXPECT_EQ(fill->price, *cases[k].price) << "case " << k;
      EXPECT_EQ(fill->tag, cases[k].type.index());
    }
  }
  const auto nan_open = orders::fill_order(Buy, MarketOrder{}, {NaN, 1, 1, 1});
  ASSERT_TRUE(nan_open);
  EXPECT_TRUE(std::isnan(nan_open->price));
}

TEST(OrderSim, CostsCashAndEquity) {
  const Bars b{{10, 11}, {10, 11}, {10, 11}, {11, 11}};
  const OrderRun r = simulate(b, {{0, order(Buy, MarketOrder{}, 10)}}, {10, 0, 500});
  EXPECT_NEAR(r.equity.cash[0], 399.9, 1e-12);
  EXPECT_NEAR(r.equity.equity[0], 509.9, 1e-12);
  EXPECT_EQ(r.equity.position[0], 10.0);
  // Still open after the last bar: closed at the last close with exit costs,
  // after the last sample (which marks without them).
  ASSERT_EQ(r.trades.size(), 1u);
  const Trade t = r.trades.at(0);
  EXPECT_EQ(t.trade_id, 0u);
  EXPECT_EQ(t.exit_ts->seconds, 1);
  EXPECT_EQ(*t.exit_price, 11.0);
  EXPECT_NEAR(t.pnl_net, 10 * (11.0 - 10.0) - 0.1 - 0.11, 1e-12);
  const OrderRun slipped = simulate(b, {{0, order(Buy, MarketOrder{}, 10)}}, {10, 20, 500});
  EXPECT_NEAR(slipped.trades.at(0).entry_fill_price, 10.02, 1e-12);
  EXPECT_EQ(slipped.trades.at(0).entry_price, 10.0);

  const OrderRun none = simulate({}, {});
  EXPECT_EQ(none.trades.size(), 0u);
  EXPECT_EQ(none.equity.size(), 0u);
}

TEST(OrderSim, BracketsAndOppositeFills) {
  // Bar 1 spans both levels: the stop-loss wins, at the level.
  const Bars b{{100, 100, 100}, {101, 111, 100}, {99, 94, 100}, {100, 100, 100}};
  const OrderRun r = simulate(b, {{0, order(Buy, MarketOrder{}, 1, Bracket{110, 95})}}, {0, 2, 1000});
  ASSERT_EQ(r.trades.size(), 1u);
  EXPECT_EQ(*r.trades.at(0).exit_price, 95.0);
  EXPECT_NEAR(*r.trades.at(0).exit_fill_price, 94.981, 1e-12);
  EXPECT_EQ(r.trades.at(0).exit_ts->seconds, 1);

  // Long, then two sells on one bar: the first closes at the open, the
  // second opens a short; a buy while long changes nothing.
  const Bars c{{10, 12, 12}, {10, 12, 12}, {10, 12, 12}, {10, 12, 12}};
  const OrderRun o = simulate(c, {{0, order(Buy, MarketOrder{}, 2)},
                                  {0, order(Buy, MarketOrder{}, 5)},
                                  {1, order(Sell, MarketOrder{}, 3)},
                                  {1, order(Sell, MarketOrder{}, 4)}});
  EXPECT_EQ(helpers::values(o.equity.position), (std::vector<double>{2, -4, -4}));
  ASSERT_EQ(o.trades.size(), 2u);
  EXPECT_EQ(o.trades.at(0).quantity, 2.0);
  EXPECT_EQ(o.trades.at(0).pnl_net, 4.0);
  EXPECT_EQ(o.trades.at(1).side, -1);

  // Opened and closed within one bar: equal entry and exit times.
  const OrderRun same = simulate({{10}, {12}, {9}, {11}}, {{0, order(Buy, MarketOrder{})}, {0, order(Sell, LimitOrder{12})}});
  EXPECT_EQ(same.trades.at(0).entry_ts, *same.trades.at(0).exit_ts);
  EXPECT_EQ(same.trades.at(0).pnl_net, 2.0);
}

TEST(OrderSim, QuantitiesAreTakenAsGivenAndTheMoneyAddsUp) {
  const Bars b{{10, 10, 10}, {10, 10, 10}, {10, 10, 10}, {10, 10, 10}};
  // A zero quantity opens a position that blocks later buys.
  const OrderRun zero = simulate(b, {{0, order(Buy, MarketOrder{}, 0)}, {1, order(Buy, MarketOrder{}, 5)}});
  EXPECT_EQ(helpers::values(zero.equity.position), (std::vector<double>{0, 0, 0}));
  ASSERT_EQ(zero.trades.size(), 1u);
  EXPECT_EQ(zero.trades.at(0).pnl_net, 0.0);
  // A negative buy adds its value to the cash and counts as long.
  const OrderRun neg = simulate(b, {{0, order(Buy, MarketOrder{}, -5, Bracket{20, 9})}}, {10, 0, 1000});
  EXPECT_NEAR(neg.equity.cash[0], 1000 + 50 - 0.05, 1e-12);
  EXPECT_EQ(neg.equity.position[0], -5.0);
  EXPECT_EQ(neg.trades.at(0).side, 1);

  // Random orders: the sum of pnl equals the final cash minus the start.
  uint64_t state = 3;
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  Bars r;
  std::vector<std::pair<size_t, Order>> rows;
  double p = 100;
  for (size_t i = 0; i < 300; ++i) {
    const double o = p * (1 + (uniform() - 0.5) * 0.02), c = o * (1 + (uniform() - 0.5) * 0.02);
    r.open.push_back(o);
    r.close.push_back(c);
    r.high.push_back(std::fmax(o, c) * (1 + uniform() * 0.01));
    r.low.push_back(std::fmin(o, c) * (1 - uniform() * 0.01));
    p = c;
    for (int k = 0; k < 2; ++k) {
      const OrderSide side = uniform() < 0.5 ? Buy : Sell;
      const double level = p * (1 + (uniform() - 0.5) * 0.02);
      const OrderType type = std::vector<OrderType>{MarketOrder{}, LimitOrder{level}, StopOrder{level},
                                                    StopLimitOrder{level, level * 1.002}}[static_cast<size_t>(uniform() * 4)];
      const std::optional<Bracket> bracket =
          uniform() < 0.5 ? std::optional<Bracket>() : Bracket{p * (side == Buy ? 1.02 : 0.98), p * (side == Buy ? 0.98 : 1.02)};
      rows.push_back({i, order(side, type, 1 + static_cast<double>(static_cast<int>(uniform() * 5)), bracket)});
    }
  }
  const CostModel cost{8, 3, 10000};
  const OrderRun run = simulate(r, rows, cost);
  EXPECT_GT(run.trades.size(), 50u);
  double pnl = 0;
  for (double x : run.trades.pnl_net) pnl += x;
  // The final cash is the last sample's cash after the forced exit.
  const Trade last = run.trades.at(run.trades.size() - 1);
  double cash = run.equity.cash.back();
  if (run.equity.position.back() != 0.0) {
    const double q = last.quantity, x = *last.exit_fill_price, e = q * x * 0.0008;
    cash += last.side > 0 ? q * x - e : -(q * x + e);
  }
  EXPECT_NEAR(pnl, cash - 10000, 1e-6);
}
