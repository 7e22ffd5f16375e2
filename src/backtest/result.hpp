// What a finished backtest hands back: trades and equity frames and a small
// statistics map; and the report pairing a result with its metrics.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "backtest/buffer.hpp"
#include "backtest/records.hpp"
#include "frame/frame.hpp"

namespace norvalis::backtest {

struct PerformanceMetrics;

struct BacktestResult {
  frame::DataFrame trades;
  frame::DataFrame equity_curve;
  std::unordered_map<std::string, double> stats;  // no key order

  // PerformanceMetrics::from_result of this result, computed afresh.
  PerformanceMetrics metrics() const;
};

// An equity curve as columns, one row per sample. The simulations write
// these directly; no per-bar record is built.
struct EquityColumns {
  EquityColumns() = default;
  explicit EquityColumns(size_t n) : ts(n), equity(n), cash(n), position(n), close(n) {}

  ColumnBuffer<int64_t> ts;  // whole Unix seconds
  ColumnBuffer<double> equity, cash, position, close;
  // Multi-symbol curves: the rows come grouped by symbol, one run per
  // symbol in this order; rows after the last run carry no symbol (the
  // portfolio rows). Empty for a single book.
  struct Run {
    std::string symbol;
    size_t rows = 0;
  };
  std::vector<Run> symbol_runs;

  size_t size() const { return equity.size(); }
  EquityPoint at(size_t i) const;  // row i as a record (symbol from the runs)
};

// Trades as columns, one row per trade, in the order they were recorded.
struct TradeColumns {
  static constexpr uint32_t kNoSymbol = UINT32_MAX;
  std::vector<uint32_t> trade_id;
  std::vector<int8_t> side;
  std::vector<UtcTimestamp> entry_ts;
  std::vector<double> entry_price, entry_fill_price;
  std::vector<uint8_t> closed;  // 0: open at the end, without exit time and exit fill
  std::vector<UtcTimestamp> exit_ts;
  std::vector<double> exit_price, exit_fill_price, quantity, pnl_net;
  // Multi-symbol runs: each trade's symbol as an index into a list of
  // names (kNoSymbol: none). Empty elsewhere.
  std::vector<uint32_t> symbol;

  size_t size() const { return trade_id.size(); }
  void push(const Trade& t);  // the record's symbol is not kept
  // Row i as a record; its symbol from `names` when given.
  Trade at(size_t i, const std::vector<std::string>* names = nullptr) const;
  // Rows in the given order.
  TradeColumns permuted(std::span<const size_t> order) const;
};

// Trades frame: trade_id UInt32, side Int8, entry_ts Int64 (Unix seconds),
// entry_price, entry_fill_price, exit_ts (nullable Int64), exit_price,
// exit_fill_price (nullable), quantity, pnl_net; then "symbol" (from the
// ids and `symbol_names`) when names are given. The columns are taken over.
frame::DataFrame trades_to_df(TradeColumns&& trades, const std::vector<std::string>* symbol_names);
// Equity frame: ts Int64, equity, cash, position, close; then "symbol"
// (from the runs, null after them). The value columns are taken over.
frame::DataFrame equity_to_df(EquityColumns&& points, bool include_symbol);
// The same from ready columns (Int64 seconds, then Float64), renamed and
// shared, not copied.
frame::DataFrame book_equity_df(const frame::Column& ts, const frame::Column& equity, const frame::Column& cash,
                                const frame::Column& position, const frame::Column& close);

// Statistics of one book: initial_cash, final_equity, total_return,
// num_trades, net_pnl. `final_equity` is the last sample's equity, the
// initial cash without samples.
std::unordered_map<std::string, double> book_stats(double initial_cash, size_t num_trades,
                                                   std::span<const double> equity);

}  // namespace norvalis::backtest
