/*
 * Two cycle measures of one series. FourierDominantCycle tabulates cosine and sine rows for
 * periods 8 to 50 once; then, per input, it high-passes, smooths six values, keeps a newest-first
 * window and projects it onto every row with trig::row_dots, before turning each power into
 * decibels against the strongest. FourierSeriesModel runs three band-passes over the same input,
 * estimates each one's power, and recombines them.
 */
#include "core/indicators/fourier.hpp"

#include <cmath>

#include "core/indicators/trig_row_dots.hpp"

namespace norvalis::indicators {

namespace fourier_transform {

FourierDominantCycle::FourierDominantCycle(std::uint64_t window_len)
    : window_(windows::window_ring(window_len)),
      window_len_(window_len),
      hp_(40.0),
      w_(window_len) {
  // 43 rows of window_len values each, one row per period 8..50.
  const std::uint64_t size = windows::checked_mul(kLast - kFirst + 1, window_len);
  windows::checked_tables(window_len, 2 * (kLast - kFirst + 1));  // cos_ and sin_
  cos_.resize(size);
  sin_.resize(size);
  for (std::uint64_t p = kFirst; p <= kLast; ++p) {
    for (std::uint64_t i = 0; i < window_len; ++i) {
      // For p = 8 and i = 2 the angle is π/2, so the cosine is 0 and the sine is 1.
      const double angle = static_cast<double>(i) * dsp::kTwoPi / static_cast<double>(p);
      cos_[(p - kFirst) * window_len + i] = std::cos(angle);
      sin_[(p - kFirst) * window_len + i] = std::sin(angle);
    }
  }
}

double FourierDominantCycle::next(double x) {
  const double hp = hp_.next(x);
  const std::array<double, 5>& h = hp_hist_;
  // Weights 1, 2, 3, 3, 2, 1 (sum 12) over hp and the five previous values, read before the
  // history shifts below.
  const double smoothed = (h[4] + hp + 2.0 * h[0] + 3.0 * h[1] + 3.0 * h[2] + 2.0 * h[3]) / 12.0;
  for (std::size_t k = 4; k > 0; --k) hp_hist_[k] = hp_hist_[k - 1];
  hp_hist_[0] = hp;
  window_.push_newest_first(smoothed, window_len_);
  if (window_.len() < window_len_) return 0.0;
  const std::uint64_t n = window_len_;
  // Copied into contiguous storage because row_dots takes a plain array.
  for (std::uint64_t i = 0; i < n; ++i) w_[i] = window_.at_unchecked(i);
  constexpr std::uint64_t kRows = kLast - kFirst + 1;
  trig::row_dots(cos_.data(), sin_.data(), kRows, n, w_.data(), re_.data(), im_.data());
  double max = 0.0;
  for (std::uint64_t r = 0; r < kRows; ++r) {
    power_[r] = re_[r] * re_[r] + im_[r] * im_[r];
    if (power_[r] > max) max = power_[r];
  }
  // Also returns 0.0 when max is NaN.
  if (!(max > 0.0)) return 0.0;
  double num = 0.0, den = 0.0;
  for (std::uint64_t p = kFirst; p <= kLast; ++p) {
    const double power = power_[p - kFirst];
    if (!(power > 0.0)) continue;
    // At power = max, db = 0. At half of max, 1 − 0.495 = 0.505 gives about 17 dB. db < 3 needs
    // power ≥ about 0.99 of max.
    double db = -10.0 * std::log10(0.01 / (1.0 - 0.99 * power / max));
    // Written with ! so that a NaN db is also set to 20.
    if (!(db <= 20.0)) db = 20.0;
    if (db < 3.0) {
      num += static_cast<double>(p) * (3.0 - db);
      den += 3.0 - db;
    }
  }
  return den == 0.0 ? 0.0 : num / den;
}

}  // namespace fourier_transform

namespace fourier_series {

// Every component averages its power over window values at bandwidth 0.1.
FourierSeriesModel::Component::Component(std::uint64_t period, std::uint64_t window)
    : bp(dsp::band_pass_coeffs(static_cast<double>(period), 0.1)), power(window) {}

FourierSeriesModel::FourierSeriesModel(std::uint64_t fundamental)
    : fundamental_(static_cast<double>(fundamental)),
      c_{Component(fundamental, fundamental), Component(fundamental / 2, fundamental),
         Component(fundamental / 3, fundamental)} {}

double FourierSeriesModel::next(double x) {
  const double scale = fundamental_ / dsp::kTwoPi;
  std::array<double, 3> bp{}, pw{};
  for (std::size_t k = 0; k < 3; ++k) {
    Component& c = c_[k];
    bp[k] = c.bp.next(x);
    // The per-bar change is scaled by fundamental/2π, so bp² + q² tracks the squared amplitude of
    // a cycle at the fundamental period.
    const double q = scale * (bp[k] - c.prev);
    c.power.push(bp[k] * bp[k] + q * q);
    // Multiplying by fundamental_ scales all three powers alike, so the factor cancels in the
    // ratios below.
    pw[k] = c.power.sum() / static_cast<double>(c.power.len()) * fundamental_;
    c.prev = bp[k];
  }
  // When the fundamental has no power, only its own band-pass is returned, which avoids dividing
  // by zero.
  if (pw[0] > 0.0) return bp[0] + std::sqrt(pw[1] / pw[0]) * bp[1] + std::sqrt(pw[2] / pw[0]) * bp[2];
  return bp[0];
}

}  // namespace fourier_series

}  // namespace norvalis::indicators
