/*
 * Three adaptive moving averages, each fed one bar per next call and keeping its windows between
 * calls. ALMA takes a Gaussian-weighted average of the latest period inputs. FRAMA sets its
 * smoothing from a fractal dimension estimated from the high/low ranges of its two half windows
 * and of the whole window. DSMA sets its smoothing from the size of a super-smoothed momentum
 * compared with that momentum's recent RMS.
 */
#include "core/indicators/adaptive_averages.hpp"

#include <cmath>

#include "core/indicators/windows.hpp"
#include "core/interrupt.hpp"

namespace norvalis::indicators {

namespace alma {

ALMA::ALMA(std::uint64_t period, double offset, double sigma) : window_(windows::window_ring(period)), period_(period) {
  weights_.reserve(period);
  const double p = static_cast<double>(period);
  // The Gaussian peaks at offset·(p − 1) with width p / sigma; e.g. period 9, offset 0.85 and
  // sigma 6 give centre 6.8 and width 1.5, so the newest inputs weigh most.
  const double m = offset * (p - 1.0);
  const double s = p / sigma;
  double sum = 0.0;
  for (std::uint64_t i = 0; i < period; ++i) {
    const double d = static_cast<double>(i) - m;
    weights_.push_back(std::exp(-(d * d) / (2.0 * s * s)));
    sum += weights_.back();
  }
  // The weights are scaled to sum to 1, so the full-window result needs no division.
  for (double& w : weights_) w /= sum;
}

double ALMA::next(double x) {
  window_.push_oldest_first(x, period_);
  const std::uint64_t n = window_.len();
  if (n == 0) return 0.0;
  if (n < period_) {
    // Before the window fills, the n inputs line up with the last n weights, newest under the
    // heaviest, and the result is divided by those weights' total.
    const double* w = weights_.data() + (period_ - n);
    double ws = 0.0, wx = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      ws += w[i];
      wx += w[i] * window_.at_unchecked(i);
    }
    return ws == 0.0 ? 0.0 : wx / ws;
  }
  double s = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) s += weights_[i] * window_.at_unchecked(i);
  return s;
}

}  // namespace alma

namespace frama {

namespace {
// Rounded up so the window splits into two equal halves; 15 becomes 16.
std::uint64_t even_length(std::uint64_t length) { return length % 2 == 0 ? length : windows::checked_add(length, 1); }
}  // namespace

FRAMA::FRAMA(std::uint64_t length)
    : length_(even_length(length)),
      half_(length_ / 2),
      delay_high_(windows::window_ring(half_)),
      delay_low_(windows::window_ring(half_)),
      new_high_(half_),
      old_high_(half_),
      all_high_(length_),
      new_low_(half_),
      old_low_(half_),
      all_low_(length_) {}

double FRAMA::next(double high, double low, double close) {
  if (length_ == 0) return close;
  // The newest half of the window is the delay line; what leaves it enters
  // the older half, so each half keeps its own running extremes.
  delay_high_.push_back(high);
  delay_low_.push_back(low);
  new_high_.push(high);
  new_low_.push(low);
  all_high_.push(high);
  all_low_.push(low);
  if (delay_high_.len() > half_) {
    old_high_.push(*delay_high_.pop_front());
    old_low_.push(*delay_low_.pop_front());
  }
  if (count_ < length_) ++count_;
  // Until length bars have arrived, close is returned unfiltered.
  if (count_ < length_) {
    filter_ = close;
    return close;
  }
  const double h = static_cast<double>(half_);
  const double n1 = (new_high_.value() - new_low_.value()) / h;
  const double n2 = (old_high_.value() - old_low_.value()) / h;
  const double n3 = (all_high_.value() - all_low_.value()) / static_cast<double>(length_);
  double factor = 1.0;
  if (n1 > 0.0 && n2 > 0.0 && n3 > 0.0) {
    // Dividing by ln 2 gives the dimension d. d = 1 gives factor 1 and d = 2 gives exp(−4.6) ≈
    // 0.01, the clamp's floor. A zero range in any window leaves the factor at 1.
    const double d = (std::log(n1 + n2) - std::log(n3)) / 0.6931471805599453;
    factor = std::exp(-4.6 * (d - 1.0));
  }
  // The first full bar seeds the filter with close.
  if (!initialised_) {
    filter_ = close;
    initialised_ = true;
    return close;
  }
  const double alpha = factor < 0.01 ? 0.01 : (factor > 1.0 ? 1.0 : factor);
  filter_ = close * alpha + (1.0 - alpha) * filter_;
  return filter_;
}

}  // namespace frama

namespace dsma {

DSMA::DSMA(std::uint64_t period)
    : inputs_(windows::window_ring(4)),
      filters_(windows::window_ring(period)),
      period_(period),
      ss_(dsp::super_smoother_coeffs(static_cast<double>(period) * 0.5), dsp::WarmUp::none()) {
  // With the prefilled zeros, the second bar's momentum is measured against 0.
  for (int i = 0; i < 4; ++i) inputs_.push_back(0.0);
  for (std::uint64_t i = 0; i < period; ++i) filters_.push_back(0.0);
}

double DSMA::next(double x) {
  // Each call is charged period_ units, matching the RMS loop below.
  interrupt::spend(period_);
  ++count_;
  inputs_.push_newest_first(x, 4);
  if (count_ == 1) {
    prev_ = x;
    return x;
  }
  // Super smoother of the two-bar momentum: c1·(z + z1)·0.5 + c2·f1 + c3·f2.
  const double filt = ss_.next(x - inputs_.at_unchecked(2));
  filters_.push_newest_first(filt, period_);
  double sq = 0.0;
  for (std::uint64_t i = 0, n = filters_.len(); i < n; ++i) {
    const double f = filters_.at_unchecked(i);
    sq += f * f;
  }
  const double p = static_cast<double>(period_);
  const double ms = sq / p;
  // alpha grows with the momentum's size relative to its RMS over period bars; e.g. period 40 with
  // filt equal to the RMS gives 5 / 40 = 0.125. A zero RMS gives alpha 0, which holds the average.
  double alpha = ms == 0.0 ? 0.0 : 5.0 * std::fabs(filt / std::sqrt(ms)) / p;
  if (alpha > 1.0) alpha = 1.0;
  prev_ = x * alpha + prev_ * (1.0 - alpha);
  return prev_;
}

}  // namespace dsma

}  // namespace norvalis::indicators
