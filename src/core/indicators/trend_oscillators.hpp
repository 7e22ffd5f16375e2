// Oscillators of trend direction and strength: Harrington's signed ADX, the
// Hann-weighted directional movement (DMH), the correlation of the window
// with a straight line, and the continuation index (an ultimate smoother
// against a generalized Laguerre filter).
#pragma once

#include <cstdint>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/laguerre.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace harrington_adx {
// ADX with factor 1/adx_length, signed by which directional index has the
// larger mean over the newest adx_smooth_length bars (−ADX when DI− leads or
// the comparison is NaN); 0.0 on the first bar. The first complete bar
// (high, low and close all numbers) seeds the smoothing; bars before it give
// 0.0 and add nothing. adx_length 0 gives NaN.
class HarringtonADXOscillator {
 public:
  HarringtonADXOscillator(std::uint64_t adx_length, std::uint64_t adx_smooth_length);
  double next(double high, double low, double close);

 private:
  double alpha_;
  double ph_ = 0.0, pl_ = 0.0, pc_ = 0.0;
  bool has_prev_ = false;
  double tr_ = 0.0, pdm_ = 0.0, mdm_ = 0.0, adx_ = 0.0;
  windows::WindowSum di_plus_, di_minus_;
};
}  // namespace harrington_adx

namespace dmh {
// Exponentially smoothed directional movement (plus − minus, factor
// 1/length), averaged with Hann weights over the newest `length` values,
// the newest taking the first weight; partial windows divide by the weights
// they use.
class DMH {
 public:
  explicit DMH(std::uint64_t length);
  double next(double high, double low);

 private:
  dsp::HannTable weights_;  // made as the window fills
  double alpha_;
  double ph_ = 0.0, pl_ = 0.0;
  bool has_prev_ = false;
  double s_ = 0.0;
  utils::RingBuffer<double> window_;  // newest-first, `length` values
  std::uint64_t length_;
};
}  // namespace dmh

namespace correlation_trend {
// Pearson correlation of the newest `length` inputs (oldest to newest) with a
// rising line, in −1 … 1; 0 until the window is full and for a window
// without variance.
class CorrelationTrend {
 public:
  explicit CorrelationTrend(std::uint64_t length);
  double next(double x);

 private:
  utils::RingBuffer<double> window_;  // newest-first
  std::uint64_t length_;
  double n_, sx_ = 0.0, h_ = 0.0;
  bool line_made_ = false;  // sx_ and h_, made when the window first fills
};
}  // namespace correlation_trend

namespace continuation_index {
// tanh(2·(us − lg)/mean|us − lg|) over the newest `length` bars, us the
// ultimate smoother of floor(length/2) and lg the generalized Laguerre
// filter; 0 when the mean is 0. A gap within the rounding noise of the two
// filters counts as 0, so a constant gives 0.0.
class ContinuationIndex {
 public:
  ContinuationIndex(double gamma, std::uint64_t order, std::uint64_t length);
  double next(double x);

 private:
  dsp::UltimateSmootherStep us_;
  generalized_laguerre::GeneralizedLaguerre lg_;
  double noise_gain_;
  windows::WindowSum gaps_;
};
}  // namespace continuation_index

}  // namespace norvalis::indicators
