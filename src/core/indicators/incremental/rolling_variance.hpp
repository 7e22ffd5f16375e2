// Windowed sums of deviations behind every rolling variance, standard
// deviation and least-squares fit.
//
// Sums are kept against a shift that is periodically moved to the window mean
// (re-centring), which keeps the subtraction of large nearly-equal sums from
// losing precision on long streams: every period pushes once the window is
// full, and while it fills each time it has doubled, so that filling a window
// costs O(period) in all.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/window_sums.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental::rolling_variance {

class RollingVariance {
 public:
  explicit RollingVariance(std::uint64_t period)
      : window_(utils::RingBuffer<double>::with_capacity(std::max<std::uint64_t>(period, 1))), period_(period) {}

  // Returns true when the window holds `period` values after the push.
  bool push(double x) {
    if (period_ == 0) return false;
    bool left_nonfinite = false;
    if (window_.len() >= period_) {
      const double v = *window_.pop_front();
      const double d = v - shift_;
      sum_dev_ -= d;
      sum_sq_dev_ -= d * d;
      if (!std::isfinite(v)) left_nonfinite = --nonfinite_ == 0;
    }
    window_.push_back(x);
    const double d = x - shift_;
    sum_dev_ += d;
    sum_sq_dev_ += d * d;
    nonfinite_ += !std::isfinite(x);
    ++pushes_since_recentre_;
    // Re-centred every period pushes once full, and while filling each time
    // the window has doubled since the last time (O(1) per push either way);
    // at once when the last non-finite value leaves or the sums go stale.
    const std::uint64_t len = window_.len();
    const bool full = len >= period_;
    const bool due = full ? pushes_since_recentre_ >= period_ : 2 * pushes_since_recentre_ >= len;
    hi_sq_ = sum_sq_dev_ > hi_sq_ ? sum_sq_dev_ : hi_sq_;
    if (due || left_nonfinite || stale(static_cast<double>(len), sum_dev_, sum_sq_dev_, hi_sq_)) recentre();
    return full;
  }

  // A full window without non-finite values: run_steady() can take rows.
  bool steady() const { return period_ != 0 && window_.len() == period_ && nonfinite_ == 0; }
  // push(x[k]) for steady rows, finite values entering and leaving (the
  // periodic re-centring included): emit(k, shift(), sum_dev(), sum_sq_dev()) for
  // each. Returns the rows done; the row it stopped at is left to push().
  template <class Emit>
  [[gnu::always_inline]] std::uint64_t run_steady(const double* x, std::uint64_t n, Emit&& emit) {
    double* slot = window_.slots();
    const std::uint64_t mask = window_.mask(), w = period_;
    std::uint64_t t = window_.tail(), pushes = pushes_since_recentre_, moved = 0;
    double shift = shift_, sd = sum_dev_, ssd = sum_sq_dev_, hi = hi_sq_;
    const double dw = static_cast<double>(w);
    std::uint64_t k = 0;
    for (; k < n; ++k) {
      const double old = slot[(t - w) & mask], v = x[k];
      if (!(std::fabs(v) <= std::numeric_limits<double>::max())) break;  // the window holds only finite values
      const double d = old - shift;
      sd -= d;
      ssd -= d * d;
      slot[t & mask] = v;
      ++t;
      const double e = v - shift;
      sd += e;
      ssd += e * e;
      hi = ssd > hi ? ssd : hi;
      if (++pushes == w || stale(dw, sd, ssd, hi)) {
        window_.rotate(k + 1 - moved);
        moved = k + 1;
        recentre();
        shift = shift_;
        sd = sum_dev_;
        ssd = hi = sum_sq_dev_;
        pushes = 0;
      }
      emit(k, shift, sd, ssd);
    }
    window_.rotate(k - moved);
    sum_dev_ = sd;
    sum_sq_dev_ = ssd;
    hi_sq_ = hi;
    pushes_since_recentre_ = pushes;
    return k;
  }

  // variance() of steady rows into out (run_steady() at most a piece at a
  // time): the divisions four rows at a time. Returns the rows done.
  [[gnu::always_inline]] std::uint64_t variances(const double* x, double* out, std::uint64_t n) {
    constexpr std::uint64_t kPiece = 256;
    double sd[kPiece];
    const std::uint64_t done =
        run_steady(x, n < kPiece ? n : kPiece, [&](std::uint64_t j, double, double a, double b) __attribute__((always_inline)) {
          sd[j] = a;
          out[j] = b;
        });
    const double dn = static_cast<double>(period_);
    // variance(): max(0, (sum_sq_dev - sum_dev^2 / n) / n), NaN giving 0.
    using L = double __attribute__((vector_size(32)));
    const L zero = {0.0, 0.0, 0.0, 0.0};
    std::uint64_t j = 0;
    for (; j + 4 <= done; j += 4) {
      L s, q;
      std::memcpy(&s, sd + j, sizeof s);
      std::memcpy(&q, out + j, sizeof q);
      const L v = (q - s * s / dn) / dn;
      const L r = v != v ? zero : (zero > v ? zero : v);
      std::memcpy(out + j, &r, sizeof r);
    }
    for (; j < done; ++j) out[j] = numeric::fmax_inline(0.0, (out[j] - sd[j] * sd[j] / dn) / dn);
    return done;
  }

  double mean() const {
    if (window_.len() == 0) return std::numeric_limits<double>::quiet_NaN();
    return shift_ + sum_dev_ / static_cast<double>(window_.len());
  }
  double variance() const {
    if (window_.len() == 0) return std::numeric_limits<double>::quiet_NaN();
    const double n = static_cast<double>(window_.len());
    return numeric::fmax_inline(0.0, (sum_sq_dev_ - sum_dev_ * sum_dev_ / n) / n);
  }

  std::uint64_t period() const { return period_; }
  std::uint64_t len() const { return window_.len(); }
  // True while a NaN or an infinity is among the values held.
  bool holds_nonfinite() const { return nonfinite_ != 0; }
  const utils::RingBuffer<double>& window() const { return window_; }
  double shift() const { return shift_; }
  double sum_dev() const { return sum_dev_; }
  double sum_sq_dev() const { return sum_sq_dev_; }

 private:
  // Sums whose rounding would show: the spread n·S2 − S1² keeps less than
  // 1/64 of n·S2 (the values have moved far from the shift), or S2 has
  // fallen far below its largest since the last re-centring (a value far
  // from the others has left).
  static bool stale(double n, double sd, double ssd, double hi) {
    const double nss = n * ssd;
    return nss - sd * sd < windows::kCancellation * nss || ssd < windows::kDrop * hi;
  }
  void recentre() {
    pushes_since_recentre_ = 0;
    const std::uint64_t n = window_.len();
    const double first = window_.at_unchecked(0);
    double s = 0.0;
    bool flat = true;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double v = window_.at_unchecked(i);
      s += v;
      flat = flat && v == first;
    }
    // One value throughout: its own mean, whatever the division rounds to.
    const double m = flat ? first : s / static_cast<double>(n);
    double sd = 0.0, ssd = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double d = window_.at_unchecked(i) - m;
      sd += d;
      ssd += d * d;
    }
    sum_dev_ = sd;
    sum_sq_dev_ = hi_sq_ = ssd;
    shift_ = m;
  }

  utils::RingBuffer<double> window_;
  std::uint64_t period_;
  double shift_ = 0.0;
  double sum_dev_ = 0.0;
  double sum_sq_dev_ = 0.0;
  double hi_sq_ = 0.0;  // the largest sum_sq_dev since the last re-centring
  std::uint64_t pushes_since_recentre_ = 0;
  std::uint64_t nonfinite_ = 0;
};

}  // namespace norvalis::indicators::incremental::rolling_variance
