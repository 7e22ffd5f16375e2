// The extreme of a sliding window in O(1) amortised per input: a monotonic
// deque of the values that can still become the extreme (each value enters
// and leaves it once), instead of a rescan of the window.
//
// Used by every windowed maximum and minimum of the classic set (MAX, MIN,
// their index forms, MIDPOINT, MIDPRICE, the stochastic ranges, WILLR and
// AROON), each with its own tie and NaN rule on top.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::incremental {

// Values must not be NaN (callers map or skip them). Greater keeps the
// maximum. Equal values: with TiesToNewest a new value equal to the extreme
// takes its place, otherwise the oldest of them stays the extreme.
template <bool Greater, bool TiesToNewest>
class MonotonicDeque {
 public:
  // Room for a window of `w` inputs (w >= 1).
  explicit MonotonicDeque(std::uint64_t w)
      : slots_(utils::ring_capacity_for(w)), mask_(slots_.size() - 1), w_(w) {}

  // Input number i (increasing from push to push, gaps allowed) with value v;
  // inputs numbered i - w and earlier leave the window first.
  void push(std::uint64_t i, double v) {
    expire(i);
    while (tail_ != head_ && dominated(slots_[(tail_ - 1) & mask_].value, v)) --tail_;
    slots_[tail_ & mask_] = {i, v};
    ++tail_;
  }
  // Drops the entries that have left the window of input number i.
  void expire(std::uint64_t i) {
    while (tail_ != head_ && slots_[head_ & mask_].index + w_ <= i) ++head_;
  }

  bool empty() const { return tail_ == head_; }
  double value() const { return slots_[head_ & mask_].value; }
  std::uint64_t index() const { return slots_[head_ & mask_].index; }

 private:
  struct Entry {
    std::uint64_t index;
    double value;
  };
  // True when `old` can never again be the extreme once `v` is in.
  static bool dominated(double old, double v) {
    if constexpr (Greater) return TiesToNewest ? old <= v : old < v;
    else return TiesToNewest ? old >= v : old > v;
  }

  std::vector<Entry> slots_;
  std::uint64_t mask_;
  std::uint64_t w_;
  std::uint64_t head_ = 0, tail_ = 0;
};

// A NaN never wins a maximum (Greater) or a minimum: it counts as the value
// every other value beats.
template <bool Greater>
inline double nan_never_wins(double x) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return x != x ? (Greater ? -inf : inf) : x;
}

}  // namespace norvalis::indicators::incremental
