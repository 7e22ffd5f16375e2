#include "core/indicators/incremental/statistics.hpp"

namespace norvalis::indicators::incremental {

LinRegCore LinRegCore::fit(const utils::RingBuffer<double>& window, const Abscissae& a) {
  LinRegCore r;
  const std::uint64_t len = window.len();
  double sy = 0.0, siy = 0.0;
  for (std::uint64_t i = 0; i < len; ++i) {
    const double y = window.at_unchecked(i);
    sy += y;
    siy += static_cast<double>(i) * y;
  }
  const double si = a.si, sii = a.sii;
  const double m = static_cast<double>(len);
  const double d = std::fma(m, sii, -(si * si));
  r.ready = true;
  if (d == 0.0) return r;
  r.slope = std::fma(m, siy, -(sy * si)) / d;
  r.intercept = (sy - si * r.slope) / m;
  return r;
}

double TaCORREL::next(double x, double y) {
  if (n_ == 0) return kNaN;
  if (xs_.len() >= n_) {
    xs_.pop_front();
    ys_.pop_front();
  }
  xs_.push_back(x);
  ys_.push_back(y);
  if (xs_.len() < n_) return kNaN;
  // Each series relative to its newest value: rounding leftovers in the
  // sums scale with the swings, not with the level.
  const std::uint64_t len = xs_.len();
  const double rx = xs_.at_unchecked(len - 1), ry = ys_.at_unchecked(len - 1);
  double sxy = 0.0, sxx = 0.0, syy = 0.0, sx = 0.0, sy = 0.0;
  for (std::uint64_t i = 0; i < len; ++i) {
    const double a = xs_.at_unchecked(i) - rx, b = ys_.at_unchecked(i) - ry;
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
    sx += a;
    sy += b;
  }
  // Each spread term and the numerator is one fused multiply-add on the
  // negated product, so the result is reproducible to the last bit.
  const double m = static_cast<double>(len);
  // m * S - S1^2 is m^2 times the variance: a flat window gives 0, and what
  // rounding leaves of a constant is no variance either.
  const double vy = std::fma(m, syy, -(sy * sy));
  if (windows::is_noise_variance(m, vy, m * syy)) return kNaN;
  const double vx = std::fma(m, sxx, -(sx * sx));
  if (windows::is_noise_variance(m, vx, m * sxx)) return kNaN;
  const double r = std::fma(m, sxy, -(sx * sy)) / (std::sqrt(vx) * std::sqrt(vy));
  return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
}

void TaBETA::rebuild() {
  sums_.sx = sums_.sy = sums_.sxx = sums_.sxy = 0.0;
  for (std::uint64_t i = 0, len = xs_.len(); i < len; ++i) {
    const double x = xs_.at_unchecked(i), y = ys_.at_unchecked(i);
    sums_.sxx += x * x;
    sums_.sx += x;
    sums_.sy += y;
    sums_.sxy += x * y;
  }
}

}  // namespace norvalis::indicators::incremental
