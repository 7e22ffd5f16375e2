// Coefficient sets and recursion steps of the recursive (Ehlers) filters,
// the Hann weights and the rounding-noise test of the smoothers.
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
// branch or be divided by its own RMS. The scale is the size of what the
// value is computed from: the prices for averages of the prices (their
// rounding grows with the level), but the filtered values themselves for
// filters of price changes (high-passes, band-passes, roofing filters take
// second differences, exactly 0 for a constant), which a judgement against
// the level would flatten at high levels. `derived_price_change` is the same
// test for consecutive prices formed from bars (typical prices, midpoints):
// one that "rose" by an ulp has not moved.
#pragma once

#include <cmath>
#include <cstdint>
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

// The input magnitude a recursion's rounding noise scales with: the largest
// |x| seen, decaying by the pole radius per sample (the rate at which old
// noise dies out).
class NoiseScale {
 public:
  explicit NoiseScale(double decay) : decay_(decay) {}
  double push(double x) {
    const double a = std::fabs(x), old = v_ * decay_;
    v_ = a > old ? a : old;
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

// The high-pass of the ultimate set for a period (0.0 on samples 1 to 3)
// whose values within the rounding noise of its recursion count as 0.0.
// It takes second differences of its inputs, exactly 0 for a constant (and
// for a ramp of exact values) at any level, so its rounding is relative to
// the high-passed values seen lately, not to the price level, which would
// flatten the tail of a real move at high levels.
class QuietHighPass {
 public:
  explicit QuietHighPass(double period)
      : hp_(ultimate_coeffs(period), WarmUp::zeros(3)), scale_(two_pole(period).a1), gain_(noise_gain(period)) {}
  double next(double x) {
    const double hp = hp_.next(x);
    return is_rounding_noise(hp, scale_.push(hp), gain_) ? 0.0 : hp;
  }

 private:
  HighPassStep hp_;
  NoiseScale scale_;
  double gain_;
};

}  // namespace norvalis::indicators::dsp
