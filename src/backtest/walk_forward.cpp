/*
 * Runs walk-forward studies over a frame that is collected once. unique_sorted_timestamps gives
 * the timeline, and fold_starts cuts it into training-plus-test spans counted in distinct
 * timestamps. window turns each span's timestamp range back into rows: a shared slice when those
 * rows form one run, a filter otherwise. The plain study backtests every test window with one
 * engine. The optimisation first picks a variant on the training window, by a full sweep or by the
 * Parzen search over normalized_param_points, then backtests that variant on the test window; both
 * gather per-fold values into columns.
 */
#include "backtest/walk_forward.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "backtest/engine.hpp"
#include "backtest/error.hpp"
#include "backtest/metrics.hpp"
#include "backtest/research.hpp"
#include "core/interrupt.hpp"

namespace norvalis::backtest::walk_forward {

using frame::Column;
using frame::DataFrame;
using frame::LazyFrame;
using frame::TypeId;
using u128 = unsigned __int128;

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// std::to_string has no 128-bit overload. Each step prepends the lowest digit, so 305 gives "5",
// "05", "305", and the do-while still writes "0" for zero.
std::string decimal(u128 x) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(x % 10)));
    x /= 10;
  } while (x != 0);
  return s;
}

// The input collected once; its failure is the engine's, no rows is refused.
DataFrame collect_rows(const LazyFrame& input) {
  DataFrame df;
  try {
    df = input.collect();
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
  if (df.height() == 0) throw BacktestError::invalid_input("empty dataframe");
  return df;
}

// Rows [begin, begin + n) of a column, sharing its buffers.
Column slice(const Column& c, int64_t begin, int64_t n) {
  // The storage is copied and moved forward by begin, so the slice reads the parent's buffers
  // without copying rows.
  frame::ColumnStorage st = c.storage();
  st.offset += begin;
  st.validity_offset += begin;
  st.length = n;
  // The parent's null count does not hold for a sub-range, so it is set to -1 when a validity
  // buffer exists and to 0 when there is none.
  st.null_count = st.validity ? -1 : 0;
  std::vector<Column> fields;
  // Nested fields get the same range, so child rows stay aligned with the parent.
  for (const Column& f : c.fields()) fields.push_back(slice(f, begin, n));
  return Column(c.name(), c.dtype(), std::move(st), c.owner(), std::move(fields));
}

// The rows of timestamps ts[first] to ts[last], as a query of their own.
// Rows sorted by time make each window one run of rows, which is shared
// with the collected frame instead of copied.
LazyFrame window(const DataFrame& df, const std::string& column, const std::vector<int64_t>& ts, uint64_t first,
                 uint64_t last) {
  const int64_t lo = ts[first], hi = ts[last];
  const Column& c = df.column(column);  // Int64 or Int32, as checked when ts was read
  int64_t begin = -1, end = -1, count = 0;
  for (int64_t i = 0; i < c.size(); ++i) {
    // Null timestamps are skipped, so a null row inside the range breaks the run and sends the
    // window down the filter path.
    if (!c.is_valid(i)) continue;
    const int64_t x = c.dtype().id == TypeId::Int64 ? c.physical<int64_t>().value(i) : c.physical<int32_t>().value(i);
    if (x < lo || x > hi) continue;
    if (begin < 0) begin = i;
    end = i + 1;
    ++count;
  }
  // The matches form one contiguous run exactly when their count equals the span from the first
  // match to the last. e.g. timestamps 2, 1, 2 with lo = hi = 2 give begin 0, end 3 and count 2,
  // so they are filtered instead.
  if (count > 0 && count == end - begin) {
    std::vector<Column> columns;
    for (const Column& col : df.columns()) columns.push_back(slice(col, begin, count));
    return LazyFrame(DataFrame(std::move(columns)));
  }
  try {
    return LazyFrame(frame::filter_between(df, column, lo, hi));
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

size_t objective_index(const std::string& name) {
  for (size_t k = 0; k < kStandardMetricNames.size(); ++k)
    if (name == kStandardMetricNames[k]) return k;
  // The list's size is the not-found result, which run_walk_forward_optimize_with turns into an
  // error.
  return kStandardMetricNames.size();
}

}  // namespace

std::vector<uint64_t> fold_starts(uint64_t n, const WalkForwardConfig& settings) {
  // In 128 bits: the caller's three counts may add up beyond 64 bits, and a
  // wrapped sum must not pass for a small one.
  const u128 step = std::max<uint64_t>(settings.step_bars.value_or(settings.test_bars), 1);
  const u128 span = static_cast<u128>(settings.train_bars) + settings.test_bars;
  std::vector<uint64_t> starts;
  // e.g. n = 10, train 5, test 2 and no step give step 2 and span 7, so the starts are 0 and 2,
  // since 4 + 7 exceeds 10.
  for (u128 s = 0; s + span <= n; s += step) starts.push_back(static_cast<uint64_t>(s));
  return starts;
}

std::vector<int64_t> unique_sorted_timestamps(const DataFrame& df, const std::string& column) {
  const Column* c = df.find(column);
  if (!c) throw BacktestError::missing_column(column);
  std::vector<int64_t> ts;
  ts.reserve(static_cast<size_t>(c->size()));
  if (c->dtype().id == TypeId::Int64) {
    const auto v = c->i64();
    for (int64_t i = 0; i < v.size(); ++i)
      if (v.is_valid(i)) ts.push_back(v.value(i));
  } else if (c->dtype().id == TypeId::Int32) {
    const auto v = c->i32();
    for (int64_t i = 0; i < v.size(); ++i)
      if (v.is_valid(i)) ts.push_back(v.value(i));
  } else {
    throw BacktestError::invalid_dtype(column, "Int64 or Int32", c->dtype().name());
  }
  // Sorting and then dropping adjacent duplicates leaves each timestamp once, so window sizes
  // count distinct times, not rows.
  std::sort(ts.begin(), ts.end());
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  return ts;
}

std::vector<std::vector<double>> normalized_param_points(const std::vector<sweep::SweepVariant>& variants,
                                                         const std::vector<std::string>& keys) {
  std::vector<std::pair<double, double>> ranges;
  for (const std::string& key : keys) {
    double lo = std::numeric_limits<double>::infinity(), hi = kNegInf;
    for (const auto& v : variants) {
      const auto it = v.params.find(key);
      // Missing and NaN values are left out of the key's range.
      if (it == v.params.end() || std::isnan(it->second)) continue;
      lo = std::min(lo, it->second);
      hi = std::max(hi, it->second);
    }
    // A key with no usable value gets an empty range, so every variant sits at 0.5 on it.
    ranges.push_back(std::isfinite(lo) && std::isfinite(hi) ? std::pair(lo, hi) : std::pair(0.0, 0.0));
  }
  std::vector<std::vector<double>> points;
  points.reserve(variants.size());
  for (const auto& v : variants) {
    std::vector<double> p;
    p.reserve(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      const auto [lo, hi] = ranges[k];
      const auto it = v.params.find(keys[k]);
      // A variant without the key takes the low end, which is coordinate 0 when the range is not
      // empty. e.g. values 10, 20 and 40 put 20 at (20 − 10) / 30 ≈ 0.33.
      const double x = it == v.params.end() ? lo : it->second;
      p.push_back(lo < hi ? (x - lo) / (hi - lo) : 0.5);
    }
    points.push_back(std::move(p));
  }
  return points;
}

std::pair<size_t, double> select_best_objective(const std::vector<std::optional<double>>& column) {
  size_t best = 0;
  double value = kNegInf;
  for (size_t i = 0; i < column.size(); ++i)
    if (column[i] && *column[i] > value) {
      best = i;
      value = *column[i];
    }
  return {best, value};
}

DataFrame run_walk_forward(LazyFrame input, const BacktestConfig& config, const WalkForwardConfig& settings) {
  if (settings.train_bars == 0 || settings.test_bars == 0)
    throw BacktestError::invalid_input("train_bars and test_bars must be > 0");
  const DataFrame df = collect_rows(input);
  const std::vector<int64_t> ts = unique_sorted_timestamps(df, config.timestamp_col);
  const std::vector<uint64_t> starts = fold_starts(ts.size(), settings);
  if (starts.empty())
    throw BacktestError::invalid_input("insufficient bars for walk-forward: need >= " +
                                       decimal(static_cast<u128>(settings.train_bars) + settings.test_bars) +
                                       " unique timestamps, got " + std::to_string(ts.size()));
  const BacktestEngine engine(config);
  // Book times are checked once on the whole frame, not per window.
  engine.check_book_times(df);
  std::vector<double> fold_id, oos_start, oos_end;
  MetricColumns metrics;
  interrupt::Ticker tick;
  for (size_t k = 0; k < starts.size(); ++k) {
    tick(ts.size());  // a fold reads the frame's rows about once
    // The test window is the test_bars timestamps right after the training span; starts only
    // admits spans that fit, so last stays inside ts. The plain study never runs the training span
    // itself.
    const uint64_t first = starts[k] + settings.train_bars, last = first + settings.test_bars - 1;
    metrics.push(engine.run_metrics_only(window(df, config.timestamp_col, ts, first, last)));
    fold_id.push_back(static_cast<double>(k));
    oos_start.push_back(static_cast<double>(ts[first]));
    oos_end.push_back(static_cast<double>(ts[last]));
  }
  const size_t n = starts.size();
  std::vector<Column> columns;
  columns.push_back(f64_column("fold_id", std::move(fold_id)));
  columns.push_back(f64_column("oos_start_ts", std::move(oos_start)));
  columns.push_back(f64_column("oos_end_ts", std::move(oos_end)));
  // train_bars and test_bars repeat the settings on every row.
  columns.push_back(f64_column("train_bars", std::vector<double>(n, static_cast<double>(settings.train_bars))));
  columns.push_back(f64_column("test_bars", std::vector<double>(n, static_cast<double>(settings.test_bars))));
  metrics.append_to(columns);
  return assemble(std::move(columns));
}

namespace {

struct Choice {
  // index is the winner's position in variants; train_metric is its objective on the training
  // window, -inf when nothing scored.
  size_t index;
  double train_metric;
};

// The best variant on one training window by an exhaustive sweep.
Choice choose_by_grid(const LazyFrame& train, const BacktestConfig& config,
                      const std::vector<sweep::SweepVariant>& variants, const std::string& objective) {
  // Row i of the sweep table is taken as variant i, and the objective is found by column name.
  const DataFrame table = sweep::run_param_sweep(train, variants, config);
  const Column* c = table.find(objective);
  if (!c) throw BacktestError::invalid_input("objective_metric not found: " + objective);
  const auto v = c->f64();
  std::vector<std::optional<double>> values(static_cast<size_t>(v.size()));
  // Nulls become empty entries, which select_best_objective skips; if all are empty the choice is
  // index 0 at -inf.
  for (int64_t i = 0; i < v.size(); ++i) values[i] = v.get(i);
  const auto [index, value] = select_best_objective(values);
  return {index, value};
}

// The best variant found by the Parzen search within its budget. The first
// failed backtest stops further evaluations (they score -inf) and is raised
// once the search is over.
Choice choose_by_tpe(const LazyFrame& train, const BacktestConfig& config,
                     const std::vector<sweep::SweepVariant>& variants, const std::vector<std::string>& keys,
                     size_t objective, const tpe::TpeConfig& tpe_config) {
  // Every variant must carry every key before the search starts, so all pool points have the same
  // length.
  for (const auto& v : variants) sweep::require_param_keys(v, keys);
  const auto pool = normalized_param_points(variants, keys);
  std::optional<BacktestError> failure;
  const auto evaluate = [&](size_t i) -> double {
    // After the first failure no more backtests run, and the rest of the budget is spent on -inf
    // values.
    if (failure) return kNegInf;
    try {
      // The objective is read by its position in the standard metric list, which the caller
      // resolves once.
      return BacktestEngine(with_signal(config, variants[i].name)).run_metrics_only(train).standard_values()[objective];
    } catch (const BacktestError& e) {
      failure = e;
      return kNegInf;
    }
  };
  const tpe::TpeOutcome outcome = tpe::tpe_select_from_pool(pool, tpe_config, evaluate);
  // The first error is rethrown only after the search returns, and the outcome is dropped.
  if (failure) throw *failure;
  return {outcome.best_index, outcome.best_value};
}

}  // namespace

DataFrame run_walk_forward_optimize_with(LazyFrame input, const BacktestConfig& config,
                                         const WalkForwardConfig& settings,
                                         const std::vector<sweep::SweepVariant>& variants,
                                         const std::string& objective_metric, const WalkForwardOptimizer& optimizer) {
  if (settings.train_bars == 0 || settings.test_bars == 0)
    throw BacktestError::invalid_input("train/test_bars must be > 0");
  if (variants.empty()) throw BacktestError::invalid_input("at least one variant required");
  // Unknown objectives are rejected before the input is collected.
  const size_t objective = objective_index(objective_metric);
  if (objective == kStandardMetricNames.size())
    throw BacktestError::invalid_input("objective_metric '" + objective_metric + "' is not a known metric column");
  const DataFrame df = collect_rows(input);
  const std::string& ts_col = config.timestamp_col;
  const std::vector<int64_t> ts = unique_sorted_timestamps(df, ts_col);
  // Sorted keys make the best_<key> columns come out in ascending order.
  const std::vector<std::string> keys = sweep::sorted_param_keys(variants);
  const std::vector<uint64_t> starts = fold_starts(ts.size(), settings);
  // With no folds the book check is skipped, so the insufficient-bars error below is the one
  // raised.
  if (!starts.empty()) BacktestEngine(config).check_book_times(df);

  std::vector<double> fold_id, oos_start, oos_end, train_metric, oos_metric;
  frame::BoolBuilder overfit;
  std::vector<std::vector<double>> best(keys.size());
  MetricColumns metrics;
  interrupt::Ticker tick;
  for (size_t k = 0; k < starts.size(); ++k) {
    tick(ts.size() * variants.size());  // each variant's run reads the training rows
    const uint64_t s = starts[k], first = s + settings.train_bars, last = first + settings.test_bars - 1;
    // The training window is timestamps s through first − 1, directly before the test window, so
    // the choice never sees test bars.
    const LazyFrame train = window(df, ts_col, ts, s, first - 1);
    // Grid selects by the objective's column name in the sweep table, Tpe by its index in the
    // standard values.
    const Choice choice = std::holds_alternative<Grid>(optimizer)
                              ? choose_by_grid(train, config, variants, objective_metric)
                              : choose_by_tpe(train, config, variants, keys, objective,
                                              std::get<Tpe>(optimizer).config);
    const sweep::SweepVariant& chosen = variants[choice.index];
    // Records the winning variant's value for each key, one column per key, in fold order.
    for (size_t j = 0; j < keys.size(); ++j) best[j].push_back(chosen.params.at(keys[j]));
    const BacktestReport report =
        BacktestEngine(with_signal(config, chosen.name)).backtest_with_report(window(df, ts_col, ts, first, last));
    const double oos = report.metrics.standard_values()[objective];
    fold_id.push_back(static_cast<double>(k));
    oos_start.push_back(static_cast<double>(ts[first]));
    oos_end.push_back(static_cast<double>(ts[last]));
    train_metric.push_back(choice.train_metric);
    oos_metric.push_back(oos);
    // A fold is flagged when training beats testing by more than the threshold; e.g. train 1.8,
    // test 0.5 and threshold 1.0 give 1.3 > 1.0, so true. A NaN difference is never flagged.
    overfit.push(choice.train_metric - oos > settings.overfit_threshold);
    metrics.push(report.metrics);
  }
  // Checked after the loop, which runs no folds when starts is empty.
  if (starts.empty()) throw BacktestError::invalid_input("insufficient bars for wfo");

  std::vector<Column> columns;
  columns.push_back(f64_column("fold_id", std::move(fold_id)));
  columns.push_back(f64_column("oos_start_ts", std::move(oos_start)));
  columns.push_back(f64_column("oos_end_ts", std::move(oos_end)));
  columns.push_back(f64_column("train_metric", std::move(train_metric)));
  columns.push_back(f64_column("oos_metric", std::move(oos_metric)));
  columns.push_back(overfit.finish("overfit_flag"));
  for (size_t j = 0; j < keys.size(); ++j) columns.push_back(f64_column("best_" + keys[j], std::move(best[j])));
  metrics.append_to(columns);
  return assemble(std::move(columns));
}

}  // namespace norvalis::backtest::walk_forward
