/*
 * Computes Pearson correlations over windows of one series. correlation::pearson turns five sums
 * into a correlation, and gives a caller-chosen value when either side's variance is only rounding
 * noise. EhlersAutocorrelation smooths each input into a ring of length + num_lags values and
 * correlates the newest length values with each lagged copy. It runs under interrupt::transact, so
 * a stopped call can be rolled back. CorrelationCycle correlates its window with a cosine and a
 * negative sine and turns the pair into an angle, which MarketState watches.
 */
#include "core/indicators/correlation_cycles.hpp"

#include <cmath>
#include <limits>

#include "core/indicators/hilbert_transform.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace correlation {

double pearson(double n, double sx, double sy, double sxy, double sxx, double syy, double flat, double noise) {
  const double vx = n * sxx - sx * sx;
  const double vy = n * syy - sy * sy;
  // NaN is checked first; otherwise a NaN variance would end at !(v > 0.0) and return `flat`
  // instead of NaN.
  if (std::isnan(vx) || std::isnan(vy) || std::isnan(sxy)) return std::numeric_limits<double>::quiet_NaN();
  if (windows::is_noise_variance(n, vx, n * sxx, noise) || windows::is_noise_variance(n, vy, n * syy, noise)) return flat;
  const double v = vy * vx;
  if (!(v > 0.0)) return flat;
  return windows::clamp_unit((n * sxy - sy * sx) / std::sqrt(v));
}

}  // namespace correlation

namespace ehlers_autocorrelation {

EhlersAutocorrelation::EhlersAutocorrelation(std::uint64_t length, std::uint64_t num_lags)
    : window_(windows::window_ring(windows::checked_add(length, num_lags))),
      length_(length),
      num_lags_(num_lags),
      size_(length + num_lags),
      smoother_(dsp::ultimate_coeffs(20.0), dsp::WarmUp::input(3)),
      noise_gain_(dsp::noise_gain(20.0)) {
  // Filling the ring to size_ keeps at_unchecked(i + lag) inside it from the first call, for every
  // i < length and lag < num_lags.
  for (std::uint64_t i = 0; i < size_; ++i) window_.push_back(0.0);
}

std::vector<double> EhlersAutocorrelation::next(double x) {
  // The work declared to interrupt::transact is num_lags·length, saturating at UINT64_MAX when the
  // product would overflow (length 48, num_lags 10 gives 480).
  const std::uint64_t work = length_ != 0 && num_lags_ > UINT64_MAX / length_ ? UINT64_MAX : num_lags_ * length_;
  return interrupt::transact(*this, work,
                             [x](EhlersAutocorrelation& a, interrupt::Ticker& tick) { return a.advance(x, tick); });
}

std::vector<double> EhlersAutocorrelation::advance(double x, interrupt::Ticker& tick) {
  window_.push_newest_first(smoother_.next(x), size_);
  std::vector<double> out(num_lags_);
  const std::uint64_t n = length_;
  const double nf = static_cast<double>(n);
  // Every value is taken relative to the newest, and values apart by no more
  // than the smoother's rounding on a constant count as equal.
  const double ref = size_ == 0 ? 0.0 : window_.at_unchecked(0);
  const double noise = dsp::rounding_noise(ref, noise_gain_);
  double sx = 0.0, sxx = 0.0;
  // The x side is the newest length values at every lag, so its sums are formed once, outside the
  // lag loop.
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = window_.at_unchecked(i) - ref;
    sx += a;
    sxx += a * a;
  }
  for (std::uint64_t lag = 0; lag < num_lags_; ++lag) {
    tick(n + 1);
    double sy = 0.0, sxy = 0.0, syy = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double a = window_.at_unchecked(i) - ref, b = window_.at_unchecked(i + lag) - ref;
      sy += b;
      sxy += a * b;
      syy += b * b;
    }
    out[lag] = correlation::pearson(nf, sx, sy, sxy, sxx, syy, lag == 0 ? 1.0 : 0.0, noise);
  }
  return out;
}

}  // namespace ehlers_autocorrelation

namespace correlation_cycle {

CorrelationCycle::CorrelationCycle(std::uint64_t period)
    : window_(windows::window_ring(period)), period_(windows::checked_tables(period, 2)) {}

// The templates, made when the window first fills.
void CorrelationCycle::make_templates() {
  cos_.resize(period_);
  neg_sin_.resize(period_);
  const double p = static_cast<double>(period_);
  for (std::uint64_t i = 0; i < period_; ++i) {
    // Template i is i/period of a turn. With period 4, the cosine is 1, 0, −1, 0 and the negative
    // sine is 0, −1, 0, 1, to rounding.
    const double angle = static_cast<double>(i) * dsp::kTwoPi / p;
    cos_[i] = std::cos(angle);
    neg_sin_[i] = -std::sin(angle);
  }
}

double CorrelationCycle::pearson_correlation(std::uint64_t n, const utils::RingBuffer<double>& window,
                                             const std::vector<double>& templ) {
  // The window's values relative to its newest (the template's are level-free).
  const double ref = n == 0 ? 0.0 : window.at_unchecked(0);
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double a = window.at_unchecked(i) - ref, b = templ[i];
    sx += a;
    sy += b;
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
  }
  return correlation::pearson(static_cast<double>(n), sx, sy, sxy, sxx, syy, 0.0);
}

std::tuple<double, double, double> CorrelationCycle::next(double x) {
  ++count_;
  window_.push_newest_first(x, period_);
  if (window_.len() < period_) return {0.0, 0.0, 0.0};
  if (cos_.size() != period_) make_templates();
  const double real = pearson_correlation(period_, window_, cos_);
  const double imag = pearson_correlation(period_, window_, neg_sin_);
  double angle = 90.0;
  if (imag != 0.0) {
    // The angle is atan(real/imag) + 90°, in (0, 180) for a negative imag, and moved to (−180, 0)
    // when imag is positive. For example, real 1 and imag −1 give −45° + 90° = 45°.
    angle = std::atan(real / imag) * hilbert_transform::kDegPerRad + 90.0;
    if (imag > 0.0) angle -= 180.0;
  }
  // From call period + 2 on, a smaller angle keeps the previous one unless it fell by 270° or
  // more. For example, 100 then 80 stays 100, but 170 then −150 (a fall of 320) is taken.
  if (count_ - 1 > period_ && angle_ - angle < 270.0 && angle < angle_) angle = angle_;
  angle_ = angle;
  return {real, imag, angle};
}

}  // namespace correlation_cycle

namespace market_state {

double MarketState::next(double x) {
  const double angle = std::get<2>(cycle_.next(x));
  // A plain difference, so a wrap from 179 to −179 counts as 358° of movement; a NaN angle also
  // gives 0.0 below.
  const double d = std::fabs(angle - prev_angle_);
  prev_angle_ = angle;
  if (!(d < threshold_)) return 0.0;
  return angle < 0.0 ? -1.0 : 1.0;
}

}  // namespace market_state

}  // namespace norvalis::indicators
