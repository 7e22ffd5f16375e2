/*
 * Simulates one account that fills per-bar orders with slippage and commission. Each step first
 * tests the open position's bracket against the bar, then fills that bar's orders in their given
 * order. It returns an equity sample that values the signed position at the close. At most one
 * position is open at a time; closing it records a trade with its net pnl, and finish closes any
 * leftover position at the last close. run_order_simulation drives the steps over aligned price
 * columns.
 */
#include "backtest/order_exec.hpp"

#include <cmath>

#include "backtest/error.hpp"

namespace norvalis::backtest {

// Basis points become fractions, so 5 bps is 0.0005; cash starts at the initial cash with no
// position open.
OrderSim::OrderSim(const CostModel& cost_model)
    : cost_model_(cost_model),
      s_(cost_model.slippage_bps / 10000.0),
      c_(cost_model.commission_bps / 10000.0),
      cash_(cost_model.initial_cash) {}

void OrderSim::close_open(UtcTimestamp ts, double price) {
  if (!position_) return;
  const OpenPosition pos = *position_;
  // The position is cleared before the trade is built, so nothing remains open after an exit.
  position_.reset();
  const bool is_long = pos.direction > 0;
  const double q = pos.quantity;
  // Slippage always works against the trader: a long sells below the price, and a short buys back
  // above it.
  const double exit_fill = is_long ? price * (1.0 - s_) : price * (1.0 + s_);
  const double exit_commission = (std::fabs(q) * exit_fill) * c_;
  // A long's exit receives the proceeds less commission; a short's exit pays for the buyback plus
  // commission.
  cash_ = is_long ? cash_ + (q * exit_fill - exit_commission) : cash_ - (q * exit_fill + exit_commission);
  const double gross = is_long ? q * (exit_fill - pos.entry_fill_price) : q * (pos.entry_fill_price - exit_fill);
  Trade t;
  t.trade_id = next_trade_id_++;
  t.side = pos.direction;
  t.entry_ts = pos.entry_ts;
  t.entry_price = pos.entry_price;
  t.entry_fill_price = pos.entry_fill_price;
  t.exit_ts = ts;
  t.exit_price = price;
  t.exit_fill_price = exit_fill;
  t.quantity = q;
  // For example, long 10 at an entry fill of 100 with entry commission 0.1, exited at 110 with s =
  // 0.0005 and c = 0.001: fill 109.945, exit commission 1.09945, gross 99.45, net 98.25055.
  t.pnl_net = gross - (pos.entry_commission + exit_commission);
  trades_.push(t);
}

EquitySample OrderSim::step(UtcTimestamp ts, const OhlcBar& bar, std::span<const Order> orders) {
  // Kept for finish, which closes a leftover position at the last bar's close and time.
  last_close_ = bar.close;
  last_ts_ = ts;
  // The bracket is tested before this bar's orders, so a position opened on this bar meets its
  // bracket only from the next bar.
  if (position_ && position_->bracket) {
    // The stop-loss wins when both levels lie within the bar. A level exits
    // at the level itself, or at the open when the bar opened beyond it (a
    // gap trades at the open, never at a price the bar did not reach).
    const Bracket b = *position_->bracket;
    const auto below = [&](double level) { return bar.open <= level ? bar.open : level; };
    const auto above = [&](double level) { return bar.open >= level ? bar.open : level; };
    if (position_->direction > 0) {
      if (bar.low <= b.stop_loss) close_open(ts, below(b.stop_loss));
      else if (bar.high >= b.take_profit) close_open(ts, above(b.take_profit));
    } else {
      if (bar.high >= b.stop_loss) close_open(ts, above(b.stop_loss));
      else if (bar.low <= b.take_profit) close_open(ts, below(b.take_profit));
    }
  }
  // A fill in the open position's direction is ignored; after an opposite fill closes the
  // position, a later order of the same bar can open a new one.
  for (const Order& order : orders) {
    const auto fill = orders::fill_order(order.side, order.order_type, bar);
    if (!fill) continue;  // orders live for their own bar only
    const bool buy = order.side == OrderSide::Buy;
    if (!position_) {
      const double q = order.quantity;
      // The position keeps both the raw fill price and the slipped price, plus the entry
      // commission, which the trade's net pnl later subtracts.
      const double f = buy ? fill->price * (1.0 + s_) : fill->price * (1.0 - s_);
      const double commission = (std::fabs(q) * f) * c_;
      cash_ = buy ? cash_ - (q * f + commission) : cash_ + (q * f - commission);
      position_ = OpenPosition{order.bracket, q, fill->price, f, commission, ts, static_cast<int8_t>(buy ? 1 : -1)};
    } else if ((position_->direction > 0) != buy) {
      close_open(ts, fill->price);  // an opposite fill only closes
    }
  }
  // A short's quantity is negated, so its equity is its cash, which holds the sale's proceeds,
  // less the close times the quantity.
  const double position = position_ ? position_->direction * position_->quantity : 0.0;
  return {cash_ + bar.close * position, cash_, position};
}

TradeColumns OrderSim::finish() && {
  // If no step ran there is no last time, and nothing is closed.
  if (position_ && last_ts_) close_open(*last_ts_, last_close_);
  return std::move(trades_);
}

namespace order_exec {

OrderRun run_order_simulation(std::span<const int64_t> times, frame::TimeUnit unit, std::span<const double> opens,
                              std::span<const double> highs, std::span<const double> lows,
                              std::span<const double> closes, const OrdersByBar& orders, const CostModel& cost_model) {
  const size_t n = times.size();
  if (opens.size() != n || highs.size() != n || lows.size() != n || closes.size() != n || orders.bars() != n)
    throw BacktestError::invariant("order simulation inputs differ in length");
  OrderRun run;
  run.equity = EquityColumns(n);
  OrderSim sim(cost_model);
  for (size_t i = 0; i < n; ++i) {
    // Times are read as instants of their unit; the curve stores them as whole unix seconds.
    const UtcTimestamp ts = instant(times[i], unit);
    const EquitySample e = sim.step(ts, {opens[i], highs[i], lows[i], closes[i]}, orders.bar(i));
    run.equity.ts[i] = ts.unix_seconds();
    run.equity.equity[i] = e.equity;
    run.equity.cash[i] = e.cash;
    run.equity.position[i] = e.position;
    run.equity.close[i] = closes[i];
  }
  run.trades = std::move(sim).finish();
  return run;
}

}  // namespace order_exec

}  // namespace norvalis::backtest
