// Entry point of the signal-driven backtest: checks the input frame, reads
// its columns into plain sequences and dispatches to the simulations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/error.hpp"
#include "backtest/metrics.hpp"
#include "backtest/result.hpp"
#include "backtest/simulation.hpp"
#include "frame/frame.hpp"

namespace norvalis::backtest {

struct BacktestReport {
  PerformanceMetrics metrics;
  BacktestResult result;
};

// High and low prices of a book; nullopt where the column holds a null.
struct OhlcColumns {
  std::vector<std::optional<double>> highs;
  std::vector<std::optional<double>> lows;
};

class BacktestEngine {
 public:
  explicit BacktestEngine(BacktestConfig config) : config_(std::move(config)) {}
  static BacktestEngine with_default_costs() { return BacktestEngine(BacktestConfig::defaults()); }
  const BacktestConfig& config() const { return config_; }

  // Every entry point throws BacktestError and returns nothing partial.
  BacktestResult run(frame::LazyFrame input) const;
  PerformanceMetrics run_metrics_only(frame::LazyFrame input) const;
  BacktestReport backtest_with_report(frame::LazyFrame input) const;

  // One book's frame to trades and equity points; a given symbol is written
  // into every record.
  SimulationOutput simulate_dataframe(const frame::DataFrame& df, const std::optional<std::string>& symbol) const;

  static std::vector<UtcTimestamp> extract_timestamps(const frame::Column& column, std::string_view name);
  static std::vector<double> load_signals(const frame::DataFrame& df, std::string_view column);
  std::optional<std::vector<bool>> load_entry_filters(const frame::DataFrame& df) const;
  std::optional<std::vector<double>> load_size_multipliers(const frame::DataFrame& df) const;
  // Absent unless touched_exit is set.
  std::optional<OhlcColumns> load_ohlc_columns(const frame::DataFrame& df) const;

  // The result frames (see result.hpp).
  static frame::DataFrame trades_to_df(std::span<const Trade> trades, bool include_symbol) {
    return backtest::trades_to_df(trades, include_symbol);
  }
  static frame::DataFrame equity_to_df(std::span<const EquityPoint> points, bool include_symbol) {
    return backtest::equity_to_df(points, include_symbol);
  }

 private:
  // Collect, refuse an empty frame, require timestamp, close and signal.
  frame::DataFrame collect_checked(const frame::LazyFrame& input) const;

  BacktestConfig config_;
};

// Column readers shared by every simulation branch.
std::vector<double> extract_f64_column(const frame::Column& column, std::string_view name);  // null = 0.0
std::vector<std::string> extract_string_column(const frame::Column& column, std::string_view name);
std::vector<bool> extract_bool_column(const frame::Column& column);  // null = false
double parse_struct_signal_row(const frame::Column& signal, int64_t row);
std::optional<double> struct_field_f64(const frame::Column& signal, std::string_view field, int64_t row);
std::optional<bool> struct_field_bool(const frame::Column& signal, std::string_view field, int64_t row);

}  // namespace norvalis::backtest
