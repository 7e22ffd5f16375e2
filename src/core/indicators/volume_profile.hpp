// Rolling volume-by-price histogram of (price, volume) over the last `period`
// pairs; each step returns the point of control, the centre of the bin with
// the largest volume (the lowest such bin on ties).
//
// The price range of the window is cut into `bins` equal bins; an empty
// window (period 0) gives NaN, a window of one price that price. Bins 0
// would leave two different prices no bin to fall in, so it is refused when
// the profile is built (ParameterRefused) and no step can fail on it.
// The histogram is one buffer of `bins` totals made at construction and
// reused by every step.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::volume_profile {

class VolumeProfile {
 public:
  // Throws ParameterRefused for bins 0, and std::bad_alloc or
  // std::length_error when `bins` totals do not fit.
  VolumeProfile(std::uint64_t period, std::uint64_t bins);

  double next(double price, double volume);

 private:
  utils::RingBuffer<std::pair<double, double>> window_;
  std::uint64_t period_;
  std::vector<double> totals_;  // one per bin
};

}  // namespace norvalis::indicators::volume_profile
