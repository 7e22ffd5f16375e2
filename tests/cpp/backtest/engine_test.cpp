/*
 * Exercises the backtest engine through its public surface: configuration defaults and cloning,
 * error kinds and texts, checks on entry, signal decoding for boolean, float and struct columns,
 * timestamp conversion in each unit and refusal of impossible instants, entry filters and size
 * multipliers, touched-exit stops with missing prices, symbol tagging, and the shape and values of
 * the result frames and statistics. f64_values and i64_values flatten result columns for
 * comparison. FixedClock swaps in a fixed clock for one scope, so any fallback to the clock would
 * show up as a known instant.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace helpers;
using norvalis::frame::Column;
using norvalis::frame::DataFrame;
using norvalis::frame::LazyFrame;
using norvalis::frame::TimeUnit;
using norvalis::frame::TypeId;

namespace {

// Reads every row through value(i), so a null slot yields whatever value() holds there; i64_values
// uses get(i) to keep nulls as nullopt.
std::vector<double> f64_values(const DataFrame& df, const char* name) {
  std::vector<double> out;
  const auto v = df.column(name).f64();
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.value(i));
  return out;
}

std::vector<std::optional<int64_t>> i64_values(const DataFrame& df, const char* name) {
  std::vector<std::optional<int64_t>> out;
  const auto v = df.column(name).i64();
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.get(i));
  return out;
}

// A fixed instant of 1234567 seconds and 0 nanoseconds, easy to recognise if it ever shows up in a
// result.
UtcTimestamp fixed_now() { return UtcTimestamp{1234567, 0}; }

// The member initializer installs fixed_now at construction and keeps the previous clock, which
// the destructor restores when the scope ends.
struct FixedClock {
  ClockFn previous = set_clock(&fixed_now);
  ~FixedClock() { set_clock(previous); }
};

}  // namespace

TEST(Config, DefaultsCloneAndErrorTexts) {
  const BacktestConfig d = BacktestConfig::defaults();
  EXPECT_EQ(d.cost_model, (CostModel{5.0, 2.0, 100000.0}));
  EXPECT_EQ(d.signal_col, "signal");
  EXPECT_EQ(d.execution_delay, ExecutionDelay::NextBar);
  EXPECT_EQ(d.portfolio_mode, PortfolioMode::IndependentBooks);
  EXPECT_EQ(d.signal_type, SignalType::Weight);
  EXPECT_FALSE(d.risk_model || d.high_col || d.stop_loss_pct || d.touched_exit);
  // The clone is taken before src changes, so it still equals the defaults afterward and shares
  // nothing with src.
  BacktestConfig src = d;
  const BacktestConfig copy = src.clone();
  src.signal_col = "other";
  EXPECT_EQ(copy, d);

  const std::vector<std::pair<BacktestError, std::string>> cases = {
      {BacktestError::missing_column("close"), "missing column: close"},
      {BacktestError::invalid_dtype("ts", "Datetime or Int64", "String"),
       "invalid dtype for column 'ts': expected Datetime or Int64, got String"},
      {BacktestError::invalid_input("empty dataframe"), "Invalid input: empty dataframe"},
      {BacktestError::invariant("x"), "internal invariant violated: x"},
      {BacktestError::polars("boom"), "Polars error during simulation: boom"},
      {BacktestError::unsorted(), "Data must be sorted by timestamp (and symbol for multi-symbol runs)"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
}

TEST(Engine, SignalTypeDoesNotChangeASingleBook) {
  // With one book, Shares and TargetPct must give identical equity for the same bars and signals.
  BacktestConfig a = costs(1000, 5, 2), b = a;
  a.signal_type = SignalType::Shares;
  b.signal_type = SignalType::TargetPct;
  const auto in = bars({10, 11, 12, 11}, {1, 2, -1, 0});
  EXPECT_EQ(f64_values(BacktestEngine(a).run(in).equity_curve, "equity"),
            f64_values(BacktestEngine(b).run(in).equity_curve, "equity"));
}

TEST(Engine, EntryChecksAndTheirTexts) {
  const BacktestEngine engine = BacktestEngine::with_default_costs();
  // An empty frame is refused the same way by run and by backtest_with_report.
  BacktestError e = error_of([&] { engine.run(bars({}, {})); });
  EXPECT_EQ(e.display(), "Invalid input: empty dataframe");
  EXPECT_EQ(error_of([&] { engine.backtest_with_report(bars({}, {})); }).display(), "Invalid input: empty dataframe");
  // A frame holding only a timestamp is refused for its missing close column, and message()
  // carries just the column name.
  e = error_of([&] { engine.run(LazyFrame(DataFrame({i64("timestamp", {1})}))); });
  EXPECT_EQ(e.kind(), BacktestError::Kind::MissingColumn);
  EXPECT_EQ(e.message(), "close");

  const auto signal_of = [&](Column signal) {
    return error_of([&] {
      engine.run(LazyFrame(DataFrame({i64("timestamp", {0}), f64("close", {1.0}), signal.renamed("signal")})));
    });
  };
  // The column is renamed to "signal" first, so only its type (Float32 here, Int64 below) triggers
  // the refusal.
  e = signal_of(prim<float>("signal", norvalis::frame::DataType::of(TypeId::Float32), {1.0f}));
  EXPECT_EQ(e.display(), "invalid dtype for column 'signal': expected Boolean or Float64, got Float32");
  EXPECT_EQ(signal_of(i64("s", {1})).display(), "invalid dtype for column 'signal': expected Boolean or Float64, got Int64");

  e = error_of([&] { engine.run(LazyFrame(DataFrame({str("timestamp", {"x"}), f64("close", {1.0}), f64("signal", {1.0})}))); });
  EXPECT_EQ(e.display(), "invalid dtype for column 'timestamp': expected Datetime or Int64, got String");
  // A close column of another type is the frame engine's type error.
  e = error_of([&] { engine.run(LazyFrame(DataFrame({i64("timestamp", {0}), i64("close", {1}), f64("signal", {1.0})}))); });
  EXPECT_EQ(e.kind(), BacktestError::Kind::Polars);

  // Touched exits need high_col, then low_col, both checked before any column is read; only once
  // both are named does the absent "high" column surface.
  BacktestConfig touched = BacktestConfig::defaults();
  touched.touched_exit = true;
  EXPECT_EQ(error_of([&] { BacktestEngine(touched).run(bars({1}, {1})); }).display(),
            "Invalid input: OhlcTouched stop evaluation requires high_col");
  touched.high_col = "high";
  EXPECT_EQ(error_of([&] { BacktestEngine(touched).run(bars({1}, {1})); }).display(),
            "Invalid input: OhlcTouched stop evaluation requires low_col");
  touched.low_col = "low";
  EXPECT_EQ(error_of([&] { BacktestEngine(touched).run(bars({1}, {1})); }).display(), "missing column: high");

  BacktestConfig multi = BacktestConfig::defaults();
  multi.symbol_col = "sym";
  EXPECT_EQ(error_of([&] { BacktestEngine(multi).run(bars({1}, {1})); }).display(), "missing column: sym");
}

TEST(Engine, SignalReadings) {
  const DataFrame df({boolean("b", {true, false, std::nullopt}), f64("f", {1.5, std::nullopt, -2.0})});
  // Boolean true gives 1 and false or null give 0; a null float also gives 0.
  EXPECT_EQ(BacktestEngine::load_signals(df, "b"), (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(BacktestEngine::load_signals(df, "f"), (std::vector<double>{1.5, 0, -2}));
  EXPECT_EQ(error_of([&] { BacktestEngine::load_signals(df, "zz"); }).kind(), BacktestError::Kind::Polars);

  // Struct rows: exposure wins when finite; else flags sized by the first
  // finite pole field, short before long.
  const Column s = norvalis::frame::struct_column(
      "signal",
      {f64("exposure", {NaN, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.7, std::nullopt, std::nullopt}),
       boolean("long", {true, true, true, true, false, false, true, true}),
       boolean("short", {false, false, false, false, true, true, true, std::nullopt}),
       f64("pole_height", {std::nullopt, -3.0, 4.0, 1.0, std::nullopt, std::nullopt, 20.0, NaN}),
       f64("pole_height_atr", {6.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 20.0})});
  // Row by row: 0 has NaN exposure, which is not finite, so pole_height_atr 6 sizes it to 1.5; 1
  // and 2 give 1.0; 3 gives 0.4; 4 is short with no pole, so -1.0; 5 takes the finite exposure 0.7
  // even though short is set; 6 sets both flags and short wins, so -2.2; 7 skips the NaN
  // pole_height and uses pole_height_atr 20, so 2.2.
  const std::vector<double> want = {1.5, 1.0, 1.0, 0.4, -1.0, 0.7, -2.2, 2.2};
  for (int64_t i = 0; i < s.size(); ++i) EXPECT_DOUBLE_EQ(parse_struct_signal_row(s, i), want[i]) << "row " << i;
  // A pole field of the wrong type counts as absent.
  const Column typed = norvalis::frame::struct_column("signal", {boolean("long", {true}), i64("pole_height", {8})});
  EXPECT_EQ(parse_struct_signal_row(typed, 0), 1.0);
  EXPECT_FALSE(struct_field_f64(typed, "pole_height", 0));
  // Row 5 lies past a one-row column, so the field reads as absent.
  EXPECT_FALSE(struct_field_bool(typed, "long", 5));  // past the column: absent, never a read
}

TEST(Engine, TimestampsInEveryUnit) {
  const auto run_with = [](Column ts) {
    const DataFrame df({ts.renamed("timestamp"), f64("close", {10, 11, 12}), f64("signal", {1, 1, 0})});
    return BacktestEngine(costs(100, 0, 0)).run(LazyFrame(df));
  };
  // Milliseconds 1500, 2999 and 3000 become seconds 1, 2 and 3, so sub-second parts are dropped;
  // the same instants in micro- and nanoseconds must agree.
  const auto ms = run_with(datetime("t", TimeUnit::Milliseconds, {1500, 2999, 3000}));
  const auto us = run_with(datetime("t", TimeUnit::Microseconds, {1500000, 2999000, 3000000}));
  const auto ns = run_with(datetime("t", TimeUnit::Nanoseconds, {1500000000, 2999000000, 3000000000}));
  EXPECT_EQ(i64_values(ms.equity_curve, "ts"), (std::vector<std::optional<int64_t>>{1, 2, 3}));
  EXPECT_EQ(i64_values(us.equity_curve, "ts"), i64_values(ms.equity_curve, "ts"));
  EXPECT_EQ(i64_values(ns.trades, "entry_ts"), i64_values(ms.trades, "entry_ts"));
  // -500 ms becomes -1 s: seconds are floored, not truncated toward zero.
  EXPECT_EQ(i64_values(run_with(datetime("t", TimeUnit::Milliseconds, {-500, 0, 1})).equity_curve, "ts")[0], -1);
  // A null Int64 value reads as its row index.
  EXPECT_EQ(BacktestEngine::extract_timestamps(i64("t", {10, 11, 12, std::nullopt}), "t")[3].seconds, 3);
  // -1 ns splits into -1 second plus 999999999 nanoseconds, so the nanosecond part stays
  // non-negative, and 1999999999 ns gives 1 second.
  const Timestamps ns_ts = BacktestEngine::extract_timestamps(datetime("t", TimeUnit::Nanoseconds, {-1, 1999999999}), "t");
  EXPECT_EQ(ns_ts[0], (UtcTimestamp{-1, 999999999}));
  EXPECT_EQ(i64_values(DataFrame({ns_ts.seconds_column("s")}), "s"), (std::vector<std::optional<int64_t>>{-1, 1}));
}

TEST(Engine, ImpossibleTimestampsAreRefusedNeverReplacedByTheClock) {
  // If any case fell back to the clock instead of being refused, the result would carry 1234567.
  const FixedClock clock;  // a reading of the clock would show as this instant
  const std::vector<std::pair<Column, std::string>> cases = {
      {i64("t", {0, 1700000000000}),
       "timestamp column 'ts', row 1: 1700000000000 is not a time in Unix seconds within the years 1 to 9999 (an Int64 "
       "timestamp column holds seconds since 1970-01-01 UTC; pass finer units as a Datetime column)"},
      {i64("t", {INT64_MIN}), "timestamp column 'ts', row 0: -9223372036854775808 is not a time in Unix seconds"},
      {datetime("t", TimeUnit::Nanoseconds, {5, std::nullopt}),
       "timestamp column 'ts', row 1: null in a Datetime column (expected an instant in nanoseconds since 1970-01-01 "
       "UTC)"},
      {datetime("t", TimeUnit::Seconds, {INT64_MAX}),
       "timestamp column 'ts', row 0: 9223372036854775807 seconds since 1970-01-01 UTC is outside the years 1 to 9999"},
      {datetime("t", TimeUnit::Milliseconds, {INT64_MIN}),
       "timestamp column 'ts', row 0: -9223372036854775808 milliseconds since 1970-01-01 UTC is outside"},
  };
  for (const auto& [col, text] : cases) {
    const BacktestError e = error_of([&] { BacktestEngine::extract_timestamps(col, "ts"); });
    EXPECT_EQ(e.kind(), BacktestError::Kind::InvalidInput);
    // Only a prefix of each message is compared, so text past it may differ.
    EXPECT_EQ(e.message().substr(0, text.size()), text);
  }
  // The refusal reaches a run as its error.
  const DataFrame df({i64("timestamp", {1700000000000}), f64("close", {1.0}), f64("signal", {0.0})});
  EXPECT_EQ(error_of([&] { BacktestEngine::with_default_costs().run(LazyFrame(df)); }).kind(),
            BacktestError::Kind::InvalidInput);
}

// costs(1000, 0, 0) is used unchanged, so its own execution delay applies; a false filter on bar 1
// leaves that bar flat at {5, 0, 5}.
TEST(Engine, EntryFilterAndSizeMultiplier) {
  BacktestConfig c = costs(1000, 0, 0);
  c.entry_filter_col = "ok";
  const auto out = BacktestEngine(c).run(bars({10, 10, 10}, {5, 5, 5}, {boolean("ok", {true, false, true})}));
  EXPECT_EQ(f64_values(out.equity_curve, "position"), (std::vector<double>{5, 0, 5}));
  c.execution_delay = ExecutionDelay::NextBar;
  const auto nb = BacktestEngine(c).run(bars({10, 10, 10, 10}, {5, 5, 5, 5}, {boolean("ok", {true, false, true, true})}));
  // Under NextBar each position follows the previous bar's signal and filter: bar 1's false filter
  // shows as 0 on bar 2, giving {0, 5, 0, 5}.
  EXPECT_EQ(f64_values(nb.equity_curve, "position"), (std::vector<double>{0, 5, 0, 5}));
  EXPECT_EQ(error_of([&] { BacktestEngine(c).run(bars({1}, {1}, {f64("ok", {1})})); }).display(),
            "invalid dtype for column 'ok': expected Boolean, got Float64");
  EXPECT_EQ(error_of([&] { BacktestEngine(c).run(bars({1}, {1})); }).display(), "missing column: ok");

  BacktestConfig m = costs(1000, 0, 0);
  m.size_multiplier_col = "mult";
  // An Int64 multiplier is accepted: signal 1 times 3 gives 3, a null multiplier gives 0, and 2
  // gives 2.
  const auto sized = BacktestEngine(m).run(bars({10, 10, 10}, {1, 1, 1}, {i64("mult", {3, std::nullopt, 2})}));
  EXPECT_EQ(f64_values(sized.equity_curve, "position"), (std::vector<double>{3, 0, 2}));
  EXPECT_EQ(error_of([&] { BacktestEngine(m).run(bars({1}, {1}, {str("mult", {"abc"})})); }).display(),
            "invalid dtype for column 'mult': expected Float64, got String");
}

TEST(Engine, NullHighOrLowIsAMissingPriceUnderTouchedExit) {
  BacktestConfig c = costs(10000, 0, 0);
  c.touched_exit = true;
  c.high_col = "high";
  c.low_col = "low";
  c.stop_loss_pct = 0.05;
  c.take_profit_pct = 0.05;
  // Long from 100; bar 1 has no low and no high: judged on its close of 99,
  // so neither the stop-loss (a low of 0.0 would fire it) nor anything else.
  const auto in = bars({100, 99, 99}, {10, 10, 10},
                       {f64("high", {100, std::nullopt, 99}), f64("low", {100, std::nullopt, 94})});
  const auto out = BacktestEngine(c).run(in);
  // Bar 2's low of 94 is under the 5% stop at 95, so the long closes there.
  EXPECT_EQ(f64_values(out.equity_curve, "position"), (std::vector<double>{10, 10, 0}));
  // Short from 100: a null low no longer fabricates a take-profit.
  const auto sh = BacktestEngine(c).run(bars({100, 99}, {-10, -10}, {f64("high", {100, 99.5}), f64("low", {100, std::nullopt})}));
  EXPECT_EQ(f64_values(sh.equity_curve, "position"), (std::vector<double>{-10, -10}));
}

TEST(Engine, SymbolIsCarriedOnlyWhenGiven) {
  const BacktestEngine engine(costs(1000, 0, 0));
  const DataFrame df = bars({10, 11}, {1, 1}).collect();
  const auto with = engine.simulate_dataframe(df, std::string("AAA"));
  for (size_t i = 0; i < with.trades.size(); ++i) EXPECT_EQ(with.trades.at(i, &with.symbol_names).symbol, "AAA");
  for (size_t i = 0; i < with.equity.size(); ++i) EXPECT_EQ(with.equity.at(i).symbol, "AAA");
  const auto without = engine.simulate_dataframe(df, std::nullopt);
  // Without a symbol the equity keeps no symbol runs at all.
  EXPECT_TRUE(without.equity.symbol_runs.empty());
  // A frame without the timestamp column is the frame engine's error here.
  EXPECT_EQ(error_of([&] { engine.simulate_dataframe(DataFrame({f64("close", {1})}), std::nullopt); }).kind(),
            BacktestError::Kind::Polars);
}

TEST(Results, FramesAndStatistics) {
  const auto r = BacktestEngine::with_default_costs().run(bars({10, 11}, {0, 0}));
  EXPECT_EQ(r.stats.at("initial_cash"), 100000.0);
  EXPECT_EQ(r.stats.at("num_trades"), 0.0);
  // A run that never trades still reports five statistics and an empty trades frame with the full
  // ten-column schema.
  EXPECT_EQ(r.stats.size(), 5u);
  EXPECT_EQ(r.trades.names(), (std::vector<std::string>{"trade_id", "side", "entry_ts", "entry_price", "entry_fill_price",
                                                         "exit_ts", "exit_price", "exit_fill_price", "quantity", "pnl_net"}));
  std::vector<std::string> types;
  for (const auto& col : r.trades.columns()) types.push_back(col.dtype().name());
  EXPECT_EQ(types, (std::vector<std::string>{"UInt32", "Int8", "Int64", "Float64", "Float64", "Int64", "Float64",
                                             "Float64", "Float64", "Float64"}));
  EXPECT_EQ(r.trades.height(), 0);
  EXPECT_EQ(r.equity_curve.names(), (std::vector<std::string>{"ts", "equity", "cash", "position", "close"}));

  // Int64 Unix seconds come back unchanged; an open trade has null exits.
  const DataFrame df({i64("timestamp", {1700000000, 1700000060}), f64("close", {10, 12}), f64("signal", {2, 2})});
  const auto open = BacktestEngine(costs(500, 10, 0)).run(LazyFrame(df));
  EXPECT_EQ(i64_values(open.equity_curve, "ts"), (std::vector<std::optional<int64_t>>{1700000000, 1700000060}));
  // Signal 2 holds through the last bar, so the trade stays open: exit_price shows the last close
  // of 12, while exit_ts and exit_fill_price are null.
  EXPECT_FALSE(open.trades.column("exit_ts").is_valid(0));
  EXPECT_FALSE(open.trades.column("exit_fill_price").is_valid(0));
  EXPECT_EQ(open.trades.column("exit_price").f64().get(0), 12.0);

  // The acceptance example end to end.
  const auto ex = BacktestEngine(costs(500, 10, 0)).run(bars({10, 12}, {10, 0}));
  // net_pnl 19.78 sits 0.10 below the trade's own pnl_net of 19.88.
  EXPECT_NEAR(ex.stats.at("final_equity"), 519.78, 1e-9);
  EXPECT_NEAR(ex.stats.at("net_pnl"), 19.78, 1e-9);
  EXPECT_EQ(ex.stats.at("num_trades"), 1.0);
  EXPECT_NEAR(f64_values(ex.trades, "pnl_net")[0], 19.88, 1e-9);

  // A null last close makes final_equity and total_return NaN instead of a number.
  const auto nan_end = BacktestEngine(costs(500, 0, 0)).run(bars({10, std::nullopt}, {0, 0}));
  EXPECT_TRUE(std::isnan(nan_end.stats.at("final_equity")));
  EXPECT_TRUE(std::isnan(nan_end.stats.at("total_return")));
}
