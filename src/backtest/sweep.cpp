/*
 * Runs one backtest per parameter variant over the same collected input and returns a frame with
 * one row per variant: a Float64 column per parameter key, in sorted order, followed by the metric
 * columns. The keys come from the first variant, and each variant must carry all of them.
 */
#include "backtest/sweep.hpp"

#include <algorithm>
#include <optional>

#include "backtest/engine.hpp"
#include "backtest/metrics.hpp"
#include "backtest/research.hpp"

namespace norvalis::backtest::sweep {

std::vector<std::string> sorted_param_keys(const std::vector<SweepVariant>& variants) {
  std::vector<std::string> keys;
  // variants must be non-empty; run_param_sweep checks this before calling.
  for (const auto& [k, v] : variants.front().params) keys.push_back(k);
  std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned
  return keys;
}

void require_param_keys(const SweepVariant& variant, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // Keys beyond the first variant's are not checked and not reported.
    if (variant.params.count(key)) continue;
    std::string list = "[";
    for (size_t k = 0; k < keys.size(); ++k) list += (k ? ", \"" : "\"") + keys[k] + "\"";
    throw BacktestError::invalid_input("variant missing param key '" + key + "' (expected keys: " + list + "])");
  }
}

frame::DataFrame run_param_sweep(frame::LazyFrame input, const std::vector<SweepVariant>& variants,
                                 const BacktestConfig& config) {
  if (variants.empty()) throw BacktestError::invalid_input("sweep requires at least one variant");
  const std::vector<std::string> keys = sorted_param_keys(variants);
  std::vector<std::vector<double>> params(keys.size());
  MetricColumns metrics;
  // The input is collected once, just before the first backtest; every
  // variant then runs on the same rows.
  std::optional<frame::LazyFrame> rows;
  for (const SweepVariant& v : variants) {
    require_param_keys(v, keys);
    for (size_t k = 0; k < keys.size(); ++k) params[k].push_back(v.params.at(keys[k]));
    // Collected after the first variant's keys are checked, so a missing key throws before any
    // collection.
    if (!rows) rows = collect_once(input, config);
    // The metrics of run() without building its frames (the same figures).
    metrics.push(BacktestEngine(with_signal(config, v.name)).run_metrics_only(*rows));
  }
  std::vector<frame::Column> columns;
  for (size_t k = 0; k < keys.size(); ++k) columns.push_back(f64_column(keys[k], std::move(params[k])));
  metrics.append_to(columns);
  return assemble(std::move(columns));
}

}  // namespace norvalis::backtest::sweep
