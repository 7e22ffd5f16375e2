// The multi-symbol branches of the engine (a frame with a symbol column).
#pragma once

#include <vector>

#include "backtest/engine.hpp"

namespace norvalis::backtest {

// Independent books before frames are built: every symbol's trades, the
// per-symbol equity points and the portfolio rows.
struct IndependentBooksRun {
  std::vector<Trade> trades;
  std::vector<EquityPoint> symbol_points;
  std::vector<EquityPoint> portfolio;
  size_t num_symbols = 0;
};

IndependentBooksRun run_independent_books_raw(const BacktestEngine& engine, const frame::DataFrame& df);
BacktestResult run_independent_books(const BacktestEngine& engine, const frame::DataFrame& df);
BacktestResult run_shared_capital_multi_symbol(const BacktestConfig& config, frame::DataFrame df);

}  // namespace norvalis::backtest
