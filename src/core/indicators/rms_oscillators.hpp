// Oscillators that band-limit a series with recursive filters and divide the
// result by its own recent root-mean-square or peak, so that they swing
// around ±1 whatever the price scale: Cybernetic, Ehlers' ultimate and
// universal oscillators, EhlersLoops (price and volume) and PairsRotation
// (two series). All give 0.0 while their filters warm up, and 0.0 for a
// constant input. Cybernetic, Ultimate, EhlersLoops and PairsRotation take
// a filtered value within the prices' resolution (dsp::PriceResolution) as
// 0.0: a straight series, decimal or not, gives 0.0, and after a move the
// output returns to 0.0 once the filters' tail is under that resolution.
#pragma once

#include <cstdint>
#include <utility>

#include "core/indicators/dsp.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace cybernetic_oscillator {
// lp/√(Σ lp²/rms_len) over the newest rms_len values of lp = super smoother
// (lp_length) of the high-pass (hp_length); the full rms_len divides from the
// start. rms_len 0 gives NaN.
class CyberneticOscillator {
 public:
  CyberneticOscillator(std::uint64_t hp_length, std::uint64_t lp_length, std::uint64_t rms_len);
  double next(double x);

 private:
  high_pass::HighPass hp_;
  super_smoother::SuperSmoother lp_;
  dsp::PriceResolution resolution_;
  windows::WindowSum squares_;
  double rms_len_;
};
}  // namespace cybernetic_oscillator

namespace ehlers_ultimate_oscillator {
// The difference of the high-passes of periods floor(bandwidth·band_edge)
// and band_edge over its RMS across the newest 100 differences; a
// difference within the prices' resolution counts as 0, and the result is 0
// while the RMS is 0 (so always 0 when a period is 0, whose coefficients
// are NaN).
class EhlersUltimateOscillator {
 public:
  EhlersUltimateOscillator(std::uint64_t band_edge, double bandwidth);
  double next(double x);

 private:
  high_pass::HighPass hp1_, hp2_;
  dsp::PriceResolution resolution_;
  windows::WindowSum squares_;
};
}  // namespace ehlers_ultimate_oscillator

namespace universal_oscillator {
// A two-pole filter (√2·π coefficients) of the two-bar half difference,
// over its decaying peak (×0.991 per bar, 1e-7 at first), in −1 … 1; 0.0 on
// the first two bars.
class UniversalOscillator {
 public:
  explicit UniversalOscillator(std::uint64_t band_edge);
  double next(double x);

 private:
  double a2_, b1_, c1_;
  double x1_ = 0.0, x2_ = 0.0;
  double prev_w_ = 0.0;
  double f1_ = 0.0, f2_ = 0.0;
  double peak_ = 1e-7;
  std::uint64_t count_ = 0;
};
}  // namespace universal_oscillator

namespace ehlers_loops {
// Per series (price, volume): super smoother (lp_period) of the high-pass
// (hp_period), both 0.0 for the first two samples, over the root of its
// mean square ms = 0.0242·ss² + 0.9758·ms (0 on the first sample).
class EhlersLoops {
 public:
  EhlersLoops(std::uint64_t lp_period, std::uint64_t hp_period);
  std::pair<double, double> next(double price, double volume);

 private:
  struct Series {
    Series(std::uint64_t lp_period, std::uint64_t hp_period);
    double next(double x, bool first);
    dsp::HighPassStep hp;
    dsp::SuperSmootherStep ss;
    dsp::PriceResolution res;
    double ms = 0.0;
  };
  Series price_, volume_;
  bool started_ = false;
};
}  // namespace ehlers_loops

namespace pairs_rotation {
// Per series (first, second): v = super smoother (lp_len) of the high-pass
// (hp_len), over the root of ms = 0.0242·v² + 0.9758·ms (v² on the first bar).
class PairsRotation {
 public:
  PairsRotation(std::uint64_t hp_len, std::uint64_t lp_len);
  std::pair<double, double> next(double first, double second);

 private:
  struct Series {
    Series(std::uint64_t hp_len, std::uint64_t lp_len);
    double next(double x, bool first);
    high_pass::HighPass hp;
    super_smoother::SuperSmoother lp;
    dsp::PriceResolution res;
    double ms = 0.0;
  };
  Series first_, second_;
  bool started_ = false;
};
}  // namespace pairs_rotation

}  // namespace norvalis::indicators
