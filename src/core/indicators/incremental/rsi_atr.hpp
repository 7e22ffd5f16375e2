// Small classic measures whose per-bar logic is a handful of operations:
// RSI, the two average-true-range forms (ATR exponential without warm-up,
// TaATR Wilder's with a NaN warm-up), TRANGE, TaNATR, OBV, AD and CMO.
//
// Lookbacks: RSI n, TaATR n, TaNATR n, TRANGE 1, CMO n; ATR, OBV and AD none.
// Unusable periods give NaN for ever (RSI/CMO n < 2, TaATR/TaNATR n = 0).
#pragma once

#include <cmath>
#include <cstdint>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

// Largest of high - low, |high - pc| and |low - pc|, passing over NaN; for
// one row (L = lanes::One) or four.
template <class L = lanes::One>
[[gnu::always_inline]] inline typename L::V true_range(typename L::V high, typename L::V low, typename L::V prev_close) {
  return L::fmax(L::fmax(high - low, L::fabs(high - prev_close)), L::fabs(low - prev_close));
}

// True ranges of rows [0, n): row 0 against prev_close, row k against
// close[k - 1]; four rows at a time.
[[gnu::always_inline]] inline void true_ranges(const double* high, const double* low, const double* close,
                                               double prev_close, double* out, std::uint64_t n) {
  if (n == 0) return;
  out[0] = true_range(high[0], low[0], prev_close);
  lanes::rows(1, n, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
    L::store(out + j, true_range<L>(L::load(high + j), L::load(low + j), L::load(close + j - 1)));
  });
}

// The warm-up both RSI and CMO share: the first input only primes, each later
// one splits its change into an up and a down move, and the first n moves are
// summed. `push` returns Warming while fewer than n moves are summed, Seeded on
// the n-th and Running afterwards. Periods below 2 are unusable.
class UpDownMoves {
 public:
  enum Stage { Unusable, Warming, Seeded, Running };
  explicit UpDownMoves(std::uint64_t n) : n_(n), nf_(static_cast<double>(n)) {}
  Stage push(double x) {
    if (n_ < 2) return Unusable;
    if (!has_prev_) {
      prev_ = x;
      has_prev_ = true;
      return Warming;
    }
    const double d = x - prev_;
    prev_ = x;
    up = d > 0.0 ? d : 0.0;  // a NaN change counts as no gain
    down = d > 0.0 ? 0.0 : -d;
    if (count_ >= n_) return Running;
    ++count_;
    up_sum += up;
    down_sum += down;
    return count_ < n_ ? Warming : Seeded;
  }
  double nf() const { return nf_; }
  // Past the n-th move: every push is Running.
  bool running() const { return n_ >= 2 && has_prev_ && count_ >= n_; }
  double previous() const { return prev_; }
  void set_previous(double x) { prev_ = x; }

  double up = 0.0, down = 0.0;          // the latest move
  double up_sum = 0.0, down_sum = 0.0;  // the seed sums, then whatever the owner keeps there

 private:
  std::uint64_t n_;
  double nf_;
  bool has_prev_ = false;
  double prev_ = 0.0;
  std::uint64_t count_ = 0;
};

// Wilder's relative strength index; lookback n.
class RSI {
 public:
  explicit RSI(std::uint64_t period) : moves_(period) {}
  double next(double x) {
    const double nf = moves_.nf();
    switch (moves_.push(x)) {
      case UpDownMoves::Seeded:
        avg_gain_ = moves_.up_sum / nf;
        avg_loss_ = moves_.down_sum / nf;
        break;
      case UpDownMoves::Running:
        avg_gain_ = (avg_gain_ * (nf - 1.0) + moves_.up) / nf;
        avg_loss_ = (moves_.down + (nf - 1.0) * avg_loss_) / nf;
        break;
      default: return kNaN;
    }
    return read<lanes::One>(avg_gain_, avg_loss_);
  }
  // next() of n inputs in a row, none of them NaN. Once the averages run:
  // a piece at a time, the two averages side by side in one vector (each
  // row's change split into gain and loss without a branch, so nothing
  // waits on a guess), then the read-outs four rows at a time; what is left
  // per row is the averages' own chain.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) { steps<false>(x, out, n); }
  // The same over inputs that may hold a NaN, up to the first that does
  // (its number returned, n when none does), tested beside the chain.
  [[gnu::always_inline]] std::uint64_t next_until_nan(const double* x, double* out, std::uint64_t n) {
    return steps<true>(x, out, n);
  }

 private:
  template <bool Checked>
  [[gnu::always_inline]] std::uint64_t steps(const double* x, double* out, std::uint64_t n) {
    using V2 = double __attribute__((vector_size(16)));
    using M2 = long long __attribute__((vector_size(16)));
    std::uint64_t k = 0;
    for (; k < n && !moves_.running(); ++k) {
      if (Checked && x[k] != x[k]) return k;
      out[k] = next(x[k]);
    }
    if (k == n) return n;
    constexpr std::uint64_t kPiece = 256;
    double gains[kPiece], losses[kPiece];
    const double nf = moves_.nf();
    const V2 m = {nf - 1.0, nf - 1.0}, d = {nf, nf};
    V2 avg = {avg_gain_, avg_loss_};
    double prev = moves_.previous();
    for (bool nan = false; k < n && !nan;) {
      std::uint64_t rows = n - k < kPiece ? n - k : kPiece;
      for (std::uint64_t j = 0; j < rows; ++j) {
        const double v = x[k + j], change = v - prev;
        if (Checked && v != v) {
          rows = j;
          nan = true;
          break;
        }
        prev = v;
        // gain = change > 0 ? change : 0, loss = change > 0 ? 0 : -change.
        const V2 c = {change, -change}, both = {change, change};
        const M2 keep = (both > V2{0.0, 0.0}) ^ M2{0, -1};  // {change > 0, !(change > 0)}
        const V2 split = (V2)((M2)c & keep);
        avg = (split + avg * m) / d;
        gains[j] = avg[0];
        losses[j] = avg[1];
      }
      lanes::rows(0, rows, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
        L::store(out + k + j, read<L>(L::load(gains + j), L::load(losses + j)));
      });
      k += rows;
    }
    moves_.set_previous(prev);
    avg_gain_ = avg[0];
    avg_loss_ = avg[1];
    return k;
  }

  // 100 when the average loss is 0, else 100 − 100 / (RS + 1).
  template <class L>
  [[gnu::always_inline]] static typename L::V read(typename L::V gain, typename L::V loss) {
    const typename L::V hundred = L::splat(100.0);
    return loss == L::splat(0.0) ? hundred : hundred - hundred / (gain / loss + 1.0);
  }

  UpDownMoves moves_;
  double avg_gain_ = 0.0, avg_loss_ = 0.0;
};

// Exponentially smoothed true range; the first output is the first bar's range.
class ATR {
 public:
  explicit ATR(std::uint64_t period) : n_(period), alpha_(2.0 / (static_cast<double>(period) + 1.0)) {}
  double next(double high, double low, double close) {
    const double tr = has_prev_close_ ? true_range(high, low, prev_close_) : high - low;
    prev_close_ = close;
    has_prev_close_ = true;
    value_ = has_value_ ? tr * alpha_ + value_ * (1.0 - alpha_) : tr;
    has_value_ = true;
    return value_;
  }

 private:
  bool has_prev_close_ = false;
  double prev_close_ = 0.0;
  bool has_value_ = false;
  double value_ = 0.0;
  std::uint64_t n_;
  double alpha_;
};

// Wilder's average true range: NaN for the first n bars, then the mean of the
// true ranges of bars 2..n+1, then (tr + avg * (n - 1)) / n.
class TaATR {
 public:
  explicit TaATR(std::uint64_t timeperiod) : n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}
  double next(double high, double low, double close) {
    if (n_ == 0) return kNaN;
    if (bars_ == 0) {
      prev_close_ = close;
      has_prev_close_ = true;
      bars_ = 1;
      return kNaN;
    }
    const double tr = true_range(high, low, prev_close_);
    prev_close_ = close;
    ++bars_;
    if (summed_ < n_) {
      ++summed_;
      sum_ = tr + sum_;
      if (summed_ < n_) return kNaN;
      avg_ = sum_ / nf_;
    } else {
      avg_ = (tr + avg_ * (nf_ - 1.0)) / nf_;
    }
    return avg_;
  }
  // next() of n bars in a row, none of them NaN: the warm-up row by row,
  // then one loop in which the true range and out(k, avg) stay off the
  // average's chain (all that is left per row). out(k, avg) gives row k's
  // output; next_many(h, l, c, out, n) writes the averages.
  template <class Out>
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n, Out&& emit) {
    steps<false>(high, low, close, out, n, emit);
  }
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    next_many(high, low, close, out, n, [](std::uint64_t, double a) __attribute__((always_inline)) { return a; });
  }
  // The same over bars that may hold a NaN, up to the first that does: the
  // bars before it are taken and its number returned (n when none does).
  // The test is the loop's own, beside the average's chain, which it does
  // not lengthen.
  template <class Out>
  [[gnu::always_inline]] std::uint64_t next_until_nan(const double* high, const double* low, const double* close,
                                                      double* out, std::uint64_t n, Out&& emit) {
    return steps<true>(high, low, close, out, n, emit);
  }
  [[gnu::always_inline]] std::uint64_t next_until_nan(const double* high, const double* low, const double* close,
                                                      double* out, std::uint64_t n) {
    return next_until_nan(high, low, close, out, n,
                          [](std::uint64_t, double a) __attribute__((always_inline)) { return a; });
  }

 private:
  // next_many() (Checked false: no bar holds a NaN) or next_until_nan().
  template <bool Checked, class Out>
  [[gnu::always_inline]] std::uint64_t steps(const double* high, const double* low, const double* close, double* out,
                                             std::uint64_t n, Out& emit) {
    const auto nan_at = [&](std::uint64_t k) __attribute__((always_inline)) {
      return Checked && ((high[k] != high[k]) | (low[k] != low[k]) | (close[k] != close[k]));
    };
    std::uint64_t k = 0;
    if (n_ == 0) {
      for (; k < n && !nan_at(k); ++k) out[k] = emit(k, kNaN);
      return k;
    }
    for (; k < n && summed_ < n_; ++k) {
      if (nan_at(k)) return k;
      out[k] = emit(k, next(high[k], low[k], close[k]));
    }
    if (k == n) return n;
    const std::uint64_t first = k;
    const double m = nf_ - 1.0, d = nf_;
    double avg = avg_, pc = prev_close_;
    for (; k < n; ++k) {
      if (nan_at(k)) break;
      avg = (true_range(high[k], low[k], pc) + avg * m) / d;
      pc = close[k];
      out[k] = emit(k, avg);
    }
    bars_ += k - first;
    avg_ = avg;
    prev_close_ = pc;
    return k;
  }

  bool has_prev_close_ = false;
  double prev_close_ = 0.0;
  std::uint64_t n_;
  double nf_;
  std::uint64_t bars_ = 0;
  std::uint64_t summed_ = 0;
  double sum_ = 0.0;
  double avg_ = 0.0;
};

class TRANGE {
 public:
  double next(double high, double low, double close) {
    const double out = bars_ == 0 ? kNaN : true_range(high, low, prev_close_);
    prev_close_ = close;
    has_prev_close_ = true;
    ++bars_;
    return out;
  }
  // next() of n bars in a row, none of them NaN, four rows at a time.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    if (n == 0) return;
    const bool first = bars_ == 0;
    true_ranges(high, low, close, prev_close_, out, n);
    if (first) out[0] = kNaN;
    prev_close_ = close[n - 1];
    has_prev_close_ = true;
    bars_ += n;
  }

 private:
  bool has_prev_close_ = false;
  double prev_close_ = 0.0;
  std::uint64_t bars_ = 0;
};

// Wilder's ATR as a percentage of the close (0 when the close is exactly 0).
class TaNATR {
 public:
  explicit TaNATR(std::uint64_t timeperiod) : atr_(timeperiod) {}
  double next(double high, double low, double close) {
    const double a = atr_.next(high, low, close);
    return percent<lanes::One>(a, close);
  }
  // next() of n bars in a row, none of them NaN: the percentages taken in
  // the averages' loop, off their chain.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    atr_.next_many(high, low, close, out, n, [close](std::uint64_t k, double a) __attribute__((always_inline)) {
      return percent<lanes::One>(a, close[k]);
    });
  }
  // As TaATR::next_until_nan.
  [[gnu::always_inline]] std::uint64_t next_until_nan(const double* high, const double* low, const double* close,
                                                      double* out, std::uint64_t n) {
    return atr_.next_until_nan(high, low, close, out, n,
                               [close](std::uint64_t k, double a) __attribute__((always_inline)) {
                                 return percent<lanes::One>(a, close[k]);
                               });
  }

 private:
  // NaN while the average is, 0 for a close of exactly 0, else a / close · 100.
  template <class L>
  [[gnu::always_inline]] static typename L::V percent(typename L::V a, typename L::V close) {
    const typename L::V zero = L::splat(0.0), ratio = a / close * 100.0;
    return a != a ? L::splat(kNaN) : (close == zero ? zero : ratio);
  }

  TaATR atr_;
};

// On-balance volume; starts at the first volume, not at 0.
class OBV {
 public:
  double next(double price, double volume) {
    if (!started_) {
      started_ = true;
      prev_ = price;
      total_ = volume;
      return volume;
    }
    if (price > prev_)
      total_ += volume;
    else if (price < prev_)
      total_ -= volume;
    prev_ = price;
    return total_;
  }

 private:
  bool started_ = false;
  double prev_ = 0.0;
  double total_ = 0.0;
};

// Close-location value of a bar, 0 for a bar without range; for one bar
// (L = lanes::One) or four (the division of a bar without range is computed
// and dropped).
template <class L = lanes::One>
[[gnu::always_inline]] inline typename L::V close_location(typename L::V high, typename L::V low, typename L::V close) {
  const typename L::V zero = L::splat(0.0), range = high - low, clv = ((close - low) - (high - close)) / range;
  return range > zero ? clv : zero;
}

// Accumulation/distribution line.
class AD {
 public:
  double next(double high, double low, double close, double volume) {
    total_ = total_ + volume * close_location(high, low, close);
    return total_;
  }
  // next() of n bars in a row, none of them NaN: the bars' flows four at a
  // time into out, then the line through them (its chain of additions alone
  // in the second loop).
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, const double* volume,
                                        double* out, std::uint64_t n) {
    lanes::rows(0, n, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
      L::store(out + j, L::load(volume + j) * close_location<L>(L::load(high + j), L::load(low + j), L::load(close + j)));
    });
    double t = total_;
    for (std::uint64_t j = 0; j < n; ++j) out[j] = t = t + out[j];
    total_ = t;
  }
  double total() const { return total_; }
  // The line after bars stepped outside (ADOSC's loop).
  void set_total(double t) { total_ = t; }

 private:
  double total_ = 0.0;
};

// Chande momentum oscillator with Wilder-style decay of the up/down sums.
class CMO {
 public:
  explicit CMO(std::uint64_t timeperiod) : moves_(timeperiod) {}
  double next(double x) {
    const double nf = moves_.nf();
    switch (moves_.push(x)) {
      case UpDownMoves::Seeded: break;
      case UpDownMoves::Running:
        moves_.up_sum = moves_.up_sum - moves_.up_sum / nf + moves_.up;
        moves_.down_sum = moves_.down_sum - moves_.down_sum / nf + moves_.down;
        break;
      default: return kNaN;
    }
    const double s = moves_.up_sum + moves_.down_sum;
    if (s <= 0.0) return 0.0;
    return 100.0 * (moves_.up_sum - moves_.down_sum) / s;
  }

 private:
  UpDownMoves moves_;
};

}  // namespace norvalis::indicators::incremental
