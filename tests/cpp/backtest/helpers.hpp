// Small builders for backtest inputs.
#pragma once

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backtest/engine.hpp"
#include "frame/frame.hpp"

namespace helpers {

using namespace norvalis;
// A quiet NaN shared by the tests; wrapped in std::optional it is a present value, not an empty
// one, so it reaches a column as a number.
inline const double NaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
frame::Column prim(const std::string& name, frame::DataType t, const std::vector<std::optional<T>>& xs) {
  // Pushes the values in the order given, so row k of the column holds xs[k].
  frame::PrimitiveBuilder<T> b;
  for (const auto& x : xs) b.push(x);
  return b.finish(name, std::move(t));
}
inline frame::Column f64(const std::string& name, const std::vector<std::optional<double>>& xs) {
  return prim<double>(name, frame::DataType::of(frame::TypeId::Float64), xs);
}
inline frame::Column i64(const std::string& name, const std::vector<std::optional<int64_t>>& xs) {
  return prim<int64_t>(name, frame::DataType::of(frame::TypeId::Int64), xs);
}
// Stored as Int64 exactly like i64; only the declared datetime type and its unit differ.
inline frame::Column datetime(const std::string& name, frame::TimeUnit unit, const std::vector<std::optional<int64_t>>& xs) {
  return prim<int64_t>(name, frame::DataType::datetime(unit), xs);
}
inline frame::Column boolean(const std::string& name, const std::vector<std::optional<bool>>& xs) {
  frame::BoolBuilder b;
  for (const auto& x : xs) b.push(x);
  return b.finish(name);
}
// Every entry is a real string, so this column has no nulls; nstr is the variant that allows them.
inline frame::Column str(const std::string& name, const std::vector<std::string>& xs) {
  frame::StringBuilder b;
  for (const auto& x : xs) b.push(std::string_view(x));
  return b.finish(name);
}

inline frame::Column nstr(const std::string& name, const std::vector<std::optional<std::string>>& xs) {
  frame::StringBuilder b;
  for (const auto& x : xs) {
    // An empty optional becomes a null row through push_null rather than an empty string.
    if (x) b.push(std::string_view(*x));
    else b.push_null();
  }
  return b.finish(name);
}

// timestamp 0..n-1 (Int64 seconds), close, signal, plus any extra columns.
inline frame::LazyFrame bars(const std::vector<std::optional<double>>& close,
                             const std::vector<std::optional<double>>& signal,
                             std::vector<frame::Column> extra = {}) {
  std::vector<std::optional<int64_t>> ts;
  // Timestamps are the row indexes, counted from close: three closes give 0, 1, 2.
  for (size_t i = 0; i < close.size(); ++i) ts.push_back(int64_t(i));
  std::vector<frame::Column> cols = {i64("timestamp", ts), f64("close", close), f64("signal", signal)};
  // Extra columns follow timestamp, close and signal, moved out of the by-value parameter.
  for (auto& c : extra) cols.push_back(std::move(c));
  return frame::LazyFrame(frame::DataFrame(std::move(cols)));
}

// The values of an output buffer, for comparisons.
template <class T>
std::vector<T> values(const backtest::ColumnBuffer<T>& b) {
  // Copies the buffer into a vector so gtest can compare and print it.
  return std::vector<T>(b.begin(), b.end());
}

// One row of a multi-symbol frame (columns timestamp, sym, close, signal).
struct SymbolRow {
  int64_t t;
  std::optional<std::string> sym;
  std::optional<double> close;
  double signal;
};

inline frame::DataFrame symbol_frame(const std::vector<SymbolRow>& rows, std::vector<frame::Column> extra = {}) {
  std::vector<std::optional<int64_t>> ts;
  std::vector<std::optional<std::string>> sym;
  std::vector<std::optional<double>> close, signal;
  // Splits the rows column by column; signal is a plain double, so only sym and close can be null.
  for (const SymbolRow& r : rows) {
    ts.push_back(r.t);
    sym.push_back(r.sym);
    close.push_back(r.close);
    signal.push_back(r.signal);
  }
  std::vector<frame::Column> cols = {i64("timestamp", ts), nstr("sym", sym), f64("close", close), f64("signal", signal)};
  for (auto& c : extra) cols.push_back(std::move(c));
  return frame::DataFrame(std::move(cols));
}

inline backtest::BacktestConfig costs(double cash, double commission_bps, double slippage_bps,
                                      backtest::ExecutionDelay delay = backtest::ExecutionDelay::SameBar) {
  backtest::BacktestConfig c;
  // The chained assignments set the top-level field and its cost_model copy to the same value, so
  // the two can never disagree.
  c.initial_cash = c.cost_model.initial_cash = cash;
  c.commission_bps = c.cost_model.commission_bps = commission_bps;
  c.slippage_bps = c.cost_model.slippage_bps = slippage_bps;
  c.execution_delay = delay;
  return c;
}

// The same for a frame of symbol_frame's shape.
inline backtest::BacktestConfig symbol_costs(double cash, double commission_bps, double slippage_bps,
                                             backtest::ExecutionDelay delay, backtest::PortfolioMode mode) {
  // Starts from costs and then adds the symbol column name and the portfolio mode.
  backtest::BacktestConfig c = costs(cash, commission_bps, slippage_bps, delay);
  c.symbol_col = "sym";
  c.portfolio_mode = mode;
  return c;
}

// Runs the engine and returns the error it throws (fails the test if none).
template <class F>
backtest::BacktestError error_of(F&& f) {
  // Only BacktestError is caught; any other exception passes through to the test.
  try {
    f();
  } catch (const backtest::BacktestError& e) {
    return e;
  }
  // Records a non-fatal failure and returns a placeholder error, so the caller still receives a
  // value.
  ADD_FAILURE() << "no BacktestError thrown";
  return backtest::BacktestError::invariant("none");
}

}  // namespace helpers
