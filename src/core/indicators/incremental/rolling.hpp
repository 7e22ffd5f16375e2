// Rolling windows of the classic set: MAX, MIN, SUM, MAXINDEX, MININDEX,
// MIDPOINT and MIDPRICE.
//
// Every window holds the last n inputs and returns NaN while it holds fewer
// (lookback n - 1). Period 0 keeps a one-value window (the newest), so every
// input produces an output. Maxima and minima pass over NaN: a NaN never wins,
// and an all-NaN window gives -inf (MAX) or +inf (MIN).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/indicators/incremental/ma_stream.hpp"

namespace norvalis::indicators::incremental {

// The shared window step; `full()` tells whether an output is due.
class ClassicWindow {
 public:
  explicit ClassicWindow(std::uint64_t n) : ring_(window_ring(n)), n_(n) {}
  // Returns the value that left the window, if one did.
  bool push(double x, double& left) {
    bool popped = false;
    if (ring_.len() >= n_ && ring_.len() >= 1) {
      left = *ring_.pop_front();
      popped = true;
    }
    ring_.push_back(x);
    return popped;
  }
  void push(double x) {
    double ignored;
    push(x, ignored);
  }
  bool full() const { return ring_.len() >= n_; }
  std::uint64_t len() const { return ring_.len(); }
  double at(std::uint64_t i) const { return ring_.at_unchecked(i); }
  std::uint64_t period() const { return n_; }

 private:
  utils::RingBuffer<double> ring_;
  std::uint64_t n_;
};

// Position (0 = oldest) and value of the extreme of the window; Greater picks
// the maximum. Ties go to the oldest position, NaN never wins.
struct WindowExtreme {
  std::uint64_t pos;
  double value;
};
template <bool Greater>
inline WindowExtreme window_extreme(const ClassicWindow& w) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  WindowExtreme r{0, Greater ? -inf : inf};
  for (std::uint64_t i = 0, m = w.len(); i < m; ++i) {
    const double v = w.at(i);
    if (Greater ? v > r.value : v < r.value) {
      r.value = v;
      r.pos = i;
    }
  }
  return r;
}

template <bool Greater>
class RollingExtreme {
 public:
  explicit RollingExtreme(std::uint64_t timeperiod) : w_(timeperiod) {}
  double next(double x) {
    w_.push(x);
    if (!w_.full()) return kNaN;
    return window_extreme<Greater>(w_).value;
  }

 private:
  ClassicWindow w_;
};
using MAX = RollingExtreme<true>;
using MIN = RollingExtreme<false>;

// Input number (counted from 0 since construction) of the window's extreme.
// With period 0 the one-value window reports the newest input's number.
template <bool Greater>
class RollingExtremeIndex {
 public:
  explicit RollingExtremeIndex(std::uint64_t timeperiod) : w_(timeperiod) {}
  double next(double x) {
    const std::uint64_t k = count_++;
    w_.push(x);
    if (!w_.full()) return kNaN;
    const std::uint64_t p = window_extreme<Greater>(w_).pos;
    return static_cast<double>(k + p - w_.len() + 1);
  }

 private:
  ClassicWindow w_;
  std::uint64_t count_ = 0;
};
using MAXINDEX = RollingExtremeIndex<true>;
using MININDEX = RollingExtremeIndex<false>;

class SUM {
 public:
  explicit SUM(std::uint64_t timeperiod) : w_(timeperiod) {}
  double next(double x) {
    double left;
    if (w_.push(x, left)) sum_ -= left;
    sum_ += x;
    return w_.full() ? sum_ : kNaN;
  }

 private:
  ClassicWindow w_;
  double sum_ = 0.0;
};

inline double mid_of(double hi, double lo) {
  if (std::isnan(hi) || std::isnan(lo)) return kNaN;
  return (hi + lo) * 0.5;
}

// Midpoint of the highest high and the lowest low over the window.
class MIDPRICE {
 public:
  explicit MIDPRICE(std::uint64_t timeperiod) : max_(timeperiod), min_(timeperiod) {}
  double next(double high, double low) {
    const double hi = max_.next(high);
    return mid_of(hi, min_.next(low));
  }

 private:
  MAX max_;
  MIN min_;
};

// Midpoint of the highest and lowest value of one series.
class MIDPOINT {
 public:
  explicit MIDPOINT(std::uint64_t timeperiod) : price_(timeperiod) {}
  double next(double x) { return price_.next(x, x); }

 private:
  MIDPRICE price_;
};

}  // namespace norvalis::indicators::incremental
