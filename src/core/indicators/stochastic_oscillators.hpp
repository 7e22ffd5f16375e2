// Oscillators that place a value within its recent range: the Ehlers and
// MESA stochastics of a roofing-filtered series, the Schaff trend cycle (a
// MACD through two stochastic-EMA stages) and WaveTrend.
//
// Window extremes come from monotonic deques (the same values as a scan).
// An empty window (a length of 0) has no extremes: the stochastic is NaN.
//
// Flat means flat at the prices' own resolution: a window whose highest
// and lowest differ by no more than what rounding the prices to half an ulp
// of their level could make of the filtered values is flat, and gives the
// flat value (dsp::PriceResolution: the roofing filter's gain from one
// price; the MACD's, with its averages' own rounding). A decimal ramp and
// the end of a move's tail are flat; a real swing, however small against
// the level, is far above it.
#pragma once

#include <cstdint>
#include <utility>

#include "core/indicators/dsp.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace ehlers_stochastic {
// 100·(f − L)/(H − L) of the roofing-filtered input f over its newest
// stoch_period values; 50 on a flat window (so from the first bar on).
class EhlersStochastic {
 public:
  EhlersStochastic(std::uint64_t hp_period, std::uint64_t ss_period, std::uint64_t stoch_period);
  double next(double x);

 private:
  roofing_filter::RoofingFilter roof_;
  dsp::PriceResolution resolution_;
  windows::RollingRange range_;
};
}  // namespace ehlers_stochastic

namespace mesa_stochastic {
// The stochastic of the roofing-filtered input over `len` values (0 on a
// flat window), super-smoothed with period ss.
class MESAStochastic {
 public:
  MESAStochastic(std::uint64_t len, std::uint64_t hp, std::uint64_t ss);
  double next(double x);

 private:
  roofing_filter::RoofingFilter roof_;
  dsp::PriceResolution resolution_;
  windows::RollingRange range_;
  super_smoother::SuperSmoother smooth_;
};
}  // namespace mesa_stochastic

namespace stc {
// Half the window stochastic plus half the previous output; the stochastic
// counts as 0 while the window fills and on a flat window (one whose values
// differ by no more than the rounding `noise` they carry). A cycle period of
// 0 acts as 1.
class StochasticEma {
 public:
  explicit StochasticEma(std::uint64_t cycle_period);
  double next(double x, double noise = 0.0);

 private:
  windows::RollingRange range_;
  std::uint64_t period_;
  double prev_ = 0.0;
  bool has_prev_ = false;
};

// Two stochastic-EMA stages over fast EMA − slow EMA (factors 2/(p + 1),
// each seeded with its first input). A MACD within the prices' resolution
// counts as 0, so any constant gives 0.0, and a window of MACD values within
// it of each other (a straight ramp's constant MACD) is flat; so is a window
// of first-stage outputs within a few ulps of 100 of each other (outputs
// settling by halvings).
class SchaffTrendCycle {
 public:
  SchaffTrendCycle(std::uint64_t cycle_period, std::uint64_t fast_period, std::uint64_t slow_period);
  double next(double x);

 private:
  double fast_alpha_, slow_alpha_;
  double fast_ = 0.0, slow_ = 0.0;
  bool started_ = false;
  dsp::PriceResolution resolution_;
  StochasticEma stage1_, stage2_;
};
}  // namespace stc

namespace wavetrend {
// (wt1, wt2): wt1 = EMA(n2) of ci = (ap − esa)/(0.015·d), ap the typical
// price, esa its EMA(n1), d the EMA(n1) of |ap − esa| (ci 0 when d is 0);
// wt2 the mean of the newest n3 wt1 values. A distance ap − esa within the
// rounding noise of the average counts as 0, so constant bars give (0, 0).
class WaveTrend {
 public:
  WaveTrend(std::uint64_t n1, std::uint64_t n2, std::uint64_t n3);
  std::pair<double, double> next(double high, double low, double close);

 private:
  double alpha1_, alpha2_;
  double esa_ = 0.0, d_ = 0.0, wt1_ = 0.0;
  bool started_ = false;
  double noise_gain_;
  windows::WindowSum wt1_sum_;
};
}  // namespace wavetrend

}  // namespace norvalis::indicators
