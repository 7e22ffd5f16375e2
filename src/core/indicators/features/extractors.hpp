// Feature extractors: each wraps one indicator and returns the few values
// a model would take as features.
// * `hurst::HurstFeatureExtractor`: the Hurst exponent (the persistence),
//   whether it is a number, and a label: −1 below 0.45 (mean-reverting),
//   +1 above 0.55 (trending), 0 otherwise and while it is NaN.
// * `cyber_cycle::CyberCycleFeatureExtractor`: the cyber cycle and its
//   trigger, the change of the cycle since the last call (0.0 while the
//   previous cycle is exactly 0.0) and the sign of cycle − trigger (±1.0,
//   +1.0 for +0.0, NaN when the difference is NaN).
// * `trendflex::TrendflexFeatureExtractor`: Trendflex unchanged.
// * `instantaneous_trendline::InstantaneousTrendlineFeatureExtractor`: the
//   trend line and the strength min(|x − trend| / max(|x|, 1e-8), 1), NaN
//   when x or the trend is NaN.
// * `griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor`: the
//   Griffiths dominant cycle unchanged.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "core/indicators/band_pass_cycles.hpp"
#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/griffiths.hpp"
#include "core/indicators/hilbert_transform.hpp"
#include "core/indicators/hurst.hpp"

namespace norvalis::indicators::features {

namespace hurst {
struct HurstFeatures {
  double persistence;
  bool valid;
  std::int8_t label;
};

class HurstFeatureExtractor {
 public:
  explicit HurstFeatureExtractor(std::uint64_t period) : hurst_(period) {}
  HurstFeatures next(double x);

 private:
  indicators::hurst::HurstExponent hurst_;
  double lower_ = 0.45;
  double upper_ = 0.55;
};
}  // namespace hurst

namespace cyber_cycle {
class CyberCycleFeatureExtractor {
 public:
  explicit CyberCycleFeatureExtractor(std::uint64_t length) : cycle_(length) {}
  // (cycle, trigger, cycle_momentum, trigger_signal)
  std::tuple<double, double, double, double> next(double x);

 private:
  indicators::cyber_cycle::CyberCycle cycle_;
  double prev_cycle_ = 0.0;
};
}  // namespace cyber_cycle

namespace trendflex {
class TrendflexFeatureExtractor {
 public:
  explicit TrendflexFeatureExtractor(std::uint64_t length) : trendflex_(length) {}
  double next(double x) { return trendflex_.next(x); }

 private:
  indicators::trendflex::Trendflex trendflex_;
};
}  // namespace trendflex

namespace instantaneous_trendline {
class InstantaneousTrendlineFeatureExtractor {
 public:
  InstantaneousTrendlineFeatureExtractor() = default;
  // (trend, strength)
  std::pair<double, double> next(double x);

 private:
  indicators::instantaneous_trendline::InstantaneousTrendline trendline_;
};
}  // namespace instantaneous_trendline

namespace griffiths_dominant_cycle {
class GriffithsDominantCycleFeatureExtractor {
 public:
  GriffithsDominantCycleFeatureExtractor(std::uint64_t lower, std::uint64_t upper, std::uint64_t length)
      : cycle_(lower, upper, length) {}
  double next(double x) { return cycle_.next(x); }

 private:
  indicators::griffiths_dominant_cycle::GriffithsDominantCycle cycle_;
};
}  // namespace griffiths_dominant_cycle

}  // namespace norvalis::indicators::features
