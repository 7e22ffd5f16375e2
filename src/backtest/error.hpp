// The one error type of every fallible backtest operation.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace norvalis::backtest {

class BacktestError : public std::exception {
 public:
  // Declaration order is part of the interface (the Python layer maps it).
  enum class Kind : uint8_t { Polars, InvalidInput, MissingColumn, InvalidDtype, Invariant, Unsorted };

  // An error of the frame engine, carried with its own text.
  static BacktestError polars(std::string engine_text);
  static BacktestError invalid_input(std::string message);
  static BacktestError missing_column(std::string column);
  static BacktestError invalid_dtype(std::string column, std::string expected, std::string actual);
  static BacktestError invariant(std::string message);
  static BacktestError unsorted();

  Kind kind() const { return kind_; }
  // Polars: the engine's text; InvalidInput/Invariant: the message;
  // MissingColumn and InvalidDtype: the column name; Unsorted: empty.
  const std::string& message() const { return message_; }
  const std::string& expected() const { return expected_; }  // InvalidDtype only
  const std::string& actual() const { return actual_; }      // InvalidDtype only
  // The display text.
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  BacktestError(Kind kind, std::string message, std::string display)
      : kind_(kind), message_(std::move(message)), display_(std::move(display)) {}

  Kind kind_;
  std::string message_, expected_, actual_, display_;
};

}  // namespace norvalis::backtest
