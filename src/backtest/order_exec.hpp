// The order-driven simulator: explicit orders filled against their own bar,
// at most one open position, bracket exits, the engine's cost model.
#pragma once

#include <optional>
#include <span>

#include "backtest/config.hpp"
#include "backtest/orders.hpp"
#include "backtest/result.hpp"

namespace norvalis::backtest {

struct OpenPosition {
  std::optional<Bracket> bracket;
  double quantity = 0.0;          // the opening order's quantity
  double entry_price = 0.0;       // fill before slippage
  double entry_fill_price = 0.0;  // after slippage
  double entry_commission = 0.0;
  UtcTimestamp entry_ts;
  int8_t direction = 1;  // +1 opened by a buy, -1 by a sell
};

// One bar's sample: cash plus the position marked at the close.
struct EquitySample {
  double equity = 0.0, cash = 0.0, position = 0.0;
};

class OrderSim {
 public:
  explicit OrderSim(const CostModel& cost_model);

  // Advances one bar: bracket exit, then the bar's orders in order.
  EquitySample step(UtcTimestamp ts, const OhlcBar& bar, std::span<const Order> orders);
  // Closes a still open position at the last close (with exit costs) and
  // hands over the trades, oldest first.
  TradeColumns finish() &&;

 private:
  void close_open(UtcTimestamp ts, double price);

  std::optional<OpenPosition> position_;
  TradeColumns trades_;
  const CostModel& cost_model_;
  double s_ = 0.0, c_ = 0.0;
  double cash_ = 0.0;
  double last_close_ = 0.0;
  uint32_t next_trade_id_ = 0;
  std::optional<UtcTimestamp> last_ts_;
};

struct OrderRun {
  TradeColumns trades;  // in closing order, ids from 0
  EquityColumns equity;  // one row per bar
};

namespace order_exec {

// Runs the simulator over n bars: times are counts of `unit` since the epoch
// (in range); `orders` holds the orders of every bar. Never fails on data;
// throws BacktestError (Invariant) when the lengths disagree.
OrderRun run_order_simulation(std::span<const int64_t> times, frame::TimeUnit unit, std::span<const double> opens,
                              std::span<const double> highs, std::span<const double> lows,
                              std::span<const double> closes, const OrdersByBar& orders, const CostModel& cost_model);

}  // namespace order_exec

}  // namespace norvalis::backtest
