// Rolling windows of the classic set: MAX, MIN, SUM, MAXINDEX, MININDEX,
// MIDPOINT and MIDPRICE.
//
// Every window holds the last n inputs and returns NaN while it holds fewer
// (lookback n - 1). Period 0 keeps a one-value window (the newest), so every
// input produces an output. Maxima and minima pass over NaN: a NaN never wins,
// and an all-NaN window gives -inf (MAX) or +inf (MIN); they cost O(1)
// amortised per input whatever the period.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/window_extremes.hpp"
#include "core/lanes.hpp"

namespace norvalis::indicators::incremental {

// The extreme of the last max(n, 1) inputs, NaN until n inputs were seen.
// Ties go to the oldest input and NaN never wins, so an all-NaN window gives
// -inf (maximum) or +inf (minimum). Indexed keeps the extreme's input number.
template <bool Greater, bool Indexed>
class WindowedExtreme {
 public:
  explicit WindowedExtreme(std::uint64_t timeperiod) : block_(timeperiod), n_(timeperiod) {}
  // False while fewer than n inputs were seen.
  bool push(double x) {
    block_.push(nan_never_wins<Greater>(x));
    return ++count_ >= n_;
  }
  double value() const { return block_.value(); }
  // Input number (counted from 0 since construction) of the extreme.
  std::uint64_t index() const { return block_.index(); }

  // n inputs at once, none of them NaN: out[k] is what push(x[k]) and
  // value() would give, NaN while fewer than n inputs were seen.
  void push_many(const double* x, double* out, std::uint64_t n)
    requires(!Indexed)
  {
    block_.push_many(x, out, n);
    for (std::uint64_t k = 0; k < n && count_ + k + 1 < n_; ++k) out[k] = kNaN;
    count_ += n;
  }
  // The same for index(): at[k] the input number of the extreme after each
  // push (whatever the count).
  void push_many_at(const double* x, std::uint64_t* at, std::uint64_t n)
    requires Indexed
  {
    block_.push_many_at(x, at, n);
    count_ += n;
  }
  // Rows of n inputs before the window is full.
  std::uint64_t warming(std::uint64_t n) const {
    const std::uint64_t left = count_ + 1 >= n_ ? 0 : n_ - 1 - count_;
    return left < n ? left : n;
  }

  // Bytes of window storage per unit of period, for callers sizing a window.
  static constexpr std::size_t kWindowBytes = BlockExtreme<Greater, Indexed>::kBytesPerInput;

 private:
  BlockExtreme<Greater, Indexed> block_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
};

template <bool Greater>
class RollingExtreme {
 public:
  explicit RollingExtreme(std::uint64_t timeperiod) : w_(timeperiod) {}
  double next(double x) { return w_.push(x) ? w_.value() : kNaN; }
  // next() of n inputs in a row, none of them NaN (as the plugins' row
  // loop passes them).
  void next_many(const double* x, double* out, std::uint64_t n) { w_.push_many(x, out, n); }
  static constexpr std::size_t kWindowBytes = WindowedExtreme<Greater, false>::kWindowBytes;

 private:
  WindowedExtreme<Greater, false> w_;
};
using MAX = RollingExtreme<true>;
using MIN = RollingExtreme<false>;

// Input number (counted from 0 since construction) of the window's extreme.
// With period 0 the one-value window reports the newest input's number.
template <bool Greater>
class RollingExtremeIndex {
 public:
  explicit RollingExtremeIndex(std::uint64_t timeperiod) : w_(timeperiod) {}
  double next(double x) { return w_.push(x) ? static_cast<double>(w_.index()) : kNaN; }
  // next() of n inputs in a row, none of them NaN.
  void next_many(const double* x, double* out, std::uint64_t n) {
    std::uint64_t at[kPiece];
    for (std::uint64_t k = 0; k < n; k += kPiece) {
      const std::uint64_t m = n - k < kPiece ? n - k : kPiece;
      const std::uint64_t warming = w_.warming(m);
      w_.push_many_at(x + k, at, m);
      for (std::uint64_t t = 0; t < m; ++t) out[k + t] = t < warming ? kNaN : static_cast<double>(at[t]);
    }
  }
  static constexpr std::size_t kWindowBytes = WindowedExtreme<Greater, true>::kWindowBytes;

 private:
  static constexpr std::uint64_t kPiece = 1024;
  WindowedExtreme<Greater, true> w_;
};
using MAXINDEX = RollingExtremeIndex<true>;
using MININDEX = RollingExtremeIndex<false>;

// Running total of the window: the value leaving subtracted, each new
// value added (windows::RunningSum's rules: re-summed on a clock, when a far
// larger value or the last non-finite one has left).
class SUM {
 public:
  explicit SUM(std::uint64_t timeperiod) : sum_(timeperiod == 0 ? 1 : timeperiod), n_(timeperiod) {}
  double next(double x) {
    sum_.push(x);
    return sum_.len() >= n_ ? sum_.sum() : kNaN;
  }
  // next() of n inputs in a row, none of them NaN.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    // Rows before the window is full (row k holds have + k + 1 values).
    const std::uint64_t have = sum_.len(), w = n_ == 0 ? 1 : n_;
    const std::uint64_t filling = have >= w ? 0 : (w - have - 1 < n ? w - have - 1 : n);
    sum_.push_many(
        x, n, [out](std::uint64_t k, double s) __attribute__((always_inline)) { out[k] = s; },
        [out, filling](std::uint64_t k, double s, double) { out[k] = k < filling ? kNaN : s; });
  }

 private:
  windows::RunningSum<windows::SumOrder::SubtractFirst> sum_;
  std::uint64_t n_;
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
  // next() of n bars in a row, none of them NaN; the midpoints four rows
  // at a time, inlined where called so that they take the caller's vector
  // width.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, double* out, std::uint64_t n) {
    double lows[kPiece];
    for (std::uint64_t k = 0; k < n; k += kPiece) {
      const std::uint64_t m = n - k < kPiece ? n - k : kPiece;
      max_.next_many(high + k, out + k, m);
      min_.next_many(low + k, lows, m);
      double* o = out + k;
      lanes::rows(0, m, [&](auto L, std::uint64_t t) __attribute__((always_inline)) {
        L.store(o + t, (L.load(o + t) + L.load(lows + t)) * L.splat(0.5));
      });
    }
  }
  static constexpr std::size_t kWindowBytes = 2 * MAX::kWindowBytes;

 private:
  static constexpr std::uint64_t kPiece = 1024;
  MAX max_;
  MIN min_;
};

// Midpoint of the highest and lowest value of one series.
class MIDPOINT {
 public:
  explicit MIDPOINT(std::uint64_t timeperiod) : price_(timeperiod) {}
  double next(double x) { return price_.next(x, x); }
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    price_.next_many(x, x, out, n);
  }
  static constexpr std::size_t kWindowBytes = MIDPRICE::kWindowBytes;

 private:
  MIDPRICE price_;
};

}  // namespace norvalis::indicators::incremental
