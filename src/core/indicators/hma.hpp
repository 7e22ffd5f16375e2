// Hull average: a weighted average of floor(sqrt(n)) over 2*WMA(n/2) - WMA(n).
#pragma once

#include <cmath>
#include <cstdint>

#include "core/indicators/smoothing.hpp"

namespace norvalis::indicators::hma {

class HMA {
 public:
  // Integer halving: period 9 gives WMA lengths 4 and 9, and a final length of 3.
  explicit HMA(std::uint64_t period)
      : half_(period / 2), full_(period), root_(root_period(period)) {}

  double next(double x) {
    const double h = half_.next(x);
    const double f = full_.next(x);
    return root_.next(2.0 * h - f);
  }

  static std::uint64_t root_period(std::uint64_t period) {
    // Truncates: period 10 gives sqrt 3.16, so 3.
    return static_cast<std::uint64_t>(std::sqrt(static_cast<double>(period)));
  }

 private:
  smoothing::WMA half_, full_, root_;
};

}  // namespace norvalis::indicators::hma
