/*
 * Out-of-line steps of ADXR and SAREXT. ADXR runs its ADX and keeps the last n outputs in a ring.
 * SAREXT stores the first bar, picks the trend and first stop on the second bar, and hands every
 * later bar to step().
 */
#include "core/indicators/incremental/directional.hpp"

#include <cmath>
#include <limits>

#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace dmi {

ADXR::ADXR(std::uint64_t timeperiod)
    : adx_(timeperiod), recent_(utils::RingBuffer<double>::with_capacity(timeperiod)), n_(timeperiod) {}

double ADXR::next(double high, double low, double close) {
  const double a = adx_.next(high, low, close);
  if (n_ <= 1) return kNaN;  // the ADX never has a value
  const std::uint64_t k = recorded_++;
  recent_.push_oldest_first(a, n_);
  // k >= 3n - 2 without overflowing for huge periods.
  if (std::isnan(a) || static_cast<unsigned __int128>(k) + 2 < static_cast<unsigned __int128>(n_) * 3) return kNaN;
  // The ring holds n values oldest first, so its front is the ADX from n - 1 calls back.
  const double earlier = *recent_.front();  // recorded n - 1 places before a
  if (std::isnan(earlier)) return kNaN;
  return (a + earlier) * 0.5;
}

}  // namespace dmi

namespace dm {


}  // namespace dm

namespace sar {

SAREXT::SAREXT(double startvalue, double offsetonreverse, double accelerationinitlong, double accelerationlong,
               double accelerationmaxlong, double accelerationinitshort, double accelerationshort,
               double accelerationmaxshort)
    : startvalue_(startvalue),
      offset_(offsetonreverse),
      long_{accelerationinitlong, accelerationlong, accelerationmaxlong},
      short_{accelerationinitshort, accelerationshort, accelerationmaxshort},
      signed_output_(true) {}

SAREXT::SAREXT(SarFactors both, bool signed_output) : long_(both), short_(both), signed_output_(signed_output) {}

double SAREXT::next(double h, double l) {
  const std::uint64_t bar = ++bars_;
  Trend& t = t_;
  if (bar == 1) {
    t.prev_high = h;
    t.prev_low = l;
    first_high_ = h;
    first_low_ = l;
    return kNaN;
  }
  if (bar > 2) return step(t, h, l);
  t.prev_high = h;
  t.prev_low = l;
  t.af_long = long_.init;
  t.af_short = short_.init;
  double start;
  if (startvalue_ == 0.0) {
    const double down = first_low_ - l, up = h - first_high_;
    // Short only when the low fell by more than the high rose: first bar (10, 8) and this bar
    // (9.8, 7) give down 1 > up -0.2, so short from 10.
    t.is_long = !(down > 0.0 && down > up);
    start = t.is_long ? first_low_ : first_high_;
  } else {
    t.is_long = startvalue_ > 0.0;
    start = std::fabs(startvalue_);
  }
  if (t.is_long) {
    t.ep = h;
    // The second bar already crosses the start, so the position reverses on this bar at its high.
    if (l <= start) return reverse_to_short(t, offset_ == 0.0 ? h : h * (1.0 + offset_), h, l, h);
    t.sar = numeric::fmin_inline(start + long_.init * (h - start), l);
    return start;
  }
  t.ep = l;
  if (h >= start) return reverse_to_long(t, offset_ == 0.0 ? l : l * (1.0 - offset_), h, l, l);
  t.sar = numeric::fmax_inline(start + short_.init * (l - start), h);
  return signed_output_ ? -start : start;
}

}  // namespace sar

}  // namespace norvalis::indicators::incremental
