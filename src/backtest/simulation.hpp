// One book, bar by bar: targets from signals, trades at the close with
// basis-point costs, stops, one equity sample per bar.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/records.hpp"
#include "backtest/result.hpp"
#include "backtest/stops.hpp"

namespace norvalis::backtest {

struct SimulationOutput {
  TradeColumns trades;                    // in the order they were closed
  EquityColumns equity;                   // exactly one row per bar
  std::vector<std::string> symbol_names;  // what the trades' symbol ids name
};

// One book's input sequences, all of one length n. Times are counts of
// `unit` since the epoch, known to be in range. The bars' ranges (high, low,
// open) may be empty (not read). Signals are the effective signals; a
// non-finite one reads as 0.0.
struct BookSeries {
  std::span<const int64_t> times;
  frame::TimeUnit unit = frame::TimeUnit::Seconds;
  std::span<const double> closes;
  std::span<const stops::Range> ranges;
  std::span<const double> signals;
};

// Where the bar loop writes its samples: n values each.
struct EquitySlice {
  double* equity;
  double* cash;
  double* position;
};

// The bar loop: writes one (equity, cash, position) sample per bar and
// appends the book's trades (without a symbol). Throws BacktestError
// (Invariant) when the lengths differ.
void simulate_book(const BookSeries& in, const BacktestConfig& config, EquitySlice out, TradeColumns& trades);

// The same over plain sequences with times in Unix seconds (in range),
// returning the trades and the full curve (times and closes copied in).
SimulationOutput run_simulation(std::span<const int64_t> seconds, std::span<const double> closes,
                                std::span<const stops::Range> ranges, std::span<const double> signals,
                                const BacktestConfig& config);

}  // namespace norvalis::backtest
