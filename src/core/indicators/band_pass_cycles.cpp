/*
 * Steps the four cycle extractors, each holding only its own state. ChannelCycle band-passes the
 * input's place in its channel. EMD and VossPredictor post-process the band-pass output with
 * windowed means or a weighted sum of past outputs. CyberCycle recurses on shifted histories.
 */
#include "core/indicators/band_pass_cycles.hpp"

#include <limits>

namespace norvalis::indicators {

namespace channel_cycle {

ChannelCycle::ChannelCycle(std::uint64_t period)
    : range_(period, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()),
      period_(period),
      rate_scale_(dsp::kTwoPi / static_cast<double>(period)),
      bp_(dsp::band_pass_coeffs(static_cast<double>(period), 0.2)) {}

std::pair<double, double> ChannelCycle::next(double x) {
  range_.push(x);
  // Before the channel fills, the band-pass is not advanced and prev_bp_ is still 0, so the first
  // rate is bp·period/2π.
  if (range_.len() < period_) return {0.0, 0.0};
  const windows::Range r = range_.range();
  const double v = r.lo == r.hi ? 0.0 : (x - r.lo) / (r.hi - r.lo) - 0.5;
  const double bp = bp_.next(v);
  // Period 20, bp 0.10 after 0.05: 0.05/0.314 ≈ 0.16.
  const double rate = (bp - prev_bp_) / rate_scale_;
  prev_bp_ = bp;
  return {bp, rate};
}

}  // namespace channel_cycle

namespace emd {

EMD::EMD(std::uint64_t period, double delta, double fraction)
    : mean_(windows::checked_mul(2, period)),
      peaks_(50),
      valleys_(50),
      bp_(dsp::band_pass_coeffs(static_cast<double>(period), 2.0 * delta)),
      fraction_(fraction) {}

std::tuple<double, double, double> EMD::next(double x) {
  ++count_;
  const double bp = bp_.next(x);
  mean_.push(bp);
  // From call 3, bp1_ and bp2_ are real outputs, and a strict local extreme one bar back replaces
  // the held peak or valley; each stays 0 until its first extreme.
  if (count_ > 2) {
    if (bp1_ > bp && bp1_ > bp2_) peak_ = bp1_;
    if (bp1_ < bp && bp1_ < bp2_) valley_ = bp1_;
  }
  peaks_.push(peak_);
  valleys_.push(valley_);
  bp2_ = bp1_;
  bp1_ = bp;
  return {mean_.sum() / static_cast<double>(mean_.len()),
          peaks_.sum() / static_cast<double>(peaks_.len()) * fraction_,
          valleys_.sum() / static_cast<double>(valleys_.len()) * fraction_};
}

}  // namespace emd

namespace voss_predictor {

VossPredictor::VossPredictor(std::uint64_t period, std::uint64_t predict)
    : window_(windows::window_ring(windows::checked_mul(3, predict))),
      order_(3 * predict),
      gain_((static_cast<double>(3 * predict) + 3.0) * 0.5),
      bp_(dsp::band_pass_coeffs(static_cast<double>(period), 0.25)) {
  weights_.resize(order_);
  for (std::uint64_t k = 1; k <= order_; ++k) {
    weights_[k - 1] = static_cast<double>(order_ - k + 1) / static_cast<double>(order_);
  }
}

std::pair<double, double> VossPredictor::next(double x) {
  const double filt = bp_.next(x);
  double sumc = 0.0;
  const std::uint64_t held = window_.len();
  // The sum is taken before the push, so only earlier Voss values count, the newest at weight 1;
  // predict 2 gives weights 1 … 1/6 and gain 4.5.
  for (std::uint64_t k = 0; k < held; ++k) sumc += weights_[k] * window_.at_unchecked(k);
  const double voss = filt * gain_ - sumc;
  window_.push_newest_first(voss, order_);
  return {filt, voss};
}

}  // namespace voss_predictor

namespace cyber_cycle {

std::pair<double, double> CyberCycle::next(double x) {
  x3_ = x2_;
  x2_ = x1_;
  x1_ = x0_;
  x0_ = x;
  const double s = (x0_ + 2.0 * x1_ + 2.0 * x2_ + x3_) / 6.0;
  s2_ = s1_;
  s1_ = s0_;
  s0_ = s;
  trigger_ = c0_;
  c2_ = c1_;
  c1_ = c0_;
  double cycle;
  // count_ counts earlier calls, so the recursion starts on call 7; length 9 gives cycle = 1.6·c1
  // + 0.81·(s0 − 2s1 + s2) − 0.64·c2.
  if (count_ > 5) {
    const double h = 1.0 - 0.5 * alpha_, m = 1.0 - alpha_;
    cycle = 2.0 * m * c1_ + h * h * (s0_ - 2.0 * s1_ + s2_) - m * m * c2_;
  } else {
    cycle = (x0_ - 2.0 * x1_ + x2_) / 4.0;
  }
  c0_ = cycle;
  ++count_;
  return {cycle, trigger_};
}

}  // namespace cyber_cycle

}  // namespace norvalis::indicators
