// The streaming library's MESA adaptive moving average and its following
// average FAMA (not the classic set's MAMA stage inside MaStream).
//
// The smoothing factor is fastlimit over the phase advance of the Hilbert
// chain (in degrees, at least 1), held within [slowlimit, fastlimit]; the
// chain's period starts at 0.0 and is measured by the homodyne
// discriminator. Calls 1 to 5 (counting number inputs) return the input
// twice. A non-finite input returns (NaN, NaN) and changes nothing. Limits
// that cannot bound the factor (slowlimit above fastlimit, or a NaN limit)
// make the factor NaN, so both averages are NaN from call 6 on.
#pragma once

#include <cstdint>
#include <utility>

#include "core/indicators/hilbert_transform.hpp"

namespace norvalis::indicators::mama {

class MAMA {
 public:
  MAMA(double fastlimit, double slowlimit);
  // (mama, fama)
  std::pair<double, double> next(double x);

 private:
  hilbert_transform::EhlersWma4 smoother_;
  hilbert_transform::HilbertChain chain_;
  hilbert_transform::HomodynePeriod homodyne_{0.0};
  double fastlimit_, slowlimit_;
  bool limits_ok_;
  double phase_ = 0.0;
  double mama_ = 0.0, fama_ = 0.0;
  std::uint64_t count_ = 0;
};

}  // namespace norvalis::indicators::mama
