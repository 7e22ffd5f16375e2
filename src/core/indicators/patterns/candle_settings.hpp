// Candles, the fixed candle settings and the rolling average of one setting.
//
// A candle setting says how a candle property is judged against recent
// history: "a long body" is a body longer than the mean body of the ten
// candles before it, "near" is within 0.2 of the mean high-low range of the
// five candles before it, and so on. The settings are fixed; there is no way
// to tune them per pattern or at run time.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::patterns {

// One bar, stored as given: nothing checks that high is the highest price.
struct Candle {
  double open = 0.0;
  double high = 0.0;
  double low = 0.0;
  double close = 0.0;

  double body() const { return std::fabs(close - open); }
  // fmax/fmin pass over a NaN operand.
  double top() const { return std::fmax(open, close); }
  double bottom() const { return std::fmin(open, close); }
  double upper_shadow() const { return high - top(); }
  double lower_shadow() const { return bottom() - low; }
  double range() const { return high - low; }
  // A candle with close == open counts as white.
  bool white() const { return close >= open; }
  bool black() const { return close < open; }
};

// What a setting measures on one candle (stored as one byte).
enum class CandleRange : std::uint8_t { RealBody = 0, HighLow = 1, Shadows = 2 };

inline double measure(CandleRange r, const Candle& c) {
  switch (r) {
    case CandleRange::RealBody:
      return c.body();
    case CandleRange::HighLow:
      return c.range();
    case CandleRange::Shadows:
      return c.upper_shadow() + c.lower_shadow();
  }
  return c.body();
}

// The ten named settings. Several share their values (BODY_LONG and
// BODY_SHORT, BODY_DOJI and SHADOW_VERY_SHORT) but a pattern keeps one
// average per setting it names all the same.
enum class CandleSetting : std::uint8_t {
  BODY_LONG,
  BODY_SHORT,
  BODY_DOJI,
  SHADOW_VERY_SHORT,
  SHADOW_SHORT,
  SHADOW_LONG,
  SHADOW_VERY_LONG,
  NEAR,
  FAR,
  EQUAL,
};
inline constexpr std::size_t kCandleSettingCount = 10;

struct CandleSettingParams {
  std::uint64_t period;  // 0: judge the candle against itself
  double factor;
  CandleRange range;
};

constexpr CandleSettingParams params(CandleSetting s) {
  constexpr std::array<CandleSettingParams, kCandleSettingCount> table{{
      {10, 1.0, CandleRange::RealBody},  // BODY_LONG
      {10, 1.0, CandleRange::RealBody},  // BODY_SHORT
      {10, 0.1, CandleRange::HighLow},   // BODY_DOJI
      {10, 0.1, CandleRange::HighLow},   // SHADOW_VERY_SHORT
      {10, 1.0, CandleRange::Shadows},   // SHADOW_SHORT
      {0, 1.0, CandleRange::RealBody},   // SHADOW_LONG
      {0, 2.0, CandleRange::RealBody},   // SHADOW_VERY_LONG
      {5, 0.2, CandleRange::HighLow},    // NEAR
      {5, 0.6, CandleRange::HighLow},    // FAR
      {5, 0.05, CandleRange::HighLow},   // EQUAL
  }};
  return table[static_cast<std::size_t>(s)];
}

// Rolling average of one setting, with a ring of the last 15 averages so a
// pattern can read the average "as of" an earlier candle without keeping
// sums of its own.
//
// The average as of a candle is taken before that candle's own measure enters
// the window, so it describes the `period` candles before it (the candle
// itself for period 0). During the first `period` candles the partial sum is
// still divided by `period`. The sum is maintained incrementally. A NaN or
// infinite measure makes it NaN or infinite while that measure is in the
// window, as the mean itself is; subtracting it again cannot undo that, so
// the window is summed afresh once the last such measure has left it. On
// finite measures the sum is never rebuilt.
class RollingCandleAvg {
 public:
  static constexpr std::uint64_t kKeptAverages = 15;

  explicit RollingCandleAvg(CandleSetting s)
      : RollingCandleAvg(params(s)) {}
  explicit RollingCandleAvg(CandleSettingParams p)
      // Period 0 never stores a measure; the smallest ring (2 slots) will do.
      : window_(utils::RingBuffer<double>::with_capacity(p.period == 0 ? 1 : p.period)),
        averages_(utils::RingBuffer<double>::with_capacity(kKeptAverages)),
        period_(p.period),
        factor_(p.factor),
        range_(p.range) {}

  void update(const Candle& c) {
    const double m = measure(range_, c);
    const double base = period_ > 0 ? sum_ / static_cast<double>(period_) : m;
    // Multiply first, then divide: the Shadows range counts two shadows.
    const double avg = range_ == CandleRange::Shadows ? factor_ * base / 2.0 : factor_ * base;
    averages_.push_oldest_first(avg, kKeptAverages);
    if (period_ == 0) {
      sum_ = m;
      return;
    }
    const std::uint64_t held_before = nonfinite_;
    if (window_.len() == period_) {
      const double old = window_.pop_front().value_or(0.0);
      if (!std::isfinite(old)) --nonfinite_;
      sum_ -= old;
    }
    window_.push_back(m);
    if (!std::isfinite(m)) ++nonfinite_;
    if (held_before != 0 && nonfinite_ == 0) {
      sum_ = 0.0;
      for (double x : window_) sum_ += x;
    } else {
      sum_ = m + sum_;
    }
  }

  // The average as of the candle `back` bars before the current one
  // (0: the current candle); 0.0 when fewer candles have been seen.
  double average(std::uint64_t back) const {
    const std::uint64_t n = averages_.len();
    return back < n ? averages_.at_unchecked(n - 1 - back) : 0.0;
  }

  std::uint64_t period() const { return period_; }
  double factor() const { return factor_; }
  CandleRange range() const { return range_; }
  double sum() const { return sum_; }
  const utils::RingBuffer<double>& window() const { return window_; }
  const utils::RingBuffer<double>& averages() const { return averages_; }

 private:
  utils::RingBuffer<double> window_;
  utils::RingBuffer<double> averages_;
  std::uint64_t period_;
  double factor_;
  CandleRange range_;
  double sum_ = 0.0;
  std::uint64_t nonfinite_ = 0;  // NaN or infinite measures in the window
};

}  // namespace norvalis::indicators::patterns
