// Window pieces shared by the streaming indicators.
//
// How to use them (every windowed indicator should, rather than writing its
// own):
// * Sizes: build every ring through `window_ring(n, extra)` and compute sizes
//   such as 2·L or length + lags with `checked_add` / `checked_mul`. A size
//   that does not fit throws std::length_error, which the Python layer turns
//   into MemoryError and the plugin layer into an error text; never let it
//   wrap into a tiny window.
// * Extremes: `window_range` scans a ring once; `RollingRange` keeps the
//   lowest and highest of the newest n values in O(1) amortised (monotonic
//   deques). Both pass over NaN (a NaN never wins) and give the caller's
//   starting values for an empty or all-NaN window, so nothing ever reads
//   item 0 of an empty window. Pick the starting values the indicator
//   defines (±inf, ±DBL_MAX, 0.0 ...).
// * Running sums: `WindowSum` is the oldest-first running sum of the last n
//   values with the two library rules: a window holding only zeros sums to
//   exactly 0.0 (no rounding leftovers), and a NaN or ±inf stops affecting
//   the sum once it has left (the window is re-summed then). On finite data
//   with non-zero values it is bit-identical to `sum += x; sum -= left`.
// * `floor_zero` before every square root of a sum of squares (keeps NaN),
//   `is_noise_variance` where a Part tests a variance computed from sums
//   against zero, `clamp_unit` for correlations.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::windows {

// a + b, refused when it does not fit in 64 bits.
inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) throw std::length_error("window size overflow");
  return a + b;
}

// a · b, refused when it does not fit in 64 bits.
inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) throw std::length_error("window size overflow");
  return a * b;
}

// An empty ring made for n + extra items (the ring's own capacity rule).
template <class T = double>
utils::RingBuffer<T> window_ring(std::uint64_t n, std::uint64_t extra = 0) {
  return utils::RingBuffer<T>::with_capacity(checked_add(n, extra));
}

// max(x, 0.0) that keeps NaN: a sum of squares that rounding left slightly
// negative becomes 0 before its square root.
inline double floor_zero(double x) { return x < 0.0 ? 0.0 : x; }

// A correlation clamped to [-1, 1]; NaN stays NaN.
inline double clamp_unit(double r) { return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r); }

// True when n·Σx² − (Σx)², computed from running sums, is no real variance:
// at most 1e-12 times n·Σx² (the window's mean square scaled alike). A flat
// window of non-dyadic values leaves rounding crumbs of either sign there.
inline bool is_noise_variance(double n_var, double n_sum_sq) { return !(n_var > 1e-12 * n_sum_sq); }

struct Range {
  double lo;
  double hi;
};

// Lowest and highest item of a ring, passing over NaN; lo0/hi0 are the
// starting values, returned as they are when no item beats them.
inline Range window_range(const utils::RingBuffer<double>& w, double lo0, double hi0) {
  Range r{lo0, hi0};
  for (std::uint64_t i = 0, n = w.len(); i < n; ++i) {
    const double v = w.at_unchecked(i);
    if (v < r.lo) r.lo = v;
    if (v > r.hi) r.hi = v;
  }
  return r;
}

// Lowest and highest of the newest n values pushed, O(1) amortised: two
// monotonic deques of (input number, value). NaN values occupy a place in the
// window but never enter the deques, so they never win. Gives the same
// values as `window_range` over the same window with the same starting
// values, provided those are not beaten by any value (±inf, ±DBL_MAX).
class RollingRange {
 public:
  RollingRange(std::uint64_t n, double lo0, double hi0)
      : lo_(window_ring<Item>(n)), hi_(window_ring<Item>(n)), n_(n), lo0_(lo0), hi0_(hi0) {}

  void push(double x) {
    const std::uint64_t k = count_++;
    if (n_ == 0) return;
    // Drop what leaves the window (input number k - n and older).
    while (!lo_.is_empty() && k - lo_.at_unchecked(0).first >= n_) lo_.pop_front();
    while (!hi_.is_empty() && k - hi_.at_unchecked(0).first >= n_) hi_.pop_front();
    if (x == x) {
      while (!lo_.is_empty() && !(lo_.at_unchecked(lo_.len() - 1).second < x)) lo_.pop_back();
      lo_.push_back({k, x});
      while (!hi_.is_empty() && !(hi_.at_unchecked(hi_.len() - 1).second > x)) hi_.pop_back();
      hi_.push_back({k, x});
    }
  }

  // Number of values pushed, saturating at n: how full the window is.
  std::uint64_t len() const { return count_ < n_ ? count_ : n_; }

  Range range() const {
    Range r{lo0_, hi0_};
    if (!lo_.is_empty() && lo_.at_unchecked(0).second < r.lo) r.lo = lo_.at_unchecked(0).second;
    if (!hi_.is_empty() && hi_.at_unchecked(0).second > r.hi) r.hi = hi_.at_unchecked(0).second;
    return r;
  }

 private:
  using Item = std::pair<std::uint64_t, double>;
  utils::RingBuffer<Item> lo_, hi_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
  double lo0_, hi0_;
};

// Running sum of the last n values (oldest-first window): each push adds the
// new value, then, when the window holds more than n values, subtracts the
// one that leaves. See the header comment for the zero and non-finite rules.
class WindowSum {
 public:
  explicit WindowSum(std::uint64_t n) : window_(window_ring(n)), n_(n) {}

  void push(double x) {
    window_.push_back(x);
    sum_ += x;
    count(x, +1);
    if (window_.len() > n_) {
      const double left = *window_.pop_front();
      sum_ -= left;
      count(left, -1);
    }
    if (nonfinite_ == 0 && refresh_) {
      sum_ = 0.0;
      for (std::uint64_t i = 0, m = window_.len(); i < m; ++i) sum_ += window_.at_unchecked(i);
      refresh_ = false;
    }
    if (nonzero_ == 0) sum_ = 0.0;
  }

  double sum() const { return sum_; }
  std::uint64_t len() const { return window_.len(); }
  std::uint64_t period() const { return n_; }

 private:
  void count(double v, int dir) {
    if (v != 0.0) nonzero_ += static_cast<std::uint64_t>(static_cast<std::int64_t>(dir));
    if (!std::isfinite(v)) {
      nonfinite_ += static_cast<std::uint64_t>(static_cast<std::int64_t>(dir));
      refresh_ = true;
    }
  }

  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  double sum_ = 0.0;
  std::uint64_t nonzero_ = 0;
  std::uint64_t nonfinite_ = 0;
  bool refresh_ = false;
};

}  // namespace norvalis::indicators::windows
