#include "core/indicators/predictive_oscillators.hpp"

#include <cmath>

#include "core/indicators/dsp.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace synthetic_oscillator {

namespace {
constexpr double kHalfPi = 1.5707963267948966;
// The band filter's input is a 12-tap Hann average of the prices, which
// rounds them by up to 12 ulps of their size (24 half-ulps) on top of their
// own half ulp.
constexpr double kHannRounding = 24.0;
constexpr double kThreeHalfPi = 4.71238898038469;

// The period of the zero-crossing filter: the product is taken in floating
// point, so large bounds cannot wrap.
std::uint64_t geometric_mean_period(std::uint64_t lower, std::uint64_t upper) {
  return numeric::saturating_cast<std::uint64_t>(
      std::floor(std::sqrt(static_cast<double>(lower) * static_cast<double>(upper))));
}

// x over the RMS of the newest squares held, or 0 when that RMS is at most
// `floor`.
double normalised(double x, const windows::WindowSum& squares, double floor) {
  const double rms = std::sqrt(windows::floor_zero(squares.sum()) / static_cast<double>(squares.len()));
  return rms > floor ? x / rms : 0.0;
}

// The resolution of the band values (high-pass `upper`, super smoother
// `lower`, of the Hann average) and of the zero-crossing filter (high-pass
// and ultimate smoother, both of period g, of the prices).
dsp::PriceResolution band_resolution(std::uint64_t lower, std::uint64_t upper) {
  return dsp::smoothed_high_pass_resolution(dsp::ultimate_coeffs(static_cast<double>(upper)), dsp::WarmUp::zeros(3),
                                            dsp::super_smoother_coeffs(static_cast<double>(lower)), dsp::WarmUp::input(3),
                                            1.0 + kHannRounding);
}
dsp::PriceResolution zero_resolution(std::uint64_t g) {
  const dsp::Coeffs3 c = dsp::ultimate_coeffs(static_cast<double>(g));
  const auto make = [c] {
    return dsp::chain(dsp::HighPassStep(c, dsp::WarmUp::zeros(3)), dsp::UltimateSmootherStep(c, dsp::WarmUp::input(3)));
  };
  return dsp::high_pass_resolution(make, 3, dsp::pole_radius(c));
}

// The normalised values are of order 1 whatever the prices: their
// derivative's RMS is judged against a fixed floor.
constexpr double kUnitFloor = 1e-10;
}  // namespace

SyntheticOscillator::SyntheticOscillator(std::uint64_t lower_bound, std::uint64_t upper_bound)
    : lower_(static_cast<double>(lower_bound)),
      upper_(static_cast<double>(upper_bound)),
      hann_(12),
      band_hp_(upper_bound),
      band_ss_(lower_bound),
      bp_squares_(100),
      dv_squares_(100),
      zero_hp_(geometric_mean_period(lower_bound, upper_bound)),
      zero_us_(geometric_mean_period(lower_bound, upper_bound)),
      band_resolution_(band_resolution(lower_bound, upper_bound)),
      zero_resolution_(zero_resolution(geometric_mean_period(lower_bound, upper_bound))),
      prev_period_(static_cast<double>(lower_bound)) {}

double SyntheticOscillator::next(double x) {
  // Band and zero-crossing values within the prices' resolution are what
  // rounding them could have made: the band value then counts as 0 and is
  // never normalised by its own RMS, the zero-crossing value never crosses.
  const double h = hann_.next(x);
  double bp = band_ss_.next(band_hp_.next(h));
  if (dsp::unresolved(bp, band_resolution_.push(x, h))) bp = 0.0;
  bp_squares_.push(bp * bp);
  const double re = normalised(bp, bp_squares_, 0.0);
  const double dv = re - prev_re_;
  dv_squares_.push(dv * dv);
  const double im = normalised(dv, dv_squares_, kUnitFloor);
  const double den = (re - prev_re_) * im - re * (im - prev_im_);
  double period = std::fabs(den) > 1e-10 ? dsp::kTwoPi * (re * re + im * im) / den : prev_period_;
  // Two ordered comparisons: with the bounds reversed the upper one wins.
  if (period < lower_) period = lower_;
  if (period > upper_) period = upper_;
  double z = zero_us_.next(zero_hp_.next(x));
  if (dsp::unresolved(z, zero_resolution_.push(x))) z = 0.0;
  if (z > 0.0 && prev_z_ <= 0.0) {
    phase_ = dsp::kPi / period;
  } else if (z < 0.0 && prev_z_ >= 0.0) {
    phase_ = dsp::kPi + dsp::kPi / period;
  } else {
    phase_ = phase_ + dsp::kTwoPi / period;
  }
  const double s = std::sin(phase_);
  const double q = std::fmod(phase_, dsp::kTwoPi);
  const bool hold = (q > 0.0 && q < kHalfPi && s < out_) || (q > dsp::kPi && q < kThreeHalfPi && s > out_);
  if (!hold) out_ = s;
  prev_re_ = re;
  prev_im_ = im;
  prev_period_ = period;
  prev_z_ = z;
  return out_;
}

}  // namespace synthetic_oscillator

namespace simple_predictor {

SimplePredictor::SimplePredictor(std::uint64_t hp_len, std::uint64_t lp_len, double q)
    : hp_(hp_len), lp_(lp_len), k1_(1.8 * q), k2_(q * q), den_(q * q - 1.8 * q + 1.0) {}

double SimplePredictor::next(double x) {
  const double lp = lp_.next(hp_.next(x));
  const double out = ++count_ <= 2 ? lp : (lp - k1_ * lp1_ + k2_ * lp2_) / den_;
  lp2_ = lp1_;
  lp1_ = lp;
  return out;
}

}  // namespace simple_predictor

namespace precision_trend {

PrecisionTrendAnalysis::PrecisionTrendAnalysis(std::uint64_t length1, std::uint64_t length2)
    : hp1_(length1), hp2_(length2), k_(static_cast<double>(length2) / dsp::kTwoPi) {}

std::pair<double, double> PrecisionTrendAnalysis::next(double x) {
  const double trend = hp1_.next(x) - hp2_.next(x);
  const double roc = k_ * (trend - prev_);
  prev_ = trend;
  return {trend, roc};
}

}  // namespace precision_trend

namespace reversion_index {

ReversionIndex::ReversionIndex(std::uint64_t period) : deltas_(period), magnitudes_(period), ss8_(8), ss4_(4) {}

std::pair<double, double> ReversionIndex::next(double x) {
  const double delta = has_prev_ ? x - prev_ : 0.0;
  prev_ = x;
  has_prev_ = true;
  deltas_.push(delta);
  magnitudes_.push(std::fabs(delta));
  const double total = magnitudes_.sum();
  // The net change never exceeds the total, whatever the rounding of the sums.
  const double ratio = total == 0.0 ? 0.0 : windows::clamp_unit(deltas_.sum() / total);
  const double slow = ss8_.next(ratio);
  return {slow, ss4_.next(ratio)};
}

}  // namespace reversion_index

namespace fisher {
double FisherTransform::next(double x) const {
  if (x < -0.999) x = -0.999;
  if (x > 0.999) x = 0.999;
  return 0.5 * std::log((1.0 + x) / (1.0 - x));
}
}  // namespace fisher

namespace inverse_fisher {
double InverseFisherTransform::next(double x) const { return std::tanh(x); }
}  // namespace inverse_fisher

}  // namespace norvalis::indicators
