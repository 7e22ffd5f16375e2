// Averages that return two or three values per input: the error-correcting
// ZeroLag, the ProjectedMovingAverage, the UndersampledDoubleMA over two Hann
// filters, and the Alligator's three offset smoothed averages.
//
// Outputs are tuples in the order given with each type; none has a NaN
// warm-up except the Alligator lines (NaN until period + offset bars).
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/indicators/window_filters.hpp"

namespace norvalis::indicators {

namespace zero_lag {
// Output (ec, ema). ema is the exponential average of `length` (seeded with
// the first input); ec corrects it toward the input with the gain, among
// −g/10, (−g + 1)/10 … g/10 (g = gain_limit truncated to a saturated 32-bit
// integer), whose result lies closest to the input; on a tie the earlier,
// more negative gain wins, and a negative g tries none (gain 0). The first
// input gives (x, x).
class ZeroLag {
 public:
  ZeroLag(std::uint64_t length, double gain_limit);
  std::pair<double, double> next(double x);

 private:
  smoothing::EMA ema_;
  double alpha_;
  std::int64_t g_;
  std::vector<double> gains_;  // i/10 for i = −g … g when g is small
  std::vector<double> errors_;  // their errors, bar by bar
  double ec_ = 0.0;
  bool has_ec_ = false;
};

// The gain index i in [−g, g] (gain i/10) that the trial loop keeps: the
// first one whose error |x − (e1·(1 − alpha) + alpha·(ema + (i/10)·(x − e1)))|
// is below every earlier one and below DBL_MAX; 0 when none is. `best_gain_index`
// is the fast search (identical result, O(log g) for large g);
// `best_gain_index_by_trials` tries every gain.
std::int64_t best_gain_index(double x, double e1, double ema, double alpha, std::int64_t g);
std::int64_t best_gain_index_by_trials(double x, double e1, double ema, double alpha, std::int64_t g);
}  // namespace zero_lag

namespace pma {
// Output (pma, predict). With the least-squares slope of the last `period`
// inputs, pma = mean + slope·period/2 and predict = pma + (slope − the slope
// of two bars ago)·period/2. Returns (x, x) until period inputs are held;
// period 0 gives (NaN, NaN). O(period) per input.
class ProjectedMovingAverage {
 public:
  explicit ProjectedMovingAverage(std::uint64_t period);
  std::pair<double, double> next(double x);

 private:
  utils::RingBuffer<double> window_;  // newest-first
  double slopes_[3] = {0.0, 0.0, 0.0};  // newest first
  std::uint64_t period_;
  double sum_x_ = 0.0, sum_x2_ = 0.0;  // Σ i and Σ i² for i = 1 … period
};
}  // namespace pma

namespace just_ignore_them {
// Output (fast, slow): two Hann filters fed a sample of the input taken on
// the first bar and on every samp_per-th bar (samp_per 0: the first only),
// held in between.
class UndersampledDoubleMA {
 public:
  UndersampledDoubleMA(std::uint64_t fast_len, std::uint64_t slow_len, std::uint64_t samp_per)
      : fast_(fast_len), slow_(slow_len), samp_per_(samp_per) {}

  std::pair<double, double> next(double x) {
    const std::uint64_t c = ++count_;
    if (c == 1 || (samp_per_ != 0 && c % samp_per_ == 0)) held_ = x;
    const double f = fast_.next(held_);
    return {f, slow_.next(held_)};
  }

 private:
  hann::HannFilter fast_, slow_;
  double held_ = 0.0;
  std::uint64_t samp_per_;
  std::uint64_t count_ = 0;
};
}  // namespace just_ignore_them

namespace alligator {
// Smoothed average (x + s·(period − 1))/period seeded with the period-th
// input, reported `offset` bars late: NaN until period + offset inputs.
class SmmaOffset {
 public:
  SmmaOffset(std::uint64_t period, std::uint64_t offset);
  double next(double x);

 private:
  double smoothed_ = 0.0;
  bool has_smoothed_ = false;
  utils::RingBuffer<double> history_;  // newest-first, offset + 1 values
  double period_f_, period_m1_;
  std::uint64_t period_, offset_;
  std::uint64_t count_ = 0;
};

// Output (jaw, teeth, lips): smoothed averages 13 late by 8, 8 late by 5
// and 5 late by 3; first values on bars 21, 13 and 8.
class Alligator {
 public:
  Alligator() : jaw_(13, 8), teeth_(8, 5), lips_(5, 3) {}
  std::tuple<double, double, double> next(double x) {
    const double j = jaw_.next(x);
    const double t = teeth_.next(x);
    return {j, t, lips_.next(x)};
  }

 private:
  SmmaOffset jaw_, teeth_, lips_;
};
}  // namespace alligator

}  // namespace norvalis::indicators
