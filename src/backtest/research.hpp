// Pieces shared by the research tools (sweep, walk-forward): the ten metric
// columns of their tables, configuration copies per variant, and frame
// steps whose failures become the engine's own error.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/metrics.hpp"
#include "frame/frame.hpp"

namespace norvalis::backtest {

// The ten standard metrics of every row, column by column.
struct MetricColumns {
  std::array<std::vector<double>, 10> values;
  void push(const PerformanceMetrics& m);
  // Appends the ten Float64 columns in the standard order.
  void append_to(std::vector<frame::Column>& columns);
};

// A copy of the configuration that backtests another signal column.
BacktestConfig with_signal(const BacktestConfig& config, const std::string& signal_col);

// The input collected (after the configuration's own checks, as a run makes
// them), as a query without steps over the collected rows.
frame::LazyFrame collect_once(const frame::LazyFrame& input, const BacktestConfig& config);

frame::Column f64_column(std::string name, std::vector<double> values);
// Frame assembly; a failure (two columns of one name) is BacktestError::Polars.
frame::DataFrame assemble(std::vector<frame::Column> columns);

}  // namespace norvalis::backtest
