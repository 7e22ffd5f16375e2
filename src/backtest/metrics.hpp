// Performance metrics of a finished backtest: trade statistics, risk and
// return figures, an optional benchmark comparison and diagnostics.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backtest/records.hpp"
#include "backtest/result.hpp"

namespace norvalis::backtest {

struct BenchmarkMetrics {
  double alpha = 0.0;  // per-bar alpha times 252
  double beta = 0.0;
  double cumulative_return = 0.0;
  double benchmark_cumulative_return = 0.0;
  double excess_cumulative_return = 0.0;
  bool operator==(const BenchmarkMetrics&) const = default;
};

struct MetricsDiagnostics {
  bool low_sample_size = false;
  uint64_t num_trades = 0;
  uint64_t min_trades_for_reliable_ratios = 30;
  std::vector<const char*> undefined_metrics;
  std::vector<std::string> warnings;
};

// The ten standard metric names, in field order.
inline constexpr std::array<const char*, 10> kStandardMetricNames = {
    "num_trades", "win_rate",      "profit_factor", "max_drawdown_pct", "cagr",
    "sharpe_ratio", "sortino_ratio", "total_return", "final_equity",     "avg_trade_pnl"};

struct PerformanceMetrics {
  double num_trades = 0.0;
  double win_rate = 0.0;
  double profit_factor = 0.0;
  double max_drawdown_pct = 0.0;
  double cagr = 0.0;
  double sharpe_ratio = 0.0;
  double sortino_ratio = 0.0;
  double total_return = 0.0;
  double final_equity = 0.0;
  double avg_trade_pnl = 0.0;
  double calmar_ratio = 0.0;
  double var_95 = 0.0;
  double cvar_95 = 0.0;
  std::optional<BenchmarkMetrics> benchmark;
  // Bit k is set when standard value k (kStandardMetricNames order) is NaN
  // because its inputs held a NaN or infinite value, not because a
  // denominator was empty; the diagnostics explain the two apart.
  uint16_t nan_from_inputs = 0;

  static PerformanceMetrics from_result(const BacktestResult& result);
  static PerformanceMetrics from_result_with_benchmark(const BacktestResult& result,
                                                       std::span<const double> benchmark_returns);
  // From the records of a run: its trades' pnl_net and its (portfolio)
  // equity values.
  static PerformanceMetrics from_raw(std::span<const double> trade_pnls, std::span<const double> equity,
                                     double initial_cash);

  // The ten standard values, in the order of kStandardMetricNames.
  std::array<double, 10> standard_values() const;
  MetricsDiagnostics diagnostics() const;
};

namespace metrics {

// The account's equity curve of a result: every row of a single book, the
// portfolio rows (null symbol) of a multi-symbol result.
std::vector<double> portfolio_equity_values(const BacktestResult& result);
std::vector<double> extract_trade_pnls(const BacktestResult& result);
std::vector<double> per_bar_returns(std::span<const double> equity);
double compute_sortino(std::span<const double> returns);
std::pair<double, double> compute_var_cvar(std::span<const double> returns);

}  // namespace metrics

}  // namespace norvalis::backtest
