/*
 * Streaming Laguerre filters. Each next() call feeds one sample either through the shared
 * four-stage all-pass set or through an ultimate smoother and then the filter's own leaky stages.
 * The first call (count_ still 0) seeds every stage from that sample, so later calls start from a
 * flat state. LaguerreRSI and LaguerreOscillator test their differences against a rounding-noise
 * bound fixed in the constructor.
 */
#include "core/indicators/laguerre.hpp"

#include <cmath>

namespace norvalis::indicators {

namespace classic_laguerre {
double ClassicLaguerre::next(double x) {
  if (count_++ == 0) {
    s_.seed(x);
    return x;
  }
  s_.update(x, gamma_);
  // Weights 1, 2, 2, 1 sum to 6, so a constant series returns that constant.
  return (s_.l0 + 2.0 * s_.l1 + 2.0 * s_.l2 + s_.l3) / 6.0;
}
}  // namespace classic_laguerre

namespace laguerre_rsi {
LaguerreRSI::LaguerreRSI(double gamma) : gamma_(gamma), noise_gain_(dsp::stage_noise_gain(gamma)) {}

double LaguerreRSI::next(double x) {
  if (count_++ == 0) {
    s_.seed(x);
    return 0.0;
  }
  s_.update(x, gamma_);
  // Up-moves a − b where a ≥ b, down-moves b − a where a < b; adding 0.0
  // otherwise changes neither sum (both start at +0.0).
  const double st[4] = {s_.l0, s_.l1, s_.l2, s_.l3};
  // Three neighbouring pairs are compared. For example, stages 4, 3, 3, 5 give cu = 1 (the equal
  // pair 3, 3 adds 0 to cu) and cd = 2, so the result is 1/3.
  double cu = 0.0, cd = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double a = st[i], b = st[i + 1];
    cu += a >= b ? a - b : 0.0;
    cd += a < b ? b - a : 0.0;
  }
  const double total = cu + cd;
  double scale = 0.0;
  // scale is the largest stage magnitude, the size against which the total is judged as rounding
  // noise.
  for (const double v : st) scale = std::fabs(v) > scale ? std::fabs(v) : scale;
  if (total == 0.0 || dsp::is_rounding_noise(total, scale, noise_gain_)) return 0.0;
  const double r = cu / total;
  return r < 0.0 ? 0.0 : (r > 1.0 ? 1.0 : r);
}
}  // namespace laguerre_rsi

namespace laguerre_filter {
LaguerreFilter::LaguerreFilter(std::uint64_t length, double gamma)
    : us_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)), gamma_(gamma) {}

double LaguerreFilter::next(double x) {
  const double us = us_.next(x);
  if (count_++ == 0) {
    for (double& s : s_) s = us;
    prev_us_ = us;
    return us;
  }
  // Every stage takes the previous sample's lower stage: a − γ·a + γ·b.
  const double g = gamma_;
  double lower = prev_us_;
  // old keeps the stage's value from before this update, so the next stage is fed the previous
  // sample's lower stage rather than the one just computed.
  for (double& s : s_) {
    const double old = s;
    s = lower - g * lower + g * old;
    lower = old;
  }
  prev_us_ = us;
  // Weights 1, 4, 6, 4, 1 sum to 16, hence 0.0625.
  return (us + 4.0 * s_[0] + 6.0 * s_[1] + 4.0 * s_[2] + s_[4]) * 0.0625;
}
}  // namespace laguerre_filter

namespace laguerre_oscillator {
LaguerreOscillator::LaguerreOscillator(std::uint64_t length, double gamma, std::uint64_t rms_period)
    : squares_(rms_period),
      us_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)),
      gamma_(gamma),
      noise_gain_(dsp::noise_gain(static_cast<double>(length)) + dsp::stage_noise_gain(gamma)) {}

double LaguerreOscillator::next(double x) {
  const double us = us_.next(x);
  if (count_++ == 0) {
    prev_lag_ = us;
    prev_us_ = us;
    squares_.push(0.0);
    return 0.0;
  }
  // One all-pass stage of the smoothed series: −γ·us + previous us + γ·previous stage.
  const double lag = prev_us_ - us * gamma_ + gamma_ * prev_lag_;
  double d = us - lag;
  if (dsp::is_rounding_noise(d, us, noise_gain_)) d = 0.0;
  squares_.push(d * d);
  prev_lag_ = lag;
  prev_us_ = us;
  const std::uint64_t n = squares_.len();
  const double rms = n == 0 ? 0.0 : std::sqrt(windows::floor_zero(squares_.sum()) / static_cast<double>(n));
  // An empty squares window or a zero RMS returns 0.0 instead of dividing by zero.
  return rms == 0.0 ? 0.0 : d / rms;
}
}  // namespace laguerre_oscillator

namespace generalized_laguerre {
GeneralizedLaguerre::GeneralizedLaguerre(std::uint64_t length, double gamma, std::uint64_t order)
    : us_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)),
      gamma_(gamma),
      order_(order == 0 ? 1 : (order > 10 ? 10 : order)) {}

double GeneralizedLaguerre::next(double x) {
  ++count_;
  double prev[10];
  // prev snapshots the stages before l_ is overwritten in place; order_ is at most 10, so the
  // snapshot fits.
  for (std::uint64_t j = 0; j < order_; ++j) prev[j] = l_[j];
  const double us = us_.next(x);
  l_[0] = us;
  const double g = gamma_;
  for (std::uint64_t j = 1; j < order_; ++j) l_[j] = prev[j - 1] - g * prev[j - 1] + g * prev[j];
  // On the first call the stages are still computed, then replaced by us.
  if (count_ == 1) {
    for (std::uint64_t j = 0; j < order_; ++j) l_[j] = us;
    return us;
  }
  double s = l_[0];
  for (std::uint64_t j = 1; j < order_; ++j) s += l_[j];
  return s / static_cast<double>(order_);
}
}  // namespace generalized_laguerre

}  // namespace norvalis::indicators
