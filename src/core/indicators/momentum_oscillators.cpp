/*
 * Four oscillators, each fed one bar per call. SDO ranks the current absolute change within a
 * window of recent changes. RODC counts reversals larger than a threshold within a window. RSMK
 * smooths the change of the log price-to-benchmark ratio. GapMomentum weighs up against down
 * opening gaps. SDO, RODC and RSMK return 0.0 until their lookback is filled.
 */
#include "core/indicators/momentum_oscillators.hpp"

#include <cmath>
#include <limits>

namespace norvalis::indicators {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

namespace sdo {

SDO::SDO(std::uint64_t period, std::uint64_t lookback_period, std::uint64_t ema_pds)
    : inputs_(windows::window_ring(lookback_period, 1)),
      lookback_(lookback_period),
      changes_(period, kInf, -kInf),
      alpha_(2.0 / (static_cast<double>(ema_pds) + 1.0)) {}

double SDO::next(double x) {
  inputs_.push_oldest_first(x, lookback_ + 1);
  if (inputs_.len() <= lookback_) return 0.0;
  // ref is the oldest held input, lookback bars before x.
  const double ref = inputs_.at_unchecked(0);
  const double c = std::fabs(x - ref);
  changes_.push(c);
  // An empty window (period 0) has no range: its start values give none.
  const windows::Range r = changes_.range();
  const double span = r.hi - r.lo;
  // For example, changes spanning 1 … 5 with c = 3 give v = 0.5, which becomes +0.5 when x rose.
  // The first such value seeds the EMA, so the output is 50.
  const double v = span > 0.0 ? (c - r.lo) / span : 0.0;
  const double sv = x > ref ? v : (x < ref ? -v : 0.0);
  ema_ = has_ema_ ? alpha_ * sv + (1.0 - alpha_) * ema_ : sv;
  has_ema_ = true;
  return 100.0 * ema_;
}

}  // namespace sdo

namespace rodc {

RODC::RODC(std::uint64_t window_size, std::uint64_t smooth_period, double threshold)
    : window_(windows::window_ring(window_size, 1)), size_(window_size), threshold_(threshold), smooth_(smooth_period) {}

double RODC::next(double x) {
  // No window, no rate: 100·count/0 would be an infinite rate.
  if (size_ == 0) return std::numeric_limits<double>::quiet_NaN();
  window_.push_oldest_first(x, size_ + 1);
  if (window_.len() <= size_) return 0.0;
  // The scan starts in an up leg. A leg turns when price moves threshold away from the leg's
  // extreme, and each turn adds one to count, which starts at 1 for the opening leg.
  double count = 1.0;
  bool up = true;
  double extreme = window_.at_unchecked(0);
  for (std::uint64_t i = 1, n = window_.len(); i < n; ++i) {
    const double m = window_.at_unchecked(i);
    if (up) {
      if (m > extreme) {
        extreme = m;
      } else if (extreme - m >= threshold_) {
        count += 1.0;
        up = false;
        extreme = m;
      }
    } else {
      if (m < extreme) {
        extreme = m;
      } else if (m - extreme >= threshold_) {
        count += 1.0;
        up = true;
        extreme = m;
      }
    }
  }
  // For example, two turns in a window of 10 give count 3 and a rate of 30.
  smooth_.push(100.0 * count / static_cast<double>(size_));
  return smooth_.sum() / static_cast<double>(smooth_.len());
}

}  // namespace rodc

namespace rsmk {

RSMK::RSMK(std::uint64_t length, std::uint64_t ema_length)
    : ratios_(windows::window_ring(length, 1)), length_(length), alpha_(2.0 / (static_cast<double>(ema_length) + 1.0)) {}

double RSMK::next(double price, double benchmark) {
  // Non-positive prices are skipped without being stored, so the log is always defined.
  if (price <= 0.0 || benchmark <= 0.0) return 0.0;
  const double r = std::log(price / benchmark);
  ratios_.push_back(r);
  if (ratios_.len() <= length_) return 0.0;
  // At this point the window holds length + 1 ratios. For example, length 2 with r0, r1, r2 pops
  // r0 and gives m = r2 − r0.
  const double m = r - *ratios_.pop_front();
  ema_ = has_ema_ ? alpha_ * m + (1.0 - alpha_) * ema_ : m;
  has_ema_ = true;
  return 100.0 * ema_;
}

}  // namespace rsmk

namespace gap_momentum {

GapMomentum::GapMomentum(std::uint64_t period, std::uint64_t signal_period)
    : ups_(period), downs_(period), ratios_(signal_period) {}

std::pair<double, double> GapMomentum::next(double open, double close) {
  const double gap = has_prev_ ? open - prev_close_ : 0.0;
  prev_close_ = close;
  has_prev_ = true;
  ups_.push(gap > 0.0 ? gap : 0.0);
  downs_.push(gap < 0.0 ? -gap : 0.0);
  const double down = downs_.sum();
  // With no down gaps the ratio is 1.0 rather than a division by zero.
  const double ratio = down == 0.0 ? 1.0 : 100.0 * ups_.sum() / down;
  ratios_.push(ratio);
  return {ratio, ratios_.sum() / static_cast<double>(ratios_.len())};
}

}  // namespace gap_momentum

}  // namespace norvalis::indicators
