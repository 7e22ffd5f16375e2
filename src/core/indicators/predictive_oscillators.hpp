// Small signal-processing oscillators: the synthetic (cycle-driven sine)
// oscillator, the two-pole simple predictor, the precision trend (difference
// of two high-passes and its rate of change), the reversion index and the
// stateless Fisher and inverse Fisher transforms.
#pragma once

#include <cstdint>
#include <utility>

#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/window_filters.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace synthetic_oscillator {
// sin of a phase advanced by 2π/period per bar, the period measured from
// the band-passed (Hann 12, high-pass upper_bound, super smoother
// lower_bound) series and held within lower_bound … upper_bound; the phase
// re-synchronises at the zero crossings of an ultimate-smoothed high-pass of
// period floor(√(lower_bound·upper_bound)). Band and zero-crossing values
// within the prices' resolution (dsp::PriceResolution; the band's input,
// the Hann average, adds its own rounding of the prices) count as 0.
class SyntheticOscillator {
 public:
  SyntheticOscillator(std::uint64_t lower_bound, std::uint64_t upper_bound);
  double next(double x);

 private:
  double lower_, upper_;
  hann::HannFilter hann_;
  high_pass::HighPass band_hp_;
  super_smoother::SuperSmoother band_ss_;
  windows::WindowSum bp_squares_, dv_squares_;
  high_pass::HighPass zero_hp_;
  ultimate_smoother::UltimateSmoother zero_us_;
  dsp::PriceResolution band_resolution_, zero_resolution_;
  double prev_re_ = 0.0, prev_im_ = 0.0;
  double prev_period_;
  double prev_z_ = 0.0, phase_ = 0.0, out_ = 0.0;
};
}  // namespace synthetic_oscillator

namespace simple_predictor {
// (lp − 1.8q·lp₁ + q²·lp₂)/(q² − 1.8q + 1) of lp = super smoother (lp_len)
// of the high-pass (hp_len); lp itself on the first two bars.
class SimplePredictor {
 public:
  SimplePredictor(std::uint64_t hp_len, std::uint64_t lp_len, double q);
  double next(double x);

 private:
  high_pass::HighPass hp_;
  super_smoother::SuperSmoother lp_;
  double k1_, k2_, den_;
  double lp1_ = 0.0, lp2_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace simple_predictor

namespace precision_trend {
// (trend, roc): trend = high-pass(length1) − high-pass(length2) of x and
// roc = (length2/2π)·(trend − previous trend); (0, 0) for three bars.
class PrecisionTrendAnalysis {
 public:
  PrecisionTrendAnalysis(std::uint64_t length1, std::uint64_t length2);
  std::pair<double, double> next(double x);

 private:
  high_pass::HighPass hp1_, hp2_;
  double k_;
  double prev_ = 0.0;
};
}  // namespace precision_trend

namespace reversion_index {
// Net change over total absolute change of the newest `period` one-bar
// changes (0 when nothing moved), super-smoothed over 8 and over 4 bars.
class ReversionIndex {
 public:
  explicit ReversionIndex(std::uint64_t period);
  std::pair<double, double> next(double x);

 private:
  double prev_ = 0.0;
  bool has_prev_ = false;
  windows::WindowSum deltas_, magnitudes_;
  super_smoother::SuperSmoother ss8_, ss4_;
};
}  // namespace reversion_index

namespace fisher {
// 0.5·ln((1 + x)/(1 − x)) of x clamped to ±0.999.
struct FisherTransform {
  double next(double x) const;
};
}  // namespace fisher

namespace inverse_fisher {
// tanh(x).
struct InverseFisherTransform {
  double next(double x) const;
};
}  // namespace inverse_fisher

}  // namespace norvalis::indicators
