// The Laguerre family: stages of first-order all-pass or leaky sections
// sharing one damping factor gamma. ClassicLaguerre and LaguerreRSI run four
// all-pass stages of an exponential average; LaguerreFilter,
// LaguerreOscillator and GeneralizedLaguerre start with an ultimate smoother
// of `length` (its first three samples pass through) and add leaky stages.
// The first sample sets every stage to its value.
#pragma once

#include <cstdint>

#include "core/indicators/dsp.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace laguerre {
// The four all-pass stages shared by ClassicLaguerre and LaguerreRSI.
struct Stages4 {
  double l0 = 0.0, l1 = 0.0, l2 = 0.0, l3 = 0.0;
  // First sample: every stage takes x.
  void seed(double x) { l0 = l1 = l2 = l3 = x; }
  void update(double x, double gamma) {
    const double p0 = l0, p1 = l1, p2 = l2;
    l0 = l0 * gamma + x * (1.0 - gamma);
    l1 = l1 * gamma + (p0 - gamma * l0);
    l2 = l2 * gamma + (p1 - gamma * l1);
    l3 = l3 * gamma + (p2 - gamma * l2);
  }
};
}  // namespace laguerre

namespace classic_laguerre {
// (L0 + 2·L1 + 2·L2 + L3)/6; the first sample passes through.
class ClassicLaguerre {
 public:
  explicit ClassicLaguerre(double gamma) : gamma_(gamma) {}
  double next(double x);

 private:
  double gamma_;
  laguerre::Stages4 s_;
  std::uint64_t count_ = 0;
};
}  // namespace classic_laguerre

namespace laguerre_rsi {
// Up-moves over total moves between neighbouring stages, in 0 … 1. A
// constant series gives 0.0: stage differences within the rounding noise of
// the stages count as no move.
class LaguerreRSI {
 public:
  explicit LaguerreRSI(double gamma);
  double next(double x);

 private:
  double gamma_;
  double noise_gain_;
  laguerre::Stages4 s_;
  std::uint64_t count_ = 0;
};
}  // namespace laguerre_rsi

namespace laguerre_filter {
// Ultimate smoother, then five leaky stages each fed by the previous
// sample's lower stage; (us + 4·S1 + 6·S2 + 4·S3 + S5)/16.
class LaguerreFilter {
 public:
  LaguerreFilter(std::uint64_t length, double gamma);
  double next(double x);

 private:
  dsp::UltimateSmootherStep us_;
  double gamma_;
  double s_[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  double prev_us_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace laguerre_filter

namespace laguerre_oscillator {
// The smoothed series minus one all-pass stage of itself, divided by the RMS
// of that difference over the last rms_period samples. A difference within
// the rounding noise of the smoother and the stage counts as 0, so a
// constant series gives 0.0.
class LaguerreOscillator {
 public:
  LaguerreOscillator(std::uint64_t length, double gamma, std::uint64_t rms_period);
  double next(double x);

 private:
  windows::WindowSum squares_;
  dsp::UltimateSmootherStep us_;
  double gamma_;
  double noise_gain_;
  double prev_lag_ = 0.0;
  double prev_us_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace laguerre_oscillator

namespace generalized_laguerre {
// Ultimate smoother, then order − 1 leaky stages (order clamped to 1 … 10);
// the mean of the stages.
class GeneralizedLaguerre {
 public:
  GeneralizedLaguerre(std::uint64_t length, double gamma, std::uint64_t order);
  double next(double x);

 private:
  dsp::UltimateSmootherStep us_;
  double gamma_;
  std::uint64_t order_;
  double l_[10] = {};
  std::uint64_t count_ = 0;
};
}  // namespace generalized_laguerre

}  // namespace norvalis::indicators
