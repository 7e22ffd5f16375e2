#include "core/indicators/rms_oscillators.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace {
// The mean-square update of EhlersLoops and PairsRotation.
double decay_mean_square(double v, double ms) { return 0.0242 * v * v + 0.9758 * ms; }
double over_root(double v, double ms) { return ms > 0.0 ? v / std::sqrt(ms) : 0.0; }
}  // namespace

namespace cybernetic_oscillator {

CyberneticOscillator::CyberneticOscillator(std::uint64_t hp_length, std::uint64_t lp_length, std::uint64_t rms_len)
    : hp_(hp_length), lp_(lp_length), squares_(rms_len), rms_len_(static_cast<double>(rms_len)) {}

double CyberneticOscillator::next(double x) {
  const double lp = lp_.next(hp_.next(x));
  squares_.push(lp * lp);
  const double ms = windows::floor_zero(squares_.sum()) / rms_len_;
  return ms == 0.0 ? 0.0 : lp / std::sqrt(ms);
}

}  // namespace cybernetic_oscillator

namespace ehlers_ultimate_oscillator {

namespace {
std::uint64_t first_period(std::uint64_t band_edge, double bandwidth) {
  return numeric::saturating_cast<std::uint64_t>(bandwidth * static_cast<double>(band_edge));
}
}  // namespace

EhlersUltimateOscillator::EhlersUltimateOscillator(std::uint64_t band_edge, double bandwidth)
    : hp1_(first_period(band_edge, bandwidth)),
      hp2_(band_edge),
      scale_(dsp::two_pole(static_cast<double>(std::max(first_period(band_edge, bandwidth), band_edge))).a1),
      noise_gain_(dsp::noise_gain(static_cast<double>(first_period(band_edge, bandwidth))) +
                  dsp::noise_gain(static_cast<double>(band_edge))),
      squares_(100) {}

double EhlersUltimateOscillator::next(double x) {
  const double a = hp1_.next(x), b = hp2_.next(x);
  double diff = a - b;
  // The high-passes take second differences of the prices (exactly 0 for a
  // constant), so their rounding is relative to their own values, not to
  // the price level: a difference within it is no difference, so the RMS is
  // 0 exactly (a window of zeros sums to 0) and never divides it.
  if (dsp::is_rounding_noise(diff, scale_.push(std::fmax(std::fabs(a), std::fabs(b))), noise_gain_)) diff = 0.0;
  squares_.push(diff * diff);
  const double rms = std::sqrt(windows::floor_zero(squares_.sum()) / static_cast<double>(squares_.len()));
  return rms > 0.0 ? diff / rms : 0.0;
}

}  // namespace ehlers_ultimate_oscillator

namespace universal_oscillator {

// √2·π, not the 1.414·π of the other two-pole filters.
constexpr double kSqrt2Pi = 4.442882938158366;

UniversalOscillator::UniversalOscillator(std::uint64_t band_edge) {
  const double e = static_cast<double>(band_edge);
  const double a = std::exp(-kSqrt2Pi / e);
  a2_ = a * a;
  b1_ = 2.0 * a * std::cos(kSqrt2Pi / e);
  c1_ = 1.0 - b1_ + a2_;
}

double UniversalOscillator::next(double x) {
  if (++count_ <= 2) {
    x2_ = x1_;
    x1_ = x;
    return 0.0;
  }
  const double w = (x - x2_) / 2.0;
  const double filt = c1_ * (w + prev_w_) / 2.0 + b1_ * f1_ - a2_ * f2_;
  const double mag = std::fabs(filt);
  peak_ = mag > 0.991 * peak_ ? mag : 0.991 * peak_;
  f2_ = f1_;
  f1_ = filt;
  prev_w_ = w;
  x2_ = x1_;
  x1_ = x;
  return peak_ == 0.0 ? 0.0 : filt / peak_;
}

}  // namespace universal_oscillator

namespace ehlers_loops {

EhlersLoops::Series::Series(std::uint64_t lp_period, std::uint64_t hp_period)
    : hp(dsp::ultimate_coeffs(static_cast<double>(hp_period)), dsp::WarmUp::zeros(2)),
      ss(dsp::super_smoother_coeffs(static_cast<double>(lp_period)), dsp::WarmUp::zeros(2)) {}

double EhlersLoops::Series::next(double x, bool first) {
  const double v = ss.next(hp.next(x));
  ms = first ? 0.0 : decay_mean_square(v, ms);
  return over_root(v, ms);
}

EhlersLoops::EhlersLoops(std::uint64_t lp_period, std::uint64_t hp_period)
    : price_(lp_period, hp_period), volume_(lp_period, hp_period) {}

std::pair<double, double> EhlersLoops::next(double price, double volume) {
  const bool first = !started_;
  started_ = true;
  const double p = price_.next(price, first);
  return {p, volume_.next(volume, first)};
}

}  // namespace ehlers_loops

namespace pairs_rotation {

double PairsRotation::Series::next(double x, bool first) {
  const double v = lp.next(hp.next(x));
  ms = first ? v * v : decay_mean_square(v, ms);
  return over_root(v, ms);
}

PairsRotation::PairsRotation(std::uint64_t hp_len, std::uint64_t lp_len)
    : first_(hp_len, lp_len), second_(hp_len, lp_len) {}

std::pair<double, double> PairsRotation::next(double first, double second) {
  const bool start = !started_;
  started_ = true;
  const double a = first_.next(first, start);
  return {a, second_.next(second, start)};
}

}  // namespace pairs_rotation

}  // namespace norvalis::indicators
