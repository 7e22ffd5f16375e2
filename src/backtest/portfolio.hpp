// The shared-capital simulation: one cash balance for all symbols of a
// long-format frame, one pass over the distinct timestamps, trading towards
// the symbols' targets when the rebalance policy says so.
#pragma once

#include <span>

#include "backtest/multi_symbol.hpp"

namespace norvalis::backtest::portfolio {

// One entry per row of the frame, sorted by (timestamp, symbol) as the sort
// check requires. Rows without a symbol id are ignored.
struct SharedCapitalRows {
  std::span<const int64_t> timestamps;  // counts of `unit` since the epoch, in range
  frame::TimeUnit unit = frame::TimeUnit::Seconds;
  std::span<const double> closes;     // NaN: no usable price
  std::span<const double> exposures;  // effective exposure of each row, before the execution delay
  std::span<const stops::Range> ranges;  // high, low, open; read only within their length
};

// The simulation; it does not fail. The curve holds one row per symbol row
// (grouped by symbol, in order of first appearance) and one portfolio row
// per timestamp; trades are ordered by entry time, symbol and id.
MultiSymbolRun simulate_shared_capital(const SymbolIndex& index, const SharedCapitalRows& rows,
                                       const BacktestConfig& config);

// The signed weight that a target w would give a symbol at this timestamp,
// the yardstick of the drift and turnover policies. n_active and s_active
// are the number of the timestamp's non-zero targets and the sum of their
// absolute values (ascending symbol order).
double hypothetical_target_weight(PortfolioAllocator allocator, SignalType type, double w, size_t n_active,
                                  double s_active, double close, double equity);

}  // namespace norvalis::backtest::portfolio
