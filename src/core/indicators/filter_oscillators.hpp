// Filters followed by a windowed measurement: Reflex and Trendflex (a super
// smoother compared with its own recent past, over a running RMS),
// FisherHighPass (a high-pass normalised into its recent range, then Fisher
// transformed), AutoTuneFilter (a band-pass retuned every bar to the
// dominant cycle of the high-passed series) and USI (ultimate-smoothed up
// and down moves).
//
// Rounding noise decides nothing here: a Reflex/Trendflex mean difference
// within the rounding noise its smoother leaves on a constant (relative to
// the prices it averages), or a high-passed value within the prices'
// resolution (dsp::QuietHighPass), counts as exactly 0, so flat and straight
// inputs, decimal or not, give 0.0 rather than noise blown up by its own RMS
// or range.
#pragma once

#include <cstdint>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace flex {
// The shared body of Reflex and Trendflex: 0.0 until length + 1 smoothed
// values are held, then the mean difference over its RMS (ms decays by
// 0.96 per bar).
class FlexCore {
 public:
  FlexCore(std::uint64_t length, bool reflex);
  double next(double x);

 private:
  windows::NewestFirst window_;  // length + 1 smoothed values
  std::uint64_t length_;
  dsp::SuperSmootherStep ss_;
  double noise_gain_;
  double ms_ = 0.0;
  bool reflex_;
};
}  // namespace flex

namespace reflex {
// Mean distance of the past values from the line joining the current value
// and the value `length` bars ago.
class Reflex {
 public:
  explicit Reflex(std::uint64_t length) : core_(length, true) {}
  double next(double x) { return core_.next(x); }

 private:
  flex::FlexCore core_;
};
}  // namespace reflex

namespace trendflex {
// Mean distance of the current value above each of the past `length` values.
class Trendflex {
 public:
  explicit Trendflex(std::uint64_t length) : core_(length, false) {}
  double next(double x) { return core_.next(x); }

 private:
  flex::FlexCore core_;
};
}  // namespace trendflex

namespace fisher_high_pass {
// 0.0 until norm_len high-passed values are held; norm_len 0 gives NaN (the
// range of an empty window runs from DBL_MAX down to −DBL_MAX).
class FisherHighPass {
 public:
  FisherHighPass(std::uint64_t hp_len, std::uint64_t norm_len);
  double next(double x);

 private:
  dsp::QuietHighPass hp_;
  windows::RollingRange range_;
  std::uint64_t norm_len_;
  double z1_ = 0.0, z2_ = 0.0;
};
}  // namespace fisher_high_pass

namespace autotune {
// 0.0 until 2·window high-passed values are held; then the dominant cycle
// (twice the lag of the most negative autocorrelation, moving at most 2 per
// bar and never below 2) tunes a band-pass of the raw input.
class AutoTuneFilter {
 public:
  AutoTuneFilter(std::uint64_t window, double bandwidth);
  double next(double x);
  // The dominant cycle in use (window at first).
  double cycle() const { return cycle_; }

 private:
  double dominant_cycle();

  utils::RingBuffer<double> window_;  // newest-first, 2·window values
  std::uint64_t w_;
  std::uint64_t size_;
  double bandwidth_;
  dsp::QuietHighPass hp_;
  double cycle_;
  dsp::BandPassStep bp_;  // over the raw input, retuned every bar
};
}  // namespace autotune

namespace usi {
// (SU − SD)/(SU + SD) of the ultimate-smoothed 4-bar average up and down
// moves; holds its last value while SU, SD or their sum is negligible (0.0
// at first): within the rounding noise the smoothers leave on the largest
// average move seen.
class USI {
 public:
  explicit USI(std::uint64_t length);
  double next(double x);

 private:
  double prev_x_ = 0.0;
  bool has_prev_ = false;
  windows::WindowSum ups_, downs_;
  dsp::UltimateSmootherStep su_, sd_;
  double noise_gain_;
  double move_scale_ = 0.0;
  double out_ = 0.0;
};
}  // namespace usi

}  // namespace norvalis::indicators
