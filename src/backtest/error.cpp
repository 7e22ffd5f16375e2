/*
 * Builds each kind of BacktestError through a named factory. Each factory stores its kind, the
 * payload that message() returns, and a display text made of a fixed phrase plus that payload,
 * which what() returns. Only invalid_dtype also fills expected and actual, and unsorted carries an
 * empty message with a fixed display.
 */
#include "backtest/error.hpp"

namespace norvalis::backtest {

BacktestError BacktestError::polars(std::string engine_text) {
  // The display is composed before engine_text is moved into the error.
  std::string display = "Polars error during simulation: " + engine_text;
  return {Kind::Polars, std::move(engine_text), std::move(display)};
}

BacktestError BacktestError::invalid_input(std::string message) {
  std::string display = "Invalid input: " + message;
  return {Kind::InvalidInput, std::move(message), std::move(display)};
}

BacktestError BacktestError::missing_column(std::string column) {
  std::string display = "missing column: " + column;
  return {Kind::MissingColumn, std::move(column), std::move(display)};
}

BacktestError BacktestError::invalid_dtype(std::string column, std::string expected, std::string actual) {
  std::string display = "invalid dtype for column '" + column + "': expected " + expected + ", got " + actual;
  // Built as a named local because the private constructor takes no expected or actual strings.
  BacktestError e{Kind::InvalidDtype, std::move(column), std::move(display)};
  e.expected_ = std::move(expected);
  e.actual_ = std::move(actual);
  return e;
}

BacktestError BacktestError::invariant(std::string message) {
  std::string display = "internal invariant violated: " + message;
  return {Kind::Invariant, std::move(message), std::move(display)};
}

BacktestError BacktestError::unsorted() {
  return {Kind::Unsorted, {}, "Data must be sorted by timestamp (and symbol for multi-symbol runs)"};
}

}  // namespace norvalis::backtest
