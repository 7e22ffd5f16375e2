#include "core/indicators/average_differences.hpp"

namespace norvalis::indicators::statistics {

LinearRegression::LinearRegression(std::uint64_t period) : window_(windows::window_ring(period)), period_(period) {
  for (std::uint64_t i = 0; i < period; ++i) {
    const double f = static_cast<double>(i);
    sum_x_ += f;
    sum_x2_ += f * f;
  }
}

double LinearRegression::next(double x) {
  window_.push_oldest_first(x, period_);
  const std::uint64_t n = window_.len();
  const double nf = static_cast<double>(n);
  double sy = 0.0, sxy = 0.0;
  if (n < period_) {
    double sx = 0.0, sxx = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double y = window_.at_unchecked(i), f = static_cast<double>(i);
      sy += y;
      sx += f;
      sxx += f * f;
      sxy += y * f;
    }
    const double denom = sxx * nf - sx * sx;
    if (denom == 0.0) return x;
    const double slope = (sxy * nf - sy * sx) / denom;
    return (nf - 1.0) * slope + (sy - sx * slope) / nf;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const double y = window_.at_unchecked(i);
    sy += y;
    sxy += y * static_cast<double>(i);
  }
  const double denom = sum_x2_ * nf - sum_x_ * sum_x_;
  if (denom == 0.0) return x;
  const double slope = (nf * sxy - sy * sum_x_) / denom;
  return (nf - 1.0) * slope + (sy - sum_x_ * slope) / nf;
}

}  // namespace norvalis::indicators::statistics
