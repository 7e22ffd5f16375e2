// Averages whose weighting or smoothing factor is not fixed by the period
// alone: the Gaussian-window ALMA, the range-adaptive AdaptiveEMA, the
// true-range-adjusted TRAdjEMA, the fractal-adaptive FRAMA and the
// deviation-scaled DSMA.
//
// None has a NaN warm-up: ALMA renormalises over a partial window, FRAMA
// returns the close until its window is full (and on its first full bar),
// the others return their first input. Parameters are not validated; the
// degenerate ones give the values noted with each type. A window too large
// for memory throws std::length_error (or std::bad_alloc) from the
// constructor.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/indicators/band_support.hpp"
#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators {

namespace alma {
// Weights exp(−(i − m)²/(2s²)), i = 0 … period − 1 from the oldest, with
// m = offset·(period − 1) and s = period/sigma, normalised to sum 1 (sigma 0
// gives equal weights). Over a partial window of n values the newest n
// weights are used and renormalised; period 0 returns 0.0. O(period) per
// input, summed from the oldest.
class ALMA {
 public:
  ALMA(std::uint64_t period, double offset, double sigma);
  double next(double x);

 private:
  utils::RingBuffer<double> window_;  // oldest-first
  std::vector<double> weights_;
  std::uint64_t period_;
};
}  // namespace alma

namespace adaptive_ema {
// Input (high, low, close). An exponential average of the close whose alpha
// 2/(period + 1) is scaled by 1 + |(close − ll) − (hh − close)|/(hh − ll)
// over the highest high and lowest low of the last pds bars (factor 1 on a
// flat range; between alpha and 2·alpha for a close inside the range, not
// clamped outside it). The first close is returned as it is; pds 0 is a
// plain exponential average.
class AdaptiveEMA {
 public:
  AdaptiveEMA(std::uint64_t period, std::uint64_t pds)
      : highs_(pds), lows_(pds), alpha_(2.0 / (static_cast<double>(period) + 1.0)) {}

  double next(double high, double low, double close) {
    highs_.push(high);
    lows_.push(low);
    const double hh = highs_.value(), ll = lows_.value();
    const double range = hh - ll;
    const double factor = range != 0.0 ? 1.0 + std::fabs((close - ll) - (hh - close)) / range : 1.0;
    prev_ = started_ ? prev_ + (factor * alpha_) * (close - prev_) : close;
    started_ = true;
    return prev_;
  }

 private:
  extremes::Highest highs_;
  extremes::Lowest lows_;
  double alpha_;
  double prev_ = 0.0;
  bool started_ = false;
};
}  // namespace adaptive_ema

namespace tradj_ema {
// Input (high, low, close). An exponential average of the close whose alpha
// 2/(period + 1) is scaled by (adj·mltp + 1), adj being where this bar's true
// range lies between the lowest and highest true range of the last pds bars
// (0 when they are equal). The true range here is |hi − lo| with the bar
// stretched to the previous close. The first close is returned as it is.
class TRAdjEMA {
 public:
  TRAdjEMA(std::uint64_t period, std::uint64_t pds, double mltp)
      : hi_tr_(pds), lo_tr_(pds), mltp_(mltp), alpha_(2.0 / (static_cast<double>(period) + 1.0)) {}

  double next(double high, double low, double close) {
    double hi = high, lo = low;
    if (has_close_) {
      if (prev_close_ > high) hi = prev_close_;
      if (prev_close_ < low) lo = prev_close_;
    }
    prev_close_ = close;
    has_close_ = true;
    const double tr = std::fabs(hi - lo);
    hi_tr_.push(tr);
    lo_tr_.push(tr);
    const double mn = lo_tr_.value(), mx = hi_tr_.value();
    const double adj = mx - mn == 0.0 ? 0.0 : (tr - mn) / (mx - mn);
    prev_ = started_ ? prev_ + (close - prev_) * (alpha_ * (adj * mltp_ + 1.0)) : close;
    started_ = true;
    return prev_;
  }

 private:
  extremes::Highest hi_tr_;
  extremes::Lowest lo_tr_;
  double mltp_;
  double alpha_;
  double prev_close_ = 0.0;
  bool has_close_ = false;
  double prev_ = 0.0;
  bool started_ = false;
};
}  // namespace tradj_ema

namespace frama {
// Input (high, low, close). The length is rounded up to an even number
// (refused with std::length_error where that does not fit). From the ranges
// of the newest half, the older half and the whole window, a fractal
// dimension D sets alpha = exp(−4.6·(D − 1)) clamped to 0.01 … 1. Returns the
// close until length bars are held and on that first full bar; length 0
// returns the close on every bar.
class FRAMA {
 public:
  explicit FRAMA(std::uint64_t length);
  double next(double high, double low, double close);
  std::uint64_t length() const { return length_; }

 private:
  std::uint64_t length_, half_;
  utils::RingBuffer<double> delay_high_, delay_low_;  // the newest half, oldest-first
  extremes::Highest new_high_, old_high_, all_high_;
  extremes::Lowest new_low_, old_low_, all_low_;
  std::uint64_t count_ = 0;  // bars seen, up to length
  double filter_ = 0.0;
  bool initialised_ = false;
};
}  // namespace frama

namespace dsma {
// An exponential average whose alpha = 5·|filt|/(RMS·period), capped at 1,
// follows a super smoother (period/2) of the two-bar momentum over its RMS
// across the last period values. Returns its first input; period 0 gives NaN
// from the second input on. O(period) per input (the RMS is re-summed).
class DSMA {
 public:
  explicit DSMA(std::uint64_t period);
  double next(double x);

 private:
  utils::RingBuffer<double> inputs_;   // newest-first, always 4 values
  utils::RingBuffer<double> filters_;  // newest-first, always period values
  std::uint64_t period_;
  dsp::SuperSmootherStep ss_;
  double prev_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace dsma

}  // namespace norvalis::indicators
