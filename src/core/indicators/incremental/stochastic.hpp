// Oscillators of the classic set that place the close (or a derived value)
// inside a recent range: the stochastics STOCH, STOCHF and STOCHRSI,
// Williams' %R, the commodity channel index, the ultimate oscillator and the
// Aroon lines.
//
// Lookbacks (leading NaN outputs):
//   STOCH a + b + c - 3 (for SMA/EMA/WMA/TRIMA smoothing), STOCHF a + b - 2,
//   STOCHRSI t + a + b - 2, WILLR n - 1, CCI n - 1, ULTOSC max(p),
//   AROON / AROONOSC n.
// Unusable periods give NaN for ever: STOCHRSI with timeperiod <= 1 or
// fastk_period 0, WILLR / CCI / AROON / AROONOSC with n <= 1, and STOCH /
// STOCHF whose periods add up to less than 3 / 2 (the unsigned lookback wraps).
//
// Windowed extremes cost O(1) amortised per input (monotonic deques and
// block extremes). Windows whose capacity would not fit in 64 bits or in
// memory fail at construction (std::length_error / std::bad_alloc); the
// others are made as they fill.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/window_extremes.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/lanes.hpp"

namespace norvalis::indicators::incremental {

namespace stoch {

struct HlRange {
  double highest;
  double lowest;
  double range;
};

// Highest high and lowest low of the last n bars (NaN values never win; of
// equal values the oldest, which shows in the sign of a zero),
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
  // next() of n bars in a row, none of them NaN, into out = {fastk, fastd}:
  // the average takes each piece's fast %K values at once.
  void next_many(const double* high, const double* low, const double* close, std::array<double*, 2> out,
                 std::uint64_t n);

 private:
  // next() after the range: row k's fast %K f, its outputs.
  std::pair<double, double> after_range(std::uint64_t k, double f);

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
  std::pair<double, double> next(double x) {
    // Without an RSI (t <= 1) or without a range to place it in (fastk 0)
    // there is nothing to compute.
    if (timeperiod_ <= 1 || fastk_period_ == 0) return {kNaN, kNaN};
    return place(rsi_.next(x));
  }
  // next() of n inputs in a row, none of them NaN, into out = {fastk,
  // fastd}: the RSI a piece at a time through its own bulk form, then the
  // piece placed in its ranges at once where place_many() can, each row by
  // place() elsewhere.
  [[gnu::always_inline]] void next_many(const double* x, std::array<double*, 2> out, std::uint64_t n) {
    constexpr std::uint64_t kPiece = 256;
    double rsi[kPiece];
    for (std::uint64_t k = 0; k < n; k += kPiece) {
      const std::uint64_t m = n - k < kPiece ? n - k : kPiece;
      if (timeperiod_ <= 1 || fastk_period_ == 0) {
        for (std::uint64_t j = 0; j < m; ++j) out[0][k + j] = out[1][k + j] = kNaN;
        continue;
      }
      rsi_.next_many(x + k, rsi, m);
      if (place_many(rsi, out[0] + k, out[1] + k, m)) continue;
      for (std::uint64_t j = 0; j < m; ++j) std::tie(out[0][k + j], out[1][k + j]) = place(rsi[j]);
    }
  }

 private:
  // The rest of next() once the input's RSI is known.
  std::pair<double, double> place(double rsi);
  // place() of m RSI values into fastk and fastd, when none is NaN, the
  // range is full and the lookback passed: the ranges' extremes by blocks,
  // the fast %K values two at a time, the average over all of them at once.
  // Returns false (and does nothing) otherwise.
  bool place_many(const double* rsi, double* fastk, double* fastd, std::uint64_t m);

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
// leaves. High = true keeps the highest value, false the lowest; Indexed
// also gives the input number of the bar holding it (at()).
//
// Two ways to the same answers, both O(1) per bar at any window length:
// while a full window holds no NaN, block extremes (BlockExtreme, no branch
// on the data), which also take many bars at once; while the window fills,
// and from a NaN on, a monotonic deque with the NaN rule, until the window
// is full and clear of NaN and the blocks are laid out from the ring of its
// values. Both grow as bars arrive: a long window costs its memory only
// once it has filled.
template <bool High, bool Indexed>
class WindowExtreme {
 public:
  WindowExtreme(std::uint64_t period, std::uint64_t extra)
      : ring_(window_ring(period, extra)), w_(period + extra), blocks_(w_ == 0 ? 1 : w_), deque_(w_ == 0 ? 1 : w_) {}

  // i is the 0-based input number of v (one more on every push).
  void push(double v, std::uint64_t i) {
    if (!deque_mode_ && v == v) {
      ring_.push_oldest_first(v, w_);
      blocks_.push(v);
      return;
    }
    if (!deque_mode_) to_deque(i);
    push_tracked(v, i);
    if (nan_held_ == 0 && !nan_at_ && ring_.len() == w_ && w_ != 0) to_blocks(i + 1);
  }

  double value() const { return deque_mode_ ? (nan_at_ ? kNaN : deque_.value()) : blocks_.value(); }
  std::uint64_t at() const
    requires Indexed
  {
    return deque_mode_ ? (nan_at_ ? nan_index_ : deque_.index()) : first_ + blocks_.index();
  }

  // Whether push_many() can take values: none of the values held is NaN.
  bool can_push_many() const { return !deque_mode_ && w_ != 0; }
  // push(v[t], i0 + t) for m values without NaN, out[t] the value() after
  // each (by blocks, two values per step); for can_push_many() states.
  void push_many(const double* v, std::uint64_t m, double* out)
    requires(!Indexed)
  {
    blocks_.push_many(v, out, m);
    keep_in_ring(v, m);
  }
  // The same for at(): at[t] the input number of the extreme after each.
  void push_many_at(const double* v, std::uint64_t m, std::uint64_t* at)
    requires Indexed
  {
    blocks_.push_many_at(v, at, m, first_);
    keep_in_ring(v, m);
  }

 private:
  // The ring (full, as in block mode) after pushes of v[0..m): the newest
  // w values written straight into their slots.
  void keep_in_ring(const double* v, std::uint64_t m) {
    double* slot = ring_.slots();
    const std::uint64_t mask = ring_.mask(), t = ring_.tail();
    for (std::uint64_t j = m > w_ ? m - w_ : 0; j < m; ++j) slot[(t + j) & mask] = v[j];
    ring_.rotate(m);
  }
  // The deque laid out from the ring: the window before input i, whose
  // values are those of inputs i - len .. i - 1 (none of them NaN).
  void to_deque(std::uint64_t i) {
    deque_.clear();
    const std::uint64_t len = ring_.len();
    for (std::uint64_t k = 0; k < len; ++k) deque_.push(i - len + k, ring_.at_unchecked(k));
    nan_at_ = false;
    nan_held_ = 0;
    deque_mode_ = true;
  }
  // The blocks laid out from the ring, whose oldest value is that of input
  // `next` - len.
  void to_blocks(std::uint64_t next) {
    blocks_.reset();
    const std::uint64_t len = ring_.len();
    for (std::uint64_t k = 0; k < len; ++k) blocks_.push(ring_.at_unchecked(k));
    first_ = next - len;
    deque_mode_ = false;
  }
  // One push with the rescan rule for NaN.
  void push_tracked(double v, std::uint64_t i) {
    if (ring_.len() == w_ && !ring_.is_empty()) nan_held_ -= ring_.at_unchecked(0) != ring_.at_unchecked(0);
    ring_.push_oldest_first(v, w_);
    const bool nan = v != v;
    nan_held_ += nan && w_ != 0;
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

  utils::RingBuffer<double> ring_;  // the window's values, oldest first
  std::uint64_t w_;
  BlockExtreme<High, Indexed, true> blocks_;
  std::uint64_t first_ = 0;  // input number of the blocks' first value
  bool deque_mode_ = true;
  MonotonicDeque<High, true> deque_;
  bool nan_at_ = false;  // the extreme is the NaN at nan_index_
  std::uint64_t nan_index_ = 0;
  std::uint64_t nan_held_ = 0;  // NaN values in the ring
};

extern template class WindowExtreme<true, false>;
extern template class WindowExtreme<false, false>;
extern template class WindowExtreme<true, true>;
extern template class WindowExtreme<false, true>;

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
  // next() of n bars in a row, none of them NaN: while neither window holds
  // a NaN, the extremes of a piece of bars at a time by blocks.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    for (std::uint64_t p = 0; p < n;) {
      const std::uint64_t m = n - p < kPiece ? n - p : kPiece;
      if (n_ > 1 && highest_.can_push_many() && lowest_.can_push_many()) {
        extremes_many(high + p, low + p, close + p, out + p, m);
      } else {
        for (std::uint64_t t = p; t < p + m; ++t) out[t] = next(high[t], low[t], close[t]);
      }
      p += m;
    }
  }

 private:
  static constexpr std::uint64_t kPiece = 1024;
  // Inlined where it is called, so that the rows' lanes take the caller's
  // vector width (the plugins' row loop is also compiled for AVX).
  [[gnu::always_inline]] void extremes_many(const double* high, const double* low, const double* close, double* out,
                                            std::uint64_t m) {
    double lows[kPiece];
    const std::uint64_t i0 = count_;
    highest_.push_many(high, m, out);
    lowest_.push_many(low, m, lows);
    count_ += m;
    // Rows still warming up, then next()'s arithmetic four rows at a time
    // (each lane's division is the scalar one; empty ranges select 0).
    const std::uint64_t warm = i0 + 1 >= n_ ? 0 : (n_ - 1 - i0 < m ? n_ - 1 - i0 : m);
    for (std::uint64_t t = 0; t < warm; ++t) out[t] = kNaN;
    lanes::rows(warm, m, [&](auto L, std::uint64_t t) __attribute__((always_inline)) {
      const auto hi = L.load(out + t), lo = L.load(lows + t), c = L.load(close + t);
      const auto r = hi - lo, bottom = L.splat(-100.0);
      const auto w = (hi - c) * bottom / r;
      // A close at or above the lowest low never rounds below -100.
      const auto kept = ((c >= lo) & (w < bottom)) ? bottom : w;
      L.store(out + t, r > L.splat(0.0) ? kept : L.splat(0.0));
    });
  }

  detail::WindowExtreme<true, false> highest_;
  detail::WindowExtreme<false, false> lowest_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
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
  // next() of n bars in a row, none of them NaN: once the window is full
  // and holds only finite typical prices, eight bars at a time (four for
  // windows of four to seven), each bar's sums in a lane of its own.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    std::uint64_t k = 0;
    while (k < n) {
      const std::uint64_t b = n_ >= 8 ? 8 : 4;
      if (n_ >= 4 && count_ >= n_ && tally_.nonfinite == 0 && n - k >= b) {
        double tp[8];
        bool finite = true;
        for (std::uint64_t q = 0; q < b; q += 4) {
          using L = lanes::Four;
          L::store(tp + q, (L::load(close + k + q) + (L::load(low + k + q) + L::load(high + k + q))) / 3.0);
        }
        for (std::uint64_t q = 0; q < b; ++q) finite = finite && std::fabs(tp[q]) <= windows::kMaxFinite;
        if (finite) {
          if (b == 8) bars<2>(tp, out + k);
          else bars<1>(tp, out + k);
          k += b;
          continue;
        }
      }
      out[k] = next(high[k], low[k], close[k]);
      ++k;
    }
  }

 private:
  // What rounding may leave between typical prices of equal bars, relative
  // to the price: the two additions and the division of (c + (l + h)) / 3.
  static constexpr double kTypicalNoise = 8.0 * windows::kEpsilon;

  // next() of 4·H bars with finite typical prices tp, the window full of
  // finite ones and at least 4·H long: bar j's sums in lane j, over the
  // slots in next()'s order, each slot's value for bar j being the one it
  // holds after bar j's push (the bars' own prices enter slot after slot).
  // Each lane's operations are those of next() for its bar: the same values.
  template <int H>
  [[gnu::always_inline]] void bars(const double* tp, double* out) {
    using L = lanes::Four;
    using V = L::V;
    constexpr std::uint64_t B = 4 * H;
    const std::uint64_t n = n_, s = slot_, end = s + B;
    double* typ = typical_.data();
    const auto wrap = [n](std::uint64_t i) { return i < n ? i : i - n; };
    V T[H];
    for (int h = 0; h < H; ++h) T[h] = L::load(tp + 4 * h);
    // The slots the bars write, as each lane sees them: bar j sees the
    // prices of bars 0..j there and the old values after.
    V seen[B][H];
    for (std::uint64_t q = 0; q < B; ++q) {
      const V now = L::splat(tp[q]), old = L::splat(typ[wrap(s + q)]);
      for (int h = 0; h < H; ++h) {
        const double b = 4.0 * h - static_cast<double>(q);  // bar 4h + i minus q, as lane i's b + i
        seen[q][h] = V{b, b + 1.0, b + 2.0, b + 3.0} >= L::splat(0.0) ? now : old;
      }
    }
    // f(h, value of the slot for bars 4h..4h+3), slot by slot in order.
    const auto each = [&](auto&& f) __attribute__((always_inline)) {
      const auto plain = [&](std::uint64_t from, std::uint64_t to) __attribute__((always_inline)) {
        for (std::uint64_t k = from; k < to; ++k) {
          const V v = L::splat(typ[k]);
          for (int h = 0; h < H; ++h) f(h, v);
        }
      };
      const auto written = [&](std::uint64_t q0, std::uint64_t q1) __attribute__((always_inline)) {
        for (std::uint64_t q = q0; q < q1; ++q)
          for (int h = 0; h < H; ++h) f(h, seen[q][h]);
      };
      if (end <= n) {
        plain(0, s);
        written(0, B);
        plain(end, n);
      } else {
        written(n - s, B);  // slots 0 .. end - n - 1
        plain(end - n, s);
        written(0, n - s);  // slots s .. n - 1
      }
    };
    const V zero = L::splat(0.0);
    V sum[H], dev[H], shift[H];
    for (int h = 0; h < H; ++h) sum[h] = dev[h] = zero;
    const double nf = static_cast<double>(n);
    each([&](int h, V v) __attribute__((always_inline)) { sum[h] += v - T[h]; });
    for (int h = 0; h < H; ++h) shift[h] = sum[h] / nf;  // mean − tp
    each([&](int h, V v) __attribute__((always_inline)) { dev[h] += L::fabs((v - T[h]) - shift[h]); });
    for (int h = 0; h < H; ++h) {
      const V md = dev[h] / nf;
      L::store(out + 4 * h, md > kTypicalNoise * L::fabs(T[h]) ? -shift[h] / (md * 0.015) : zero);
    }
    for (std::uint64_t q = 0; q < B; ++q) typ[wrap(s + q)] = tp[q];
    slot_ = wrap(end);
    count_ += B;
  }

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
  // next() of n bars in a row, none of them NaN: once every period's sums
  // are started and only finite values are held, the bars run with the
  // state in locals.
  void next_many(const double* high, const double* low, const double* close, double* out, std::uint64_t n);

 private:
  std::uint64_t steady_run(const double* high, const double* low, const double* close, double* out, std::uint64_t n);
  // A period's average: buying pressure over true range, 0 without range;
  // for one bar (L = lanes::One) or four.
  template <class L = lanes::One>
  [[gnu::always_inline]] static typename L::V average(typename L::V bp_sum, typename L::V tr_sum) {
    const typename L::V zero = L::splat(0.0);
    return tr_sum > zero ? bp_sum / tr_sum : zero;
  }
  // The oscillator of the three periods' averages, weighted 4, 2 and 1.
  template <class L = lanes::One>
  [[gnu::always_inline]] static typename L::V oscillator(typename L::V a0, typename L::V a1, typename L::V a2) {
    return (a2 + (4.0 * a0 + 2.0 * a1)) * 100.0 / 7.0;
  }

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

// Inline, so that the plugins' copy compiled for wider vectors steps it.
[[gnu::always_inline]] inline void ULTOSC::next_many(const double* high, const double* low, const double* close, double* out, std::uint64_t n) {
  bulk_rows(
      n,
      [&] {
        bool finite = true;
        for (int j = 0; j < 3; ++j) finite = finite && bp_tally_[j].nonfinite == 0 && tr_tally_[j].nonfinite == 0;
        return initialised_ && bp_.len() == longest_ + 1 && finite;
      },
      [&](std::uint64_t k) __attribute__((always_inline)) {
        return steady_run(high + k, low + k, close + k, out + k, n - k);
      },
      [&](std::uint64_t k) { out[k] = next(high[k], low[k], close[k]); });
}

// The arithmetic of next() for bars whose buying pressure and true range
// are finite (so no tally's non-finite count moves and no sum is rebuilt).
// Stops before the first bar that would bring a non-finite value in. A
// piece at a time: the three periods' sums and counts of non-zero values
// side by side in vectors (each lane a period's own operations), then the
// averages' divisions and the oscillator four bars at a time.
[[gnu::always_inline]] inline std::uint64_t ULTOSC::steady_run(const double* high, const double* low,
                                                              const double* close, double* out, std::uint64_t n) {
  using V = lanes::F64x4;
  constexpr std::uint64_t kPiece = 256;
  const std::uint64_t p0 = periods_[0], p1 = periods_[1], p2 = periods_[2];
  // The counts as doubles (exact: a window holds far fewer than 2^53
  // values), so that every lane operation is one on doubles. Lane 3 is idle
  // (nothing leaves it).
  const auto count = [](const WindowTally& a) { return static_cast<double>(a.nonzero); };
  V bsum = {bp_sum_[0], bp_sum_[1], bp_sum_[2], 0.0}, tsum = {tr_sum_[0], tr_sum_[1], tr_sum_[2], 0.0};
  V bnz = {count(bp_tally_[0]), count(bp_tally_[1]), count(bp_tally_[2]), 0.0};
  V tnz = {count(tr_tally_[0]), count(tr_tally_[1]), count(tr_tally_[2]), 0.0};
  const V zero = lanes::Four::splat(0.0), one = lanes::Four::splat(1.0);
  double* bps = bp_.slots();
  double* trs = tr_.slots();
  const std::uint64_t mask = bp_.mask();
  std::uint64_t t = bp_.tail();
  double pc = prev_close_;
  double sums[6][kPiece];
  std::uint64_t k = 0;
  while (k < n) {
    const std::uint64_t m = n - k < kPiece ? n - k : kPiece;
    const double *h = high + k, *l = low + k, *c = close + k;
    std::uint64_t j = 0;
    for (; j < m; ++j) {
      const double true_low = numeric::fmin_inline(l[j], pc);
      const double true_high = numeric::fmax_inline(h[j], pc);
      const double bp_new = c[j] - true_low, tr_new = true_high - true_low;
      if (!(std::isfinite(bp_new) && std::isfinite(tr_new))) break;
      pc = c[j];
      bps[t & mask] = bp_new;
      trs[t & mask] = tr_new;
      // The values p places before the newest leave the periods' spans
      // (with p = 0 the newest enters and leaves at once).
      const std::uint64_t o0 = (t - p0) & mask, o1 = (t - p1) & mask, o2 = (t - p2) & mask;
      const V bnew = lanes::Four::splat(bp_new), tnew = lanes::Four::splat(tr_new);
      const V bold = {bps[o0], bps[o1], bps[o2], 0.0}, told = {trs[o0], trs[o1], trs[o2], 0.0};
      bsum = bsum + bnew - bold;
      tsum = tsum + tnew - told;
      bnz = bnz + (bnew != zero ? one : zero) - (bold != zero ? one : zero);
      tnz = tnz + (tnew != zero ? one : zero) - (told != zero ? one : zero);
      bsum = bnz == zero ? zero : bsum;
      tsum = tnz == zero ? zero : tsum;
      sums[0][j] = bsum[0];
      sums[1][j] = tsum[0];
      sums[2][j] = bsum[1];
      sums[3][j] = tsum[1];
      sums[4][j] = bsum[2];
      sums[5][j] = tsum[2];
      ++t;
    }
    lanes::rows(0, j, [&]<class L>(L, std::uint64_t q) __attribute__((always_inline)) {
      const auto at = [&](int f) __attribute__((always_inline)) { return L::load(sums[f] + q); };
      L::store(out + k + q, oscillator<L>(average<L>(at(0), at(1)), average<L>(at(2), at(3)), average<L>(at(4), at(5))));
    });
    k += j;
    if (j < m) break;
  }
  bp_.rotate(k);
  tr_.rotate(k);
  prev_close_ = pc;
  for (int q = 0; q < 3; ++q) {
    bp_sum_[q] = bsum[q];
    tr_sum_[q] = tsum[q];
    bp_tally_[q].nonzero = static_cast<std::uint64_t>(bnz[q]);
    tr_tally_[q].nonzero = static_cast<std::uint64_t>(tnz[q]);
  }
  return k;
}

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
  // bar with lines, nan(t) for one without. While neither window holds a
  // NaN, a piece of bars at a time by blocks.
  template <class Emit, class Nan>
  void push_many(const double* high, const double* low, std::uint64_t n, Emit&& emit, Nan&& nan) {
    for (std::uint64_t p = 0; p < n;) {
      const std::uint64_t m = n - p < kPiece ? n - p : kPiece;
      if (n_ > 1 && high_.can_push_many() && low_.can_push_many()) {
        std::uint64_t high_at[kPiece], low_at[kPiece];
        const std::uint64_t i0 = count_;
        high_.push_many_at(high + p, m, high_at);
        low_.push_many_at(low + p, m, low_at);
        count_ += m;
        for (std::uint64_t t = 0; t < m; ++t) {
          const std::uint64_t i = i0 + t;
          // Bars since the extreme fit in a signed conversion (one
          // instruction; the same double).
          if (i < n_) nan(p + t);
          else
            emit(p + t, factor_ * static_cast<double>(static_cast<std::int64_t>(n_ - (i - low_at[t]))),
                 factor_ * static_cast<double>(static_cast<std::int64_t>(n_ - (i - high_at[t]))));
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
  detail::WindowExtreme<true, true> high_;
  detail::WindowExtreme<false, true> low_;
  std::uint64_t n_;
  double factor_;
  std::uint64_t count_ = 0;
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
