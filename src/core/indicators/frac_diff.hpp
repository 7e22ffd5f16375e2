// Fixed-width fractional differencing of order d.
//
// The weights w_0 = 1, w_k = -w_(k-1) * (d - k + 1) / k stop before the first
// weight smaller than the threshold in size (and after w_10000 at the
// latest); each output is sum_k w_k * x_(t-k) over the last len(weights)
// inputs, NaN until that many have arrived.
#pragma once

#include <cstdint>
#include <vector>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::frac_diff {

std::vector<double> frac_diff_weights(double d, double threshold);

class FracDiff {
 public:
  // d is clamped to [0, 1] (a NaN d stays NaN); the threshold is raised to at
  // least 1e-12 (a NaN threshold becomes 1e-12).
  FracDiff(double d, double threshold);

  // A NaN input returns NaN and changes nothing; infinities are accepted.
  double next(double x);

  double d() const { return d_; }
  const std::vector<double>& weights() const { return weights_; }

 private:
  std::vector<double> weights_;
  utils::RingBuffer<double> window_;  // oldest first, the last len(weights) inputs
  double d_;
};

}  // namespace norvalis::indicators::frac_diff
