// The multi-symbol branches of the engine (a frame with a symbol column):
// the symbol index and sort check they share, the independent books, and
// the entry of the shared-capital simulation (portfolio.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/engine.hpp"

namespace norvalis::backtest {

// Fails with BacktestError::Unsorted unless the rows are ordered by
// timestamp and, within one timestamp, by symbol (byte order, a null read
// as the empty string; equal rows pass). InvalidInput "column length
// mismatch" when the lengths differ.
// Timestamps are counts of one unit (see Timestamps), so they compare as
// instants.
void validate_sorted_timestamp_symbol(std::span<const int64_t> timestamps, const frame::StringView& symbols);

// The symbols of a multi-symbol frame. A row with a null symbol belongs to
// no account: it has no id and no output row.
struct SymbolIndex {
  std::vector<std::string> names;    // by id, in order of first appearance
  std::vector<uint32_t> rank;        // by id: position in ascending byte order
  ColumnBuffer<int32_t> row_symbol;  // by row: id, or -1 for a null symbol
  // Rows grouped by symbol (ids in order, row order within a symbol) take
  // the places start[s] .. start[s + 1]: a walk over the rows in order
  // finds each row's place by counting per symbol (see SymbolSlots).
  std::vector<size_t> start;
  size_t timestamps = 0;  // distinct timestamps holding at least one symbol row

  size_t size() const { return names.size(); }
  size_t count(size_t s) const { return start[s + 1] - start[s]; }
  size_t symbol_rows() const { return start.back(); }
};

// Places of the rows in symbol order, handed out while walking the rows in
// row order.
class SymbolSlots {
 public:
  explicit SymbolSlots(const SymbolIndex& idx) : next_(idx.start.begin(), idx.start.end() - 1) {}
  size_t take(int32_t symbol) { return next_[static_cast<size_t>(symbol)]++; }

 private:
  std::vector<size_t> next_;
};

// Reads the symbol column (String, else InvalidDtype "Utf8/String"),
// indexes the symbols and runs the sort check (on symbol ranks, which order
// as the symbols' bytes do) before anything is simulated. Given the
// timestamps as read (`times`, their column `times_name`), a row out of
// order because its time was null is refused as such (refuse_null_time).
SymbolIndex index_symbols(std::span<const int64_t> timestamps, const frame::Column& symbols, std::string_view name,
                          const Timestamps* times = nullptr, std::string_view times_name = {});

// A multi-symbol run before its frames are built: all trades, and the
// curve whose rows are every symbol's samples grouped by symbol (one run
// per symbol) followed by one portfolio row per timestamp.
struct MultiSymbolRun {
  TradeColumns trades;             // symbol ids index `names`
  std::vector<std::string> names;  // the symbols, in order of first appearance
  EquityColumns equity;
  size_t portfolio_begin = 0;  // first portfolio row
  size_t num_symbols = 0;
  // Shared capital: the timestamps (by position, from 0) at which the
  // rebalance policy said yes.
  std::vector<uint64_t> rebalance_steps;

  std::span<const double> portfolio_equity() const {
    return std::span<const double>(equity.equity).subspan(portfolio_begin);
  }
};

// Portfolio rows of independent books: at every timestamp with at least
// one symbol row, the sums of equity, cash and position over all symbols,
// each symbol at its first sample of that timestamp, or, without one, at its
// latest earlier sample (before its first row: its initial cash, flat). A
// symbol's samples value its position at its last usable close, also on a
// bar whose close is NaN or infinite, so the sums stay finite.
// Writes the rows (close 0.0) into `run.equity` from `run.portfolio_begin`.
void aggregate_portfolio_equity(const SymbolIndex& index, const Timestamps& row_timestamps, double initial_cash,
                                MultiSymbolRun& run);

MultiSymbolRun run_independent_books_raw(const BacktestEngine& engine, const frame::DataFrame& df);
BacktestResult run_independent_books(const BacktestEngine& engine, const frame::DataFrame& df);

MultiSymbolRun simulate_shared_capital_frame(const BacktestConfig& config, const frame::DataFrame& df);
BacktestResult run_shared_capital_multi_symbol(const BacktestConfig& config, frame::DataFrame df);

// The frames and statistics of a multi-symbol run (both frames with
// "symbol"); `initial_cash` is the statistic's value.
BacktestResult assemble_multi_symbol_result(MultiSymbolRun&& run, double initial_cash);

}  // namespace norvalis::backtest
