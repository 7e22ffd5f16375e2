/*
 * Tests the research layer over the backtest engine: parameter sweeps, walk-forward folds and
 * walk-forward optimisation. Most table checks are compared against a plain BacktestEngine run on
 * the same rows, built by metrics_of over a timestamp filter (window). Those comparisons are
 * exact, with NaN matching NaN. Fold geometry is checked directly through fold_starts, and the
 * optimiser's helpers through normalized_param_points and select_best_objective. Error tests pin
 * the error kind and the exact displayed text, and show which check fires first when several
 * inputs are bad.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backtest/metrics.hpp"
#include "backtest/sweep.hpp"
#include "backtest/walk_forward.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace helpers;
using norvalis::frame::Column;
using norvalis::frame::DataFrame;
using norvalis::frame::LazyFrame;
using sweep::SweepVariant;
using namespace walk_forward;

namespace {

// Expected train_metric when every objective is NaN, and a non-finite parameter value in the
// normalisation test.
const double kInf = std::numeric_limits<double>::infinity();

// Ten bars of a rising, wobbling price and four signal columns: always
// long, flat, long every other bar, and long two units.
LazyFrame study_frame(size_t n = 10) {
  std::vector<std::optional<double>> close, one, zero, alt, two;
  for (size_t i = 0; i < n; ++i) {
    // With i = 0..9 the closes are 10, 11, 10.5, 13, 14, 13.5, 16, 17, 16.5, 19, so every third
    // bar dips 1.5 below the trend and gives losing bars.
    close.push_back(10.0 + double(i) + (i % 3 == 2 ? -1.5 : 0.0));
    one.push_back(1.0);
    zero.push_back(0.0);
    alt.push_back(i % 2 ? 1.0 : 0.0);
    two.push_back(2.0);
  }
  // The always-long column takes the second argument; the tests refer to it as "signal", next to
  // the three named extras.
  return bars(close, one, {f64("flat", zero), f64("alt", alt), f64("two", two)});
}

// Initial cash 1000, commission 10 bps and slippage 5 bps, the same argument order the simulation
// tests rely on.
BacktestConfig config() { return costs(1000.0, 10.0, 5.0); }

// Reads every row as a double without checking validity, so it suits the non-null parameter, id
// and timestamp columns it is used on.
std::vector<double> col(const DataFrame& df, const std::string& name) {
  std::vector<double> out;
  const auto v = df.column(name).f64();
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.value(i));
  return out;
}

// The ten standard metrics of one plain run.
std::array<double, 10> metrics_of(const LazyFrame& input, const std::string& signal) {
  BacktestConfig c = config();  // copied rows (filter_between), never a shared window
  c.signal_col = signal;
  // standard_values is ordered like kStandardMetricNames; index 7 is the total_return figure that
  // the optimisation test compares to oos_metric.
  return PerformanceMetrics::from_result(BacktestEngine(c).run(input)).standard_values();
}

std::array<double, 10> row_metrics(const DataFrame& df, int64_t row) {
  std::array<double, 10> out;
  // Reads the metric columns by name in kStandardMetricNames order, so a table row lines up index
  // for index with metrics_of.
  for (size_t k = 0; k < 10; ++k) out[k] = df.column(kStandardMetricNames[k]).f64().value(row);
  return out;
}

// Exact equality: the research functions must reproduce the engine's arithmetic bit for bit; NaN
// on both sides, as an undefined ratio gives, counts as a match.
void expect_same(const std::array<double, 10>& a, const std::array<double, 10>& b) {
  for (size_t k = 0; k < 10; ++k)
    EXPECT_TRUE(a[k] == b[k] || (std::isnan(a[k]) && std::isnan(b[k]))) << kStandardMetricNames[k];
}

// Leaving step unset makes the step equal test_bars (starts 0, 2, 4 for test 2 in the geometry
// cases).
WalkForwardConfig folds(uint64_t train, uint64_t test, std::optional<uint64_t> step = std::nullopt) {
  WalkForwardConfig w;
  w.train_bars = train;
  w.test_bars = test;
  w.step_bars = step;
  return w;
}

// Both bounds are inclusive: window(in, 4, 5) keeps two bars, matching a test_bars of 2.
LazyFrame window(const LazyFrame& input, int64_t lo, int64_t hi) { return input.filter_between("timestamp", lo, hi); }

// message() is the bare text; display() adds a kind prefix such as "Invalid input: ".
std::string message_of(const BacktestError& e) { return e.message(); }

}  // namespace

// ---- sweep -------------------------------------------------------------------------

TEST(Sweep, TableOfParametersAndMetrics) {
  const LazyFrame in = study_frame();
  // Keys are given unsorted and the second variant adds "extra", yet the table has only B, fast
  // and slow, so the key set comes from the first variant and surplus keys are dropped.
  const std::vector<SweepVariant> variants = {{"signal", {{"slow", 20}, {"fast", 5}, {"B", 1}}},
                                              {"alt", {{"slow", 30}, {"fast", 6}, {"B", 2}, {"extra", 9}}},
                                              {"signal", {{"slow", 40}, {"fast", 7}, {"B", 3}}}};
  const DataFrame t = sweep::run_param_sweep(in, variants, config());
  std::vector<std::string> want = {"B", "fast", "slow"};  // upper case sorts first
  for (const char* m : kStandardMetricNames) want.push_back(m);
  EXPECT_EQ(t.names(), want);
  EXPECT_EQ(col(t, "fast"), (std::vector<double>{5, 6, 7}));
  expect_same(row_metrics(t, 0), metrics_of(in, "signal"));
  expect_same(row_metrics(t, 1), metrics_of(in, "alt"));
  // Rows 0 and 2 differ only in parameters, so metrics depend on the signal column alone.
  expect_same(row_metrics(t, 2), row_metrics(t, 0));  // same column, same row

  // A variant with no parameters yields just the ten metric columns.
  const DataFrame bare = sweep::run_param_sweep(in, {{"flat", {}}}, config());
  EXPECT_EQ(bare.width(), 10u);
  EXPECT_EQ(bare.height(), 1);
}

TEST(Sweep, Errors) {
  const LazyFrame in = study_frame();
  EXPECT_EQ(error_of([&] { sweep::run_param_sweep(in, {}, config()); }).display(),
            "Invalid input: sweep requires at least one variant");
  const BacktestError missing = error_of([&] {
    // The first variant sets the expected keys; the second lacks "fast" and is reported with the
    // sorted key list.
    sweep::run_param_sweep(in, {{"signal", {{"slow", 1}, {"fast", 2}, {"B", 3}}}, {"alt", {{"B", 1}}}}, config());
  });
  EXPECT_EQ(missing.message(), "variant missing param key 'fast' (expected keys: [\"B\", \"fast\", \"slow\"])");
  // A parameter named like a metric column gives two columns of one name, reported as a Polars
  // error.
  const BacktestError clash = error_of([&] { sweep::run_param_sweep(in, {{"signal", {{"sharpe_ratio", 1}}}}, config()); });
  EXPECT_EQ(clash.kind(), BacktestError::Kind::Polars);
  // The missing signal column is reported by name even though a valid variant precedes it.
  const BacktestError no_column = error_of([&] { sweep::run_param_sweep(in, {{"signal", {}}, {"nope", {}}}, config()); });
  EXPECT_EQ(no_column.kind(), BacktestError::Kind::MissingColumn);
  EXPECT_EQ(no_column.message(), "nope");
}

// ---- walk-forward ------------------------------------------------------------------

TEST(WalkForward, FoldGeometry) {
  struct Case {
    // n counts unique timestamps; starts are the training-window starts fold_starts must return.
    uint64_t n, train, test;
    std::optional<uint64_t> step;
    std::vector<uint64_t> starts;
  };
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // A start s is kept while s + train + test <= n: for 10, 4, 2 that is 0, 2, 4 (6 would need 12).
  // Step 3 gives 0, 3; step 0 behaves as 1; 7 + 3 fits once and 8 + 3 never.
  for (const Case& c : std::vector<Case>{{10, 4, 2, {}, {0, 2, 4}},
                                         {10, 4, 2, 3, {0, 3}},
                                         {10, 4, 2, 0, {0, 1, 2, 3, 4}},
                                         {10, 7, 3, {}, {0}},
                                         {10, 8, 3, {}, {}},
                                         {10, 4, 2, max, {0}},      // a second start would wrap
                                         {10, max, 2, {}, {}},      // so would train + test
                                         {10, 2, max - 1, {}, {}},
                                         {max, max - 5, 5, max, {0}}}) {
    // The streamed n, train and test name a failing case.
    EXPECT_EQ(fold_starts(c.n, folds(c.train, c.test, c.step)), c.starts) << c.n << " " << c.train << " " << c.test;
  }
}

TEST(WalkForward, TestWindowsAndTheirMetrics) {
  const LazyFrame in = study_frame();
  // Training starts at timestamps 0, 2, 4 and each test window follows its four training bars.
  const DataFrame t = run_walk_forward(in, config(), folds(4, 2));
  std::vector<std::string> want = {"fold_id", "oos_start_ts", "oos_end_ts", "train_bars", "test_bars"};
  for (const char* m : kStandardMetricNames) want.push_back(m);
  EXPECT_EQ(t.names(), want);
  EXPECT_EQ(col(t, "fold_id"), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(col(t, "oos_start_ts"), (std::vector<double>{4, 6, 8}));
  EXPECT_EQ(col(t, "oos_end_ts"), (std::vector<double>{5, 7, 9}));
  EXPECT_EQ(col(t, "train_bars"), (std::vector<double>{4, 4, 4}));
  EXPECT_EQ(col(t, "test_bars"), (std::vector<double>{2, 2, 2}));
  // Each fold's figures equal a fresh run on its two test bars alone, so no position or equity
  // carries over from training.
  for (int64_t k = 0; k < 3; ++k) expect_same(row_metrics(t, k), metrics_of(window(in, 4 + 2 * k, 5 + 2 * k), "signal"));
  // Step 3 gives starts 0 and 3, hence test windows at 4 and 7.
  EXPECT_EQ(col(run_walk_forward(in, config(), folds(4, 2, 3)), "oos_start_ts"), (std::vector<double>{4, 7}));
  // 7 + 3 uses all ten bars exactly once.
  EXPECT_EQ(run_walk_forward(in, config(), folds(7, 3)).height(), 1);
}

TEST(WalkForward, WindowsOfEveryColumnKind) {
  // Boolean, nullable and struct signals, null closes and a row without a
  // time (in no window, so a window spanning it is not one run of rows):
  // each fold's metrics are those of a plain run on the filtered rows.
  std::vector<std::optional<double>> close, pole;
  std::vector<std::optional<bool>> flag, is_long;
  for (int i = 0; i < 13; ++i) {
    close.push_back(i == 6 ? std::nullopt : std::optional<double>(20.0 + (i * 7) % 5));
    flag.push_back(i % 3 == 1 ? std::nullopt : std::optional<bool>(i % 4 != 0));
    is_long.push_back(i % 5 != 2);
    pole.push_back(i % 2 ? std::optional<double>(double(i)) : std::nullopt);
  }
  std::vector<std::optional<int64_t>> ts = {0, 1, 2, 3, 4, 5, 6, 7, 8, std::nullopt, 10, 11, 12};
  const Column st = norvalis::frame::struct_column("s", {boolean("long", is_long), f64("pole_height", pole)},
                                                   {0xff, 0xef}, 1);  // row 12 null
  const LazyFrame in(DataFrame({i64("timestamp", ts), f64("close", close), boolean("b", flag), st}));
  for (const char* signal : {"b", "s"}) {
    BacktestConfig c = config();
    c.signal_col = signal;
    for (auto [train, test] : {std::pair<uint64_t, uint64_t>{3, 3}, {2, 5}}) {
      const DataFrame t = run_walk_forward(in, c, folds(train, test));
      const auto start = col(t, "oos_start_ts"), end = col(t, "oos_end_ts");
      for (int64_t k = 0; k < t.height(); ++k)
        expect_same(row_metrics(t, k), metrics_of(window(in, int64_t(start[k]), int64_t(end[k])), signal));
    }
  }
}

TEST(WalkForward, RepeatedTimestampsCountOnce) {
  // Two symbols per bar: six unique timestamps, each window takes both rows.
  std::vector<SymbolRow> rows;
  for (int64_t t = 0; t < 6; ++t) {
    rows.push_back({t, "A", 10.0 + double(t), 1.0});
    rows.push_back({t, "B", 20.0 - double(t), 1.0});
  }
  const LazyFrame in(symbol_frame(rows));
  BacktestConfig c = config();
  // Two rows share each timestamp here; the engine is told which column tells them apart.
  c.symbol_col = "sym";
  // Folds count the six timestamps, not the twelve rows: starts 0 and 2 give test windows from 2
  // and 4; a start at 4 would need timestamp 7.
  const DataFrame t = run_walk_forward(in, c, folds(2, 2));
  EXPECT_EQ(col(t, "oos_start_ts"), (std::vector<double>{2, 4}));
  const auto direct = PerformanceMetrics::from_result(BacktestEngine(c).run(window(in, 4, 5))).standard_values();
  expect_same(row_metrics(t, 1), direct);
}

TEST(WalkForward, ErrorsInStepOrder) {
  const LazyFrame in = study_frame();
  // The text of the error raised for one input, with the standard costs unless overridden.
  const auto text = [&](const LazyFrame& input, WalkForwardConfig w, BacktestConfig c = config()) {
    return error_of([&] { run_walk_forward(input, c, w); }).display();
  };
  EXPECT_EQ(text(in, folds(0, 2)), "Invalid input: train_bars and test_bars must be > 0");
  // An empty timestamp range leaves no rows, reported before any fold count is tried.
  EXPECT_EQ(text(window(in, 100, 200), folds(1, 1)), "Invalid input: empty dataframe");
  // 8 + 3 = 11 unique timestamps are needed and the study frame has 10.
  EXPECT_EQ(text(in, folds(8, 3)), "Invalid input: insufficient bars for walk-forward: need >= 11 unique timestamps, got 10");
  // The sum is printed whole, never wrapped into a small number.
  EXPECT_EQ(text(in, folds(std::numeric_limits<uint64_t>::max(), 2)),
            "Invalid input: insufficient bars for walk-forward: need >= 18446744073709551617 unique timestamps, got 10");
  BacktestConfig c = config();
  c.timestamp_col = "missing";
  EXPECT_EQ(message_of(error_of([&] { run_walk_forward(in, c, folds(4, 2)); })), "missing");
  // A datetime timestamp column is refused: only Int64 or Int32 are accepted.
  const LazyFrame dated(DataFrame({datetime("timestamp", norvalis::frame::TimeUnit::Seconds, {0, 1, 2}),
                                   f64("close", {1, 2, 3}), f64("signal", {1, 1, 1})}));
  const BacktestError dtype = error_of([&] { run_walk_forward(dated, config(), folds(1, 1)); });
  EXPECT_EQ(dtype.kind(), BacktestError::Kind::InvalidDtype);
  EXPECT_EQ(dtype.expected(), "Int64 or Int32");
}

// ---- optimisation ------------------------------------------------------------------

namespace {

// Always four training and two test bars over the study frame, by grid search unless told
// otherwise.
DataFrame optimize(const std::vector<SweepVariant>& variants, const std::string& objective,
                   WalkForwardOptimizer opt = Grid{}, LazyFrame in = study_frame()) {
  return run_walk_forward_optimize_with(in, config(), folds(4, 2), variants, objective, opt);
}

// Four signals with two parameters each; the table reports them as best_every and best_size,
// sorted by key.
const std::vector<SweepVariant> kVariants = {{"flat", {{"size", 0}, {"every", 1}}},
                                             {"alt", {{"size", 1}, {"every", 2}}},
                                             {"signal", {{"size", 1}, {"every", 1}}},
                                             {"two", {{"size", 2}, {"every", 1}}}};

}  // namespace

TEST(WalkForwardOptimize, GridChoosesOnTrainingAndReportsOutOfSample) {
  const LazyFrame in = study_frame();
  const DataFrame t = optimize(kVariants, "total_return");
  std::vector<std::string> want = {"fold_id", "oos_start_ts", "oos_end_ts", "train_metric", "oos_metric",
                                   "overfit_flag", "best_every", "best_size"};
  for (const char* m : kStandardMetricNames) want.push_back(m);
  EXPECT_EQ(t.names(), want);
  ASSERT_EQ(t.height(), 3);
  for (int64_t k = 0; k < 3; ++k) {
    // The winner on each training window, by the sweep's own figures.
    const DataFrame s = sweep::run_param_sweep(window(in, 2 * k, 2 * k + 3), kVariants, config());
    const auto tr = col(s, "total_return");
    // max_element keeps the first of equal maxima, the same tie rule the optimiser must follow.
    const size_t best = size_t(std::max_element(tr.begin(), tr.end()) - tr.begin());
    EXPECT_EQ(col(t, "train_metric")[k], tr[best]);
    EXPECT_EQ(col(t, "best_size")[k], kVariants[best].params.at("size"));
    const auto oos = metrics_of(window(in, 4 + 2 * k, 5 + 2 * k), kVariants[best].name);
    expect_same(row_metrics(t, k), oos);
    EXPECT_EQ(col(t, "oos_metric")[k], oos[7]);
    // The flag is set when the training figure beats the out-of-sample one by more than 1.0.
    EXPECT_EQ(t.column("overfit_flag").boolean().value(k), tr[best] - oos[7] > 1.0);
  }
}

TEST(WalkForwardOptimize, TiesNaNAndDrawdownObjective) {
  // Two flat variants tie on every window: the earlier one is chosen.
  const DataFrame tie = optimize({{"flat", {{"id", 1}}}, {"flat", {{"id", 2}}}}, "num_trades");
  EXPECT_EQ(col(tie, "best_id"), (std::vector<double>{1, 1, 1}));
  // A column of NaN objectives: the first variant, train_metric -inf, no
  // overfitting flag.
  std::vector<std::optional<double>> up = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, longs(10, 1.0);
  const LazyFrame rising = bars(up, longs, {f64("two", std::vector<std::optional<double>>(10, 2.0))});
  const DataFrame nan = optimize({{"signal", {{"id", 1}}}, {"two", {{"id", 2}}}}, "profit_factor", Grid{}, rising);
  EXPECT_EQ(col(nan, "best_id"), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(col(nan, "train_metric"), (std::vector<double>{-kInf, -kInf, -kInf}));
  // With train_metric -inf the difference can never exceed 1.0.
  for (int64_t k = 0; k < 3; ++k) EXPECT_FALSE(nan.column("overfit_flag").boolean().value(k));
  // Drawdown is maximised as it is: the deeper drawdown wins.
  const DataFrame dd = optimize({{"flat", {{"id", 1}}}, {"two", {{"id", 2}}}}, "max_drawdown_pct");
  const auto train = col(dd, "train_metric");
  // Staying flat has zero drawdown; "two" wins whenever its drawdown is positive, otherwise the
  // tie goes to the earlier flat variant.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(col(dd, "best_id")[k], train[k] > 0.0 ? 2.0 : 1.0);
  EXPECT_GT(train[0], 0.0);
}

TEST(WalkForwardOptimize, ParzenSearchRepeatsAndChecksKeysFirst) {
  const WalkForwardOptimizer tpe = Tpe{tpe::TpeConfig::make(3, 42)};
  // The same search settings run twice must pick the same parameters with the same training
  // figures.
  const DataFrame a = optimize(kVariants, "sharpe_ratio", tpe);
  const DataFrame b = optimize(kVariants, "sharpe_ratio", tpe);
  EXPECT_EQ(col(a, "best_size"), col(b, "best_size"));
  EXPECT_EQ(col(a, "train_metric"), col(b, "train_metric"));
  // A pool that lacks a key fails before any trial, with the sweep's text,
  // even though the first variant's backtest would fail too.
  const std::vector<SweepVariant> broken = {{"nope", {{"a", 1}, {"b", 1}}}, {"signal", {{"b", 2}}}};
  EXPECT_EQ(error_of([&] { optimize(broken, "sharpe_ratio", tpe); }).message(),
            "variant missing param key 'a' (expected keys: [\"a\", \"b\"])");
  // A failed evaluation is raised once the search is over.
  const BacktestError failed =
      error_of([&] { optimize({{"nope", {{"a", 1}}}, {"signal", {{"a", 2}}}}, "sharpe_ratio", Tpe{tpe::TpeConfig::make(2, 1)}); });
  EXPECT_EQ(failed.kind(), BacktestError::Kind::MissingColumn);
}

TEST(WalkForwardOptimize, Errors) {
  const auto text = [&](const std::vector<SweepVariant>& v, const std::string& objective, WalkForwardConfig w) {
    return error_of([&] { run_walk_forward_optimize_with(study_frame(), config(), w, v, objective, Grid{}); }).display();
  };
  // The optimiser has its own wording, distinct from run_walk_forward's messages.
  EXPECT_EQ(text(kVariants, "sharpe_ratio", folds(4, 0)), "Invalid input: train/test_bars must be > 0");
  EXPECT_EQ(text({}, "sharpe_ratio", folds(4, 2)), "Invalid input: at least one variant required");
  // Objective names match case-sensitively.
  EXPECT_EQ(text(kVariants, "Sharpe_ratio", folds(4, 2)),
            "Invalid input: objective_metric 'Sharpe_ratio' is not a known metric column");
  EXPECT_EQ(text(kVariants, "sharpe_ratio", folds(8, 3)), "Invalid input: insufficient bars for wfo");
  // A train length whose sum with the test length overflows is reported like any other shortage,
  // without counts.
  EXPECT_EQ(text(kVariants, "sharpe_ratio", folds(std::numeric_limits<uint64_t>::max(), 3)),
            "Invalid input: insufficient bars for wfo");
}

TEST(WalkForwardOptimize, NormalisedPointsAndBestObjective) {
  const double nan = std::nan("");
  const std::vector<SweepVariant> v = {{"a", {{"x", 10}, {"same", 3}, {"wild", kInf}}},
                                       {"b", {{"x", 20}, {"same", 3}, {"wild", 1}}},
                                       {"c", {{"same", 3}, {"x", nan}}},
                                       {"d", {{"x", 15}}}};
  // Each key is min-max scaled over the variants: x of 10, 20 and 15 become 0, 1 and 0.5. A
  // constant key ("same"), one with an infinite value ("wild") and a key nobody has ("absent") all
  // sit at 0.5; a NaN value stays NaN.
  const auto p = normalized_param_points(v, {"same", "wild", "x", "absent"});
  EXPECT_EQ(p[0], (std::vector<double>{0.5, 0.5, 0.0, 0.5}));
  EXPECT_EQ(p[1], (std::vector<double>{0.5, 0.5, 1.0, 0.5}));
  EXPECT_TRUE(std::isnan(p[2][2]));
  EXPECT_EQ(p[3], (std::vector<double>{0.5, 0.5, 0.5, 0.5}));

  using O = std::optional<double>;
  struct Case {
    std::vector<O> column;
    size_t index;
    double value;
  };
  // The search starts at index 0 with -inf and moves only on a strictly greater, non-null, non-NaN
  // value: 3.0 first seen at index 1 wins over the later 3.0, and -inf never beats the start, so a
  // NaN at index 0 is still the pick.
  for (const Case& c : std::vector<Case>{{{O(1.0), O(3.0), O(3.0)}, 1, 3.0},
                                         {{O(nan), std::nullopt, O(-1.0)}, 2, -1.0},
                                         {{O(nan), O(-kInf)}, 0, -kInf},
                                         {{}, 0, -kInf}}) {
    const auto [index, value] = select_best_objective(c.column);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(value, c.value);
  }
}
