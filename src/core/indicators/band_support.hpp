// Pieces shared by the averages, channels, bands and trend stops over bars:
// the highest high and lowest low of a trailing window.
//
// `Highest` and `Lowest` keep the extreme of the newest n values pushed in
// O(1) amortised (monotonic deques) with the rule these indicators share: a
// NaN never wins, and a window without a number (period 0, only NaN) gives
// the start value, -DBL_MAX for a highest and DBL_MAX for a lowest. Values
// are identical to rescanning the window from those start values.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/indicators/windows.hpp"

namespace norvalis::indicators::extremes {

class Highest {
 public:
  explicit Highest(std::uint64_t n) : r_(n, DBL_MAX, -DBL_MAX) {}
  void push(double x) { r_.push(x); }
  double value() const { return r_.range().hi; }

 private:
  windows::RollingRange r_;
};

class Lowest {
 public:
  explicit Lowest(std::uint64_t n) : r_(n, DBL_MAX, -DBL_MAX) {}
  void push(double x) { r_.push(x); }
  double value() const { return r_.range().lo; }

 private:
  windows::RollingRange r_;
};

}  // namespace norvalis::indicators::extremes
