/*
 * Computes the choppiness index one bar at a time: each true range goes into a newest-first ring,
 * while trackers keep the window's highest high and lowest low, and the range sum over that span
 * is scaled by log10(period).
 */
#include "core/indicators/channels.hpp"

#include <cmath>
#include <limits>

namespace norvalis::indicators::choppiness_index {

ChoppinessIndex::ChoppinessIndex(std::uint64_t period)
    : trs_(windows::window_ring(period)),
      highs_(period),
      lows_(period),
      period_(period),
      log_period_(std::log10(static_cast<double>(period))) {}

double ChoppinessIndex::next(double high, double low, double close) {
  // The first bar has no previous close, so its true range is just high − low.
  const double tr = has_close_ ? incremental::true_range(high, low, prev_close_) : high - low;
  prev_close_ = close;
  has_close_ = true;
  trs_.push_newest_first(tr, period_);
  highs_.push(high);
  lows_.push(low);
  // log10(1) = 0 and log10(0) = -inf leave no scale to divide by.
  if (period_ <= 1) return std::numeric_limits<double>::quiet_NaN();
  if (trs_.len() < period_) return 50.0;
  double sum = 0.0;
  for (std::uint64_t i = 0; i < period_; ++i) sum += trs_.at_unchecked(i);
  const double range = highs_.value() - lows_.value();
  if (range == 0.0) return 100.0;
  return std::log10(sum / range) * 100.0 / log_period_;
}

}  // namespace norvalis::indicators::choppiness_index
