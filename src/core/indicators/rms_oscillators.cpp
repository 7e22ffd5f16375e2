/*
 * Each oscillator band-limits a series with recursive high-pass and smoothing filters and divides
 * the result by its own running root-mean-square or decaying peak, so the output swings about ±1
 * at any price scale. Four of the five classes also zero a filtered value that lies within what
 * rounding the prices could have made, pushing the raw price into a dsp::PriceResolution on every
 * bar. The anonymous helpers build those resolutions and the shared mean-square decay. Every
 * next() keeps filter, window and resolution state, so it must be called once per bar, in order.
 * EhlersLoops and PairsRotation run two independent Series that share one first-bar flag.
 */
#include "core/indicators/rms_oscillators.hpp"

#include <cmath>

#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace {
// The warm-ups of high_pass::HighPass and super_smoother::SuperSmoother.
constexpr dsp::WarmUp kHighPassWarmUp = dsp::WarmUp::zeros(3), kSmootherWarmUp = dsp::WarmUp::input(3);

// The mean-square update of EhlersLoops and PairsRotation.
double decay_mean_square(double v, double ms) { return 0.0242 * v * v + 0.9758 * ms; }
// The two weights of decay_mean_square sum to 1, so a steady v² drives ms toward v² and the output
// toward ±1; an ms of 0 gives 0 rather than a division by zero.
double over_root(double v, double ms) { return ms > 0.0 ? v / std::sqrt(ms) : 0.0; }

// The resolution of a high-pass (ultimate set) then super smoother of the
// prices: their values within it are what rounding the prices could have
// made, which these oscillators would otherwise divide by its own RMS and
// read as full-scale swings.
dsp::PriceResolution resolution(std::uint64_t hp_period, dsp::WarmUp hp_warm_up, std::uint64_t ss_period,
                                dsp::WarmUp ss_warm_up) {
  // The coefficients and warm-ups here must match the filters the classes run, or the resolution
  // would describe a different tail.
  return dsp::smoothed_high_pass_resolution(dsp::ultimate_coeffs(static_cast<double>(hp_period)), hp_warm_up,
                                            dsp::super_smoother_coeffs(static_cast<double>(ss_period)), ss_warm_up);
}
// Pushes x into r on every call, so each bar must pass through exactly once.
double resolved(double v, dsp::PriceResolution& r, double x) { return dsp::unresolved(v, r.push(x)) ? 0.0 : v; }
}  // namespace

namespace cybernetic_oscillator {

CyberneticOscillator::CyberneticOscillator(std::uint64_t hp_length, std::uint64_t lp_length, std::uint64_t rms_len)
    : hp_(hp_length),
      lp_(lp_length),
      resolution_(resolution(hp_length, kHighPassWarmUp, lp_length, kSmootherWarmUp)),
      squares_(rms_len),
      rms_len_(static_cast<double>(rms_len)) {}

double CyberneticOscillator::next(double x) {
  // The raw price x, not the filtered value, feeds the resolution.
  const double lp = resolved(lp_.next(hp_.next(x)), resolution_, x);
  squares_.push(lp * lp);
  // The full rms_len divides even while the window fills. With rms_len 10, a first nonzero lp
  // gives ms = lp²/10, so the output is ±√10 ≈ 3.16.
  const double ms = windows::floor_zero(squares_.sum()) / rms_len_;
  return ms == 0.0 ? 0.0 : lp / std::sqrt(ms);
}

}  // namespace cybernetic_oscillator

namespace ehlers_ultimate_oscillator {

namespace {
// With band_edge 20 and bandwidth 2, the first high-pass has period 40.
std::uint64_t first_period(std::uint64_t band_edge, double bandwidth) {
  return numeric::saturating_cast<std::uint64_t>(bandwidth * static_cast<double>(band_edge));
}
dsp::Coeffs3 hp1_coeffs(std::uint64_t band_edge, double bandwidth) {
  return dsp::ultimate_coeffs(static_cast<double>(first_period(band_edge, bandwidth)));
}
dsp::Coeffs3 hp2_coeffs(std::uint64_t band_edge) { return dsp::ultimate_coeffs(static_cast<double>(band_edge)); }
dsp::PriceResolution ultimate_resolution(std::uint64_t band_edge, double bandwidth) {
  const dsp::Coeffs3 c1 = hp1_coeffs(band_edge, bandwidth), c2 = hp2_coeffs(band_edge);
  const auto make = [c1, c2] {
    // make returns a fresh pair of steps on each call, so the resolution can run the difference
    // from a clean start. The larger pole radius sets how long its tail lasts.
    return [a = dsp::HighPassStep(c1, kHighPassWarmUp), b = dsp::HighPassStep(c2, kHighPassWarmUp)](double x) mutable {
      return a.next(x) - b.next(x);
    };
  };
  return dsp::high_pass_resolution(make, kHighPassWarmUp.samples, std::fmax(dsp::pole_radius(c1), dsp::pole_radius(c2)));
}
}  // namespace

EhlersUltimateOscillator::EhlersUltimateOscillator(std::uint64_t band_edge, double bandwidth)
    : hp1_(first_period(band_edge, bandwidth)),
      hp2_(band_edge),
      resolution_(ultimate_resolution(band_edge, bandwidth)),
      squares_(100) {}

double EhlersUltimateOscillator::next(double x) {
  // A difference within the prices' resolution is no difference, so the
  // RMS is 0 exactly (a window of zeros sums to 0) and never divides it.
  const double diff = resolved(hp1_.next(x) - hp2_.next(x), resolution_, x);
  squares_.push(diff * diff);
  // Unlike Cybernetic, this divides by the count held, so a lone first nonzero difference gives
  // ±1.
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
  // With this c1, a constant w passes with gain 1, since c1/(1 − b1 + a2) = 1.
  c1_ = 1.0 - b1_ + a2_;
}

double UniversalOscillator::next(double x) {
  // The first two bars only fill x1_ and x2_, so the first w uses real prices.
  if (++count_ <= 2) {
    x2_ = x1_;
    x1_ = x;
    return 0.0;
  }
  const double w = (x - x2_) / 2.0;
  const double filt = c1_ * (w + prev_w_) / 2.0 + b1_ * f1_ - a2_ * f2_;
  const double mag = std::fabs(filt);
  // The peak shrinks by 0.991 a bar unless the new magnitude beats it. Because |filt| never
  // exceeds peak_, the output stays within −1 … 1.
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
      ss(dsp::super_smoother_coeffs(static_cast<double>(lp_period)), dsp::WarmUp::zeros(2)),
      res(resolution(hp_period, dsp::WarmUp::zeros(2), lp_period, dsp::WarmUp::zeros(2))) {}

double EhlersLoops::Series::next(double x, bool first) {
  const double v = resolved(ss.next(hp.next(x)), res, x);
  // An ms of 0 on the first sample makes over_root return 0 for that bar.
  ms = first ? 0.0 : decay_mean_square(v, ms);
  return over_root(v, ms);
}

EhlersLoops::EhlersLoops(std::uint64_t lp_period, std::uint64_t hp_period)
    : price_(lp_period, hp_period), volume_(lp_period, hp_period) {}

std::pair<double, double> EhlersLoops::next(double price, double volume) {
  // started_ is set before either series runs, so both see the same first flag.
  const bool first = !started_;
  started_ = true;
  const double p = price_.next(price, first);
  return {p, volume_.next(volume, first)};
}

}  // namespace ehlers_loops

namespace pairs_rotation {

PairsRotation::Series::Series(std::uint64_t hp_len, std::uint64_t lp_len)
    : hp(hp_len), lp(lp_len), res(resolution(hp_len, kHighPassWarmUp, lp_len, kSmootherWarmUp)) {}

double PairsRotation::Series::next(double x, bool first) {
  const double v = resolved(lp.next(hp.next(x)), res, x);
  // Seeding ms with v² makes a nonzero first value give exactly ±1.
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
