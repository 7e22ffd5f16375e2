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

// The bars' high, low and (when configured) open; nullopt where a column
// holds a null or is not configured.
using BarRanges = std::vector<stops::Range>;

// A timestamp column as stored: counts of `unit` since the epoch, without
// nulls, every count within the years 1 to 9999 (checked once per column).
struct Timestamps {
  frame::Column ticks;  // physical int64 values: the frame's column or a rebuilt one
  frame::TimeUnit unit = frame::TimeUnit::Seconds;
  // The first row whose count is not above the one before it (a repeat or
  // a fall); size() when the counts rise throughout.
  size_t first_not_rising = 0;
  // The column as given, kept only when it held nulls (an Int64 null reads
  // as its row number), so that a check can tell a null from a time.
  frame::Column given_with_nulls;

  size_t size() const { return static_cast<size_t>(ticks.size()); }
  bool was_null(size_t i) const {
    return given_with_nulls.size() > 0 && !given_with_nulls.is_valid(static_cast<int64_t>(i));
  }
  std::span<const int64_t> values() const {
    const auto v = ticks.physical<int64_t>();
    return {v.data, static_cast<size_t>(v.n)};
  }
  UtcTimestamp operator[](size_t i) const { return instant(values()[i], unit); }
  // Whole Unix seconds as an Int64 column: the stored column itself when it
  // already holds seconds.
  frame::Column seconds_column(std::string name) const;
};

// Checks of a book's times; both throw BacktestError.
// Rows i - 1 and i are out of order: when one of them had a null time (read
// as its row number), that row is refused by name (InvalidInput), since the
// order itself may be fine.
void refuse_null_time(const Timestamps& times, size_t i, std::string_view name);
// A single book takes one bar per timestamp, in time order. The first pair
// of rows that breaks it is refused: a null time as above, a repeated time
// (InvalidInput naming the rows and the time; several symbols in one frame
// need symbol_col), else a fall (Unsorted).
void check_single_book_times(const Timestamps& times, std::string_view name);

// The values of a Float64 column without nulls.
inline std::span<const double> f64_values(const frame::Column& c) {
  const auto v = c.physical<double>();
  return {v.data, static_cast<size_t>(v.n)};
}

// A book's columns, ready for the bar loop. Columns are shared with the
// input frame wherever they can be read as they are.
struct BookInputs {
  Timestamps timestamps;
  frame::Column closes;   // Float64 without nulls: a null close is NaN
  frame::Column signals;  // Float64 without nulls: the signal, or the effective signal after a filter or multiplier
  std::optional<BarRanges> ranges;

  BookSeries series() const {
    return {timestamps.values(), timestamps.unit, f64_values(closes),
            ranges ? std::span<const stops::Range>(*ranges) : std::span<const stops::Range>(), f64_values(signals)};
  }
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

  // One book's frame to trades and equity points; a given symbol labels
  // every trade and sample. (run() builds its frames from the same steps without
  // copying the input columns.)
  SimulationOutput simulate_dataframe(const frame::DataFrame& df, const std::optional<std::string>& symbol) const;
  // The reading steps of simulate_dataframe after the timestamps: closes,
  // signals, entry filters, size multipliers, length checks, highs and lows.
  BookInputs load_book(const frame::DataFrame& df, Timestamps timestamps) const;
  // Signals after the entry filter and the size multiplier, as a Float64
  // column without nulls (the signal column itself when neither is set and
  // it is a Float64 column without nulls). Non-finite values are left for
  // the readers, which take them as 0.0.
  frame::Column effective_signals(const frame::DataFrame& df) const;

  // Datetime (any unit) or Int64 Unix seconds; a null Int64 value reads as
  // its row index. A value outside the years 1 to 9999, or a null Datetime,
  // is refused (InvalidInput naming the column, the row and the unit).
  static Timestamps extract_timestamps(const frame::Column& column, std::string_view name);
  static std::vector<double> load_signals(const frame::DataFrame& df, std::string_view column);
  std::optional<std::vector<bool>> load_entry_filters(const frame::DataFrame& df) const;
  std::optional<std::vector<double>> load_size_multipliers(const frame::DataFrame& df) const;
  // Absent unless touched_exit is set; the open only when open_col is.
  std::optional<BarRanges> load_ohlc_columns(const frame::DataFrame& df) const;
  // Without symbol_col the frame is one book: check_single_book_times of its
  // timestamp column. Tools that cut the frame into windows check it whole
  // first, so that an error names the caller's rows.
  void check_book_times(const frame::DataFrame& df) const;

 private:
  // Collect, refuse an empty frame, require timestamp, close and signal.
  frame::DataFrame collect_checked(const frame::LazyFrame& input) const;

  BacktestConfig config_;
};

// Column readers shared by every simulation branch.
std::vector<double> extract_f64_column(const frame::Column& column, std::string_view name);  // null = 0.0
std::vector<std::string> extract_string_column(const frame::Column& column, std::string_view name);
std::vector<bool> extract_bool_column(const frame::Column& column);  // null = false
// The close column: Float64 only (else the frame engine's type error), a
// null read as NaN; the column itself when it holds no null.
frame::Column read_closes(const frame::DataFrame& df, std::string_view name);
// Effective signal of each row: 0.0 where a filter row is false, else the
// signal times the multiplier row; a non-finite result is 0.0. Filter and
// multiplier rows past their length count as absent.
void apply_filters_and_multipliers(std::vector<double>& signals, const std::vector<bool>* filters,
                                   const std::vector<double>* multipliers);
double parse_struct_signal_row(const frame::Column& signal, int64_t row);
std::optional<double> struct_field_f64(const frame::Column& signal, std::string_view field, int64_t row);
std::optional<bool> struct_field_bool(const frame::Column& signal, std::string_view field, int64_t row);

}  // namespace norvalis::backtest
