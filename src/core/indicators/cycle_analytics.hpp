// Small cycle measures:
// * `AMDetector` (close, open): the highest bar body |close − open| of the
//   last highest_len bars, averaged over the last avg_len bars. A window
//   with no body (highest_len 0, or only NaN bodies) has no envelope: NaN,
//   which leaves the average again once it is older than avg_len bars.
// * `FMDemodulator` (close, open): the body times 10, hard-limited to ±1,
//   through a super smoother for `period`; calls 1 and 2 return the raw
//   body.
// * `CenterOfGravity`: −Σ(i + 1)·w_i / Σw_i over the newest `period` values
//   (w_0 the newest); 0.0 when the sum is 0 or the window empty.
// * `CycleTrendAnalytics`: the input minus its simple average over each
//   length min_length … max_length (empty when max_length < min_length).
// Running sums follow the library's window rules (windows::SumState): a
// window of zeros sums to exactly 0.0, a NaN or ±inf stops counting once it
// has left, and rounding drift stays bounded.
#pragma once

#include <cstdint>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace amfm {
class AMDetector {
 public:
  AMDetector(std::uint64_t highest_len, std::uint64_t avg_len);
  double next(double close, double open);

 private:
  windows::RollingRange envelope_;
  windows::WindowSum average_;
};

class FMDemodulator {
 public:
  explicit FMDemodulator(std::uint64_t period);
  double next(double close, double open);

 private:
  double y1_ = 0.0, y2_ = 0.0;
  dsp::Coeffs3 c_;
  double prev_hl_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace amfm

namespace cg {
class CenterOfGravity {
 public:
  explicit CenterOfGravity(std::uint64_t period);
  double next(double x);

 private:
  utils::RingBuffer<double> window_;  // newest first
  std::uint64_t period_;
};
}  // namespace cg

namespace cycle_trend_analytics {
// One ring of the last max_length + 1 inputs and one running sum per
// length: the same additions as one simple average per length.
class CycleTrendAnalytics {
 public:
  CycleTrendAnalytics(std::uint64_t min_length, std::uint64_t max_length);
  std::vector<double> next(double x);

 private:
  void resum(windows::SumState& s, std::uint64_t len) const;

  utils::RingBuffer<double> window_;  // newest first
  std::uint64_t min_length_, lengths_;
  std::uint64_t size_ = 0;
  std::vector<windows::SumState> sums_;
  std::uint64_t count_ = 0;
};
}  // namespace cycle_trend_analytics

}  // namespace norvalis::indicators
