// Parameter sweep: backtests a list of strategy variants on one input and
// tabulates each variant's parameters next to its performance metrics. A
// variant names a signal column the caller has already computed; its
// parameters are recorded, not applied.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "backtest/config.hpp"
#include "frame/frame.hpp"

namespace norvalis::backtest::sweep {

struct SweepVariant {
  std::string name;                      // the signal column this variant backtests
  std::map<std::string, double> params;  // consumers order the keys with sorted_param_keys
};

// One row per variant in the given order, all Float64: one column per key
// of the first variant (ascending byte order), then the ten standard metric
// columns. Throws BacktestError; no partial table.
frame::DataFrame run_param_sweep(frame::LazyFrame input, const std::vector<SweepVariant>& variants,
                                 const BacktestConfig& config);

// The first variant's keys in ascending byte order (variants non-empty).
std::vector<std::string> sorted_param_keys(const std::vector<SweepVariant>& variants);

// InvalidInput "variant missing param key ..." for the first key (in the
// order given) that `variant` lacks.
void require_param_keys(const SweepVariant& variant, const std::vector<std::string>& keys);

}  // namespace norvalis::backtest::sweep
