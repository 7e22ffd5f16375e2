/*
 * Runs each wrapped indicator once per input and derives the extra features from its output alone.
 * The cyber-cycle extractor keeps the previous cycle between calls, so its momentum depends on the
 * calls coming in sample order.
 */
#include "core/indicators/features/extractors.hpp"

#include <cmath>
#include <limits>

namespace norvalis::indicators::features {

namespace hurst {

HurstFeatures HurstFeatureExtractor::next(double x) {
  const double h = hurst_.next(x);
  const bool valid = !std::isnan(h);
  std::int8_t label = 0;
  if (h < lower_) {
    label = -1;
  } else if (h > upper_) {
    label = 1;
  }
  return {h, valid, label};
}

}  // namespace hurst

namespace cyber_cycle {

std::tuple<double, double, double, double> CyberCycleFeatureExtractor::next(double x) {
  const auto [cycle, trigger] = cycle_.next(x);
  // prev_cycle_ starts at 0.0, so the first call gives momentum 0 rather than the whole cycle.
  const double momentum = prev_cycle_ == 0.0 ? 0.0 : cycle - prev_cycle_;
  prev_cycle_ = cycle;
  const double diff = cycle - trigger;
  // copysign also reads the sign bit of zero: −0.0 gives −1.0.
  const double signal = std::isnan(diff) ? std::numeric_limits<double>::quiet_NaN() : std::copysign(1.0, diff);
  return {cycle, trigger, momentum, signal};
}

}  // namespace cyber_cycle

namespace instantaneous_trendline {

std::pair<double, double> InstantaneousTrendlineFeatureExtractor::next(double x) {
  const double trend = trendline_.next(x);
  if (std::isnan(x) || std::isnan(trend)) return {trend, std::numeric_limits<double>::quiet_NaN()};
  const double ax = std::fabs(x);
  // The 1e-8 floor keeps a zero price from dividing by zero; e.g. x = 100 and trend = 97 give
  // 0.03.
  const double strength = std::fabs(x - trend) / (ax > 1e-8 ? ax : 1e-8);
  return {trend, strength < 1.0 ? strength : 1.0};
}

}  // namespace instantaneous_trendline

}  // namespace norvalis::indicators::features
