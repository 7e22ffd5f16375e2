#include "core/indicators/rsi_oscillators.hpp"

#include <cmath>
#include <limits>

#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace my_rsi {

MyRSI::MyRSI(std::uint64_t length) : changes_(windows::window_ring(length)), length_(length) {}

// The window of length + 1 values is kept as its `length` changes, each
// taken (and judged against the rounding noise) once, when it arrives.
double MyRSI::next(double x, double resolution) {
  if (count_++ != 0) {
    double d = x - prev_;
    if (dsp::unresolved(d, resolution)) d = 0.0;
    changes_.push_newest_first(d, length_);
  }
  prev_ = x;
  if (count_ <= length_) return 0.0;
  double cu = 0.0, cd = 0.0;
  for (std::uint64_t i = 0; i < length_; ++i) {
    const double d = changes_.at_unchecked(i);
    if (d > 0.0) cu += d;
    if (d < 0.0) cd -= d;
  }
  const double total = cu + cd;
  return total == 0.0 ? 0.0 : (cu - cd) / total;
}

}  // namespace my_rsi

namespace rocket_rsi {

namespace {
// The resolution of a change of the smoothed momentum from the prices: the
// momentum x − x[k] carries the half ulps of two prices, through the
// smoother's change from one bar to the next.
dsp::PriceResolution change_resolution(std::uint64_t smooth_length) {
  const dsp::Coeffs3 c = dsp::super_smoother_coeffs(static_cast<double>(smooth_length));
  const auto make = [c] {
    return [ss = dsp::SuperSmootherStep(c, dsp::WarmUp::input(3)), prev = 0.0, started = false](double x) mutable {
      const double s = ss.next(x), d = started ? s - prev : 0.0;
      prev = s;
      started = true;
      return d;
    };
  };
  return {dsp::impulse_gain(make, 3), dsp::pole_radius(c), 2.0};
}
}  // namespace

RocketRSI::RocketRSI(std::uint64_t rsi_length, std::uint64_t smooth_length)
    : inputs_(windows::window_ring(rsi_length)),
      length_(rsi_length),
      ss_(dsp::super_smoother_coeffs(static_cast<double>(smooth_length)), dsp::WarmUp::input(3)),
      resolution_(change_resolution(smooth_length)),
      momentum_scale_(dsp::two_pole(static_cast<double>(smooth_length)).a1),
      momentum_noise_gain_(dsp::noise_gain(static_cast<double>(smooth_length))),
      rsi_(rsi_length) {}

double RocketRSI::next(double x) {
  if (length_ == 0) return 0.0;
  inputs_.push_newest_first(x, length_);
  if (inputs_.len() < length_) return 0.0;
  const double old = inputs_.at_unchecked(length_ - 1);
  const double mom = x - old;
  const double s = ss_.next(mom);
  // A change within what rounding the prices could have made of it, or
  // within what the smoother's own rounding of the momentum makes (relative
  // to the momentum, which on a ramp may far exceed the prices' level), is
  // no move.
  const double own = dsp::rounding_noise(momentum_scale_.push(mom), momentum_noise_gain_);
  double r = rsi_.next(s, resolution_.push(x) + own);
  if (r < -0.999) r = -0.999;
  if (r > 0.999) r = 0.999;
  return 0.5 * std::log((1.0 + r) / (1.0 - r));
}

}  // namespace rocket_rsi

namespace rsih {

RSIH::RSIH(std::uint64_t length) : weights_(length), window_(windows::window_ring(length, 1)), length_(length) {}

double RSIH::next(double x) {
  window_.push_newest_first(x, length_ + 1);
  if (window_.len() < length_ + 1) return 0.0;
  weights_.reach(length_);
  double cu = 0.0, cd = 0.0;
  for (std::uint64_t j = 0; j < length_; ++j) {
    const double d = window_.at_unchecked(j) - window_.at_unchecked(j + 1);
    if (d > 0.0) cu += weights_[j] * d;
    if (d < 0.0) cd += weights_[j] * std::fabs(d);
  }
  // The changes of raw inputs are exact (or rounded relative to themselves),
  // and every weight is positive: CU + CD is 0 only when nothing moved, at
  // any level and any scale of the moves. (NaN changes count as neither.)
  const double total = cu + cd;
  return total > 0.0 ? (cu - cd) / total : 0.0;
}

}  // namespace rsih

namespace oc_price_rsi {

double OCPriceRSI::next(double close, double open) {
  if (period_ < 2) return std::numeric_limits<double>::quiet_NaN();
  const dsp::BarPrice price = dsp::bar_price((close + open) / 2.0, close, open);
  if (!has_prev_) {
    prev_ = price;
    has_prev_ = true;
    return std::numeric_limits<double>::quiet_NaN();
  }
  const double change = dsp::derived_price_change(price, prev_);
  prev_ = price;
  const double gain = change > 0.0 ? change : 0.0;
  const double loss = change <= 0.0 ? -change : 0.0;
  if (count_ < period_) {
    ++count_;
    sum_gain_ += gain;
    sum_loss_ += loss;
    if (count_ < period_) return std::numeric_limits<double>::quiet_NaN();
    avg_gain_ = sum_gain_ / period_f_;
    avg_loss_ = sum_loss_ / period_f_;
  } else {
    avg_gain_ = (gain + avg_gain_ * (period_f_ - 1.0)) / period_f_;
    avg_loss_ = (loss + avg_loss_ * (period_f_ - 1.0)) / period_f_;
  }
  return avg_loss_ == 0.0 ? 100.0 : 100.0 - 100.0 / (1.0 + avg_gain_ / avg_loss_);
}

}  // namespace oc_price_rsi

}  // namespace norvalis::indicators
