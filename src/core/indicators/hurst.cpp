/*
 * Each call pushes the value into a ring of the last n values. Once the ring is full, the window
 * is walked three times: first for the sum and flatness, then for the range of cumulative
 * deviations, then for the population variance.
 */
#include "core/indicators/hurst.hpp"

#include <cmath>
#include <limits>

#include "core/indicators/windows.hpp"

namespace norvalis::indicators::hurst {

HurstExponent::HurstExponent(std::uint64_t length)
    : window_(windows::window_ring(length < 2 ? 2 : length)), n_(length < 2 ? 2 : length) {}

double HurstExponent::next(double x) {
  window_.push_oldest_first(x, n_);
  if (window_.len() < n_) return std::numeric_limits<double>::quiet_NaN();
  const std::uint64_t n = n_;
  const double first = window_.at_unchecked(0);
  // A window of equal infinities is not flat: its mean and variance turn NaN, so it yields NaN
  // instead of 0.5.
  bool flat = std::isfinite(first);
  double sum = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = window_.at_unchecked(i);
    sum += v;
    flat = flat && v == first;
  }
  if (flat) return 0.5;
  const double nf = static_cast<double>(n);
  const double mean = sum / nf;
  double y = 0.0, hi = -std::numeric_limits<double>::max(), lo = std::numeric_limits<double>::max();
  for (std::uint64_t i = 0; i < n; ++i) {
    y += window_.at_unchecked(i) - mean;
    if (y > hi) hi = y;
    if (y < lo) lo = y;
  }
  double var = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double d = window_.at_unchecked(i) - mean;
    var += d * d;
  }
  var /= nf;
  if (var == 0.0) return 0.5;
  return std::log((hi - lo) / std::sqrt(var)) / std::log(nf);
}

}  // namespace norvalis::indicators::hurst
