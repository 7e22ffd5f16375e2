/*
 * Per-bar steps of the Hilbert measures. Each indicator passes its price through EhlersWma4 and,
 * after six warm-up calls, through a HilbertChain. Phasor feeds the chain its held period and
 * SineWave a fixed 6. The discriminator and the trendline feed it the homodyne's previous period,
 * so the quadrature gain and the measured period move each other from call to call.
 */
#include "core/indicators/hilbert_transform.hpp"

#include <cmath>

#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace hilbert_transform {

double HomodynePeriod::next(InPhaseQuadrature iq) {
  const double p = period_;
  const double ji = ji_.next(iq.i1, p);
  const double jq = jq_.next(iq.q1, p);
  const double i2_prev = i2_, q2_prev = q2_;
  i2_ = 0.2 * (iq.i1 - jq) + 0.8 * i2_;
  q2_ = 0.2 * (iq.q1 + ji) + 0.8 * q2_;
  // re_ and im_ smooth the product of this phasor with the conjugate of the last one; its angle is
  // the phase advance per bar.
  re_ = 0.2 * (i2_ * i2_prev + q2_ * q2_prev) + 0.8 * re_;
  im_ = 0.2 * (i2_ * q2_prev - q2_ * i2_prev) + 0.8 * im_;
  double c = p;
  // For an advance of 6° per bar, the atan term is 6 degrees, so c = 360 / 6 = 60.
  if (im_ != 0.0 && re_ != 0.0) c = 360.0 / (std::atan(im_ / re_) * kDegPerRad);
  // Written comparisons: a NaN candidate or period passes through them.
  if (c > 1.5 * p) c = 1.5 * p;
  if (c < 0.67 * p) c = 0.67 * p;
  // The absolute limits come after the relative ones and win: from p = 6, c = 60 is cut to 9, and
  // the new period is 0.8·6 + 0.2·9 = 6.6.
  if (c < 6.0) c = 6.0;
  if (c > 50.0) c = 50.0;
  period_ = 0.8 * p + 0.2 * c;
  return period_;
}

}  // namespace hilbert_transform

namespace phasor {

std::pair<double, double> Phasor::next_with_period(double x, double period) {
  ++count_;
  if (period < 6.0) period = 6.0;
  if (period > 50.0) period = 50.0;
  period_ = period;
  const double s = smoother_.next(x);
  // The smoother advances from call 1, so its four taps are full when the chain first runs.
  if (count_ <= 6) return {0.0, 0.0};
  const hilbert_transform::InPhaseQuadrature iq = chain_.next(s, period_);
  return {iq.i1, iq.q1};
}

}  // namespace phasor

namespace sine_wave {

std::pair<double, double> SineWave::next(double x) {
  ++count_;
  const double s = smoother_.next(x);
  if (count_ <= 6) return {0.0, 0.0};
  const hilbert_transform::InPhaseQuadrature iq = chain_.next(s, 6.0);
  double phase = 0.0;
  if (std::fabs(iq.i1) > 0.0001) phase = std::atan(iq.q1 / iq.i1) * hilbert_transform::kDegPerRad;
  return {std::sin(phase * hilbert_transform::kRadPerDeg), std::sin((phase + 45.0) * hilbert_transform::kRadPerDeg)};
}

}  // namespace sine_wave

namespace homodyne_discriminator {

double HomodyneDiscriminator::next(double x) {
  ++count_;
  const double s = smoother_.next(x);
  if (count_ <= 6) return 0.0;
  return homodyne_.next(chain_.next(s, homodyne_.period()));
}

}  // namespace homodyne_discriminator

namespace instantaneous_trendline {

double InstantaneousTrendline::next(double x) {
  ++count_;
  prices_.push(x);
  const double s = smoother_.next(x);
  // Calls 1 to 6 neither feed the chain nor move the homodyne period; only the prices and the
  // smoother advance.
  if (count_ < 7) return x;
  const double p = homodyne_.next(chain_.next(s, homodyne_.period()));
  smooth_period_ = 0.33 * p + 0.67 * smooth_period_;
  // Rounds to nearest: a smoothed period of 6.6 gives 7.1, so n = 7.
  const std::uint64_t n = numeric::saturating_cast<std::uint64_t>(smooth_period_ + 0.5);
  const std::uint64_t held = n < 50 ? n : 50;
  double sum = 0.0;
  for (std::uint64_t k = 0; k < held; ++k) sum += prices_[k];
  const double it = n == 0 ? 0.0 : sum / static_cast<double>(n);
  const double t = trend_.next(it);
  return count_ < 12 ? x : t;
}

}  // namespace instantaneous_trendline

}  // namespace norvalis::indicators
