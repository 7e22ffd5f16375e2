/*
 * Runs four trend oscillators, each updating its own smoothed state once per bar. The Harrington
 * oscillator keeps exponential averages of true range, both directional movements and DX, and
 * signs the ADX by windowed DI means. DMH smooths signed directional movement and weights a
 * newest-first ring with a Hann table. CorrelationTrend computes the line's sums once and the
 * window's sums every bar, and the continuation index scales the gap between an ultimate smoother
 * and a generalized Laguerre filter by its windowed mean size.
 */
#include "core/indicators/trend_oscillators.hpp"

#include <cmath>

#include "core/indicators/skip_nan.hpp"

namespace norvalis::indicators {

namespace harrington_adx {

HarringtonADXOscillator::HarringtonADXOscillator(std::uint64_t adx_length, std::uint64_t adx_smooth_length)
    : alpha_(1.0 / static_cast<double>(adx_length)), di_plus_(adx_smooth_length), di_minus_(adx_smooth_length) {}

double HarringtonADXOscillator::next(double high, double low, double close) {
  if (!has_prev_) {
    // The smoothing starts from the first complete bar: a bar before it with
    // a missing price would leave the smoothed range NaN for good.
    if (!(std::isfinite(high) && std::isfinite(low) && std::isfinite(close))) return 0.0;
    ph_ = high;
    pl_ = low;
    pc_ = close;
    has_prev_ = true;
    // The range starts from the first bar's high − low; the movement and ADX averages start from
    // 0.
    tr_ = high - low;
    return 0.0;
  }
  const double a = alpha_;
  // True range: the largest of high − low and the two gaps to the previous close.
  const double tr = max_skip_nan(max_skip_nan(high - low, std::fabs(high - pc_)), std::fabs(low - pc_));
  tr_ = a * tr + (1.0 - a) * tr_;
  const double up = high - ph_, down = pl_ - low;
  // Only the larger move counts and only when positive; equal moves give both 0. Example: up 2,
  // down 1 gives plus 2, minus 0.
  const double plus = up > down && up > 0.0 ? up : 0.0;
  const double minus = down > up && down > 0.0 ? down : 0.0;
  pdm_ = a * plus + (1.0 - a) * pdm_;
  mdm_ = a * minus + (1.0 - a) * mdm_;
  double dip = 0.0, dim = 0.0;
  // A zero smoothed range leaves both indexes at 0, and then dx is 0 too.
  if (tr_ > 0.0) {
    dip = 100.0 * pdm_ / tr_;
    dim = 100.0 * mdm_ / tr_;
  }
  const double sum = dip + dim;
  const double dx = sum > 0.0 ? 100.0 * std::fabs(dip - dim) / sum : 0.0;
  adx_ = a * dx + (1.0 - a) * adx_;
  di_plus_.push(dip);
  di_minus_.push(dim);
  ph_ = high;
  pl_ = low;
  pc_ = close;
  const double lead = di_plus_.sum() / static_cast<double>(di_plus_.len()) -
                      di_minus_.sum() / static_cast<double>(di_minus_.len());
  // A lead of exactly 0 keeps the ADX positive.
  return lead >= 0.0 ? adx_ : -adx_;
}

}  // namespace harrington_adx

namespace dmh {

DMH::DMH(std::uint64_t length)
    : weights_(length), alpha_(1.0 / static_cast<double>(length)), window_(windows::window_ring(length)), length_(length) {}

double DMH::next(double high, double low) {
  double up = 0.0, down = 0.0;
  // On the first bar up and down stay 0, so dm and the seed of s_ are 0.
  if (has_prev_) {
    up = high - ph_;
    down = pl_ - low;
  }
  const double plus = up > down && up > 0.0 ? up : 0.0;
  const double minus = down > up && down > 0.0 ? down : 0.0;
  const double dm = plus - minus;
  ph_ = high;
  pl_ = low;
  s_ = has_prev_ ? alpha_ * dm + (1.0 - alpha_) * s_ : dm;
  has_prev_ = true;
  window_.push_newest_first(s_, length_);
  const std::uint64_t k = window_.len();
  weights_.reach(k);
  double num = 0.0;
  for (std::uint64_t j = 0; j < k; ++j) num += weights_[j] * window_.at_unchecked(j);
  const double den = weights_.sum(k);
  // Entry j of the newest-first ring takes weight j; a zero weight sum gives 0 instead of
  // dividing.
  return den == 0.0 ? 0.0 : num / den;
}

}  // namespace dmh

namespace correlation_trend {

CorrelationTrend::CorrelationTrend(std::uint64_t length)
    : window_(windows::window_ring(length)), length_(length), n_(static_cast<double>(length)) {}

double CorrelationTrend::next(double x) {
  window_.push_newest_first(x, length_);
  if (window_.len() < length_) return 0.0;
  // Window index i counts back from the newest, so the line's x is −i: negating Σi here and Σi·y
  // below makes it rise toward the newest. Example: length 3 gives Σi = 3, Σi² = 5, h = 3·5 − 9 =
  // 6.
  if (!line_made_) {
    // The line's sums, once the window has filled.
    double sx = 0.0, sxx = 0.0;
    for (std::uint64_t i = 0; i < length_; ++i) {
      const double v = static_cast<double>(i);
      sx += v;
      sxx += v * v;
    }
    sx_ = -sx;
    h_ = n_ * sxx - sx_ * sx_;
    line_made_ = true;
  }
  // The window's values relative to its newest: the same swings give the
  // same correlation at any level, and a flat window gives g = 0 exactly.
  const double ref = length_ == 0 ? 0.0 : window_.at_unchecked(0);
  double sy = 0.0, syy = 0.0, sxy = 0.0;
  for (std::uint64_t i = 0; i < length_; ++i) {
    const double y = window_.at_unchecked(i) - ref;
    sy += y;
    syy += y * y;
    sxy += static_cast<double>(i) * y;
  }
  sxy = -sxy;
  const double g = n_ * syy - sy * sy;
  // A window whose spread is_noise_variance finds within the rounding of n·Σy² also gives 0.
  if (!(g > 0.0) || windows::is_noise_variance(n_, g, n_ * syy)) return 0.0;
  if (!(h_ > 0.0)) return 0.0;
  // The result is clamped to −1 … 1.
  return windows::clamp_unit((n_ * sxy - sy * sx_) / std::sqrt(g * h_));
}

}  // namespace correlation_trend

namespace continuation_index {

// The ultimate smoother uses the integer half of length (5 gives 2); the noise gain sums the gains
// of both filters for the rounding test on the gap.
ContinuationIndex::ContinuationIndex(double gamma, std::uint64_t order, std::uint64_t length)
    : us_(dsp::ultimate_coeffs(static_cast<double>(length / 2)), dsp::WarmUp::input(3)),
      lg_(length, gamma, order),
      noise_gain_(dsp::noise_gain(static_cast<double>(length / 2)) + dsp::noise_gain(static_cast<double>(length)) +
                  dsp::stage_noise_gain(gamma)),
      gaps_(length) {}

double ContinuationIndex::next(double x) {
  const double us = us_.next(x);
  const double lg = lg_.next(x);
  double gap = us - lg;
  if (dsp::is_rounding_noise(gap, max_skip_nan(std::fabs(us), std::fabs(lg)), noise_gain_)) gap = 0.0;
  gaps_.push(std::fabs(gap));
  const double mean = gaps_.sum() / static_cast<double>(gaps_.len());
  // Example: a gap equal to the mean gives tanh(2) ≈ 0.964.
  return mean == 0.0 ? 0.0 : std::tanh(2.0 * gap / mean);
}

}  // namespace continuation_index

}  // namespace norvalis::indicators
