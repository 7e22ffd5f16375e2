// Coefficient sets and recursion steps of the recursive (Ehlers) filters,
// the Hann weights, the rounding-noise test of the smoothers and the
// resolution of values computed from prices.
//
// How to use them: an indicator that runs one of these recursions inside
// itself holds the step by value (`SuperSmootherStep ss_{super_smoother_coeffs(p),
// WarmUp::input(3)};`) and calls `ss_.next(x)` once per sample. The warm-up
// is the caller's: for its first `samples` calls a step returns the input
// (WarmUp::input) or 0.0 (WarmUp::zeros) instead of running the recursion,
// and that value becomes the output history all the same; WarmUp::none()
// runs the recursion from the first sample on zero history. Each step
// evaluates its recursion in one fixed order of operations (written beside
// it); an indicator that writes the same recursion in another order gets
// other bits and must keep its own arithmetic. Periods are converted to
// double by the caller; a period of 0 gives NaN coefficients, as the
// arithmetic says.
//
// `is_rounding_noise` tells whether a difference between smoothed values is
// only what rounding leaves on a constant input (smoothers do not reproduce a
// constant exactly: they drift by a few ulps times their noise gain, which
// grows with the period). Use it where such a difference would decide a
// branch or be divided by its own RMS, for averages of the prices, whose
// rounding grows with the level. `derived_price_change` is the same test for
// consecutive prices formed from bars (typical prices, midpoints): one that
// "rose" by an ulp has not moved.
//
// `PriceResolution` is the test for a value computed from prices by a
// filter that removes their level (a high-pass, a band-pass, a difference
// of averages, a stochastic range or RMS of them): the prices themselves
// are only known to half an ulp of their level, and that uncertainty
// reaches the value through the filter's gain from one input (the sum of
// the magnitudes of its impulse response, `impulse_gain`). A value within
// that is what rounding the prices could have made: zero. So a decimal ramp
// (0.3 + 0.1·i, whose second differences are ulps of the level) gives what
// an exact ramp gives, and the tail of a filter after a move ends where it
// falls under the prices' resolution, not where it underflows. Neither the
// value's own recent size (it reads rounding as full-scale moves) nor the
// level times loosely summed noise gains (it flattens real swings at high
// levels) is the scale.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/indicators/window_memory.hpp"

namespace norvalis::indicators::dsp {

// Angle constants, exactly these doubles. 1.414·π is 1.414 times π, not √2·π.
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kFourPi = 12.566370614359172;
inline constexpr double kPi1414 = 4.442212012175967;
inline constexpr double kPi1738 = 5.46008803193906;
inline constexpr double kDegToRad = 0.017453292519943295;

// Two-pole coefficients for a period P: a1 = exp(−1.414·π/P),
// b1 = 2·a1·cos(1.414·π/P).
struct TwoPole {
  double a1;
  double b1;
};
inline TwoPole two_pole(double period) {
  const double a1 = std::exp(-kPi1414 / period);
  return {a1, 2.0 * a1 * std::cos(kPi1414 / period)};
}

struct Coeffs3 {
  double c1;
  double c2;
  double c3;
};

// Super-smoother set: c2 = b1, c3 = −a1², c1 = a1² + (1 − b1).
inline Coeffs3 super_smoother_coeffs(double period) {
  const TwoPole p = two_pole(period);
  const double a2 = p.a1 * p.a1;
  return {a2 + (1.0 - p.b1), p.b1, -a2};
}

// Ultimate-smoother (and high-pass) set: c2 = b1, c3 = −a1²,
// c1 = (b1 + 1 + a1²)·0.25.
inline Coeffs3 ultimate_coeffs(double period) {
  const TwoPole p = two_pole(period);
  const double a2 = p.a1 * p.a1;
  return {(p.b1 + 1.0 + a2) * 0.25, p.b1, -a2};
}

// Roofing high-pass set for a period H, as (h0, h1, h2) for HighPassStep:
// θ = 1.414·π/H, α = (cos θ + sin θ − 1)/cos θ; h0 = (1 − α/2)²,
// h1 = 2·(1 − α), h2 = −(1 − α)².
inline Coeffs3 roofing_coeffs(double period) {
  const double theta = kPi1414 / period;
  const double c = std::cos(theta);
  const double alpha = (c + std::sin(theta) - 1.0) / c;
  const double h = 1.0 - alpha / 2.0;
  const double m = 1.0 - alpha;
  return {h * h, 2.0 * m, -(m * m)};
}

// The largest pole radius of the recursion y = c2·y1 + c3·y2 + …: how
// fast what it holds dies out.
inline double pole_radius(Coeffs3 c) {
  const double disc = c.c2 * c.c2 + 4.0 * c.c3;
  if (disc < 0.0) return std::sqrt(-c.c3);
  return (std::fabs(c.c2) + std::sqrt(disc)) * 0.5;
}

// The warm-up of a step: see the header comment.
struct WarmUp {
  std::uint64_t samples;
  bool zero;
  static constexpr WarmUp input(std::uint64_t n) { return {n, false}; }
  static constexpr WarmUp zeros(std::uint64_t n) { return {n, true}; }
  static constexpr WarmUp none() { return {0, false}; }
  // True while the call numbered `count` (from 1) is a warm-up call.
  bool active(std::uint64_t count) const { return count <= samples; }
  double value(double x) const { return zero ? 0.0 : x; }
};

// The last two inputs and outputs of a second-order recursion, 0.0 at first.
struct Taps2 {
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  // Shifts x and y in as the newest values; returns y.
  double shift(double x, double y) {
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// y = c2·y1 + c1·(x + x1)·0.5 + c3·y2.
class SuperSmootherStep {
 public:
  SuperSmootherStep(Coeffs3 c, WarmUp warm) : c_(c), warm_(warm) {}
  double next(double x) {
    return t_.shift(x, warm_.active(++count_) ? warm_.value(x)
                                              : c_.c2 * t_.y1 + c_.c1 * (x + t_.x1) * 0.5 + c_.c3 * t_.y2);
  }

 private:
  Coeffs3 c_;
  WarmUp warm_;
  Taps2 t_;
  std::uint64_t count_ = 0;
};

// y = c1·((x − 2·x1) + x2) + c2·y1 + c3·y2: the high-pass with the ultimate
// set, and the roofing high-pass with the roofing set.
class HighPassStep {
 public:
  HighPassStep(Coeffs3 c, WarmUp warm) : c_(c), warm_(warm) {}
  double next(double x) {
    return t_.shift(x, warm_.active(++count_) ? warm_.value(x)
                                              : c_.c1 * (x - 2.0 * t_.x1 + t_.x2) + c_.c2 * t_.y1 + c_.c3 * t_.y2);
  }

 private:
  Coeffs3 c_;
  WarmUp warm_;
  Taps2 t_;
  std::uint64_t count_ = 0;
};

// y = x·(1 − c1) + (2·c1 − c2)·x1 − (c1 + c3)·x2 + c2·y1 + c3·y2.
class UltimateSmootherStep {
 public:
  UltimateSmootherStep(Coeffs3 c, WarmUp warm)
      : k0_(1.0 - c.c1), k1_(2.0 * c.c1 - c.c2), k2_(c.c1 + c.c3), c2_(c.c2), c3_(c.c3), warm_(warm) {}
  double next(double x) {
    return t_.shift(x, warm_.active(++count_)
                           ? warm_.value(x)
                           : x * k0_ + k1_ * t_.x1 - k2_ * t_.x2 + c2_ * t_.y1 + c3_ * t_.y2);
  }

 private:
  double k0_, k1_, k2_, c2_, c3_;
  WarmUp warm_;
  Taps2 t_;
  std::uint64_t count_ = 0;
};

// Band-pass for a period P and bandwidth B: beta = cos(2π/P),
// g = cos(B·2π/P), alpha = 1/g − sqrt((1/g)² − 1).
struct BandPassCoeffs {
  double alpha;
  double beta;
};
inline BandPassCoeffs band_pass_coeffs(double period, double bandwidth) {
  const double beta = std::cos(kTwoPi / period);
  const double g = std::cos(bandwidth * kTwoPi / period);
  const double inv = 1.0 / g;
  return {inv - std::sqrt(inv * inv - 1.0), beta};
}

// bp = (1 − alpha)·0.5·(x − x2) + (alpha + 1)·beta·bp1 − alpha·bp2, from the
// first sample on zero history. The coefficients may be retuned between
// samples; `skip` moves an input into the history without an output.
class BandPassStep {
 public:
  explicit BandPassStep(BandPassCoeffs c) : c_(c) {}
  double next(double x) {
    return t_.shift(x, (1.0 - c_.alpha) * 0.5 * (x - t_.x2) + (c_.alpha + 1.0) * c_.beta * t_.y1 - c_.alpha * t_.y2);
  }
  void retune(BandPassCoeffs c) { c_ = c; }
  void skip(double x) {
    t_.x2 = t_.x1;
    t_.x1 = x;
  }

 private:
  BandPassCoeffs c_;
  Taps2 t_;
};

// Hann weights w_j = 1 − cos(j·2π/(n + 1)), j = 1 … n, in that order (the
// product j·2π is divided by n + 1). Sum them in the same order.
inline std::vector<double> hann_weights(std::uint64_t n) {
  utils::check_window(n, n, sizeof(double));
  std::vector<double> w;
  w.reserve(n);
  const double d = static_cast<double>(n) + 1.0;
  for (std::uint64_t j = 1; j <= n; ++j) w.push_back(1.0 - std::cos(static_cast<double>(j) * kTwoPi / d));
  return w;
}

// hann_weights(n) made only as far as they are read: reach(k) makes w_1 …
// w_k (k ≤ n) with the running sums of w_1 … w_j, the same values in the
// same order. The table is checked whole at construction and grows with
// what is read, so a long window costs its weights as it fills.
class HannTable {
 public:
  explicit HannTable(std::uint64_t n) : n_(n), d_(static_cast<double>(n) + 1.0) {
    utils::check_window(n, n, 2 * sizeof(double));
  }
  void reach(std::uint64_t k) {
    while (w_.size() < k) {
      const double j = static_cast<double>(w_.size() + 1);
      w_.push_back(1.0 - std::cos(j * kTwoPi / d_));
      sums_.push_back(sums_.back() + w_.back());
    }
  }
  // w_(k+1), the weight of window item k (0 = newest), for k < reached.
  double operator[](std::uint64_t k) const { return w_[k]; }
  // w_1 + … + w_k, for k ≤ reached.
  double sum(std::uint64_t k) const { return sums_[k]; }
  std::uint64_t size() const { return n_; }

 private:
  std::uint64_t n_;
  double d_;
  std::vector<double> w_;
  std::vector<double> sums_{0.0};
};

inline double sum_in_order(const std::vector<double>& w) {
  double s = 0.0;
  for (double v : w) s += v;
  return s;
}

// Noise gain of a two-pole recursion at zero frequency, 1/(1 − b1 + a1²):
// how much the rounding of one step can grow in its steady state.
inline double noise_gain(double period) {
  const TwoPole p = two_pole(period);
  return 1.0 / (p.a1 * p.a1 + (1.0 - p.b1));
}

// The input magnitude a recursion's rounding scales with: the largest
// finite |x| seen, decaying by the pole radius per sample (the rate at which
// old noise dies out).
class NoiseScale {
 public:
  explicit NoiseScale(double decay) : decay_(decay) {}
  double push(double x) {
    const double a = std::fabs(x), old = v_ * decay_;
    v_ = a > old && a <= DBL_MAX ? a : old;
    return v_;
  }

 private:
  double decay_;
  double v_ = 0.0;
};

// Noise gain of a leaky or all-pass stage with damping gamma, 1/(1 − |γ|),
// held at 1e6 for |γ| near or above 1.
inline double stage_noise_gain(double gamma) {
  const double m = 1.0 - std::fabs(gamma);
  return 1.0 / (m > 1e-6 ? m : 1e-6);
}

// The rounding noise that recursions of noise gain `gain` leave on a
// constant of magnitude |scale|: 8 ulps (relative) times the gain, some 16
// times the drift measured over long constant runs. is_rounding_noise: |d|
// is within it (an infinite d never is).
inline double rounding_noise(double scale, double gain) {
  constexpr double kUlp = 2.220446049250313e-16;
  return 8.0 * kUlp * gain * std::fabs(scale);
}
inline bool is_rounding_noise(double d, double scale, double gain) {
  return std::fabs(d) <= rounding_noise(scale, gain) && std::isfinite(d);
}

// A price formed from one bar's prices in a few operations (a typical
// price, a midpoint) and the size of those prices, the mean of their
// magnitudes: what its rounding scales with (the price itself when the
// bar's prices are positive, more when they straddle 0 and cancel).
struct BarPrice {
  double value;
  double scale;
};
// (The scale is a bound, not a result: a product with 1/3 serves as well as
// a division and costs less.)
inline BarPrice bar_price(double value, double a, double b) {
  return {value, (std::fabs(a) + std::fabs(b)) * 0.5};
}
inline BarPrice bar_price(double value, double a, double b, double c) {
  return {value, (std::fabs(a) + std::fabs(b) + std::fabs(c)) * (1.0 / 3.0)};
}

// The change from `before` to `now`, or 0 when the two are the same price:
// within the rounding noise of one step at the larger of their scales (8
// ulps, the bound CCI judges its mean deviation by). Bars equal in decimal
// give such prices up to two ulps apart, as the inputs are decimals rounded
// to binary and forming the price rounds again; such a price has not moved.
// A move of one tick is far above the bound at any level whose doubles
// resolve the tick. Otherwise the sign of the change is that of
// now > before and now < before (NaN when either is NaN or both are the same
// infinity), so a caller branches on it as it would on the prices.
inline double derived_price_change(BarPrice now, BarPrice before) {
  const double d = now.value - before.value;
  return is_rounding_noise(d, now.scale > before.scale ? now.scale : before.scale, 1.0) ? 0.0 : d;
}

// Half an ulp of x is at most kHalfUlp·|x| (2^-53).
inline constexpr double kHalfUlp = 1.1102230246251565e-16;

// How the rounding of one price reaches a value computed from the prices
// by a linear filter, in multiples of that rounding.
struct FilterGain {
  // Σ|h_k| over the impulse response h of the running filter.
  double steady;
  // The first `warm_up` inputs reach the value only in part (a high-pass
  // whose first three outputs are 0 takes its first second difference on
  // the fourth input, so the third and second inputs enter undifferenced):
  // the largest sum of their responses' magnitudes at one sample, which for
  // a slow filter can be several times `steady`, and the samples after
  // which that sum stays under 1e-3 of `steady`.
  double early = 0.0;
  std::uint64_t warm_up = 0, early_samples = 0;
  // For a filter that starts with a high-pass (HighPassStep) of the prices:
  // its second difference (x − 2·x1) + x2 rounds where x falls below a power
  // of two that x1 is at or above (or where the prices straddle 0), and
  // that rounding enters undifferenced, carried by the recursion's own gain
  // (for slow filters far above `steady`). Its response k samples later is
  // at most difference·difference_decay^k per unit of rounding (0: no such
  // high-pass).
  double difference = 0.0, difference_decay = 0.0;
};

// The FilterGain of the computation `make()` returns: a callable taking one
// input and returning one output, with its own warm-up (the first `warm_up`
// inputs are its warm-up's). Copies are fed an impulse on each of the first
// warm_up + 1 samples (the last one is the running filter's) and zeros
// after, and, with a `difference_decay` (the square root of the slowest
// pole radius, so that the bound holds for responses like (k + 1)·r^k), one
// copy a ramp from the first sample after the warm-up, whose only nonzero
// second difference is that sample's. They run until a block of 64 samples
// adds less than 1e-13 of the steady total (the responses here are of
// recursions, never exactly zero for a whole block before they die out),
// or for 2^20 samples at most (periods beyond some 10^5 bars). A response
// that overflows (an unstable recursion) or is NaN (a period of 0) gives
// NaN gains, which make no value negligible.
template <class Make>
FilterGain impulse_gain(Make make, std::uint64_t warm_up = 0, double difference_decay = 0.0) {
  constexpr std::uint64_t kBlock = 64, kMaxSamples = std::uint64_t{1} << 20;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::vector<decltype(make())> runs(warm_up + 2, make());  // the last one takes the ramp
  FilterGain g{0.0, 0.0, warm_up, 0, 0.0, difference_decay};
  const bool ramp = difference_decay > 0.0;
  double envelope = 1.0;  // difference_decay^k, k samples after the ramp's start
  for (std::uint64_t n = 0; n < kMaxSamples;) {
    double block = 0.0, early_block = 0.0;
    for (std::uint64_t k = 0; k < kBlock; ++k, ++n) {
      double early = 0.0;
      for (std::uint64_t j = 0; j < warm_up; ++j) early += std::fabs(runs[j](n == j ? 1.0 : 0.0));
      block += std::fabs(runs[warm_up](n == warm_up ? 1.0 : 0.0));
      if (early > g.early) g.early = early;
      if (early > 1e-3 * (g.steady + block)) g.early_samples = n + 1;
      early_block += early;
      if (ramp && envelope > 1e-150) {
        const double y = std::fabs(runs[warm_up + 1](n < warm_up ? 0.0 : static_cast<double>(n - warm_up + 1)));
        if (n >= warm_up) {
          if (!(y <= g.difference * envelope)) g.difference = y / envelope;  // a NaN response stays NaN
          envelope *= difference_decay;
        }
      }
    }
    g.steady += block;
    if (!(g.steady <= DBL_MAX && early_block <= DBL_MAX && g.difference <= DBL_MAX)) {
      return {kNaN, kNaN, warm_up, 0, kNaN, difference_decay};
    }
    if (block <= 1e-13 * g.steady && early_block <= 1e-13 * g.steady) break;
  }
  return g;
}

// The rounding of the second difference (x − 2·x1) + x2 as HighPassStep
// takes it, found exactly by two error-free sums; 0.0 for a non-finite one.
class SecondDifferenceRounding {
 public:
  double push(double x) {
    const double b = -2.0 * x1_, s = x + b, t = s + x2_;
    const double e = std::fabs(sum_error(x, b, s) + sum_error(s, x2_, t));
    x2_ = x1_;
    x1_ = x;
    return e <= DBL_MAX ? e : 0.0;
  }

 private:
  // What a + b lost in rounding to s (Knuth's two-sum).
  static double sum_error(double a, double b, double s) {
    const double bb = s - a;
    return (a - (s - bb)) + (b - bb);
  }
  double x1_ = 0.0, x2_ = 0.0;
};

// Steps with next() run one after another, as one callable for
// impulse_gain.
template <class... Steps>
auto chain(Steps... steps) {
  return [=](double x) mutable {
    ((x = steps.next(x)), ...);
    return x;
  };
}

// The resolution of a value computed from prices (see the header comment):
// kHalfUlp times the price level (the largest finite |price| lately,
// decaying by `decay` per sample: the slowest pole radius of the
// computation) times the steady gain; plus, while the warm-up's inputs
// still weigh, kHalfUlp times their largest |price| times the early gain;
// both times `input_rounding` (the half-ulps of the prices the filter's
// input carries: 1 for the prices, more for an average of them that rounds
// at their scale); plus the envelope of the second differences' own
// roundings; all times a safety factor, 2 by default for roundings the
// gains leave out (the level moving within the filter's memory, the
// recursions' rounding of their own values; on decimal ramps of every slope
// at levels from 0.3 to 3e9, rising, falling and through 0, no value of
// the high-passes and roofing filters of periods 10 to 1000 reached the
// bound without it). A NaN gain (NaN coefficients) resolves nothing.
class PriceResolution {
 public:
  PriceResolution(FilterGain g, double decay, double input_rounding = 1.0, double safety = 2.0)
      : per_level_(safety * kHalfUlp * input_rounding * g.steady),
        per_early_(safety * kHalfUlp * input_rounding * g.early),
        per_rounding_(safety * g.difference),
        rounding_decay_(g.difference_decay),
        warm_up_(g.warm_up),
        early_samples_(g.early_samples),
        level_(decay) {}
  // Takes the newest price (which the filter's high-pass, if any, takes
  // second differences of); returns the resolution of the value computed
  // now.
  double push(double price) { return push(price, price); }
  // The same where the high-pass takes second differences of `input`, an
  // average of the prices.
  double push(double price, double input) {
    double r = per_level_ * level_.push(price);
    if (per_rounding_ != 0.0) {
      rounded_ = rounded_ * rounding_decay_ + rounding_.push(input);
      const double held = per_rounding_ * rounded_;
      // Once negligible beside the rest, the envelope is dropped rather than
      // left to decay through the subnormals, where arithmetic is slow.
      if (held > 1e-6 * r) {
        r += held;
      } else {
        rounded_ = 0.0;
      }
    }
    if (count_ >= early_samples_) return r;
    const double a = std::fabs(price);
    if (count_++ < warm_up_ && a > early_size_ && a <= DBL_MAX) early_size_ = a;
    return r + per_early_ * early_size_;
  }

 private:
  double per_level_, per_early_, per_rounding_, rounding_decay_;
  std::uint64_t warm_up_, early_samples_;
  std::uint64_t count_ = 0;
  double early_size_ = 0.0, rounded_ = 0.0;
  NoiseScale level_;
  SecondDifferenceRounding rounding_;
};

// The resolution of a computation that starts with a high-pass of the
// prices: `make` and `warm_up` as for impulse_gain, `decay` its slowest
// pole radius (whose square root bounds the second difference's rounding).
template <class Make>
PriceResolution high_pass_resolution(Make make, std::uint64_t warm_up, double decay, double input_rounding = 1.0) {
  return {impulse_gain(make, warm_up, std::sqrt(decay)), decay, input_rounding};
}

// The resolution of a high-pass (HighPassStep with the set `high_pass`)
// followed by a super smoother (the set `smoother`), each with its warm-up:
// the roofing filter and the smoothed high-passes of the RMS oscillators.
inline PriceResolution smoothed_high_pass_resolution(Coeffs3 high_pass, WarmUp high_pass_warm_up, Coeffs3 smoother,
                                                     WarmUp smoother_warm_up, double input_rounding = 1.0) {
  const auto make = [&] {
    return chain(HighPassStep(high_pass, high_pass_warm_up), SuperSmootherStep(smoother, smoother_warm_up));
  };
  const std::uint64_t warm_up = high_pass_warm_up.samples > smoother_warm_up.samples ? high_pass_warm_up.samples
                                                                                      : smoother_warm_up.samples;
  return high_pass_resolution(make, warm_up, std::fmax(pole_radius(high_pass), pole_radius(smoother)), input_rounding);
}

// Whether v is within the resolution r (a NaN never is).
inline bool unresolved(double v, double r) { return std::fabs(v) <= r; }

// The high-pass of the ultimate set for a period (0.0 on samples 1 to 3)
// whose values within the prices' resolution count as 0.0: a straight
// series, decimal or not, leaves nothing, and a move's tail ends once it
// is under the half ulp of the prices it came from.
class QuietHighPass {
 public:
  explicit QuietHighPass(double period)
      : hp_(ultimate_coeffs(period), WarmUp::zeros(3)),
        resolution_(high_pass_resolution(
            [period] { return chain(HighPassStep(ultimate_coeffs(period), WarmUp::zeros(3))); }, 3,
            pole_radius(ultimate_coeffs(period)))) {}
  double next(double x) {
    const double hp = hp_.next(x);
    return unresolved(hp, resolution_.push(x)) ? 0.0 : hp;
  }

 private:
  HighPassStep hp_;
  PriceResolution resolution_;
};

}  // namespace norvalis::indicators::dsp
