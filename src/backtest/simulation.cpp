/*
 * Runs one book through its bars: on each finite close it first checks the stops of an open
 * position, then turns the signal (this bar's or the previous bar's) into a target through the
 * risk model, and enters, exits or flips at the close with slippage and commission. Book holds the
 * running cash, position, entry fill and trailing level. Every bar writes one equity, cash and
 * position sample, and closed trades are appended as they happen. A position still open at the end
 * is recorded as an open trade marked at the last finite close.
 */
#include "backtest/simulation.hpp"

#include <algorithm>
#include <cmath>

#include "backtest/error.hpp"
#include "backtest/stops.hpp"

namespace norvalis::backtest {

namespace {

// The mutable state of one book during one run. Local to the bar loop, so
// the compiler keeps it in registers; only the trade list is reached
// through memory.
struct Book {
  double s = 0.0, c = 0.0;  // slippage and commission rates
  double cash = 0.0;
  double position = 0.0;
  double entry_fill = 0.0;
  UtcTimestamp entry_ts;
  std::optional<double> trailing;
  std::optional<double> trailing_pct;
  bool stopped = false;
  uint32_t counter = 0;

  void enter(double target, double p, UtcTimestamp ts) {
    const double q = std::fabs(target);
    const bool is_long = target > 0.0;
    // Slippage moves the fill against the trade: e.g. p 100 with 10 bps gives a long fill of 100.1
    // and a short fill of 99.9.
    const double f = is_long ? p * (1.0 + s) : p * (1.0 - s);
    const double notional = q * f;
    const double commission = c * notional;
    // A long pays the notional plus commission; a short receives the notional less commission.
    cash = is_long ? cash - (notional + commission) : cash + (notional - commission);
    position = is_long ? q : -q;
    entry_fill = f;
    // Trade ids start at 1 and count entries.
    ++counter;
    trailing.reset();
    // The trailing level starts from the fill and is then moved by evaluate_stops.
    if (trailing_pct) trailing = is_long ? f * (1.0 - *trailing_pct) : f * (1.0 + *trailing_pct);
    entry_ts = ts;
    stopped = false;
  }

  void exit(double x, UtcTimestamp ts, TradeColumns& trades) {
    const double q = std::fabs(position);
    const bool is_long = position > 0.0;
    const double g = is_long ? x * (1.0 - s) : x * (1.0 + s);
    const double commission = q * g * c;
    cash = is_long ? cash + (q * g - commission) : cash - (q * g + commission);
    Trade t = open_trade(is_long, q);
    t.exit_ts = ts;
    t.exit_price = x;
    t.exit_fill_price = g;
    // The net P&L is taken on fills and subtracts the commission charged at this exit.
    t.pnl_net = is_long ? q * (g - entry_fill) - commission : q * (entry_fill - g) - commission;
    trades.push(t);
    position = 0.0;
    entry_fill = 0.0;
    trailing.reset();
  }

  Trade open_trade(bool is_long, double q) const {
    Trade t;
    t.trade_id = counter;
    t.side = is_long ? 1 : -1;
    t.entry_ts = entry_ts;
    t.entry_price = entry_fill;
    t.entry_fill_price = entry_fill;
    t.quantity = q;
    return t;
  }
};

}  // namespace

void simulate_book(const BookSeries& in, const BacktestConfig& config, EquitySlice out, TradeColumns& trades) {
  const size_t n = in.closes.size();
  if (in.times.size() != n || in.signals.size() != n || (!in.ranges.empty() && in.ranges.size() != n))
    throw BacktestError::invariant("simulation inputs differ in length");

  const CostModel& cm = config.cost_model;
  Book book;
  // Basis points to fractions: 10 bps becomes 0.001.
  book.s = cm.slippage_bps / 10000.0;
  book.c = cm.commission_bps / 10000.0;
  book.cash = cm.initial_cash;
  book.trailing_pct = config.trailing_stop_pct;
  const stops::StopSettings stop_settings = stops::StopSettings::from(config);
  const bool any_stop = stop_settings.any();
  const bool same_bar = config.execution_delay == ExecutionDelay::SameBar;
  const RiskModel* risk = config.risk_model ? &*config.risk_model : nullptr;
  const double* closes = in.closes.data();
  const double* signals = in.signals.data();
  const auto time_at = [&](size_t i) { return instant(in.times[i], in.unit); };

  for (size_t i = 0; i < n; ++i) {
    const double p = closes[i];
    // A bar with a non-finite close neither trades nor checks stops, but still writes a sample.
    if (std::isfinite(p)) {
      if (book.position != 0.0 && any_stop) {
        const stops::Bar bar{in.ranges.empty() ? stops::Range{} : in.ranges[i], p};
        if (auto hit = stops::evaluate_stops(stop_settings, bar, book.position > 0.0, book.trailing,
                                             book.entry_fill)) {
          book.exit(hit->exit_price, time_at(i), trades);
          book.trailing.reset();
          // stopped blocks re-entry until the target returns to 0, so a stopped-out book does not
          // buy back on the same signal.
          book.stopped = true;
        }
      }
      // With a delay the previous bar's signal trades at this close, and the first bar has none.
      double target = same_bar ? signals[i] : (i > 0 ? signals[i - 1] : 0.0);
      if (!std::isfinite(target)) target = 0.0;  // the effective signal of a non-finite value
      // Equity for sizing is marked at this bar's close.
      if (risk) target = risk->apply(in.closes, i, target, p, book.cash + book.position * p);
      if (!std::isfinite(target)) target = 0.0;

      if (target == 0.0) {
        if (book.position != 0.0) book.exit(p, time_at(i), trades);
        book.stopped = false;
      } else if (!book.stopped) {
        if (book.position == 0.0) {
          book.enter(target, p, time_at(i));
        } else if ((target > 0.0) != (book.position > 0.0)) {
          book.exit(p, time_at(i), trades);
          book.enter(target, p, time_at(i));
        }
      }
    }
    out.equity[i] = book.cash + book.position * p;
    out.cash[i] = book.cash;
    out.position[i] = book.position;
  }

  if (book.position != 0.0 && n > 0) {
    // Marked at the last price the book had: a missing last close must not
    // blank out the trade (a position is only open after a finite close).
    size_t last = n - 1;
    while (last > 0 && !std::isfinite(closes[last])) --last;
    const double q_close = closes[last];
    const bool is_long = book.position > 0.0;
    const double q = std::fabs(book.position);
    Trade t = book.open_trade(is_long, q);
    t.exit_price = q_close;
    // The open trade has an exit price but no exit time, so it is stored with closed = 0; its P&L
    // is gross, from the entry fill to that close.
    t.pnl_net = is_long ? q * (q_close - book.entry_fill) : q * (book.entry_fill - q_close);
    trades.push(t);
  }
}

SimulationOutput run_simulation(std::span<const int64_t> seconds, std::span<const double> closes,
                                std::span<const stops::Range> ranges, std::span<const double> signals,
                                const BacktestConfig& config) {
  SimulationOutput out;
  const size_t n = closes.size();
  // Sized to n so simulate_book can write through raw pointers; times and closes are copied in
  // after it returns.
  out.equity = EquityColumns(n);
  simulate_book({seconds, frame::TimeUnit::Seconds, closes, ranges, signals}, config,
                {out.equity.equity.data(), out.equity.cash.data(), out.equity.position.data()}, out.trades);
  std::copy(seconds.begin(), seconds.end(), out.equity.ts.data());
  std::copy(closes.begin(), closes.end(), out.equity.close.data());
  return out;
}

}  // namespace norvalis::backtest
