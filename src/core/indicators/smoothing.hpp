// The streaming library's basic averages. None has a NaN warm-up: from the
// first input each returns a value over the inputs seen so far.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/window_sums.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators::smoothing {

// Simple average over an oldest-first window: the running sum of
// windows::WindowSum, so a NaN or ±inf counts only while the window holds it,
// a window of zeros averages to exactly 0 and rounding drift stays bounded.
class SMA {
 public:
  explicit SMA(std::uint64_t period) : sum_(period) {}

  double next(double x) {
    sum_.push(x);
    return sum_.sum() / static_cast<double>(sum_.len());
  }
  // next() of n inputs in a row into out (the plugins' stretches). Each
  // row's division is off the running sum's chain of additions: in the same
  // loop it costs nothing, where a pass of its own after the loop would.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    const std::uint64_t w = sum_.period(), have = sum_.len();
    // Rows before the window is full divide by their own length (row k
    // holds have + k + 1 values); with w = 0, every row.
    std::uint64_t filling = n;
    if (w != 0) filling = have >= w ? 0 : (w - have - 1 < n ? w - have - 1 : n);
    const double dw = static_cast<double>(w);
    sum_.push_many(
        x, n, [out, dw](std::uint64_t k, double s) __attribute__((always_inline)) { out[k] = s / dw; },
        [out, filling, dw](std::uint64_t k, double s, double len) { out[k] = s / (k < filling ? len : dw); });
  }

  std::uint64_t period() const { return sum_.period(); }
  std::uint64_t len() const { return sum_.len(); }
  double sum() const { return sum_.sum(); }

 private:
  windows::WindowSum sum_;
};

// Linearly weighted average, weights 1..n from the oldest to the newest,
// from running sums (windows::WeightedSums: O(1) per input; a non-finite
// input counts while it is held). Period 0 gives 0.0.
class WMA {
 public:
  explicit WMA(std::uint64_t period) : sums_(period), period_(period) {}

  double next(double x) {
    if (period_ == 0) return 0.0;
    sums_.push(x);
    return sums_.weighted() / sums_.weights();
  }
  // next() of n inputs in a row, none of them NaN.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    windows::bulk_rows(
        n, [&] { return sums_.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          double* o = out + k;
          return sums_.run_full(x + k, n - k, [o](std::uint64_t j, double w, double ws)
                                                  __attribute__((always_inline)) { o[j] = w / ws; });
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

  std::uint64_t period() const { return period_; }

 private:
  windows::WeightedSums sums_;
  std::uint64_t period_;
};

// Exponential average seeded with its first input; alpha = 2 / (period + 1).
class EMA {
 public:
  explicit EMA(std::uint64_t period) : period_(period), alpha_(2.0 / (static_cast<double>(period) + 1.0)) {}

  double next(double x) {
    const double out = has_prev_ ? x * alpha_ + prev_ * (1.0 - alpha_) : x;
    prev_ = out;
    has_prev_ = true;
    return out;
  }

  std::uint64_t period() const { return period_; }
  double alpha() const { return alpha_; }
  std::optional<double> previous() const { return has_prev_ ? std::optional<double>(prev_) : std::nullopt; }

 private:
  std::uint64_t period_;
  double alpha_;
  double prev_ = 0.0;
  bool has_prev_ = false;
};

}  // namespace norvalis::indicators::smoothing
