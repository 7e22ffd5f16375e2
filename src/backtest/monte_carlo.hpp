// Resampling studies of a finished backtest: future paths compounded from
// randomly drawn per-bar returns, and a bootstrap of the trades' net pnl.
// Both are deterministic for a seed (see core/random.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "backtest/result.hpp"

namespace norvalis::backtest::monte_carlo {

struct ReturnPathsResult {
  double var_95 = 0.0;   // 5th-percentile path pnl in currency (negative: a loss)
  double cvar_95 = 0.0;  // mean of the path pnls at or below var_95
  double p5_terminal_equity = 0.0;
  double p50_terminal_equity = 0.0;
  double p95_terminal_equity = 0.0;
  double probability_of_loss = 0.0;  // share of paths ending below the initial cash
  bool operator==(const ReturnPathsResult&) const = default;
};

struct TradeBootstrapResult {
  double mean_final_equity = 0.0;
  double p5_final_equity = 0.0;
  double p50_final_equity = 0.0;
  double p95_final_equity = 0.0;
  double probability_of_loss = 0.0;
  uint64_t n_simulations = 0;
  uint64_t n_trades_sampled = 0;  // pnls drawn per simulation: the number of trades
  bool operator==(const TradeBootstrapResult&) const = default;
};

// Throw BacktestError (InvalidInput) for zero simulations or zero bars.
ReturnPathsResult monte_carlo_return_paths(const BacktestResult& result, uint64_t n_simulations, uint64_t seed,
                                           uint64_t n_bars_forward);
TradeBootstrapResult monte_carlo_trade_bootstrap(const BacktestResult& result, double initial_cash,
                                                 uint64_t n_simulations, uint64_t seed);

// Per-bar returns of the account's equity curve: every row of a single
// book, the portfolio rows (null symbol) of a multi-symbol result. A null
// equity reads as 0.0, and a bar after an equity of exactly 0.0 returns 0.0.
std::vector<double> extract_bar_returns(const BacktestResult& result);
// The trades' "pnl_net", a null read as 0.0; none without a Float64 column.
std::vector<double> extract_trade_pnls(const BacktestResult& result);

// Index of the q-quantile in n >= 1 ascending values: (n - 1) * q rounded
// half away from zero, at most n - 1.
size_t percentile_index(size_t n, double q);

}  // namespace norvalis::backtest::monte_carlo
