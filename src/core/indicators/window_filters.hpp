// Window, Gaussian and median filters of one float series: the Hann,
// Hamming and triangle windowed averages, the distance-weighted Ehlers
// filter, the rank-count noise elimination, the truncated band-pass, the
// multi-pole Gaussian filter and the recursive median with its oscillator.
//
// Windows are newest-first (item 0 is the current sample, item k the sample
// k bars ago). Parameters are not validated: size 0 windows return the
// input, period 0 recursions give NaN once they run.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace windowed {
// A weighted average over the newest `size` samples: item k pairs with
// weights[k], summed from the newest. Until the window is full, and
// whenever |Σ weights| ≤ tolerance, the input is returned. The weights are
// made (by `make`) when the window first fills: a long window costs nothing
// until then.
class WeightedWindow {
 public:
  WeightedWindow(std::uint64_t size, std::function<std::vector<double>()> make, double tolerance);
  double next(double x);
  std::uint64_t size() const { return size_; }

 private:
  windows::NewestFirst window_;
  std::function<std::vector<double>()> make_;
  std::vector<double> weights_;
  std::uint64_t size_;
  double sum_ = 0.0;
  double tolerance_;
  bool made_ = false;
};
}  // namespace windowed

namespace hann {
// Weights 1 − cos(j·2π/(period + 1)), j = 1 … period; returns the input when
// the weight sum is exactly 0 (period 0).
class HannFilter {
 public:
  explicit HannFilter(std::uint64_t period);
  double next(double x) { return avg_.next(x); }
  std::uint64_t size() const { return avg_.size(); }

 private:
  windowed::WeightedWindow avg_;
};
}  // namespace hann

namespace hamming {
// Weights sin(d_i·π/180), d_i = pedestal + (180 − 2·pedestal)·i /
// max(period − 1, 1) degrees, i = 0 … period − 1.
class HammingFilter {
 public:
  HammingFilter(std::uint64_t period, double pedestal);
  double next(double x) { return avg_.next(x); }

 private:
  windowed::WeightedWindow avg_;
};
}  // namespace hamming

namespace triangle {
// Weights 1, 2, … rising to the middle and falling back (5 → 1 2 3 2 1).
class TriangleFilter {
 public:
  explicit TriangleFilter(std::uint64_t length);
  double next(double x) { return avg_.next(x); }

 private:
  windowed::WeightedWindow avg_;
};
}  // namespace triangle

namespace ehlers_filter {
// Each of the newest L values weighted by its squared distances to the
// L − 1 values before it. A value's weight never changes once it has those
// L − 1 predecessors, so it is computed once, on arrival, and kept in a
// ring beside the window: O(L) per sample with the same sums, in the same
// order, as recomputing all L weights every bar.
class EhlersFilter {
 public:
  explicit EhlersFilter(std::uint64_t length);
  double next(double x);

 private:
  windows::NewestFirst window_;   // L values
  windows::NewestFirst weights_;  // weight of window item k at k
  std::uint64_t length_;
  std::uint64_t active_from_;  // 2·L − 1 samples
  std::uint64_t count_ = 0;
};
}  // namespace ehlers_filter

namespace noise_elimination {
// Over every pair of window positions, +1 when the newer value is above the
// older, −1 when below (NaN pairs count 0), divided by the pair count
// N·0.5·(N − 1). The score is kept up to date in O(N) per sample: the
// leaving value's pairs are taken out and the new value's pairs added.
// Period 0 or 1 gives 0/0: NaN.
class NoiseElimination {
 public:
  explicit NoiseElimination(std::uint64_t period);
  double next(double x);

 private:
  windows::NewestFirst window_;
  std::uint64_t period_;
  double pairs_;
  std::int64_t score_ = 0;
};
}  // namespace noise_elimination

namespace truncated_bandpass {
// A band-pass rerun from zero state over the newest length + 2 samples on
// every bar; 0.0 until they are there (and for ever with length 0).
class TruncatedBandpass {
 public:
  TruncatedBandpass(std::uint64_t period, double bandwidth, std::uint64_t length);
  double next(double x);

 private:
  windows::NewestFirst window_;  // length + 2 values
  std::uint64_t length_;
  double k_prev_, k_in_, s1_;
};
}  // namespace truncated_bandpass

namespace gaussian {
// N-pole Gaussian smoother, N = poles clamped to 1 … 4; the first N samples
// return the input and seed the output history.
class GaussianFilter {
 public:
  GaussianFilter(std::uint64_t period, std::uint64_t poles);
  double next(double x);

 private:
  double y_[4] = {0.0, 0.0, 0.0, 0.0};  // previous outputs, newest first
  std::uint64_t poles_;
  double alpha_n_;
  double k1_ = 0.0, k2_ = 0.0, k3_ = 0.0, k4_ = 0.0;  // N·b, and the binomial multiples of b², b³, b⁴
  std::uint64_t count_ = 0;
};
}  // namespace gaussian

namespace recursive_median {
// Median of the newest five samples, smoothed exponentially. Samples 1 to 4
// pass through; the fourth seeds the smoothing.
class RecursiveMedian {
 public:
  explicit RecursiveMedian(std::uint64_t length);
  double next(double x);

 private:
  windows::NewestFirst window_;
  double alpha_;
  double prev_ = 0.0;
};

// Two-pole high-pass of the recursive median; no warm-up of its own.
class RecursiveMedianOscillator {
 public:
  RecursiveMedianOscillator(std::uint64_t lp_period, std::uint64_t hp_period);
  double next(double x);

 private:
  RecursiveMedian median_;
  double k_osc1_, k_rm_, k_osc2_;
  dsp::Taps2 t_;  // median values in, outputs out
};
}  // namespace recursive_median

}  // namespace norvalis::indicators
