#include "core/indicators/stochastic_oscillators.hpp"

#include <cmath>
#include <limits>

namespace norvalis::indicators {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rounding noise of an exponential average of factor alpha grows like 1/alpha.
double ema_noise_gain(double alpha) { return 1.0 / alpha; }

// The size of a stochastic's values.
constexpr double kStochasticSize = 100.0;

// A window is flat when its highest equals its lowest, or exceeds it by no
// more than the rounding noise each of the two carries. (An all-NaN window,
// lo = +inf and hi = −inf, is not flat: its stochastic is NaN.)
bool flat(const windows::Range& r, double noise) { return r.hi == r.lo || (r.hi > r.lo && r.hi - r.lo <= 2.0 * noise); }

// The resolution of the roofing filter's values.
dsp::PriceResolution roofing_resolution(std::uint64_t hp, std::uint64_t ss) {
  return dsp::smoothed_high_pass_resolution(dsp::roofing_coeffs(static_cast<double>(hp)), dsp::WarmUp::zeros(2),
                                            dsp::super_smoother_coeffs(static_cast<double>(ss)), dsp::WarmUp::zeros(2));
}

// The resolution of fast EMA − slow EMA of the prices (each seeded with
// the first): the prices' half ulp through the difference of the two
// averages, and each average's own rounding at the prices' scale (its
// product and sum, up to two half-ulps a step, held by the recursion with a
// gain of 1/factor). That counts every rounding at its worst, so no safety
// factor is added: on walks, decimal and exact ramps and moves at levels up
// to 3e9, the averages' rounding reached at most some 0.55 of it.
dsp::PriceResolution macd_resolution(double fast_alpha, double slow_alpha) {
  const auto make = [fast_alpha, slow_alpha] {
    return [fast = 0.0, slow = 0.0, started = false, fast_alpha, slow_alpha](double x) mutable {
      fast = started ? fast_alpha * x + (1.0 - fast_alpha) * fast : x;
      slow = started ? slow_alpha * x + (1.0 - slow_alpha) * slow : x;
      started = true;
      return fast - slow;
    };
  };
  dsp::FilterGain g = dsp::impulse_gain(make, 1);
  g.steady += 2.0 / fast_alpha + 2.0 / slow_alpha;
  return {g, 1.0 - (fast_alpha < slow_alpha ? fast_alpha : slow_alpha), 1.0, 1.0};
}

// 100·(v − lo)/(hi − lo), held within 0 … 100 (the product is rounded before
// the division, which can leave it a hair outside).
double stochastic(double v, double lo, double hi) {
  double s = 100.0 * (v - lo) / (hi - lo);
  if (s < 0.0) s = 0.0;
  if (s > 100.0) s = 100.0;
  return s;
}
}  // namespace

namespace ehlers_stochastic {

EhlersStochastic::EhlersStochastic(std::uint64_t hp_period, std::uint64_t ss_period, std::uint64_t stoch_period)
    : roof_(hp_period, ss_period),
      resolution_(roofing_resolution(hp_period, ss_period)),
      range_(stoch_period, kInf, -kInf) {}

double EhlersStochastic::next(double x) {
  const double f = roof_.next(x);
  const double noise = resolution_.push(x);
  range_.push(f);
  if (range_.len() == 0) return kNaN;
  const windows::Range r = range_.range();
  return flat(r, noise) ? 50.0 : stochastic(f, r.lo, r.hi);
}

}  // namespace ehlers_stochastic

namespace mesa_stochastic {

MESAStochastic::MESAStochastic(std::uint64_t len, std::uint64_t hp, std::uint64_t ss)
    : roof_(hp, ss),
      resolution_(roofing_resolution(hp, ss)),
      range_(len, kInf, -kInf),
      smooth_(ss) {}

double MESAStochastic::next(double x) {
  const double f = roof_.next(x);
  const double noise = resolution_.push(x);
  range_.push(f);
  double s = kNaN;
  if (range_.len() != 0) {
    const windows::Range r = range_.range();
    s = flat(r, noise) ? 0.0 : stochastic(f, r.lo, r.hi);
  }
  return smooth_.next(s);
}

}  // namespace mesa_stochastic

namespace stc {

StochasticEma::StochasticEma(std::uint64_t cycle_period)
    : range_(cycle_period == 0 ? 1 : cycle_period, kInf, -kInf), period_(cycle_period == 0 ? 1 : cycle_period) {}

double StochasticEma::next(double x, double noise) {
  range_.push(x);
  double out;
  if (range_.len() < period_) {
    out = has_prev_ ? 0.5 * prev_ : 0.0;
  } else {
    const windows::Range r = range_.range();
    const double s = flat(r, noise) ? 0.0 : stochastic(x, r.lo, r.hi);
    out = has_prev_ ? 0.5 * s + 0.5 * prev_ : s;
  }
  prev_ = out;
  has_prev_ = true;
  return out;
}

SchaffTrendCycle::SchaffTrendCycle(std::uint64_t cycle_period, std::uint64_t fast_period, std::uint64_t slow_period)
    : fast_alpha_(2.0 / (static_cast<double>(fast_period) + 1.0)),
      slow_alpha_(2.0 / (static_cast<double>(slow_period) + 1.0)),
      resolution_(macd_resolution(fast_alpha_, slow_alpha_)),
      stage1_(cycle_period),
      stage2_(cycle_period) {}

double SchaffTrendCycle::next(double x) {
  if (started_) {
    fast_ = fast_alpha_ * x + (1.0 - fast_alpha_) * fast_;
    slow_ = slow_alpha_ * x + (1.0 - slow_alpha_) * slow_;
  } else {
    fast_ = slow_ = x;
    started_ = true;
  }
  double macd = fast_ - slow_;
  const double resolution = resolution_.push(x);
  if (dsp::unresolved(macd, resolution)) macd = 0.0;
  // The first stage's outputs are stochastics of 0 … 100 averaged with
  // their previous output by halves: they round to a few ulps of 100,
  // whatever the prices, so outputs settling onto 100 (or 0) by halvings
  // make a flat window once they are within that of each other, not when
  // the last ulp happens to settle, which the MACD's rounding at each level
  // moves by a bar.
  const double first = stage1_.next(macd, resolution);
  return stage2_.next(first, dsp::rounding_noise(kStochasticSize, ema_noise_gain(0.5)));
}

}  // namespace stc

namespace wavetrend {

WaveTrend::WaveTrend(std::uint64_t n1, std::uint64_t n2, std::uint64_t n3)
    : alpha1_(2.0 / (static_cast<double>(n1) + 1.0)),
      alpha2_(2.0 / (static_cast<double>(n2) + 1.0)),
      noise_gain_(ema_noise_gain(alpha1_)),
      wt1_sum_(n3) {}

std::pair<double, double> WaveTrend::next(double high, double low, double close) {
  const double ap = (high + low + close) / 3.0;
  esa_ = started_ ? alpha1_ * ap + (1.0 - alpha1_) * esa_ : ap;
  double dev = ap - esa_;
  if (dsp::is_rounding_noise(dev, ap, noise_gain_)) dev = 0.0;
  d_ = started_ ? alpha1_ * std::fabs(dev) + (1.0 - alpha1_) * d_ : std::fabs(dev);
  const double ci = d_ == 0.0 ? 0.0 : dev / (0.015 * d_);
  wt1_ = started_ ? alpha2_ * ci + (1.0 - alpha2_) * wt1_ : ci;
  started_ = true;
  wt1_sum_.push(wt1_);
  return {wt1_, wt1_sum_.sum() / static_cast<double>(wt1_sum_.len())};
}

}  // namespace wavetrend

}  // namespace norvalis::indicators
