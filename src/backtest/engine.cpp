#include "backtest/engine.hpp"

#include <cmath>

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
  try {
    return f();
  } catch (const FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

// A column read as Float64: as is, or through a strict cast whose failure is
// reported against the column's own type.
Column as_f64(const Column& c, std::string_view name) {
  if (c.dtype().id == TypeId::Float64) return c;
  try {
    return frame::cast(c, DataType::of(TypeId::Float64), true);
  } catch (const FrameError&) {
    throw BacktestError::invalid_dtype(std::string(name), "Float64", c.dtype().name());
  }
}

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
  for (int64_t i = 0; i < v.size(); ++i) out.emplace_back(v.is_valid(i) ? v.value(i) : std::string_view());
  return out;
}

std::vector<bool> extract_bool_column(const Column& column) {
  const frame::BoolView v = frame_op([&] { return column.boolean(); });
  std::vector<bool> out(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out[i] = v.is_valid(i) && v.value(i);
  return out;
}

std::optional<double> struct_field_f64(const Column& signal, std::string_view field, int64_t row) {
  const Column* f = signal.field(field);
  if (!f || f->dtype().id != TypeId::Float64 || row < 0 || row >= f->size()) return std::nullopt;
  return f->f64().get(row);
}

std::optional<bool> struct_field_bool(const Column& signal, std::string_view field, int64_t row) {
  const Column* f = signal.field(field);
  if (!f || f->dtype().id != TypeId::Boolean || row < 0 || row >= f->size()) return std::nullopt;
  return f->boolean().get(row);
}

double parse_struct_signal_row(const Column& signal, int64_t row) {
  if (auto exposure = struct_field_f64(signal, "exposure", row); exposure && std::isfinite(*exposure))
    return *exposure;
  const bool is_long = struct_field_bool(signal, "long", row).value_or(false);
  const bool is_short = struct_field_bool(signal, "short", row).value_or(false);
  std::optional<double> pole;
  for (const char* name : {"pole_height", "pole_height_atr", "pole_length_atr"}) {
    auto v = struct_field_f64(signal, name, row);
    if (v && std::isfinite(*v)) {
      pole = v;
      break;
    }
  }
  const double size = (pole && *pole > 0.0) ? std::fmin(std::fmax(0.25 * *pole, 0.4), 2.2) : 1.0;
  if (is_short) return -size;
  if (is_long) return size;
  return 0.0;
}

std::vector<UtcTimestamp> BacktestEngine::extract_timestamps(const Column& column, std::string_view name) {
  const int64_t n = column.size();
  std::vector<UtcTimestamp> out;
  out.reserve(static_cast<size_t>(n));
  if (column.dtype().id == TypeId::Datetime) {
    const auto v = column.datetime();
    const frame::TimeUnit unit = column.dtype().unit;
    for (int64_t i = 0; i < n; ++i) {
      std::optional<UtcTimestamp> t;
      if (v.is_valid(i)) t = UtcTimestamp::from_count(v.value(i), unit);
      out.push_back(t ? *t : now_utc());
    }
  } else if (column.dtype().id == TypeId::Int64) {
    const auto v = column.i64();
    for (int64_t i = 0; i < n; ++i) {
      const std::optional<UtcTimestamp> t = UtcTimestamp::from_seconds(v.is_valid(i) ? v.value(i) : i);
      out.push_back(t ? *t : now_utc());
    }
  } else {
    throw BacktestError::invalid_dtype(std::string(name), "Datetime or Int64", column.dtype().name());
  }
  return out;
}

std::vector<double> BacktestEngine::load_signals(const DataFrame& df, std::string_view name) {
  const Column& c = frame_op([&]() -> const Column& { return df.column(name); });
  const int64_t n = c.size();
  std::vector<double> out(static_cast<size_t>(n));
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
  if (c.dtype().id != TypeId::Boolean)
    throw BacktestError::invalid_dtype(*config_.entry_filter_col, "Boolean", c.dtype().name());
  return extract_bool_column(c);
}

std::optional<std::vector<double>> BacktestEngine::load_size_multipliers(const DataFrame& df) const {
  if (!config_.size_multiplier_col) return std::nullopt;
  return extract_f64_column(require_column(df, *config_.size_multiplier_col), *config_.size_multiplier_col);
}

std::optional<OhlcColumns> BacktestEngine::load_ohlc_columns(const DataFrame& df) const {
  if (!config_.touched_exit) return std::nullopt;
  if (!config_.high_col) throw BacktestError::invalid_input("OhlcTouched stop evaluation requires high_col");
  if (!config_.low_col) throw BacktestError::invalid_input("OhlcTouched stop evaluation requires low_col");
  const Column& high = require_column(df, *config_.high_col);
  const Column& low = require_column(df, *config_.low_col);
  // A null high or low is a missing price (the stops fall back to the
  // close), never a price of 0.0.
  return OhlcColumns{extract_optional_f64(high, *config_.high_col), extract_optional_f64(low, *config_.low_col)};
}

// ---------------------------------------------------------- simulation ---

SimulationOutput BacktestEngine::simulate_dataframe(const DataFrame& df,
                                                    const std::optional<std::string>& symbol) const {
  const Column& ts_col = frame_op([&]() -> const Column& { return df.column(config_.timestamp_col); });
  const std::vector<UtcTimestamp> timestamps = extract_timestamps(ts_col, config_.timestamp_col);

  const auto close_view = frame_op([&] { return df.column(config_.close_col).f64(); });
  std::vector<double> closes(static_cast<size_t>(close_view.size()));
  for (int64_t i = 0; i < close_view.size(); ++i)
    closes[i] = close_view.is_valid(i) ? close_view.value(i) : std::nan("");

  std::vector<double> signals = load_signals(df, config_.signal_col);
  const auto filters = load_entry_filters(df);
  const auto multipliers = load_size_multipliers(df);
  if (filters && filters->size() != signals.size())
    throw BacktestError::invalid_input("entry_filter column length mismatch");
  if (multipliers && multipliers->size() != signals.size())
    throw BacktestError::invalid_input("size_multiplier column length mismatch");
  for (size_t i = 0; i < signals.size(); ++i) {
    double v = signals[i];
    if (filters && !(*filters)[i]) v = 0.0;
    else if (multipliers) v *= (*multipliers)[i];
    signals[i] = std::isfinite(v) ? v : 0.0;
  }
  if (timestamps.size() != closes.size() || closes.size() != signals.size())
    throw BacktestError::invalid_input("column length mismatch");

  const std::optional<OhlcColumns> ohlc = load_ohlc_columns(df);
  SimulationOutput out = run_simulation(timestamps, closes, ohlc ? std::span(ohlc->highs) : std::span<const std::optional<double>>(),
                                        ohlc ? std::span(ohlc->lows) : std::span<const std::optional<double>>(),
                                        signals, config_);
  if (symbol) {
    for (Trade& t : out.trades) t.symbol = symbol;
    for (EquityPoint& p : out.equity) p.symbol = symbol;
  }
  return out;
}

// --------------------------------------------------------- entry points ---

DataFrame BacktestEngine::collect_checked(const frame::LazyFrame& input) const {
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
    require_column(df, *config_.symbol_col);
    return run_independent_books(*this, df);
  }
  const SimulationOutput out = simulate_dataframe(df, std::nullopt);
  BacktestResult result;
  result.stats = single_book_stats(config_.cost_model.initial_cash, out.trades, out.equity);
  result.trades = trades_to_df(out.trades, false);
  result.equity_curve = equity_to_df(out.equity, false);
  return result;
}

PerformanceMetrics BacktestEngine::run_metrics_only(frame::LazyFrame input) const {
  DataFrame df = collect_checked(input);
  const double cash = config_.cost_model.initial_cash;
  if (config_.symbol_col) {
    if (config_.portfolio_mode == PortfolioMode::SharedCapital)
      return PerformanceMetrics::from_result(run_shared_capital_multi_symbol(config_, std::move(df)));
    require_column(df, *config_.symbol_col);
    const IndependentBooksRun books = run_independent_books_raw(*this, df);
    return PerformanceMetrics::from_raw(books.trades, books.portfolio, cash * static_cast<double>(books.num_symbols));
  }
  const SimulationOutput out = simulate_dataframe(df, std::nullopt);
  return PerformanceMetrics::from_raw(out.trades, out.equity, cash);
}

BacktestReport BacktestEngine::backtest_with_report(frame::LazyFrame input) const {
  BacktestResult result = run(std::move(input));
  PerformanceMetrics m = PerformanceMetrics::from_result(result);
  return BacktestReport{std::move(m), std::move(result)};
}

PerformanceMetrics BacktestResult::metrics() const { return PerformanceMetrics::from_result(*this); }

}  // namespace norvalis::backtest
