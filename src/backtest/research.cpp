/*
 * Helpers for the research tools: metrics gathered column by column, a config copy per signal
 * column, a one-time collect of the input, and frame building, with frame errors rethrown as
 * BacktestError::polars.
 */
#include "backtest/research.hpp"

#include "backtest/error.hpp"

namespace norvalis::backtest {

void MetricColumns::push(const PerformanceMetrics& m) {
  const auto v = m.standard_values();
  for (size_t k = 0; k < v.size(); ++k) values[k].push_back(v[k]);
}

void MetricColumns::append_to(std::vector<frame::Column>& columns) {
  // Moves each vector out, so values is left moved-from after the call.
  for (size_t k = 0; k < values.size(); ++k) columns.push_back(f64_column(kStandardMetricNames[k], std::move(values[k])));
}

BacktestConfig with_signal(const BacktestConfig& config, const std::string& signal_col) {
  BacktestConfig c = config.clone();
  c.signal_col = signal_col;
  return c;
}

frame::LazyFrame collect_once(const frame::LazyFrame& input, const BacktestConfig& config) {
  // The configuration checks run before collect, so a bad config fails before the input is read.
  config.validate();
  try {
    return frame::LazyFrame(input.collect());
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

frame::Column f64_column(std::string name, std::vector<double> values) {
  return frame::PrimitiveBuilder<double>::from_vector(std::move(name), frame::DataType::of(frame::TypeId::Float64),
                                                      std::move(values));
}

frame::DataFrame assemble(std::vector<frame::Column> columns) {
  try {
    return frame::DataFrame(std::move(columns));
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

}  // namespace norvalis::backtest
