// Oscillators of the classic set that place the close (or a derived value)
// inside a recent range: the stochastics STOCH, STOCHF and STOCHRSI,
// Williams' %R, the commodity channel index, the ultimate oscillator and the
// Aroon lines.
//
// Lookbacks (leading NaN outputs):
//   STOCH a + b + c - 3 (for SMA/EMA/WMA/TRIMA smoothing), STOCHF a + b - 2,
//   STOCHRSI t + a + b - 2, WILLR n - 1, CCI n - 1, ULTOSC max(p) + 1,
//   AROON / AROONOSC n.
// Unusable periods give NaN for ever: STOCHRSI with timeperiod <= 1 or
// fastk_period 0, WILLR / CCI / AROON / AROONOSC with n <= 1, and STOCH /
// STOCHF whose periods add up to less than 3 / 2 (the unsigned lookback wraps).
//
// Windowed extremes cost O(1) amortised per input (monotonic deques).
// Windows whose capacity would not fit in 64 bits or in memory fail at
// construction (std::length_error / std::bad_alloc).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/window_extremes.hpp"
#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::incremental {

namespace stoch {

struct HlRange {
  double highest;
  double lowest;
  double range;
};

// Highest high and lowest low of the last n bars (NaN values never win),
// in O(1) per bar. Period 0 keeps a window of the newest bar.
class HlWindow {
 public:
  explicit HlWindow(std::uint64_t period) : highs_(period), lows_(period), n_(period) {}

  // Ready once n bars are held.
  bool push(double high, double low, HlRange& out);
  // push() of n bars, none of them NaN: each row's highest high and lowest
  // low. Returns the first row that is ready (n when none is).
  std::uint64_t push_many(const double* high, const double* low, double* highest, double* lowest, std::uint64_t n) {
    highs_.push_many(high, highest, n);
    lows_.push_many(low, lowest, n);
    const std::uint64_t c = count_;
    count_ += n;
    if (c + 1 >= n_) return 0;
    const std::uint64_t before = n_ - 1 - c;  // rows still warming up
    return before < n ? before : n;
  }

 private:
  BlockExtreme<true, false> highs_;
  BlockExtreme<false, false> lows_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
};

// Fast %K of a close inside a ready window: 50 for an empty (or NaN) range;
// a close at or below the highest high never rounds above 100.
double fast_k(double close, const HlRange& r);

class STOCH {
 public:
  STOCH(std::uint64_t fastk_period, std::uint64_t slowk_period, std::uint8_t slowk_matype, std::uint64_t slowd_period,
        std::uint8_t slowd_matype);
  // (slowk, slowd)
  std::pair<double, double> next(double high, double low, double close);
  // next() of n bars in a row, none of them NaN, into out = {slowk, slowd}:
  // the averages take each piece's fast %K values at once.
  void next_many(const double* high, const double* low, const double* close, std::array<double*, 2> out,
                 std::uint64_t n);

 private:
  // next() after the range: row k's fast %K f, its outputs.
  std::pair<double, double> after_range(std::uint64_t k, double f);

  HlWindow window_;
  MaStream slowk_, slowd_;
  std::uint64_t fastk_period_, slowk_period_, slowd_period_;
  std::uint8_t slowk_matype_, slowd_matype_;
  std::uint64_t count_ = 0;
  // Fast %K values outside [0, 100] (a close outside its bars' range): while
  // there are none, the averages are held in [0, 100].
  std::uint64_t wild_ = 0;
};

class STOCHF {
 public:
  STOCHF(std::uint64_t fastk_period, std::uint64_t fastd_period, std::uint8_t fastd_matype);
  // (fastk, fastd)
  std::pair<double, double> next(double high, double low, double close);

 private:
  HlWindow window_;
  MaStream fastd_;
  std::uint64_t fastk_period_, fastd_period_;
  std::uint8_t fastd_matype_;
  std::uint64_t count_ = 0;
  std::uint64_t wild_ = 0;  // as in STOCH
};

// Stochastic of Wilder's RSI. Keeps the range of the last fastk_period RSI
// values, in O(1) per value.
class STOCHRSI {
 public:
  STOCHRSI(std::uint64_t timeperiod, std::uint64_t fastk_period, std::uint64_t fastd_period,
           std::uint8_t fastd_matype);
  // (fastk, fastd)
  std::pair<double, double> next(double x);

 private:
  RSI rsi_;
  BlockExtreme<true, false> highest_;
  BlockExtreme<false, false> lowest_;
  std::uint64_t rsi_count_ = 0;
  double newest_rsi_ = 0.0;
  MaStream fastd_;
  std::uint64_t timeperiod_, fastk_period_, fastd_period_;
  std::uint8_t fastd_matype_;
  std::uint64_t count_ = 0;
};

}  // namespace stoch

namespace detail {

// Extreme of a sliding window of w bars where a new value equal to the
// extreme takes its place (ties go to the newer bar). The rule it keeps is
// that of a tracker rescanning the window only when the bar holding the
// extreme leaves it: a NaN never takes over, but a NaN that is the oldest
// bar of such a rescan (or the very first bar) is the extreme until it
// leaves. A monotonic deque gives the same answers in O(1) amortised.
// High = true keeps the highest value, false the lowest.
template <bool High>
class WindowExtreme {
 public:
  WindowExtreme(std::uint64_t period, std::uint64_t extra)
      : ring_(window_ring(period, extra)), deque_(period + extra == 0 ? 1 : period + extra), w_(period + extra) {}

  // i is the 0-based input number of v.
  void push(double v, std::uint64_t i) {
    ring_.push_oldest_first(v, w_);
    const bool nan = v != v;
    // The bar holding the extreme leaves the window: the tracker would rescan
    // from the oldest bar, and a NaN there would stay the extreme.
    const bool left = nan_at_ ? nan_index_ + w_ <= i : !deque_.empty() && deque_.index() + w_ <= i;
    deque_.expire(i);
    if (!nan) deque_.push(i, v);
    if (i == 0) {
      nan_at_ = nan;
      nan_index_ = 0;
    } else if (left) {
      const double oldest = ring_.at_unchecked(0);
      nan_at_ = oldest != oldest;
      nan_index_ = i + 1 - ring_.len();
    }
  }

  double value() const { return nan_at_ ? kNaN : deque_.value(); }
  std::uint64_t at() const { return nan_at_ ? nan_index_ : deque_.index(); }

  // Whether push_many() can take m values: at least a window of them, and
  // no NaN in the state (the extreme or a value still held).
  bool can_push_many(std::uint64_t m) const {
    if (nan_at_ || w_ == 0 || m < w_) return false;
    for (std::uint64_t k = 0, len = ring_.len(); k < len; ++k)
      if (ring_.at_unchecked(k) != ring_.at_unchecked(k)) return false;
    return true;
  }
  // push(v[t], i0 + t) for m values without NaN, out[t] the value() after
  // each: the values held and the new ones go through `scratch`, block
  // extremes of the same window (no branch on the data; equal values give
  // the newer, as here); then the ring and the deque are laid out from the
  // last window of new values, as the pushes would leave them.
  void push_many(const double* v, std::uint64_t m, std::uint64_t i0, BlockExtreme<High, false>& scratch, double* out) {
    scratch.reset();
    for (std::uint64_t k = 0, len = ring_.len(); k < len; ++k) scratch.push(ring_.at_unchecked(k));
    scratch.push_many(v, out, m);
    lay_out(v, m, i0);
  }
  // The same for at(): at[t] the input number of the extreme after each.
  void push_many_at(const double* v, std::uint64_t m, std::uint64_t i0, BlockExtreme<High, true, true>& scratch,
                    std::uint64_t* at) {
    scratch.reset();
    const std::uint64_t len = ring_.len();
    for (std::uint64_t k = 0; k < len; ++k) scratch.push(ring_.at_unchecked(k));
    const std::uint64_t first = i0 - len;  // the input number of the scratch's first value
    for (std::uint64_t t = 0; t < m; ++t) {
      scratch.push(v[t]);
      at[t] = first + scratch.index();
    }
    lay_out(v, m, i0);
  }

 private:
  // The ring and the deque as pushes of v[t] (t < m, m >= w) leave them:
  // they hold the last window of v.
  void lay_out(const double* v, std::uint64_t m, std::uint64_t i0) {
    ring_.clear();
    deque_.clear();
    for (std::uint64_t t = m - w_; t < m; ++t) {
      ring_.push_back(v[t]);
      deque_.push(i0 + t, v[t]);
    }
  }

  utils::RingBuffer<double> ring_;
  MonotonicDeque<High, true> deque_;
  std::uint64_t w_;
  bool nan_at_ = false;  // the extreme is the NaN at nan_index_
  std::uint64_t nan_index_ = 0;
};

extern template class WindowExtreme<true>;
extern template class WindowExtreme<false>;

}  // namespace detail

namespace willr {

class WILLR {
 public:
  explicit WILLR(std::uint64_t timeperiod) : highest_(timeperiod, 0), lowest_(timeperiod, 0), n_(timeperiod) {}
  // Inline, for the plugins' row loops.
  double next(double high, double low, double close) {
    if (n_ <= 1) return kNaN;
    const std::uint64_t i = count_++;
    highest_.push(high, i);
    lowest_.push(low, i);
    if (i + 1 < n_) return kNaN;
    const double r = highest_.value() - lowest_.value();
    if (!(r > 0.0)) return 0.0;
    const double w = (highest_.value() - close) * (-100.0) / r;
    // A close at or above the lowest low never rounds below -100.
    return close >= lowest_.value() && w < -100.0 ? -100.0 : w;
  }
  // next() of n bars in a row, none of them NaN: a piece at a time, the
  // window extremes by blocks when the piece holds a whole window.
  void next_many(const double* high, const double* low, const double* close, double* out, std::uint64_t n) {
    for (std::uint64_t p = 0; p < n;) {
      const std::uint64_t m = n - p < kPiece ? n - p : kPiece;
      if (n_ > 1 && n_ <= kPiece && highest_.can_push_many(m) && lowest_.can_push_many(m)) {
        extremes_many(high + p, low + p, close + p, out + p, m);
      } else {
        for (std::uint64_t t = p; t < p + m; ++t) out[t] = next(high[t], low[t], close[t]);
      }
      p += m;
    }
  }

 private:
  static constexpr std::uint64_t kPiece = 1024;
  void extremes_many(const double* high, const double* low, const double* close, double* out, std::uint64_t m) {
    if (!high_scratch_) {
      high_scratch_.emplace(n_);
      low_scratch_.emplace(n_);
    }
    double lows[kPiece];
    const std::uint64_t i0 = count_;
    highest_.push_many(high, m, i0, *high_scratch_, out);
    lowest_.push_many(low, m, i0, *low_scratch_, lows);
    count_ += m;
    for (std::uint64_t t = 0; t < m; ++t) {
      if (i0 + t + 1 < n_) {
        out[t] = kNaN;
        continue;
      }
      const double hi = out[t], lo = lows[t], c = close[t];
      const double r = hi - lo;
      if (!(r > 0.0)) {
        out[t] = 0.0;
        continue;
      }
      const double w = (hi - c) * (-100.0) / r;
      out[t] = c >= lo && w < -100.0 ? -100.0 : w;
    }
  }

  detail::WindowExtreme<true> highest_;
  detail::WindowExtreme<false> lowest_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
  // Block extremes for next_many(), made on its first use.
  std::optional<BlockExtreme<true, false>> high_scratch_;
  std::optional<BlockExtreme<false, false>> low_scratch_;
};

}  // namespace willr

namespace cci {

// Mean and mean deviation are formed afresh each bar from the typical prices
// relative to the newest, so rounding leftovers scale with the window's
// swings and not with its level. A window whose typical prices differ by no
// more than the rounding of forming them (a few ulps of the price) has no
// deviation: 0. A non-finite typical price held makes the value NaN until it
// has left.
class CCI {
 public:
  explicit CCI(std::uint64_t timeperiod);
  double next(double high, double low, double close);

 private:
  // What rounding may leave between typical prices of equal bars, relative
  // to the price: the two additions and the division of (c + (l + h)) / 3.
  static constexpr double kTypicalNoise = 8.0 * windows::kEpsilon;

  std::uint64_t n_;
  std::vector<double> typical_;
  std::uint64_t slot_ = 0;
  std::uint64_t count_ = 0;
  NonfiniteTally tally_;
};

}  // namespace cci

namespace ultosc {

// Ultimate oscillator; the periods weigh 4, 2 and 1 in the order given.
// Only the last max(period) + 1 buying-pressure and true-range values are kept.
class ULTOSC {
 public:
  ULTOSC(std::uint64_t timeperiod1, std::uint64_t timeperiod2, std::uint64_t timeperiod3);
  double next(double high, double low, double close);

 private:
  bool has_prev_close_ = false;
  double prev_close_ = 0.0;
  std::uint64_t periods_[3];
  std::uint64_t longest_;
  void resum(int j);

  utils::RingBuffer<double> bp_, tr_;
  double bp_sum_[3] = {0.0, 0.0, 0.0};
  double tr_sum_[3] = {0.0, 0.0, 0.0};
  // Per period: the sums reset to 0 over spans of zeros and are rebuilt once
  // a non-finite value has left the span.
  WindowTally bp_tally_[3], tr_tally_[3];
  bool initialised_ = false;
};

}  // namespace ultosc

namespace aroon {

// Highest high and lowest low of the last n + 1 bars with the input numbers
// of the bars holding them.
class AroonTrackers {
 public:
  explicit AroonTrackers(std::uint64_t timeperiod)
      : high_(timeperiod, 1), low_(timeperiod, 1), n_(timeperiod), factor_(100.0 / static_cast<double>(timeperiod)) {}

  // False while warming up (and for ever when n <= 1); otherwise the
  // (aroon_down, aroon_up) pair.
  bool push(double high, double low, double& down, double& up) {
    if (n_ <= 1) return false;
    const std::uint64_t i = count_++;
    high_.push(high, i);
    low_.push(low, i);
    if (i < n_) return false;
    down = factor_ * static_cast<double>(n_ - (i - low_.at()));
    up = factor_ * static_cast<double>(n_ - (i - high_.at()));
    return true;
  }
  // push() of n bars in a row, none of them NaN: emit(t, down, up) for a
  // bar with lines, nan(t) for one without. A piece at a time, the window
  // extremes by blocks when the piece holds a whole window.
  template <class Emit, class Nan>
  void push_many(const double* high, const double* low, std::uint64_t n, Emit&& emit, Nan&& nan) {
    for (std::uint64_t p = 0; p < n;) {
      const std::uint64_t m = n - p < kPiece ? n - p : kPiece;
      if (n_ > 1 && n_ < kPiece && high_.can_push_many(m) && low_.can_push_many(m)) {
        if (!high_scratch_) {
          high_scratch_.emplace(n_ + 1);
          low_scratch_.emplace(n_ + 1);
        }
        std::uint64_t high_at[kPiece], low_at[kPiece];
        const std::uint64_t i0 = count_;
        high_.push_many_at(high + p, m, i0, *high_scratch_, high_at);
        low_.push_many_at(low + p, m, i0, *low_scratch_, low_at);
        count_ += m;
        for (std::uint64_t t = 0; t < m; ++t) {
          const std::uint64_t i = i0 + t;
          if (i < n_) nan(p + t);
          else
            emit(p + t, factor_ * static_cast<double>(n_ - (i - low_at[t])),
                 factor_ * static_cast<double>(n_ - (i - high_at[t])));
        }
      } else {
        for (std::uint64_t t = p; t < p + m; ++t) {
          double down, up;
          if (push(high[t], low[t], down, up)) emit(t, down, up);
          else nan(t);
        }
      }
      p += m;
    }
  }

 private:
  static constexpr std::uint64_t kPiece = 1024;
  detail::WindowExtreme<true> high_;
  detail::WindowExtreme<false> low_;
  std::uint64_t n_;
  double factor_;
  std::uint64_t count_ = 0;
  // Block extremes for push_many(), made on its first use.
  std::optional<BlockExtreme<true, true, true>> high_scratch_;
  std::optional<BlockExtreme<false, true, true>> low_scratch_;
};

class AROON {
 public:
  explicit AROON(std::uint64_t timeperiod) : trackers_(timeperiod) {}
  // (aroon_down, aroon_up)
  std::pair<double, double> next(double high, double low);
  // next() of n bars in a row, none of them NaN, into out = {down, up}.
  void next_many(const double* high, const double* low, std::array<double*, 2> out, std::uint64_t n) {
    trackers_.push_many(
        high, low, n,
        [&](std::uint64_t t, double down, double up) {
          out[0][t] = down;
          out[1][t] = up;
        },
        [&](std::uint64_t t) { out[0][t] = out[1][t] = kNaN; });
  }

 private:
  AroonTrackers trackers_;
};

class AROONOSC {
 public:
  explicit AROONOSC(std::uint64_t timeperiod) : trackers_(timeperiod) {}
  double next(double high, double low) {
    double down, up;
    if (!trackers_.push(high, low, down, up)) return kNaN;
    return up - down;
  }
  // next() of n bars in a row, none of them NaN.
  void next_many(const double* high, const double* low, double* out, std::uint64_t n) {
    trackers_.push_many(
        high, low, n, [&](std::uint64_t t, double down, double up) { out[t] = up - down; },
        [&](std::uint64_t t) { out[t] = kNaN; });
  }

 private:
  AroonTrackers trackers_;
};

}  // namespace aroon

}  // namespace norvalis::indicators::incremental
