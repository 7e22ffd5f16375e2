#include "core/indicators/incremental/statistics.hpp"

namespace norvalis::indicators::incremental {

LinRegCore LinRegCore::push(RollingVariance& window, double x) {
  LinRegCore r;
  if (!window.push(x)) return r;
  const auto& ring = window.window();
  const std::uint64_t len = ring.len();
  double si = 0.0, sy = 0.0, siy = 0.0, sii = 0.0;
  for (std::uint64_t i = 0; i < len; ++i) {
    const double fi = static_cast<double>(i);
    const double y = ring.at_unchecked(i);
    si += fi;
    sy += y;
    siy += fi * y;
    sii += fi * fi;
  }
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
  double sxy = 0.0, sxx = 0.0, syy = 0.0, sx = 0.0, sy = 0.0;
  for (std::uint64_t i = 0, len = xs_.len(); i < len; ++i) {
    const double a = xs_.at_unchecked(i), b = ys_.at_unchecked(i);
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
    sx += a;
    sy += b;
  }
  // Each spread term and the numerator is one fused multiply-add on the
  // negated product, so the result is reproducible to the last bit.
  const double m = static_cast<double>(xs_.len());
  const double vy = std::fma(m, syy, -(sy * sy));
  if (vy == 0.0) return kNaN;
  const double vx = std::fma(m, sxx, -(sx * sx));
  if (vx == 0.0) return kNaN;
  return std::fma(m, sxy, -(sx * sy)) / (std::sqrt(vx) * std::sqrt(vy));
}

double TaBETA::next(double a, double b) {
  const bool had_prev = has_prev_;
  const double pa = prev_a_, pb = prev_b_;
  prev_a_ = a;
  prev_b_ = b;
  has_prev_ = true;
  if (!had_prev || pa == 0.0 || pb == 0.0) return kNaN;
  // Period 0 keeps a one-return window, whose spread term is never positive.
  if (xs_.len() >= n_ && !xs_.is_empty()) {
    const double t = *xs_.pop_front(), u = *ys_.pop_front();
    sx_ -= t;
    sy_ -= u;
    sxx_ -= t * t;
    sxy_ -= t * u;
  }
  const double x = (a - pa) / pa;
  const double y = (b - pb) / pb;
  xs_.push_back(x);
  ys_.push_back(y);
  sxx_ += x * x;
  sx_ += x;
  sy_ += y;
  sxy_ += x * y;
  if (xs_.len() < n_) return kNaN;
  const double n = static_cast<double>(n_);
  const double den = sxx_ * n - sx_ * sx_;
  if (den <= 0.0) return 0.0;
  return (sxy_ * n - sx_ * sy_) / den;
}

}  // namespace norvalis::indicators::incremental
