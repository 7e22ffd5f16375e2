// Pieces shared by the averages, channels, bands and trend stops over bars:
// the highest high and lowest low of a trailing window.
//
// `Highest` and `Lowest` keep the extreme of the newest n values pushed in
// O(1) amortised (a monotonic deque) with the rule these indicators share: a
// NaN never wins, and a window without a number (period 0, only NaN) gives
// the start value, -DBL_MAX for a highest and DBL_MAX for a lowest. Values
// are identical to rescanning the window from those start values.
#pragma once

#include <cfloat>
#include <cstdint>

#include "core/indicators/incremental/window_extremes.hpp"

namespace norvalis::indicators::extremes {

template <bool Max>
class WindowExtreme {
 public:
  explicit WindowExtreme(std::uint64_t n) : deque_(n == 0 ? 1 : n), n_(n) {}

  void push(double x) {
    // NaN enters as ∓inf, which never beats the start value.
    if (n_ != 0) deque_.push(count_++, incremental::nan_never_wins<Max>(x));
  }
  double value() const {
    constexpr double start = Max ? -DBL_MAX : DBL_MAX;
    if (deque_.empty()) return start;
    const double v = deque_.value();
    return (Max ? v > start : v < start) ? v : start;
  }

 private:
  incremental::MonotonicDeque<Max, false> deque_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
};

using Highest = WindowExtreme<true>;
using Lowest = WindowExtreme<false>;

}  // namespace norvalis::indicators::extremes
