// Candles, the fixed candle settings and the rolling average of one setting.
//
// A candle setting says how a candle property is judged against recent
// history: "a long body" is a body longer than the mean body of the ten
// candles before it, "near" is within 0.2 of the mean high-low range of the
// five candles before it, and so on. The settings are fixed; there is no way
// to tune them per pattern or at run time.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvalis::indicators::patterns {

// The operations a candle needs, for one price. The column evaluator
// (columns.hpp) offers the same names for its lanes of several rows, so the
// pattern rules are written once for both. Max and min follow std::fmax and
// std::fmin (a NaN operand yields the other one) without the library call:
// the NaN test is a branch never taken, and the rest one maxsd/minsd
// (`a > b ? a : b`), where plain C++ lets the compiler branch on the prices'
// order, mispredicted on every other bar.
inline double abs_of(double x) { return std::fabs(x); }
inline double max_of(double a, double b) {
  if (std::isnan(b)) return a;
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
  return a > b ? a : b;
#endif
}
inline double min_of(double a, double b) {
  if (std::isnan(b)) return a;
#if defined(__SSE2__)
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
#else
  return a < b ? a : b;
#endif
}

// One bar, stored as given: nothing checks that high is the highest price.
// T is double for one bar, or a lane type holding the same price of several
// bars.
template <class T>
struct BasicCandle {
  T open{};
  T high{};
  T low{};
  T close{};

  // Always inlined: see NORVALIS_RULE (frame.hpp).
  [[gnu::always_inline]] T body() const { return abs_of(close - open); }
  // Max and min pass over a NaN operand.
  [[gnu::always_inline]] T top() const { return max_of(open, close); }
  [[gnu::always_inline]] T bottom() const { return min_of(open, close); }
  [[gnu::always_inline]] T upper_shadow() const { return high - top(); }
  [[gnu::always_inline]] T lower_shadow() const { return bottom() - low; }
  [[gnu::always_inline]] T range() const { return high - low; }
  // A candle with close == open counts as white.
  [[gnu::always_inline]] auto white() const { return close >= open; }
  [[gnu::always_inline]] auto black() const { return close < open; }
};
using Candle = BasicCandle<double>;

// What a setting measures on one candle (stored as one byte).
enum class CandleRange : std::uint8_t { RealBody = 0, HighLow = 1, Shadows = 2 };

template <class T>
[[gnu::always_inline]] inline T measure(CandleRange r, const BasicCandle<T>& c) {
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

inline constexpr std::array<CandleSettingParams, kCandleSettingCount> kSettingParams{{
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

constexpr CandleSettingParams params(CandleSetting s) { return kSettingParams[static_cast<std::size_t>(s)]; }

// Settings with the same period and range keep the same running sum, bit for
// bit; only the factor applied afterwards differs. The first setting of the
// table with a setting's period and range stands for all of them.
inline constexpr std::array<CandleSetting, kCandleSettingCount> kSumOf = [] {
  std::array<CandleSetting, kCandleSettingCount> out{};
  for (std::size_t i = 0; i < kCandleSettingCount; ++i) {
    std::size_t j = 0;
    while (kSettingParams[j].period != kSettingParams[i].period || kSettingParams[j].range != kSettingParams[i].range) ++j;
    out[i] = static_cast<CandleSetting>(j);
  }
  return out;
}();

// The small ring behind the candle history and the candle averages: every
// length it serves is fixed and at most 15, so its slots live inline (no
// pointer to chase in the per-bar path). Its capacity is still the smallest
// power of two strictly above the length it was made for; items beyond the
// length it is given drop out oldest first.
template <class T>
class CandleRing {
 public:
  static constexpr std::uint32_t kMaxCapacity = 16;

  // A ring for `n` items, n at most 15 (0 counts as 1).
  explicit CandleRing(std::uint64_t n)
      : mask_(static_cast<std::uint32_t>(std::bit_ceil((n == 0 ? 1 : n) + 1) - 1)) {
    if (n >= kMaxCapacity) throw std::length_error("candle ring too long");
  }

  // Appends x; once `limit` items are held the oldest drops out first.
  void push_oldest_first(const T& x, std::uint32_t limit) {
    slots_[tail_ & mask_] = x;
    ++tail_;
    if (len_ < limit) ++len_;
  }
  // The oldest item; only meaningful when the ring is not empty.
  const T& oldest() const { return slots_[(tail_ - len_) & mask_]; }
  // Item `back` places before the newest (0: the newest); the caller keeps
  // back below len().
  const T& from_newest(std::uint64_t back) const { return slots_[(tail_ - 1 - static_cast<std::uint32_t>(back)) & mask_]; }
  // Item i from the oldest.
  const T& at(std::uint64_t i) const { return slots_[(tail_ - len_ + static_cast<std::uint32_t>(i)) & mask_]; }

  std::uint64_t len() const { return len_; }
  std::uint64_t capacity() const { return std::uint64_t{mask_} + 1; }

 private:
  std::array<T, kMaxCapacity> slots_{};
  std::uint32_t mask_;
  std::uint32_t tail_ = 0;
  std::uint32_t len_ = 0;
};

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
  static constexpr std::uint32_t kKeptAverages = 15;

  explicit RollingCandleAvg(CandleSetting s) : RollingCandleAvg(params(s)) {}
  // Period 0 never stores a measure; the smallest ring (2 slots) will do.
  explicit RollingCandleAvg(CandleSettingParams p)
      : window_(p.period), bases_(kKeptAverages), period_(static_cast<std::uint32_t>(p.period)),
        factor_(p.factor), range_(p.range) {}

  void update(const Candle& c) { update_as(c, period_, range_); }
  // The same for an average known to be of setting S: the compiler then sees
  // the period and the range.
  template <CandleSetting S>
  void update_fixed(const Candle& c) {
    constexpr CandleSettingParams p = params(S);
    update_as(c, static_cast<std::uint32_t>(p.period), p.range);
  }

 private:
  [[gnu::always_inline]] void update_as(const Candle& c, std::uint32_t period, CandleRange range) {
    const double m = measure(range, c);
    // What the average as of this candle is made of: the window's sum before
    // the candle enters it, or the candle's own measure for period 0. The
    // average itself is worked out when a pattern reads it (most bars are
    // rejected before any average is read), with the same operations.
    bases_.push_oldest_first(period > 0 ? sum_ : m, kKeptAverages);
    if (period == 0) {
      sum_ = m;
      return;
    }
    const std::uint32_t held_before = nonfinite_;
    if (window_.len() == period) {
      const double old = window_.oldest();
      nonfinite_ -= !std::isfinite(old);
      sum_ -= old;
    }
    window_.push_oldest_first(m, period);
    nonfinite_ += !std::isfinite(m);
    if (held_before != 0 && nonfinite_ == 0) [[unlikely]] {
      sum_ = 0.0;
      for (std::uint64_t i = 0; i < window_.len(); ++i) sum_ += window_.at(i);
    } else {
      sum_ = m + sum_;
    }
  }

 public:
  // The average as of the candle `back` bars before the current one
  // (0: the current candle); 0.0 when fewer candles have been seen.
  double average(std::uint64_t back) const { return back < bases_.len() ? from_base(bases_.from_newest(back)) : 0.0; }

  std::uint64_t period() const { return period_; }
  double factor() const { return factor_; }
  CandleRange range() const { return range_; }
  double sum() const { return sum_; }
  const CandleRing<double>& window() const { return window_; }
  // One entry per average kept (what each is made of; see update).
  const CandleRing<double>& averages() const { return bases_; }

 private:
  double from_base(double sum_or_measure) const {
    const double base = period_ > 0 ? sum_or_measure / static_cast<double>(period_) : sum_or_measure;
    // Multiply first, then divide: the Shadows range counts two shadows.
    return range_ == CandleRange::Shadows ? factor_ * base / 2.0 : factor_ * base;
  }

  CandleRing<double> window_;
  CandleRing<double> bases_;
  std::uint32_t period_;
  double factor_;
  CandleRange range_;
  double sum_ = 0.0;
  std::uint32_t nonfinite_ = 0;  // NaN or infinite measures in the window
};

}  // namespace norvalis::indicators::patterns
