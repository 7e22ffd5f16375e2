// Momentum measures of the plugin set: SDO (the signed place of the lagged
// change within its recent range), RODC (threshold zig-zag turns per
// window), RSMK (relative-strength momentum against a benchmark) and gap
// momentum (opening gaps up against gaps down). Every moving sum here is
// kept by adding the new value and subtracting the one that leaves, and is
// exactly 0 when its window holds only zeros.
#pragma once

#include <cstdint>
#include <utility>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace sdo {
// 100·EMA of ±(c − lowest)/(highest − lowest), c = |x − x[lookback]| over the
// newest `period` changes, signed by the direction of the change; 0.0 for
// the first lookback_period bars.
class SDO {
 public:
  SDO(std::uint64_t period, std::uint64_t lookback_period, std::uint64_t ema_pds);
  double next(double x);

 private:
  utils::RingBuffer<double> inputs_;  // oldest-first, lookback + 1 inputs
  std::uint64_t lookback_;
  windows::RollingRange changes_;
  double alpha_;
  double ema_ = 0.0;
  bool has_ema_ = false;
};
}  // namespace sdo

namespace rodc {
// 100·turns/window_size of the zig-zag (turns of at least `threshold`, the
// walk starting upward with one count) over the newest window_size + 1
// inputs, averaged over the newest smooth_period values; 0.0 until the
// window is full. window_size 0 gives NaN.
class RODC {
 public:
  RODC(std::uint64_t window_size, std::uint64_t smooth_period, double threshold);
  double next(double x);

 private:
  utils::RingBuffer<double> window_;  // oldest-first
  std::uint64_t size_;
  double threshold_;
  windows::WindowSum smooth_;
};
}  // namespace rodc

namespace rsmk {
// 100·EMA of ln(price/benchmark) minus its value `length` valid bars back;
// bars with a non-positive price or benchmark are skipped (0.0 returned).
class RSMK {
 public:
  RSMK(std::uint64_t length, std::uint64_t ema_length);
  double next(double price, double benchmark);

 private:
  utils::RingBuffer<double> ratios_;  // oldest-first, length + 1 log ratios
  std::uint64_t length_;
  double alpha_;
  double ema_ = 0.0;
  bool has_ema_ = false;
};
}  // namespace rsmk

namespace gap_momentum {
// (ratio, signal): ratio = 100·(sum of up gaps)/(sum of down gaps) over the
// newest `period` opening gaps (1 when there is no down gap), signal the mean
// of the newest signal_period ratios.
class GapMomentum {
 public:
  GapMomentum(std::uint64_t period, std::uint64_t signal_period);
  std::pair<double, double> next(double open, double close);

 private:
  double prev_close_ = 0.0;
  bool has_prev_ = false;
  windows::WindowSum ups_, downs_, ratios_;
};
}  // namespace gap_momentum

}  // namespace norvalis::indicators
