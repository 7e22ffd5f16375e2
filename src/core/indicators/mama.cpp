/*
 * Runs each finite input through the four-bar smoother and the Hilbert chain, whose period
 * argument is the homodyne estimate from before this call's update. The phase step then sets the
 * adaptive factor used by both averages.
 */
#include "core/indicators/mama.hpp"

#include <cmath>
#include <limits>

namespace norvalis::indicators::mama {

MAMA::MAMA(double fastlimit, double slowlimit)
    : fastlimit_(fastlimit), slowlimit_(slowlimit), limits_ok_(slowlimit <= fastlimit) {}

std::pair<double, double> MAMA::next(double x) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  if (!std::isfinite(x)) return {kNaN, kNaN};
  ++count_;
  const double s = smoother_.next(x);
  if (count_ < 6) {
    mama_ = x;
    fama_ = x;
    return {x, x};
  }
  const hilbert_transform::InPhaseQuadrature iq = chain_.next(s, homodyne_.period());
  homodyne_.next(iq);
  const double phase = iq.i1 != 0.0 ? std::atan(iq.q1 / iq.i1) * hilbert_transform::kDegPerRad : 0.0;
  double delta = phase_ - phase;
  if (delta < 1.0) delta = 1.0;
  phase_ = phase;
  double alpha = kNaN;
  if (limits_ok_) {
    // For example, with fastlimit 0.5 and slowlimit 0.05, delta 5 gives 0.1, and delta 20 gives
    // 0.025, which is raised to 0.05.
    alpha = fastlimit_ / delta;
    if (alpha < slowlimit_) alpha = slowlimit_;
    if (alpha > fastlimit_) alpha = fastlimit_;
  }
  mama_ = alpha * x + (1.0 - alpha) * mama_;
  fama_ = 0.5 * alpha * mama_ + (1.0 - 0.5 * alpha) * fama_;
  return {mama_, fama_};
}

}  // namespace norvalis::indicators::mama
