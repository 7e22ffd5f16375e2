// Volume positive-negative indicator of (high, low, close, volume).
//
// A bar's volume counts as positive when the typical price rose by more than
// a tenth of the exponential ATR, as negative when it fell by more; the
// difference of their windowed means, in percent of the mean volume, is
// smoothed by an ultimate smoother from the fourth bar on (bars 1 to 3 give
// the raw value; the first bar gives 0).
#pragma once

#include <cstdint>

#include "core/indicators/dsp.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators::vpn {

class VPNIndicator {
 public:
  VPNIndicator(std::uint64_t period, std::uint64_t smooth_period);

  double next(double high, double low, double close, double volume);

 private:
  windows::WindowSum positive_;
  windows::WindowSum negative_;
  windows::WindowSum volumes_;
  double alpha_;
  double c1_, c2_, c3_;  // ultimate-smoother coefficients
  double prev_close_ = 0.0;
  double atr_ = 0.0;
  dsp::BarPrice prev_tp_{0.0, 0.0};
  double raw1_ = 0.0, raw2_ = 0.0;
  double out1_ = 0.0, out2_ = 0.0;
  std::uint64_t bars_ = 0;
};

}  // namespace norvalis::indicators::vpn
