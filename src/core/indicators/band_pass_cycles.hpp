// Cycle extractors of one series built on band-pass recursions (bandwidth
// per indicator, no warm-up) and the cyber cycle:
// * `ChannelCycle`: the input placed in its channel of the last `period`
//   values (−0.5 … 0.5), band-passed (bandwidth 0.2); (cycle, rate of
//   change), (0, 0) until the channel is full.
// * `EMD`: band-pass (bandwidth 2·delta) with its mean over 2·period values
//   (the trend) and the averaged last peak and valley over 50 calls, scaled
//   by `fraction`; (trend, upper, lower).
// * `VossPredictor`: band-pass (bandwidth 0.25) and its Voss predictive
//   filter of order 3·predict; (filt, voss).
// * `CyberCycle`: the cyber cycle of a (1, 2, 2, 1)/6 smoothed price with
//   alpha = 2/(length + 1), the raw second difference / 4 on calls 1 to 6;
//   (cycle, trigger = the previous call's cycle).
// Window sizes that do not fit are refused with std::length_error.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace channel_cycle {
class ChannelCycle {
 public:
  explicit ChannelCycle(std::uint64_t period);
  // (cycle, rate)
  std::pair<double, double> next(double x);

 private:
  windows::RollingRange range_;
  std::uint64_t period_;
  double rate_scale_;  // 2π / period
  dsp::BandPassStep bp_;
  double prev_bp_ = 0.0;
};
}  // namespace channel_cycle

namespace emd {
class EMD {
 public:
  EMD(std::uint64_t period, double delta, double fraction);
  // (trend, upper, lower)
  std::tuple<double, double, double> next(double x);

 private:
  windows::WindowSum mean_, peaks_, valleys_;
  dsp::BandPassStep bp_;
  double fraction_;
  double bp1_ = 0.0, bp2_ = 0.0;
  double peak_ = 0.0, valley_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace emd

namespace voss_predictor {
class VossPredictor {
 public:
  VossPredictor(std::uint64_t period, std::uint64_t predict);
  // (filt, voss)
  std::pair<double, double> next(double x);

 private:
  utils::RingBuffer<double> window_;  // newest first, `order` Voss values
  std::vector<double> weights_;       // (order − k + 1)/order, k = 1 … order
  std::uint64_t order_;
  double gain_;                       // (order + 3)·0.5
  dsp::BandPassStep bp_;
};
}  // namespace voss_predictor

namespace cyber_cycle {
class CyberCycle {
 public:
  explicit CyberCycle(std::uint64_t length) : alpha_(2.0 / (static_cast<double>(length) + 1.0)) {}
  // (cycle, trigger)
  std::pair<double, double> next(double x);

 private:
  double x0_ = 0.0, x1_ = 0.0, x2_ = 0.0, x3_ = 0.0;
  double alpha_;
  double s0_ = 0.0, s1_ = 0.0, s2_ = 0.0;
  double c0_ = 0.0, c1_ = 0.0, c2_ = 0.0;
  double trigger_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace cyber_cycle

}  // namespace norvalis::indicators
