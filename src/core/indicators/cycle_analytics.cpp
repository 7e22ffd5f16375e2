/*
 * Steps four small cycle measures one input at a time. AMDetector feeds bar bodies into a rolling
 * maximum and averages that maximum over a second window. FMDemodulator clips the scaled body into
 * a two-pole smoother. CenterOfGravity re-weights its whole window each call. CycleTrendAnalytics
 * shares one input ring among running sums per length, re-summing one from the ring when it must
 * settle.
 */
#include "core/indicators/cycle_analytics.hpp"

#include <cmath>
#include <limits>

#include "core/interrupt.hpp"

namespace norvalis::indicators {

namespace amfm {

AMDetector::AMDetector(std::uint64_t highest_len, std::uint64_t avg_len)
    : envelope_(highest_len, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()),
      average_(avg_len) {}

double AMDetector::next(double close, double open) {
  envelope_.push(std::fabs(close - open));
  double envelope = envelope_.range().hi;
  // Bodies are never negative: −inf means no body was there to take.
  if (envelope == -std::numeric_limits<double>::infinity()) envelope = std::numeric_limits<double>::quiet_NaN();
  average_.push(envelope);
  // The average divides by the values held, so before avg_len bars it is over fewer values.
  return average_.sum() / static_cast<double>(average_.len());
}

FMDemodulator::FMDemodulator(std::uint64_t period) : c_(dsp::super_smoother_coeffs(static_cast<double>(period))) {}

double FMDemodulator::next(double close, double open) {
  ++count_;
  const double d = close - open;
  double hl = 10.0 * d;
  if (hl < -1.0) hl = -1.0;
  if (hl > 1.0) hl = 1.0;
  // Calls 1 and 2 pass the raw body through, seeding y1_ and y2_ for the smoother; a body of 0.05
  // gives hl 0.5.
  const double out = count_ > 2 ? c_.c1 * (hl + prev_hl_) * 0.5 + c_.c2 * y1_ + c_.c3 * y2_ : d;
  y2_ = y1_;
  y1_ = out;
  prev_hl_ = hl;
  return out;
}

}  // namespace amfm

namespace cg {

CenterOfGravity::CenterOfGravity(std::uint64_t period) : window_(windows::window_ring(period)), period_(period) {}

double CenterOfGravity::next(double x) {
  window_.push_newest_first(x, period_);
  const std::uint64_t n = window_.len();
  if (n == 0) return 0.0;
  double num = 0.0, den = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const double w = window_.at_unchecked(i);
    num += static_cast<double>(i + 1) * w;
    den += w;
  }
  // Weights run from 1 at the newest: a newest-first window (2, 1) gives −(1·2 + 2·1)/3 = −4/3.
  return den == 0.0 ? 0.0 : -num / den;
}

}  // namespace cg

namespace cycle_trend_analytics {

CycleTrendAnalytics::CycleTrendAnalytics(std::uint64_t min_length, std::uint64_t max_length)
    : min_length_(min_length), lengths_(max_length < min_length ? 0 : windows::checked_add(max_length - min_length, 1)) {
  if (lengths_ == 0) return;
  // max_length + 1 inputs keep at_unchecked(length), the value leaving a window of `length`,
  // present even for the longest length.
  window_ = windows::window_ring(max_length, 1);
  size_ = max_length + 1;
  windows::checked_tables(lengths_, sizeof(windows::SumState) / sizeof(double));
  sums_.reserve(lengths_);
  for (std::uint64_t j = 0; j < lengths_; ++j) sums_.emplace_back(min_length + j);
}

// The newest `len` inputs summed oldest first, as a fresh window would.
void CycleTrendAnalytics::resum(windows::SumState& s, std::uint64_t len) const {
  s.exact(len, [&](std::uint64_t i) { return window_.at_unchecked(len - 1 - i); });
}

std::vector<double> CycleTrendAnalytics::next(double x) {
  interrupt::spend(lengths_ + size_);  // the sums, and a window re-summed at most
  std::vector<double> out(lengths_);
  if (lengths_ == 0) return out;
  ++count_;
  window_.push_newest_first(x, size_);
  for (std::uint64_t j = 0; j < lengths_; ++j) {
    const std::uint64_t length = min_length_ + j;
    windows::SumState& s = sums_[j];
    s.enter(x);
    // Until a length's window fills, its average is over all count_ inputs seen so far.
    std::uint64_t held = count_;
    if (count_ > length) {
      s.leave(window_.at_unchecked(length));
      held = length;
    }
    if (s.settle()) resum(s, held);
    out[j] = x - s.sum / static_cast<double>(held);
  }
  return out;
}

}  // namespace cycle_trend_analytics

}  // namespace norvalis::indicators
