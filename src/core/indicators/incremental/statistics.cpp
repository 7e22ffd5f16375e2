#include "core/indicators/incremental/statistics.hpp"

namespace norvalis::indicators::incremental {

double TaCORREL::next(double x, double y) {
  sums_.push(x, y);
  if (!sums_.full() || sums_.holds_nonfinite()) return kNaN;
  if (sums_.no_variance_y() || sums_.no_variance_x()) return kNaN;
  return correlation(sums_.m(), sums_.sx(), sums_.sy(), sums_.sxy(), sums_.vx(), sums_.vy());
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
