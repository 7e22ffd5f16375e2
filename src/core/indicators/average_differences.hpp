// Small one-series indicators: the percentage difference of two simple
// averages (MAD) and of two Hann-windowed averages (MADH), the rolling
// least-squares line (LinearRegression, used by the TTM squeeze) and the
// stateless math transforms applied row by row by the plugins.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/window_filters.hpp"
#include "core/indicators/window_sums.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace mad {
// ((s − l)·100)/l over the means of the last short_period and long_period
// inputs (of all inputs so far while fewer); 0.0 when the long mean is
// exactly 0.0 (a window of zeros sums to exactly 0). A NaN or infinite input
// counts only while it is in a window. A period 0 mean is NaN.
class MAD {
 public:
  MAD(std::uint64_t short_period, std::uint64_t long_period) : short_(short_period), long_(long_period) {}

  double next(double x) {
    short_.push(x);
    long_.push(x);
    const double s = short_.sum() / static_cast<double>(short_.len());
    const double l = long_.sum() / static_cast<double>(long_.len());
    if (l == 0.0) return 0.0;
    return ((s - l) * 100.0) / l;
  }

 private:
  windows::WindowSum short_, long_;
};
}  // namespace mad

namespace madh {
// ((s − l)·100)/l over Hann filters of short_length and
// short_length + dominant_cycle/2. Both averages carry rounding of up to a
// few n·ε times the largest |input| in the long window (n its length): an
// l within that of 0 is no divisor, and an s − l within it no difference,
// so the result is 0.0 then (while both filters pass the input through, on
// flat windows, on windows whose mean is 0), at any scale of the prices.
class MADH {
 public:
  MADH(std::uint64_t short_length, std::uint64_t dominant_cycle)
      : short_(short_length),
        long_(windows::checked_add(short_length, dominant_cycle / 2)),
        size_(long_.size(), 0.0, 0.0),
        gain_(static_cast<double>(long_.size()) / 2.0) {}

  double next(double x) {
    const double s = short_.next(x);
    const double l = long_.next(x);
    size_.push(x);
    const windows::Range r = size_.range();
    const double size = r.hi > -r.lo ? r.hi : -r.lo;
    // Both averages are of the prices, so their rounding (4·n ulps of the
    // largest, the gain n/2 in rounding_noise's units of 8 ulps) scales with
    // the price level itself. An infinity held makes the averages NaN or
    // infinite: no bound, so the arithmetic says NaN as it would without the
    // test.
    const double noise = std::isfinite(size) ? dsp::rounding_noise(size, gain_) : 0.0;
    if (!std::isnan(s - l) && (!(std::fabs(l) > noise) || std::fabs(s - l) <= noise)) return 0.0;
    return ((s - l) * 100.0) / l;
  }

 private:
  hann::HannFilter short_, long_;
  windows::RollingRange size_;  // lowest and highest input of the long window (and 0)
  double gain_;
};
}  // namespace madh

namespace statistics {
// The value at the newest bar of the least-squares line through the last
// `period` inputs (abscissas 0 … n − 1 from the oldest), over the inputs so
// far while fewer are held. Returns the input when the abscissas have no
// spread (one value, period 0 or 1). O(1) per input: running sums of the
// window (windows::LineSums); a non-finite input gives NaN while it is held.
class LinearRegression {
 public:
  explicit LinearRegression(std::uint64_t period);
  double next(double x);

 private:
  windows::LineSums sums_;
};
}  // namespace statistics

// The math transforms: the C mathematics library's function of each input,
// no state, never failing (NaN or an infinity outside the domain).
namespace math {
struct SINH {
  double next(double x) const { return std::sinh(x); }
};
struct TAN {
  double next(double x) const { return std::tan(x); }
};
struct TANH {
  double next(double x) const { return std::tanh(x); }
};
struct ACOS {
  double next(double x) const { return std::acos(x); }
};
struct ASIN {
  double next(double x) const { return std::asin(x); }
};
struct ATAN {
  double next(double x) const { return std::atan(x); }
};
struct COSH {
  double next(double x) const { return std::cosh(x); }
};
}  // namespace math

}  // namespace norvalis::indicators
