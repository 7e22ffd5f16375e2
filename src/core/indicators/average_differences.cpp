#include "core/indicators/average_differences.hpp"

#include <cmath>

namespace norvalis::indicators::statistics {

LinearRegression::LinearRegression(std::uint64_t period) : sums_(period) {}

double LinearRegression::next(double x) {
  sums_.push(x);
  const double nf = static_cast<double>(sums_.len());
  // Σi and Σi² of the window held, added i by i as over the full window.
  const double sx = sums_.si(), sxx = sums_.sii();
  const double denom = sxx * nf - sx * sx;
  if (denom == 0.0) return x;
  const double slope = (sums_.sum_i() * nf - sums_.sum() * sx) / denom;
  return (nf - 1.0) * slope + (sums_.shift() + (sums_.sum() - sx * slope) / nf);
}

}  // namespace norvalis::indicators::statistics
