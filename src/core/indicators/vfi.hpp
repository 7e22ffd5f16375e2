// Volume flow indicator of (high, low, close, volume).
//
// Each bar's volume, capped at vcoef times the average volume, counts as
// inflow when the typical price rose by more than a volatility cutoff
// (coef * standard deviation of the log changes over 30 bars * close) and as
// outflow when it fell by more (a typical price within the rounding of the
// previous one has not moved); the windowed flow over the average volume is
// smoothed by an exponential average seeded with its first value.
//
// On a bar whose stored average volume is 0 (the first bar, or after a window
// of zero volumes) the volume enters the window twice: once to form the
// reference average and once as the bar's own entry.
#pragma once

#include <cstdint>

#include "core/indicators/dsp.hpp"
#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators::vfi {

class Vfi {
 public:
  Vfi(std::uint64_t period, std::uint64_t smoothing_period, double coef, double vcoef);

  double next(double high, double low, double close, double volume);

 private:
  incremental::rolling_variance::RollingVariance log_changes_;
  windows::WindowSum volumes_;
  windows::WindowSum flows_;
  double alpha_;
  double coef_;
  double vcoef_;
  double avg_volume_ = 0.0;
  dsp::BarPrice prev_tp_{0.0, 0.0};
  double prev_out_ = 0.0;
  bool has_prev_tp_ = false;
  bool has_out_ = false;
};

}  // namespace norvalis::indicators::vfi
