/*
 * Builds one coefficient set for the chosen mode at construction, then runs every mode through the
 * same second-order recursion in next. The constructor derives alpha_e, alpha_g and alpha_b from
 * period and delta and sets only the coefficients its mode uses; the rest keep their defaults (c0
 * and b0 at 1, the others at 0). next shifts the input history, fetches the sample period back
 * from remember only in SMA mode, and passes the input through (0.0 in the high-pass modes) until
 * more than period samples have arrived.
 */
#include "core/indicators/swiss_army_knife.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/indicators/dsp.hpp"

namespace norvalis::indicators::swiss_army_knife {

// The ring holds period + 1 inputs; at the largest uint64 the size stays as it is so that the
// addition cannot wrap to 0.
SwissArmyKnife::SwissArmyKnife(std::uint8_t mode, std::uint64_t period, double delta)
    : cap_(period == std::numeric_limits<std::uint64_t>::max() ? period : period + 1),
      period_(period),
      mode_(static_cast<SwissMode>(std::min<std::uint8_t>(mode, 8))) {
  const double p = static_cast<double>(period);
  const double theta = dsp::kTwoPi / p;
  const double cos_t = std::cos(theta);
  // Example: period 20 gives theta ≈ 0.314, cos ≈ 0.951 and sin ≈ 0.309, so alpha_e ≈ (0.951 +
  // 0.309 − 1)/0.951 ≈ 0.273.
  const double alpha_e = (cos_t + std::sin(theta) - 1.0) / cos_t;
  const double beta_g = (1.0 - cos_t) * 2.415;
  const double alpha_g = std::sqrt(beta_g * beta_g + 2.0 * beta_g) - beta_g;
  const double beta = cos_t;
  const double gamma = std::cos(delta * dsp::kFourPi / p);
  const double alpha_b = 1.0 / gamma - std::sqrt((1.0 / gamma) * (1.0 / gamma) - 1.0);
  const double g1 = 1.0 - alpha_g;
  switch (mode_) {
    case SwissMode::EMA:
      b0_ = alpha_e;
      a1_ = 1.0 - alpha_e;
      break;
    case SwissMode::SMA:
      // SMA as a running sum: y = y1 + x/p − back/p, so the input entering adds 1/p of itself and
      // the one leaving the window removes 1/p.
      c1_ = 1.0 / p;
      b0_ = 1.0 / p;
      a1_ = 1.0;
      break;
    case SwissMode::Gauss:
      c0_ = alpha_g * alpha_g;
      a1_ = 2.0 * g1;
      a2_ = -(g1 * g1);
      break;
    case SwissMode::Butterworth:
      c0_ = alpha_g * alpha_g * 0.25;
      b1_ = 2.0;
      b2_ = 1.0;
      a1_ = 2.0 * g1;
      a2_ = -(g1 * g1);
      break;
    case SwissMode::Smooth:
      // No feedback here: y = (x + 2·x1 + x2)/4.
      c0_ = 0.25;
      b1_ = 2.0;
      b2_ = 1.0;
      break;
    case SwissMode::HighPass:
      c0_ = 1.0 - alpha_e / 2.0;
      b1_ = -1.0;
      a1_ = 1.0 - alpha_e;
      break;
    case SwissMode::TwoPoleHighPass: {
      const double h = 1.0 - alpha_g / 2.0;
      c0_ = h * h;
      b1_ = -2.0;
      b2_ = 1.0;
      a1_ = 2.0 * g1;
      a2_ = -(g1 * g1);
      break;
    }
    case SwissMode::BandPass:
      c0_ = (1.0 - alpha_b) * 0.5;
      b2_ = -1.0;
      a1_ = beta * (1.0 + alpha_b);
      a2_ = -alpha_b;
      break;
    case SwissMode::BandStop:
      c0_ = (1.0 + alpha_b) * 0.5;
      b1_ = -2.0 * beta;
      b2_ = 1.0;
      a1_ = beta * (1.0 + alpha_b);
      a2_ = -alpha_b;
      break;
  }
}

// Capacity doubles from 16 but never past cap_, so a very large period reserves memory only as
// samples actually arrive.
double SwissArmyKnife::remember(double x) {
  if (history_.size() < cap_) {
    if (history_.size() == history_.capacity()) {
      const std::uint64_t grown = std::max<std::uint64_t>(16, 2 * static_cast<std::uint64_t>(history_.capacity()));
      history_.reserve(static_cast<std::size_t>(std::min(cap_, grown)));
    }
    history_.push_back(x);
  } else {
    history_[pos_] = x;
  }
  // After a write pos_ points at the oldest stored slot. Example: period 2, cap 3: inputs 0, 1, 2
  // fill slots 0, 1, 2, pos_ wraps to 0, and slot 0 returns input 0, two samples before input 2.
  pos_ = pos_ + 1 == cap_ ? 0 : pos_ + 1;
  // Once the ring is full, the slot after the newest holds the input
  // period samples back; before that it is never read.
  return history_.size() == cap_ ? history_[pos_] : 0.0;
}

double SwissArmyKnife::next(double x) {
  ++count_;
  x2_ = x1_;
  x1_ = x0_;
  x0_ = x;
  const double back = mode_ == SwissMode::SMA ? remember(x) : 0.0;
  double y;
  // At count period + 1 the ring is full, so back is a real input by the time the recursion first
  // uses it; warm-up outputs seed y1_ and y2_.
  if (count_ > period_) {
    y = c0_ * (b0_ * x + b1_ * x1_ + b2_ * x2_) + a1_ * y1_ + a2_ * y2_ - back * c1_;
  } else {
    y = mode_ == SwissMode::HighPass || mode_ == SwissMode::TwoPoleHighPass ? 0.0 : x;
  }
  y2_ = y1_;
  y1_ = y;
  return y;
}

}  // namespace norvalis::indicators::swiss_army_knife
