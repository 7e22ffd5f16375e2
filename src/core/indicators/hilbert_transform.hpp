// The streaming library's Hilbert-transform cycle measures (not the classic
// set's engines in incremental/hilbert.hpp, which have their own warm-ups).
//
// Building blocks, for any indicator that runs the Hilbert chain itself
// (the MESA average in mama.hpp does):
// * `HilbertFIR`: the seven-tap quadrature stage whose gain 0.075·P + 0.54
//   follows the period P handed to each call.
// * `EhlersWma4`: the (4, 3, 2, 1)/10 price smoother in front of every chain.
// * `HilbertChain`: detrender and quadrature stage; from a smoothed price
//   it gives the in-phase (the detrender three calls back) and quadrature.
// * `HomodynePeriod`: the in-phase/quadrature j stages and the homodyne
//   discriminator; from (i1, q1) it moves the measured period, limited to
//   0.67..1.5 times the previous one and to 6..50 bars.
// All are fixed-size values: nothing allocates, and copying one copies its
// whole state. Histories start as zeros, so the first calls read zeros for
// the values not yet seen.
//
// Indicators: `Phasor` (in-phase, quadrature), `SineWave` (sine, lead sine),
// `HomodyneDiscriminator` (period in bars) and `InstantaneousTrendline`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace norvalis::indicators {

namespace hilbert_transform {

inline constexpr double kDegPerRad = 57.29577951308232;
inline constexpr double kRadPerDeg = 0.017453292519943295;

// The newest N values, newest first: item 0 is the last value pushed, item k
// the one pushed k calls earlier (0.0 before that). Cap is a power of two
// above the largest item read.
template <std::size_t Cap>
class NewestFirst {
  static_assert(Cap >= 2 && (Cap & (Cap - 1)) == 0);

 public:
  void push(double x) {
    pos_ = (pos_ + 1) & (Cap - 1);
    v_[pos_] = x;
  }
  double operator[](std::size_t k) const { return v_[(pos_ - k) & (Cap - 1)]; }

 private:
  std::array<double, Cap> v_{};
  std::size_t pos_ = 0;
};

class HilbertFIR {
 public:
  double next(double x, double period) {
    h_.push(x);
    return (((0.0962 * h_[0] + 0.5769 * h_[2]) - 0.5769 * h_[4]) - 0.0962 * h_[6]) * (period * 0.075 + 0.54);
  }
  // Input k calls back (k <= 6).
  double input(std::size_t k) const { return h_[k]; }

 private:
  NewestFirst<8> h_;
};

class EhlersWma4 {
 public:
  EhlersWma4() = default;
  double next(double x) {
    h_.push(x);
    return (4.0 * h_[0] + 3.0 * h_[1] + 2.0 * h_[2] + h_[3]) / 10.0;
  }

 private:
  NewestFirst<4> h_;
};

struct InPhaseQuadrature {
  double i1;
  double q1;
};

class HilbertChain {
 public:
  InPhaseQuadrature next(double smoothed, double period) {
    const double d = detrender_.next(smoothed, period);
    const double q1 = quadrature_.next(d, period);
    // The quadrature stage's inputs are the detrender values.
    return {quadrature_.input(3), q1};
  }

 private:
  HilbertFIR detrender_, quadrature_;
};

class HomodynePeriod {
 public:
  explicit HomodynePeriod(double period) : period_(period) {}
  // One update from this call's (i1, q1); returns the new period.
  double next(InPhaseQuadrature iq);
  double period() const { return period_; }

 private:
  HilbertFIR ji_, jq_;
  double i2_ = 0.0, q2_ = 0.0, re_ = 0.0, im_ = 0.0;
  double period_;
};

}  // namespace hilbert_transform

namespace phasor {
// (0.0, 0.0) on calls 1 to 6. The period, clamped to 6..50 (a NaN one is
// kept), only ever changes through next_with_period; 6 at first.
class Phasor {
 public:
  Phasor() = default;
  std::pair<double, double> next_with_period(double x, double period);
  std::pair<double, double> next(double x) { return next_with_period(x, period_); }

 private:
  hilbert_transform::EhlersWma4 smoother_;
  hilbert_transform::HilbertChain chain_;
  double period_ = 6.0;
  std::uint64_t count_ = 0;
};
}  // namespace phasor

namespace sine_wave {
// (sin φ, sin(φ + 45°)) of the phase φ = atan(q1/i1) in degrees (0 while
// |i1| <= 0.0001), at the fixed period 6; (0.0, 0.0) on calls 1 to 6.
class SineWave {
 public:
  SineWave() = default;
  std::pair<double, double> next(double x);

 private:
  hilbert_transform::EhlersWma4 smoother_;
  hilbert_transform::HilbertChain chain_;
  std::uint64_t count_ = 0;
};
}  // namespace sine_wave

namespace homodyne_discriminator {
// Dominant cycle period in bars: 0.0 on calls 1 to 6, then within [6, 50].
// A non-finite input makes it NaN for good.
class HomodyneDiscriminator {
 public:
  HomodyneDiscriminator() = default;
  double next(double x);

 private:
  hilbert_transform::EhlersWma4 smoother_;
  hilbert_transform::HilbertChain chain_;
  hilbert_transform::HomodynePeriod homodyne_{6.0};
  std::uint64_t count_ = 0;
};
}  // namespace homodyne_discriminator

namespace instantaneous_trendline {
// The mean of the last n prices, n the smoothed measured period rounded
// (at most 50), smoothed by EhlersWma4. Calls 1 to 11 return the input.
// Once the period is NaN (after a non-finite input) n is 0, the mean 0.0
// and the line decays to 0.0.
class InstantaneousTrendline {
 public:
  InstantaneousTrendline() = default;
  double next(double x);

 private:
  hilbert_transform::EhlersWma4 smoother_;
  hilbert_transform::HilbertChain chain_;
  hilbert_transform::HomodynePeriod homodyne_{6.0};
  hilbert_transform::NewestFirst<64> prices_;
  hilbert_transform::EhlersWma4 trend_;
  double smooth_period_ = 6.0;
  std::uint64_t count_ = 0;
};
}  // namespace instantaneous_trendline

}  // namespace norvalis::indicators
