/*
 * Reads a frame's columns into backtest inputs, runs a single book through simulate_book, and
 * builds result frames or metrics, handing multi-symbol frames to the multi-symbol runners. Every
 * entry point starts in collect_checked, which validates the config, collects the lazy frame and
 * requires the timestamp, close and signal columns. A single book then goes through run_book:
 * timestamps are read and checked for strict time order, load_book reads closes, signals and
 * optional bar ranges, and three uninitialised ColumnBuffers receive equity, cash and position.
 * Frame errors raised on the way are rethrown as BacktestError through frame_op.
 */
#include "backtest/engine.hpp"

#include <algorithm>
#include <cmath>

#include "backtest/buffer.hpp"
#include "backtest/multi_symbol.hpp"

namespace norvalis::backtest {

using frame::Column;
using frame::DataFrame;
using frame::DataType;
using frame::FrameError;
using frame::TypeId;

namespace {

// Runs a frame operation; its failure is the engine's own error.
template <class F>
auto frame_op(F&& f) -> decltype(f()) {
  // Only FrameError is translated; any other exception passes through. The return type follows f,
  // so callers that declare their lambda as returning const Column& get a reference into the frame
  // rather than a copy.
  try {
    return f();
  } catch (const FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

// A column read as Float64: as is, or through a strict cast whose failure is
// reported against the column's own type.
Column as_f64(const Column& c, std::string_view name) {
  // A Float64 column is returned unchanged; any other type goes through the strict cast, and its
  // failure is reported as an invalid dtype naming the column's actual type.
  if (c.dtype().id == TypeId::Float64) return c;
  try {
    return frame::cast(c, DataType::of(TypeId::Float64), true);
  } catch (const FrameError&) {
    throw BacktestError::invalid_dtype(std::string(name), "Float64", c.dtype().name());
  }
}

// Nulls stay as empty optionals, so a missing high, low or open is never read as a price of 0.0.
std::vector<std::optional<double>> extract_optional_f64(const Column& column, std::string_view name) {
  const Column c = as_f64(column, name);
  const auto v = c.f64();
  std::vector<std::optional<double>> out(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out[i] = v.get(i);
  return out;
}

const Column& require_column(const DataFrame& df, const std::string& name) {
  const Column* c = df.find(name);
  if (!c) throw BacktestError::missing_column(name);
  return *c;
}

}  // namespace

// ------------------------------------------------------------ readers ---

std::vector<double> extract_f64_column(const Column& column, std::string_view name) {
  // Nulls become 0.0 here, unlike extract_optional_f64: a null size multiplier turns that bar's
  // signal into 0.
  const Column c = as_f64(column, name);
  const auto v = c.f64();
  std::vector<double> out(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out[i] = v.is_valid(i) ? v.value(i) : 0.0;
  return out;
}

std::vector<std::string> extract_string_column(const Column& column, std::string_view name) {
  if (column.dtype().id != TypeId::String)
    throw BacktestError::invalid_dtype(std::string(name), "Utf8/String", column.dtype().name());
  const frame::StringView v = column.str();
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(v.size()));
  // Null rows are read as empty strings.
  for (int64_t i = 0; i < v.size(); ++i) out.emplace_back(v.is_valid(i) ? v.value(i) : std::string_view());
  return out;
}

std::vector<bool> extract_bool_column(const Column& column) {
  const frame::BoolView v = frame_op([&] { return column.boolean(); });
  std::vector<bool> out(static_cast<size_t>(v.size()));
  // A null counts as false; the boolean() call runs under frame_op, so its failure surfaces as a
  // BacktestError.
  for (int64_t i = 0; i < v.size(); ++i) out[i] = v.is_valid(i) && v.value(i);
  return out;
}

std::optional<double> struct_field_f64(const Column& signal, std::string_view field, int64_t row) {
  const Column* f = signal.field(field);
  // A missing field, a field of another type or a row out of range yields nullopt rather than an
  // error.
  if (!f || f->dtype().id != TypeId::Float64 || row < 0 || row >= f->size()) return std::nullopt;
  return f->f64().get(row);
}

std::optional<bool> struct_field_bool(const Column& signal, std::string_view field, int64_t row) {
  const Column* f = signal.field(field);
  if (!f || f->dtype().id != TypeId::Boolean || row < 0 || row >= f->size()) return std::nullopt;
  return f->boolean().get(row);
}

double parse_struct_signal_row(const Column& signal, int64_t row) {
  // A finite exposure field wins outright; only without one are the long, short and pole fields
  // read.
  if (auto exposure = struct_field_f64(signal, "exposure", row); exposure && std::isfinite(*exposure))
    return *exposure;
  const bool is_long = struct_field_bool(signal, "long", row).value_or(false);
  const bool is_short = struct_field_bool(signal, "short", row).value_or(false);
  std::optional<double> pole;
  // The first of these fields holding a finite value sets the pole; later ones are not read.
  for (const char* name : {"pole_height", "pole_height_atr", "pole_length_atr"}) {
    auto v = struct_field_f64(signal, name, row);
    if (v && std::isfinite(*v)) {
      pole = v;
      break;
    }
  }
  // The size is a quarter of the pole, kept within [0.4, 2.2]: a pole of 4 gives 1.0, 1 gives 0.4
  // and 20 gives 2.2; no pole, or one at or below 0, gives 1.0.
  const double size = (pole && *pole > 0.0) ? std::fmin(std::fmax(0.25 * *pole, 0.4), 2.2) : 1.0;
  // Short is tested first, so a row flagged both long and short goes short.
  if (is_short) return -size;
  if (is_long) return size;
  return 0.0;
}

namespace {

[[noreturn]] void bad_timestamp(std::string_view name, int64_t row, const std::string& what) {
  throw BacktestError::invalid_input("timestamp column '" + std::string(name) + "', row " + std::to_string(row) + ": " +
                                     what);
}

// A stored time as the messages show it: the count and its unit.
std::string tick_text(int64_t count, frame::TimeUnit unit) {
  return std::to_string(count) + " " + unit_name(unit) + " since 1970-01-01 UTC";
}

// Smallest and largest count of a unit within the years 1 to 9999.
std::pair<int64_t, int64_t> tick_bounds(frame::TimeUnit unit) {
  // The product is formed in 128 bits so that nanoseconds times the seconds range cannot overflow
  // before the clamp to int64. The upper bound counts up to the last tick of the last second: in
  // milliseconds, kMaxSeconds s gives s * 1000 + 999.
  const __int128 per = ticks_per_second(unit);
  const __int128 lo = static_cast<__int128>(UtcTimestamp::kMinSeconds) * per;
  const __int128 hi = (static_cast<__int128>(UtcTimestamp::kMaxSeconds) + 1) * per - 1;
  const auto clamp = [](__int128 x) {
    return static_cast<int64_t>(x < INT64_MIN ? INT64_MIN : x > INT64_MAX ? INT64_MAX : x);
  };
  return {clamp(lo), clamp(hi)};
}

// Index of the first count outside [lo, hi] (-1 when none), and the first
// row whose count is not above the one before it. Counts that never fall
// (the common case) have their extremes at the ends: one pass for the
// order, none for the range.
struct TickScan {
  int64_t first_out = -1;
  size_t first_not_rising = 0;
};
// An empty span leaves first_out at -1 and first_not_rising at 0.
TickScan scan_ticks(std::span<const int64_t> v, int64_t lo, int64_t hi) {
  TickScan scan;
  if (v.empty()) return scan;
  size_t i = 1, first_repeat = v.size();
  // Walks while counts do not fall, noting the first equal pair: for [1, 2, 2, 5, 4] the walk
  // stops at 4 and the first repeat is at 2, so first_not_rising is 2. A strictly rising span
  // leaves it at v.size().
  for (; i < v.size() && v[i] >= v[i - 1]; ++i)
    if (v[i] == v[i - 1] && first_repeat == v.size()) first_repeat = i;
  const bool ascending = i == v.size();
  scan.first_not_rising = std::min(i, first_repeat);
  int64_t mn = v.front(), mx = v.back();
  // Only a span that falls somewhere needs a full pass for its extremes.
  if (!ascending)
    for (int64_t x : v) {
      mn = x < mn ? x : mn;
      mx = x > mx ? x : mx;
    }
  if (mn >= lo && mx <= hi) return scan;
  // This third pass runs only when some count is out of range, to find the first such row.
  for (size_t k = 0; k < v.size(); ++k)
    if (v[k] < lo || v[k] > hi) {
      scan.first_out = static_cast<int64_t>(k);
      break;
    }
  return scan;
}

template <int64_t Per>
std::vector<int64_t> floor_seconds(std::span<const int64_t> v) {
  std::vector<int64_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const int64_t q = v[i] / Per;
    // Integer division truncates toward zero, so a negative remainder steps the quotient down by
    // one: -1500 ms gives q = -1, remainder -500, and so -2 s.
    out[i] = q - ((v[i] % Per) < 0 ? 1 : 0);
  }
  return out;
}

}  // namespace

Column Timestamps::seconds_column(std::string name) const {
  const DataType i64 = DataType::of(TypeId::Int64);
  // Seconds reuse the column's own storage and owner; only the finer units build a new vector.
  if (unit == frame::TimeUnit::Seconds) return Column(std::move(name), i64, ticks.storage(), ticks.owner());
  std::vector<int64_t> out;
  switch (unit) {
    // Unreachable after the early return; listed so that the switch names every unit.
    case frame::TimeUnit::Seconds: break;
    case frame::TimeUnit::Milliseconds: out = floor_seconds<1000>(values()); break;
    case frame::TimeUnit::Microseconds: out = floor_seconds<1000000>(values()); break;
    case frame::TimeUnit::Nanoseconds: out = floor_seconds<1000000000>(values()); break;
  }
  return frame::PrimitiveBuilder<int64_t>::from_vector(std::move(name), i64, std::move(out));
}

Timestamps BacktestEngine::extract_timestamps(const Column& column, std::string_view name) {
  Timestamps out;
  if (column.dtype().id == TypeId::Datetime) {
    // A null or an impossible instant has no honest reading: refuse it
    // rather than invent one.
    out.unit = column.dtype().unit;
    const auto v = column.datetime();
    // The per-row null scan runs only when the column reports nulls.
    if (column.null_count() > 0)
      for (int64_t i = 0; i < v.size(); ++i)
        if (!v.is_valid(i))
          bad_timestamp(name, i, std::string("null in a Datetime column (expected an instant in ") +
                                     unit_name(out.unit) + " since 1970-01-01 UTC)");
    out.ticks = column;
    const auto [lo, hi] = tick_bounds(out.unit);
    const TickScan scan = scan_ticks(out.values(), lo, hi);
    out.first_not_rising = scan.first_not_rising;
    if (const int64_t i = scan.first_out; i >= 0)
      bad_timestamp(name, i, tick_text(v.value(i), out.unit) + " is outside the years 1 to 9999");
  } else if (column.dtype().id == TypeId::Int64) {
    out.unit = frame::TimeUnit::Seconds;
    const auto v = column.i64();
    if (column.null_count() > 0) {
      std::vector<int64_t> filled(static_cast<size_t>(v.size()));
      // A null Int64 time is filled with its row number and the column as given is kept beside it:
      // [100, null, 300] becomes [100, 1, 300], where row 1 falls below row 0 and the single-book
      // check can then report it as a null time.
      for (int64_t i = 0; i < v.size(); ++i) filled[i] = v.is_valid(i) ? v.value(i) : i;
      out.ticks = frame::PrimitiveBuilder<int64_t>::from_vector(column.name(), DataType::of(TypeId::Int64),
                                                                std::move(filled));
      out.given_with_nulls = column;
    } else {
      out.ticks = column;
    }
    const auto [lo, hi] = tick_bounds(out.unit);
    const TickScan scan = scan_ticks(out.values(), lo, hi);
    out.first_not_rising = scan.first_not_rising;
    if (const int64_t i = scan.first_out; i >= 0)
      bad_timestamp(name, i, std::to_string(out.values()[i]) +
                                 " is not a time in Unix seconds within the years 1 to 9999 (an Int64 timestamp "
                                 "column holds seconds since 1970-01-01 UTC; pass finer units as a Datetime column)");
  } else {
    throw BacktestError::invalid_dtype(std::string(name), "Datetime or Int64", column.dtype().name());
  }
  return out;
}

void refuse_null_time(const Timestamps& t, size_t i, std::string_view name) {
  // For i = 0, i - 1 wraps around to SIZE_MAX and fails the r < t.size() test, so only row i is
  // checked then.
  for (const size_t r : {i - 1, i})
    if (r < t.size() && t.was_null(r))
      bad_timestamp(name, static_cast<int64_t>(r),
                    "the timestamp is null; read as its row number (" + tick_text(t.values()[r], t.unit) +
                        ") it falls out of time order: fill in the time or drop the row");
}

void check_single_book_times(const Timestamps& t, std::string_view name) {
  const size_t i = t.first_not_rising;
  // Zero means an empty column and t.size() means strictly rising times; neither has anything to
  // report.
  if (i == 0 || i >= t.size()) return;
  // A null filled with its row number is named as a null before any order error, since its number
  // rather than a real time caused it.
  refuse_null_time(t, i, name);
  const std::span<const int64_t> v = t.values();
  if (v[i] < v[i - 1]) throw BacktestError::unsorted();
  size_t last = i;
  while (last + 1 < v.size() && v[last + 1] == v[i]) ++last;
  const std::string rows = last == i ? std::to_string(i - 1) + " and " + std::to_string(i)
                                     : std::to_string(i - 1) + " to " + std::to_string(last);
  throw BacktestError::invalid_input("timestamp column '" + std::string(name) + "', rows " + rows + ": " +
                                     tick_text(v[i], t.unit) +
                                     " repeats; a single book takes one bar per timestamp (a frame holding several "
                                     "symbols needs symbol_col)");
}

std::vector<double> BacktestEngine::load_signals(const DataFrame& df, std::string_view name) {
  const Column& c = frame_op([&]() -> const Column& { return df.column(name); });
  const int64_t n = c.size();
  std::vector<double> out(static_cast<size_t>(n));
  // Booleans give 1.0 for true and 0.0 for false or null, Float64 nulls give 0.0, and structs are
  // read row by row; any other type is refused.
  switch (c.dtype().id) {
    case TypeId::Boolean: {
      const frame::BoolView v = c.boolean();
      for (int64_t i = 0; i < n; ++i) out[i] = (v.is_valid(i) && v.value(i)) ? 1.0 : 0.0;
      break;
    }
    case TypeId::Float64: {
      const auto v = c.f64();
      for (int64_t i = 0; i < n; ++i) out[i] = v.is_valid(i) ? v.value(i) : 0.0;
      break;
    }
    case TypeId::Struct:
      for (int64_t i = 0; i < n; ++i) out[i] = parse_struct_signal_row(c, i);
      break;
    default:
      throw BacktestError::invalid_dtype(std::string(name), "Boolean or Float64", c.dtype().name());
  }
  return out;
}

std::optional<std::vector<bool>> BacktestEngine::load_entry_filters(const DataFrame& df) const {
  if (!config_.entry_filter_col) return std::nullopt;
  const Column& c = require_column(df, *config_.entry_filter_col);
  // An entry filter must already be Boolean: unlike the size multiplier it is never cast.
  if (c.dtype().id != TypeId::Boolean)
    throw BacktestError::invalid_dtype(*config_.entry_filter_col, "Boolean", c.dtype().name());
  return extract_bool_column(c);
}

std::optional<std::vector<double>> BacktestEngine::load_size_multipliers(const DataFrame& df) const {
  if (!config_.size_multiplier_col) return std::nullopt;
  return extract_f64_column(require_column(df, *config_.size_multiplier_col), *config_.size_multiplier_col);
}

std::optional<BarRanges> BacktestEngine::load_ohlc_columns(const DataFrame& df) const {
  // Bar ranges are read only when stops are judged on touched prices, and then both high_col and
  // low_col must be set; open_col stays optional.
  if (!config_.touched_exit) return std::nullopt;
  if (!config_.high_col) throw BacktestError::invalid_input("OhlcTouched stop evaluation requires high_col");
  if (!config_.low_col) throw BacktestError::invalid_input("OhlcTouched stop evaluation requires low_col");
  const Column& high = require_column(df, *config_.high_col);
  const Column& low = require_column(df, *config_.low_col);
  const Column* open = config_.open_col ? &require_column(df, *config_.open_col) : nullptr;
  // A null price is a missing one (the stops fall back as they say), never
  // a price of 0.0.
  const auto highs = extract_optional_f64(high, *config_.high_col);
  const auto lows = extract_optional_f64(low, *config_.low_col);
  const auto opens = open ? extract_optional_f64(*open, *config_.open_col) : std::vector<std::optional<double>>();
  BarRanges ranges(highs.size());
  for (size_t i = 0; i < ranges.size(); ++i)
    ranges[i] = {highs[i], i < lows.size() ? lows[i] : std::nullopt, i < opens.size() ? opens[i] : std::nullopt};
  return ranges;
}

Column read_closes(const DataFrame& df, std::string_view name) {
  const Column& c = frame_op([&]() -> const Column& { return df.column(name); });
  const auto v = frame_op([&] { return c.f64(); });
  // A close column without nulls is returned as it is; the f64() access runs under frame_op so its
  // failure becomes the engine's error.
  if (c.null_count() == 0) return c;
  std::vector<double> out(v.data, v.data + v.size());
  for (int64_t i = 0; i < v.size(); ++i)
    if (!v.is_valid(i)) out[i] = std::nan("");
  return frame::PrimitiveBuilder<double>::from_vector(c.name(), DataType::of(TypeId::Float64), std::move(out));
}

void apply_filters_and_multipliers(std::vector<double>& signals, const std::vector<bool>* filters,
                                   const std::vector<double>* multipliers) {
  // The multiplier applies first, then a false filter zeroes the bar, then any non-finite result
  // becomes 0: signal 2 with multiplier 0.5 gives 1, a false filter gives 0, and a NaN multiplier
  // gives 0.
  for (size_t i = 0; i < signals.size(); ++i) {
    double v = signals[i];
    if (multipliers && i < multipliers->size()) v *= (*multipliers)[i];
    if (filters && i < filters->size() && !(*filters)[i]) v = 0.0;
    signals[i] = std::isfinite(v) ? v : 0.0;
  }
}

// ---------------------------------------------------------- simulation ---

Column BacktestEngine::effective_signals(const DataFrame& df) const {
  // Without filter or multiplier columns, a Float64 signal column free of nulls is used as it is,
  // with no new vector.
  if (!config_.entry_filter_col && !config_.size_multiplier_col) {
    const Column& c = frame_op([&]() -> const Column& { return df.column(config_.signal_col); });
    if (c.dtype().id == TypeId::Float64 && c.null_count() == 0) return c;
  }
  std::vector<double> signals = load_signals(df, config_.signal_col);
  const auto filters = load_entry_filters(df);
  const auto multipliers = load_size_multipliers(df);
  // The lengths are checked before combining, so the bounds tests in apply_filters_and_multipliers
  // never skip a row here.
  if (filters && filters->size() != signals.size())
    throw BacktestError::invalid_input("entry_filter column length mismatch");
  if (multipliers && multipliers->size() != signals.size())
    throw BacktestError::invalid_input("size_multiplier column length mismatch");
  apply_filters_and_multipliers(signals, filters ? &*filters : nullptr, multipliers ? &*multipliers : nullptr);
  return frame::PrimitiveBuilder<double>::from_vector(config_.signal_col, DataType::of(TypeId::Float64),
                                                      std::move(signals));
}

BookInputs BacktestEngine::load_book(const DataFrame& df, Timestamps timestamps) const {
  BookInputs in;
  in.timestamps = std::move(timestamps);
  in.closes = read_closes(df, config_.close_col);
  in.signals = effective_signals(df);
  // Timestamps, closes and signals must all have one row per bar; bar ranges are read only after
  // that holds.
  if (in.timestamps.size() != static_cast<size_t>(in.closes.size()) || in.closes.size() != in.signals.size())
    throw BacktestError::invalid_input("column length mismatch");
  in.ranges = load_ohlc_columns(df);
  return in;
}

namespace {

// A single book read and simulated; its outputs not yet in frames.
struct BookRun {
  BookInputs in;
  TradeColumns trades;
  ColumnBuffer<double> equity, cash, position;

  std::span<const double> equity_values() const { return {equity.data(), equity.size()}; }
};

BookRun run_book(const BacktestEngine& engine, const DataFrame& df) {
  const BacktestConfig& config = engine.config();
  const Column& ts_col = frame_op([&]() -> const Column& { return df.column(config.timestamp_col); });
  Timestamps times = BacktestEngine::extract_timestamps(ts_col, config.timestamp_col);
  // A book walks its bars in the order given: rows out of time order would
  // give trades that exit before they enter, and two bars at one time are
  // most often two symbols' rows read as one price series.
  check_single_book_times(times, config.timestamp_col);
  // The time check runs before load_book, so a bad timestamp column is reported before any other
  // column is read.
  BookRun r{engine.load_book(df, std::move(times)), {}, {}, {}, {}};
  const size_t n = r.in.timestamps.size();
  // The buffers start uninitialised; simulate_book writes every one of their n values.
  r.equity = ColumnBuffer<double>(n);
  r.cash = ColumnBuffer<double>(n);
  r.position = ColumnBuffer<double>(n);
  simulate_book(r.in.series(), config, {r.equity.data(), r.cash.data(), r.position.data()}, r.trades);
  return r;
}

}  // namespace

SimulationOutput BacktestEngine::simulate_dataframe(const DataFrame& df,
                                                    const std::optional<std::string>& symbol) const {
  BookRun r = run_book(*this, df);
  const size_t n = r.equity.size();
  SimulationOutput out;
  out.trades = std::move(r.trades);
  out.equity = EquityColumns(n);
  // EquityColumns of n rows are filled from the run: the three buffers, the times as whole seconds
  // and the closes.
  out.equity.equity = r.equity;
  out.equity.cash = r.cash;
  out.equity.position = r.position;
  const Column seconds = r.in.timestamps.seconds_column("ts");
  const auto sv = seconds.physical<int64_t>();
  std::copy(sv.data, sv.data + sv.n, out.equity.ts.data());
  const auto closes = f64_values(r.in.closes);
  std::copy(closes.begin(), closes.end(), out.equity.close.data());
  // With a symbol every trade is tagged with index 0 and the whole curve is a single run of n rows
  // under that name.
  if (symbol) {
    out.symbol_names = {*symbol};
    out.trades.symbol.assign(out.trades.size(), 0);
    out.equity.symbol_runs.push_back({*symbol, n});
  }
  return out;
}

// --------------------------------------------------------- entry points ---

void BacktestEngine::check_book_times(const DataFrame& df) const {
  // A frame with symbol_col holds several rows per timestamp by design, so there is nothing to
  // check for it here.
  if (config_.symbol_col) return;
  const Column& c = frame_op([&]() -> const Column& { return df.column(config_.timestamp_col); });
  check_single_book_times(extract_timestamps(c, config_.timestamp_col), config_.timestamp_col);
}

DataFrame BacktestEngine::collect_checked(const frame::LazyFrame& input) const {
  // Settings are validated before the frame is collected, so bad settings fail without paying for
  // the collect; optional columns are checked only when they are read.
  config_.validate();
  DataFrame df = frame_op([&] { return input.collect(); });
  if (df.height() == 0) throw BacktestError::invalid_input("empty dataframe");
  for (const std::string* name : {&config_.timestamp_col, &config_.close_col, &config_.signal_col})
    require_column(df, *name);
  return df;
}

BacktestResult BacktestEngine::run(frame::LazyFrame input) const {
  DataFrame df = collect_checked(input);
  if (config_.symbol_col) {
    if (config_.portfolio_mode == PortfolioMode::SharedCapital)
      return run_shared_capital_multi_symbol(config_, std::move(df));
    // Independent books need the symbol column present here; the shared-capital path takes the
    // frame as it is.
    require_column(df, *config_.symbol_col);
    return run_independent_books(*this, df);
  }
  BookRun r = run_book(*this, df);
  BacktestResult result;
  // The stats are taken before finish hands the buffers to columns, since finish leaves each
  // buffer empty and equity_values would then be an empty span.
  result.stats = book_stats(config_.cost_model.initial_cash, r.trades.size(), r.equity_values());
  result.trades = trades_to_df(std::move(r.trades), nullptr);
  const DataType f64 = DataType::of(TypeId::Float64);
  result.equity_curve = book_equity_df(r.in.timestamps.seconds_column("ts"), r.equity.finish("equity", f64),
                                       r.cash.finish("cash", f64), r.position.finish("position", f64), r.in.closes);
  return result;
}

PerformanceMetrics BacktestEngine::run_metrics_only(frame::LazyFrame input) const {
  DataFrame df = collect_checked(input);
  // Builds no frames for single or independent books. Independent books each start with
  // initial_cash, so their combined start is that times the symbol count: 8 symbols at 100000
  // start from 800000.
  const double cash = config_.cost_model.initial_cash;
  if (config_.symbol_col) {
    if (config_.portfolio_mode == PortfolioMode::SharedCapital)
      return PerformanceMetrics::from_result(run_shared_capital_multi_symbol(config_, std::move(df)));
    require_column(df, *config_.symbol_col);
    const MultiSymbolRun books = run_independent_books_raw(*this, df);
    return PerformanceMetrics::from_raw(books.trades.pnl_net, books.portfolio_equity(),
                                        cash * static_cast<double>(books.num_symbols));
  }
  const BookRun r = run_book(*this, df);
  return PerformanceMetrics::from_raw(r.trades.pnl_net, r.equity_values(), cash);
}

BacktestReport BacktestEngine::backtest_with_report(frame::LazyFrame input) const {
  // The report's metrics are computed from the full result, so it costs a run plus one metrics
  // pass.
  BacktestResult result = run(std::move(input));
  PerformanceMetrics m = PerformanceMetrics::from_result(result);
  return BacktestReport{std::move(m), std::move(result)};
}

PerformanceMetrics BacktestResult::metrics() const { return PerformanceMetrics::from_result(*this); }

}  // namespace norvalis::backtest
