// What a finished backtest hands back: trades and equity frames and a small
// statistics map; and the report pairing a result with its metrics.
#pragma once

#include <span>
#include <string>
#include <unordered_map>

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

// Trades frame: trade_id UInt32, side Int8, entry_ts Int64 (Unix seconds),
// entry_price, entry_fill_price, exit_ts (nullable Int64), exit_price,
// exit_fill_price (nullable), quantity, pnl_net; then "symbol" when asked.
frame::DataFrame trades_to_df(std::span<const Trade> trades, bool include_symbol);
// Equity frame: ts Int64, equity, cash, position, close; then "symbol".
frame::DataFrame equity_to_df(std::span<const EquityPoint> points, bool include_symbol);

// Statistics of one book: initial_cash, final_equity, total_return,
// num_trades, net_pnl.
std::unordered_map<std::string, double> single_book_stats(double initial_cash, std::span<const Trade> trades,
                                                          std::span<const EquityPoint> points);

}  // namespace norvalis::backtest
