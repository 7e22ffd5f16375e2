// The recursive (IIR) filters of one float series: high-pass, super
// smoother, roofing, band-pass, two- and three-pole Butterworth, ultimate
// smoother, scalar Kalman and one-euro. Each computes its coefficients once
// and runs a few multiply-adds per sample. Nothing is validated: a period of
// 0 gives NaN coefficients and NaN outputs after the warm-up, and a NaN
// input stays in the recursion for good.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/indicators/dsp.hpp"

namespace norvalis::indicators {

namespace high_pass {
// Samples 1 to 3 return 0.0.
class HighPass {
 public:
  explicit HighPass(std::uint64_t period)
      : step_(dsp::ultimate_coeffs(static_cast<double>(period)), dsp::WarmUp::zeros(3)) {}
  double next(double x) { return step_.next(x); }

 private:
  dsp::HighPassStep step_;
};
}  // namespace high_pass

namespace super_smoother {
// Samples 1 to 3 return the input.
class SuperSmoother {
 public:
  explicit SuperSmoother(std::uint64_t period)
      : step_(dsp::super_smoother_coeffs(static_cast<double>(period)), dsp::WarmUp::input(3)) {}
  double next(double x) { return step_.next(x); }

 private:
  dsp::SuperSmootherStep step_;
};
}  // namespace super_smoother

namespace roofing_filter {
// Roofing high-pass for hp_period, then a super smoother for ss_period over
// the high-passed series; samples 1 and 2 return 0.0 and seed both chains.
class RoofingFilter {
 public:
  RoofingFilter(std::uint64_t hp_period, std::uint64_t ss_period)
      : hp_(dsp::roofing_coeffs(static_cast<double>(hp_period)), dsp::WarmUp::zeros(2)),
        ss_(dsp::super_smoother_coeffs(static_cast<double>(ss_period)), dsp::WarmUp::zeros(2)) {}
  double next(double x) { return ss_.next(hp_.next(x)); }

 private:
  dsp::HighPassStep hp_;
  dsp::SuperSmootherStep ss_;
};
}  // namespace roofing_filter

namespace bandpass {
// No warm-up: the first sample returns 0.5·(1 − alpha)·x.
class BandPass {
 public:
  BandPass(std::uint64_t period, double bandwidth)
      : step_(dsp::band_pass_coeffs(static_cast<double>(period), bandwidth)) {}
  double next(double x) { return step_.next(x); }

 private:
  dsp::BandPassStep step_;
};
}  // namespace bandpass

namespace butterworth {
// Two-pole: y = (b1·y1 − a1²·y2) + c0·(x2 + (x + 2·x1)); samples 1 and 2
// return the input.
class Butterworth2 {
 public:
  explicit Butterworth2(std::uint64_t period) {
    const dsp::TwoPole p = dsp::two_pole(static_cast<double>(period));
    b1_ = p.b1;
    a1sq_ = p.a1 * p.a1;
    c0_ = (a1sq_ + (1.0 - b1_)) * 0.25;
  }
  double next(double x) {
    return t_.shift(x, ++count_ > 2 ? (b1_ * t_.y1 - a1sq_ * t_.y2) + c0_ * (t_.x2 + (x + 2.0 * t_.x1)) : x);
  }

 private:
  dsp::Taps2 t_;
  double c0_, b1_, a1sq_;
  std::uint64_t count_ = 0;
};

// Three-pole: a1 = exp(−π/P), b1 = 2·a1·cos(1.738·π/P), e = a1²;
// y = ((b1 + e)·y1 − (e + e·b1)·y2) + e²·y3 + c0·(x3 + (x + 3·x1 + 3·x2));
// samples 1 to 3 return the input.
class Butterworth3 {
 public:
  explicit Butterworth3(std::uint64_t period) {
    const double p = static_cast<double>(period);
    const double a1 = std::exp(-dsp::kPi / p);
    b1_ = 2.0 * a1 * std::cos(dsp::kPi1738 / p);
    e_ = a1 * a1;
    c0_ = (1.0 - e_) * (e_ + (1.0 - b1_)) * 0.125;
    eb1_ = e_ * b1_;
    e2_ = e_ * e_;
  }
  double next(double x) {
    const double y = ++count_ > 3
                         ? ((b1_ + e_) * y1_ - (e_ + eb1_) * y2_) + e2_ * y3_ + c0_ * (x3_ + (x + 3.0 * x1_ + 3.0 * x2_))
                         : x;
    y3_ = y2_;
    y2_ = y1_;
    y1_ = y;
    x3_ = x2_;
    x2_ = x1_;
    x1_ = x;
    return y;
  }

 private:
  double c0_, b1_, e_, eb1_, e2_;
  double x1_ = 0.0, x2_ = 0.0, x3_ = 0.0, y1_ = 0.0, y2_ = 0.0, y3_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace butterworth

namespace ultimate_smoother {
// Samples 1 to 3 return the input.
class UltimateSmoother {
 public:
  explicit UltimateSmoother(std::uint64_t period)
      : step_(dsp::ultimate_coeffs(static_cast<double>(period)), dsp::WarmUp::input(3)) {}
  double next(double x) { return step_.next(x); }

 private:
  dsp::UltimateSmootherStep step_;
};
}  // namespace ultimate_smoother

namespace kalman {
// Scalar random-walk filter: `gain` is the variance added before every
// update, `noise` the measurement variance. The first sample initialises
// the estimate. Gain 0 with noise 0 gives 0/0 from the third sample on:
// NaN for good, as for any NaN absorbed.
class KalmanFilter {
 public:
  KalmanFilter(double gain, double noise) : gain_(gain), noise_(noise) {}
  double next(double z) {
    if (!initialised_) {
      estimate_ = z;
      error_ = 1.0;
      initialised_ = true;
      return z;
    }
    const double p = error_ + gain_;
    const double k = p / (p + noise_);
    estimate_ = estimate_ + k * (z - estimate_);
    error_ = p * (1.0 - k);
    return estimate_;
  }

 private:
  double gain_, noise_;
  double estimate_ = 0.0;
  double error_ = 1.0;
  bool initialised_ = false;
};
}  // namespace kalman

namespace one_euro_filter {
// Exponential smoothing whose alpha = 2π/(period_min + beta·|change| + 4π)
// opens with the smoothed change between raw inputs; the first sample
// passes through.
class OneEuroFilter {
 public:
  OneEuroFilter(std::uint64_t period_min, double beta) : period_min_(static_cast<double>(period_min)), beta_(beta) {}
  double next(double x) {
    double y = x;
    if (count_++ != 0) {
      change_ = kD * (x - prev_x_) + (1.0 - kD) * change_;
      const double alpha = dsp::kTwoPi / (period_min_ + beta_ * std::fabs(change_) + dsp::kFourPi);
      y = x * alpha + prev_y_ * (1.0 - alpha);
    }
    prev_y_ = y;
    prev_x_ = x;
    return y;
  }

 private:
  // 2π/(4π + 10).
  static constexpr double kD = 0.2784313620720889;
  double period_min_, beta_;
  double prev_x_ = 0.0, change_ = 0.0, prev_y_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace one_euro_filter

}  // namespace norvalis::indicators
