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
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

// Largest of high - low, |high - pc| and |low - pc|, passing over NaN.
inline double true_range(double high, double low, double prev_close) {
  return numeric::fmax_inline(numeric::fmax_inline(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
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
    if (avg_loss_ == 0.0) return 100.0;
    return 100.0 - 100.0 / (avg_gain_ / avg_loss_ + 1.0);
  }

 private:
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

 private:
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
    if (std::isnan(a)) return kNaN;
    return close == 0.0 ? 0.0 : a / close * 100.0;
  }

 private:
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

// Close-location value of a bar, 0 for a bar without range.
inline double close_location(double high, double low, double close) {
  const double range = high - low;
  return range > 0.0 ? ((close - low) - (high - close)) / range : 0.0;
}

// Accumulation/distribution line.
class AD {
 public:
  double next(double high, double low, double close, double volume) {
    total_ = total_ + volume * close_location(high, low, close);
    return total_;
  }
  double total() const { return total_; }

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
