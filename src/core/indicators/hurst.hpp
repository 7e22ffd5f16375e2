// Rolling rescaled-range Hurst exponent over the last n values (n = length,
// at least 2): ln(R/σ)/ln(n), R the range of the cumulative deviations from
// the mean, σ the population standard deviation. NaN until n values are
// held and while a NaN or ±inf is in the window; 0.5 for a flat window (all
// values equal, so rounding in the mean decides nothing).
#pragma once

#include <cstdint>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::hurst {

class HurstExponent {
 public:
  explicit HurstExponent(std::uint64_t length);
  double next(double x);

 private:
  utils::RingBuffer<double> window_;  // oldest first
  std::uint64_t n_;
};

}  // namespace norvalis::indicators::hurst
