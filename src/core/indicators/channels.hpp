// Indicators over the highest highs, lowest lows and true ranges of a
// trailing window: Donchian channels, the Ichimoku lines, the choppiness
// index and the vortex indicator. Inputs are (high, low) or (high, low,
// close) bars.
//
// Highest and lowest values pass over NaN and start from -DBL_MAX and
// DBL_MAX, so period 0 or an all-NaN window gives upper -DBL_MAX and lower
// DBL_MAX (with a middle of 0.0); the Ichimoku lines are built on that.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "core/indicators/band_support.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace donchian {
// Output (upper, middle, lower): the highest high and lowest low of the last
// `period` bars and their mean.
class DonchianChannels {
 public:
  explicit DonchianChannels(std::uint64_t period) : highs_(period), lows_(period) {}

  std::tuple<double, double, double> next(double high, double low) {
    highs_.push(high);
    lows_.push(low);
    const double upper = highs_.value(), lower = lows_.value();
    return {upper, (upper + lower) * 0.5, lower};
  }

 private:
  extremes::Highest highs_;
  extremes::Lowest lows_;
};
}  // namespace donchian

namespace ichimoku {
// Output (tenkan, kijun, senkou_a, senkou_b): the Donchian middles of the
// three periods, senkou_a being the mean of the first two. Nothing is
// displaced in time; the caller shifts the lines if it wants.
class IchimokuCloud {
 public:
  IchimokuCloud(std::uint64_t tenkan, std::uint64_t kijun, std::uint64_t senkou_b)
      : tenkan_(tenkan), kijun_(kijun), senkou_b_(senkou_b) {}

  std::tuple<double, double, double, double> next(double high, double low) {
    const double t = std::get<1>(tenkan_.next(high, low));
    const double k = std::get<1>(kijun_.next(high, low));
    const double s = std::get<1>(senkou_b_.next(high, low));
    return {t, k, (t + k) * 0.5, s};
  }

 private:
  donchian::DonchianChannels tenkan_, kijun_, senkou_b_;
};
}  // namespace ichimoku

namespace choppiness_index {
// 100·log10(Σ true range / (highest high − lowest low))/log10(period) over
// the last `period` bars: 50.0 until the window is full, 100.0 on a flat
// window, NaN for period 0 or 1 (no logarithmic scale). The true-range sum
// is re-summed from the newest each bar (O(period)); a NaN counts only while
// it is in the window.
class ChoppinessIndex {
 public:
  explicit ChoppinessIndex(std::uint64_t period);
  double next(double high, double low, double close);

 private:
  utils::RingBuffer<double> trs_;  // newest-first
  extremes::Highest highs_;
  extremes::Lowest lows_;
  std::uint64_t period_;
  double log_period_;
  double prev_close_ = 0.0;
  bool has_close_ = false;
};
}  // namespace choppiness_index

namespace vortex {
// Output (plus, minus): the sums of |high − previous low| and |low − previous
// high| over the last `period` bars, each divided by the sum of the true
// ranges; (1.0, 1.0) while that sum is 0.0. The first bar adds zeros to all
// three. The running sums follow the window rules (a window of zeros sums to
// exactly 0.0, a NaN or infinity counts only while it is held).
class VortexIndicator {
 public:
  explicit VortexIndicator(std::uint64_t period) : plus_(period), minus_(period), tr_(period) {}

  std::pair<double, double> next(double high, double low, double close) {
    double vp = 0.0, vm = 0.0, tr = 0.0;
    if (has_prev_) {
      vp = std::fabs(high - prev_low_);
      vm = std::fabs(low - prev_high_);
      tr = incremental::true_range(high, low, prev_close_);
    }
    plus_.push(vp);
    minus_.push(vm);
    tr_.push(tr);
    prev_high_ = high;
    prev_low_ = low;
    prev_close_ = close;
    has_prev_ = true;
    const double s = tr_.sum();
    if (s == 0.0) return {1.0, 1.0};
    return {plus_.sum() / s, minus_.sum() / s};
  }

 private:
  windows::WindowSum plus_, minus_, tr_;
  double prev_high_ = 0.0, prev_low_ = 0.0, prev_close_ = 0.0;
  bool has_prev_ = false;
};
}  // namespace vortex

}  // namespace norvalis::indicators
