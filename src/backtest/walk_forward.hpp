// Walk-forward studies: the input's timeline cut into consecutive folds of
// a training window followed by a test window. The plain study backtests
// the configured strategy on every test window; the optimisation picks, per
// fold, the best variant on the training window (exhaustive sweep or Parzen
// search) and backtests it out of sample.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/sweep.hpp"
#include "backtest/tpe.hpp"
#include "frame/frame.hpp"

namespace norvalis::backtest::walk_forward {

struct WalkForwardConfig {
  std::optional<uint64_t> step_bars;  // fold advance; absent: test_bars; 0 counts as 1
  uint64_t train_bars = 0;            // in unique timestamps, above 0
  uint64_t test_bars = 0;
  double overfit_threshold = 1.0;     // read by the optimisation only
};

struct Grid {};
struct Tpe {
  tpe::TpeConfig config;
};
using WalkForwardOptimizer = std::variant<Grid, Tpe>;

// One row per fold, all Float64: fold_id, oos_start_ts, oos_end_ts,
// train_bars, test_bars, then the test window's ten standard metrics.
// Throws BacktestError.
frame::DataFrame run_walk_forward(frame::LazyFrame input, const BacktestConfig& config,
                                  const WalkForwardConfig& settings);

// One row per fold: fold_id, oos_start_ts, oos_end_ts, train_metric,
// oos_metric (Float64), overfit_flag (Boolean), best_<key> per parameter key
// (ascending), then the test window's ten standard metrics.
frame::DataFrame run_walk_forward_optimize_with(frame::LazyFrame input, const BacktestConfig& config,
                                                const WalkForwardConfig& settings,
                                                const std::vector<sweep::SweepVariant>& variants,
                                                const std::string& objective_metric,
                                                const WalkForwardOptimizer& optimizer);

// Sorted distinct values of an Int64 or Int32 column, nulls skipped.
std::vector<int64_t> unique_sorted_timestamps(const frame::DataFrame& df, const std::string& column);

// One point per variant, one coordinate per key, scaled to [0, 1] over the
// key's range among the variants (0.5 where the range is empty).
std::vector<std::vector<double>> normalized_param_points(const std::vector<sweep::SweepVariant>& variants,
                                                         const std::vector<std::string>& keys);

// Index and value of the first strictly greatest entry (start: index 0,
// -inf); nulls skipped, NaN never wins.
std::pair<size_t, double> select_best_objective(const std::vector<std::optional<double>>& column);

// Start offsets of the folds over n unique timestamps. Throws no error;
// sums that do not fit 64 bits simply give no fold.
std::vector<uint64_t> fold_starts(uint64_t n, const WalkForwardConfig& settings);

}  // namespace norvalis::backtest::walk_forward
