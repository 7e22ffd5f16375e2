// Oldest-first window of the last n values with their running sum.
//
// The sum of the finite values is kept incrementally (add the new value, then
// subtract the one that left); NaN and infinities are counted instead of
// added, so the sum reads NaN or infinite exactly while such a value is held
// and is whole again once it has left (one bad value never poisons the sum
// for good). A window holding only zeros has a sum of exactly 0.0, so
// rounding leftovers never decide an "is the sum zero" test. On finite data
// the arithmetic is the plain running sum's.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators {

class WindowSum {
 public:
  explicit WindowSum(std::uint64_t n) : ring_(utils::RingBuffer<double>::with_capacity(n)), n_(n) {}

  void push(double x) {
    ring_.push_back(x);
    add(x);
    if (ring_.len() > n_) remove(*ring_.pop_front());
    if (nonzero_ == 0) {
      finite_sum_ = 0.0;
    } else if (!std::isfinite(finite_sum_)) {
      resum();  // finite values overflowed: start again from the window
    }
  }

  double sum() const {
    if (nan_ != 0 || (pos_inf_ != 0 && neg_inf_ != 0)) return std::numeric_limits<double>::quiet_NaN();
    if (pos_inf_ != 0) return std::numeric_limits<double>::infinity();
    if (neg_inf_ != 0) return -std::numeric_limits<double>::infinity();
    return finite_sum_;
  }
  std::uint64_t len() const { return ring_.len(); }
  // sum / len; NaN while empty (a window of 0 values).
  double mean() const { return sum() / static_cast<double>(ring_.len()); }

 private:
  void add(double x) {
    if (x != 0.0) ++nonzero_;
    if (std::isfinite(x)) {
      finite_sum_ += x;
    } else {
      ++(std::isnan(x) ? nan_ : (x > 0 ? pos_inf_ : neg_inf_));
    }
  }
  void remove(double x) {
    if (x != 0.0) --nonzero_;
    if (std::isfinite(x)) {
      finite_sum_ -= x;
    } else {
      --(std::isnan(x) ? nan_ : (x > 0 ? pos_inf_ : neg_inf_));
    }
  }
  void resum() {
    double s = 0.0;
    for (std::uint64_t i = 0, m = ring_.len(); i < m; ++i) {
      const double v = ring_.at_unchecked(i);
      if (std::isfinite(v)) s += v;
    }
    finite_sum_ = s;
  }

  utils::RingBuffer<double> ring_;
  std::uint64_t n_;
  double finite_sum_ = 0.0;
  std::uint64_t nonzero_ = 0;  // values != 0 held (NaN included)
  std::uint64_t nan_ = 0, pos_inf_ = 0, neg_inf_ = 0;
};

}  // namespace norvalis::indicators
