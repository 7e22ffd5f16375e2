/*
 * Four streaming indicators, each fed one input per call to next and keeping all of its state in
 * its own members, so one instance follows one series in time order. FlexCore super-smooths the
 * input, keeps length + 1 smoothed values newest first, and divides their mean difference by a
 * decaying RMS. FisherHighPass high-passes, rescales into the rolling range, averages three bars
 * and Fisher-transforms. AutoTuneFilter high-passes into a 2·window ring, picks the dominant cycle
 * from autocorrelations and retunes a band-pass of the raw input. USI super-smooths 4-bar average
 * up and down moves and holds its ratio while they are negligible.
 */
#include "core/indicators/filter_oscillators.hpp"

#include <cmath>
#include <limits>

namespace norvalis::indicators {

namespace flex {

// The smoother's period is length / 2 in integer division, so length 5 smooths at period 2.0.
FlexCore::FlexCore(std::uint64_t length, bool reflex)
    : window_(windows::checked_add(length, 1)),
      length_(length),
      ss_(dsp::super_smoother_coeffs(static_cast<double>(length / 2)), dsp::WarmUp::input(3)),
      noise_gain_(dsp::noise_gain(static_cast<double>(length / 2))),
      reflex_(reflex) {}

double FlexCore::next(double x) {
  const double filt = ss_.next(x);
  window_.push(filt);
  // During warm-up ms_ is left untouched, so the RMS starts from the first full window.
  if (!window_.full()) return 0.0;
  const std::uint64_t n = length_;
  const double len = static_cast<double>(n);
  // Newest first: v[k] is the smoothed value k bars ago and v[n] the one length bars ago; the
  // loops below never read v[0].
  const double* v = window_.data();
  double s = 0.0;
  if (reflex_) {
    // The line runs from filt (k = 0) to v[n] (k = n). With n = 2, filt = 10 and v[2] = 6, slope =
    // −2, so the line is 8 at k = 1 and 6 at k = 2, making the k = n term about 0.
    const double slope = (v[n] - filt) / len;
    for (std::uint64_t k = 1; k <= n; ++k) s += filt + slope * static_cast<double>(k) - v[k];
  } else {
    for (std::uint64_t k = 1; k <= n; ++k) s += filt - v[k];
  }
  double sum = s / len;
  // The test is relative to filt, so a flat input at any price level gives exactly 0 instead of
  // rounding noise that the RMS would then blow up.
  if (dsp::is_rounding_noise(sum, filt, noise_gain_)) sum = 0.0;
  // An exponential mean of sum² with weight 0.04: from ms_ = 0, a sum of 1 gives ms_ = 0.04 and an
  // output of 1 / 0.2 = 5.
  ms_ = ms_ * 0.96 + sum * (sum * 0.04);
  // ms_ stays 0 while every sum has been 0, and that case returns 0.0 rather than dividing by
  // zero.
  return ms_ > 0.0 ? sum / std::sqrt(ms_) : 0.0;
}

}  // namespace flex

namespace fisher_high_pass {

FisherHighPass::FisherHighPass(std::uint64_t hp_len, std::uint64_t norm_len)
    : hp_(static_cast<double>(hp_len)),
      range_(norm_len, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()),
      norm_len_(norm_len) {}

double FisherHighPass::next(double x) {
  const double hp = hp_.next(x);
  range_.push(hp);
  // Until norm_len values are held the output is 0.0, and z1_ and z2_ are not shifted.
  if (range_.len() < norm_len_) return 0.0;
  const windows::Range r = range_.range();
  // Maps the range onto [−1, 1]: with lo = −2, hi = 2 and hp = 1, z = 2·3/4 − 1 = 0.5. A flat
  // range gives 0 instead of dividing by zero.
  const double z = r.hi == r.lo ? 0.0 : 2.0 * (hp - r.lo) / (r.hi - r.lo) - 1.0;
  // z1_ and z2_ start at 0, so the first full bars are damped towards 0; the shift below must
  // follow the mean so that it reads the two previous z values.
  double a = (z + z1_ + z2_) / 3.0;
  z2_ = z1_;
  z1_ = z;
  // Clamping keeps the log finite; at ±0.999 the output is ±0.5·ln(1999), about ±3.80.
  a = a < -0.999 ? -0.999 : (a > 0.999 ? 0.999 : a);
  return 0.5 * std::log((1.0 + a) / (1.0 - a));
}

}  // namespace fisher_high_pass

namespace autotune {

// The ring holds 2·window values, so each of the w lags compared below has w values behind it. The
// cycle starts at window.
AutoTuneFilter::AutoTuneFilter(std::uint64_t window, double bandwidth)
    : window_(windows::window_ring(windows::checked_mul(2, window))),
      w_(window),
      size_(2 * window),
      bandwidth_(bandwidth),
      hp_(static_cast<double>(window)),
      cycle_(static_cast<double>(window)),
      bp_({0.0, 0.0}) {}

// The newest w values are correlated with the same w values shifted back by each lag from 1 to w
// (indices up to 2w − 1). The cycle is twice the lag with the most negative correlation, limited
// to within 2 of the previous cycle.
double AutoTuneFilter::dominant_cycle() {
  const std::uint64_t w = w_;
  const double n = static_cast<double>(w);
  // Values relative to the newest, so that the variance tests read the
  // same at any level.
  const double ref = w == 0 ? 0.0 : window_.at_unchecked(0);
  double sa = 0.0, saa = 0.0;
  for (std::uint64_t j = 0; j < w; ++j) {
    const double a = window_.at_unchecked(j) - ref;
    sa += a;
    saa += a * a;
  }
  // n² times the variance of the newest w values; a flat newest stretch makes every lag be
  // skipped.
  const double dx = n * saa - sa * sa;
  const bool x_varies = !windows::is_noise_variance(n, dx, n * saa);
  // lowest starts at 1.0, so when every lag is skipped or no correlation falls below 1 the
  // previous cycle is kept.
  double best = cycle_, lowest = 1.0;
  for (std::uint64_t lag = 1; lag <= w; ++lag) {
    double sb = 0.0, sbb = 0.0, sab = 0.0;
    for (std::uint64_t j = 0; j < w; ++j) {
      const double a = window_.at_unchecked(j) - ref, b = window_.at_unchecked(j + lag) - ref;
      sb += b;
      sbb += b * b;
      sab += a * b;
    }
    const double dy = n * sbb - sb * sb;
    if (!x_varies || windows::is_noise_variance(n, dy, n * sbb)) continue;
    const double corr = windows::clamp_unit((n * sab - sa * sb) / std::sqrt(dx * dy));
    // A strict comparison, so the shortest lag wins a tie.
    if (corr < lowest) {
      lowest = corr;
      best = 2.0 * static_cast<double>(lag);
    }
  }
  // With cycle_ = 20, best = 30 gives 22 and best = 4 gives 18; the result never drops below 2.
  double period = best < cycle_ + 2.0 ? best : cycle_ + 2.0;
  period = period > cycle_ - 2.0 ? period : cycle_ - 2.0;
  return period > 2.0 ? period : 2.0;
}

double AutoTuneFilter::next(double x) {
  const double hp = hp_.next(x);
  window_.push_newest_first(hp, size_);
  if (window_.len() < size_) {
    // During warm-up the band-pass receives the raw input through skip rather than next, and 0.0
    // is returned.
    bp_.skip(x);
    return 0.0;
  }
  const double period = dominant_cycle();
  // Stored so that next bar's limit of ±2 is measured from this cycle.
  cycle_ = period;
  const double beta = std::cos(dsp::kTwoPi / period);
  const double g = std::cos(bandwidth_ * dsp::kTwoPi / period);
  // With bandwidth 0.1 and period 20, g ≈ 0.999507, 1/g ≈ 1.000493 and the square root ≈ 0.0314,
  // giving alpha ≈ 0.969. A g near 0 uses alpha = 1 instead of dividing by it.
  const double alpha =
      std::fabs(g) <= 1e-10 ? 1.0 : 1.0 / g - std::sqrt(windows::floor_zero((1.0 / g) * (1.0 / g) - 1.0));
  bp_.retune({alpha, beta});
  return bp_.next(x);
}

}  // namespace autotune

namespace usi {

USI::USI(std::uint64_t length)
    : ups_(4),
      downs_(4),
      su_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)),
      sd_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)),
      noise_gain_(dsp::noise_gain(static_cast<double>(length))) {
  // Length 0 has NaN coefficients (and smoothers NaN after their pass-through
  // samples); its pass-through samples are judged with the gain of one step.
  if (!(noise_gain_ > 0.0)) noise_gain_ = 1.0;
}

double USI::next(double x) {
  double up = 0.0, down = 0.0;
  // The first bar has nothing to compare with, so both moves are 0.
  if (has_prev_) {
    if (x > prev_x_) up = x - prev_x_;
    if (x < prev_x_) down = prev_x_ - x;
  }
  prev_x_ = x;
  has_prev_ = true;
  ups_.push(up);
  downs_.push(down);
  // Divides by the count actually held, so the first three bars average over 1, 2 and 3 moves.
  const double up_avg = ups_.sum() / static_cast<double>(ups_.len());
  const double down_avg = downs_.sum() / static_cast<double>(downs_.len());
  const double su = su_.next(up_avg);
  const double sd = sd_.next(down_avg);
  // Negligible means within the rounding noise of the smoothers over moves of
  // the size seen: moves are differences, so neither the price level nor the
  // price scale decides (a series that never falls keeps SD exactly 0).
  const double moves = up_avg + down_avg;
  // The scale only grows and ignores non-finite sums, so a single infinite move cannot make every
  // later value negligible.
  if (moves > move_scale_ && std::isfinite(moves)) move_scale_ = moves;
  const double negligible = dsp::rounding_noise(move_scale_, noise_gain_);
  // SU = 3 and SD = 1 give 0.5. Otherwise out_ keeps its last value.
  if (std::fabs(su) > negligible && std::fabs(sd) > negligible && std::fabs(su + sd) > negligible) {
    out_ = (su - sd) / (su + sd);
  }
  return out_;
}

}  // namespace usi

}  // namespace norvalis::indicators
