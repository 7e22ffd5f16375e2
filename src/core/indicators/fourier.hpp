// Fourier cycle measures of one series.
//
// `FourierDominantCycle`: a discrete Fourier transform of the newest
// window_len values of a high-passed (period 40), 6-tap smoothed series at
// every whole period 8..50, turned into decibels against the strongest
// period; the result is the centre of the periods within 3 dB of it,
// weighted by 3 − dB. 0.0 until the window is full and whenever no period
// has power. A high-passed value within the prices' resolution
// (dsp::QuietHighPass) counts as 0.0, so flat and straight series, decimal
// or not, which it removes, give 0.0 instead of the period of rounding
// crumbs. The cosines and sines are tabulated when the indicator is built
// (86·window_len values, refused with std::length_error when that does not
// fit).
//
// `FourierSeriesModel`: band-passes (bandwidth 0.1) at the fundamental and
// at its whole-number halves and thirds, recombined in proportion to the
// square root of each one's power relative to the fundamental's, the
// powers averaged over the last `fundamental` values.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace fourier_transform {
class FourierDominantCycle {
 public:
  explicit FourierDominantCycle(std::uint64_t window_len);
  double next(double x);

 private:
  static constexpr std::uint64_t kFirst = 8, kLast = 50;
  utils::RingBuffer<double> window_;  // newest first
  std::uint64_t window_len_;
  dsp::QuietHighPass hp_;
  std::array<double, 5> hp_hist_{};  // previous high-pass values, newest first
  std::vector<double> cos_, sin_;    // [(P − 8)·window_len + i]
  std::vector<double> w_;            // the window, newest first, contiguous
  std::array<double, kLast - kFirst + 1> re_{}, im_{}, power_{};  // at [P − 8]
};
}  // namespace fourier_transform

namespace fourier_series {
class FourierSeriesModel {
 public:
  explicit FourierSeriesModel(std::uint64_t fundamental);
  double next(double x);

 private:
  struct Component {
    Component(std::uint64_t period, std::uint64_t window);
    dsp::BandPassStep bp;
    windows::WindowSum power;
    double prev = 0.0;
  };
  double fundamental_;
  std::array<Component, 3> c_;
};
}  // namespace fourier_series

}  // namespace norvalis::indicators
