#include "core/indicators/incremental/stochastic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvalis::indicators::incremental {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// True while input number k (0-based) is inside a lookback of `sum - minus`.
// The lookback is unsigned and wraps like the periods it is made of: periods
// adding up to less than `minus` give a lookback no stream ever passes, so the
// function stays NaN, as for any other unusable period.
bool within_lookback(std::uint64_t k, std::uint64_t sum, std::uint64_t minus) { return k < sum - minus; }

}  // namespace

namespace stoch {

bool HlWindow::push(double high, double low, HlRange& out) {
  if (highs_.len() >= std::max<std::uint64_t>(n_, 1)) {
    highs_.pop_front();
    lows_.pop_front();
  }
  highs_.push_back(high);
  lows_.push_back(low);
  if (highs_.len() < n_) return false;
  double highest = -kInf, lowest = kInf;
  for (std::uint64_t i = 0, len = highs_.len(); i < len; ++i) {
    const double h = highs_.at_unchecked(i), l = lows_.at_unchecked(i);
    if (h > highest) highest = h;
    if (l < lowest) lowest = l;
  }
  out = {highest, lowest, highest - lowest};
  return true;
}

double fast_k(double close, const HlRange& r) { return r.range > 0.0 ? (close - r.lowest) * 100.0 / r.range : 50.0; }

STOCH::STOCH(std::uint64_t fastk_period, std::uint64_t slowk_period, std::uint8_t slowk_matype,
             std::uint64_t slowd_period, std::uint8_t slowd_matype)
    : window_(fastk_period),
      slowk_(slowk_period, slowk_matype),
      slowd_(slowd_period, slowd_matype),
      fastk_period_(fastk_period),
      slowk_period_(slowk_period),
      slowd_period_(slowd_period),
      slowk_matype_(slowk_matype),
      slowd_matype_(slowd_matype) {}

std::pair<double, double> STOCH::next(double high, double low, double close) {
  const std::uint64_t k = count_++;
  HlRange r;
  if (!window_.push(high, low, r)) return {kNaN, kNaN};
  const double s = slowk_.next(fast_k(close, r));
  // The %D average only ever sees slow %K numbers.
  const double d = std::isnan(s) ? kNaN : slowd_.next(s);
  if (within_lookback(k, fastk_period_ + slowk_period_ + slowd_period_, 3)) return {kNaN, kNaN};
  return {s, d};
}

STOCHF::STOCHF(std::uint64_t fastk_period, std::uint64_t fastd_period, std::uint8_t fastd_matype)
    : window_(fastk_period),
      fastd_(fastd_period, fastd_matype),
      fastk_period_(fastk_period),
      fastd_period_(fastd_period),
      fastd_matype_(fastd_matype) {}

std::pair<double, double> STOCHF::next(double high, double low, double close) {
  const std::uint64_t k = count_++;
  HlRange r;
  if (!window_.push(high, low, r)) return {kNaN, kNaN};
  const double f = fast_k(close, r);
  const double d = fastd_.next(f);
  if (within_lookback(k, fastk_period_ + fastd_period_, 2)) return {kNaN, kNaN};
  return {f, d};
}

STOCHRSI::STOCHRSI(std::uint64_t timeperiod, std::uint64_t fastk_period, std::uint64_t fastd_period,
                   std::uint8_t fastd_matype)
    : rsi_(timeperiod),
      rsi_values_(window_ring(fastk_period)),
      fastd_(fastd_period, fastd_matype),
      timeperiod_(timeperiod),
      fastk_period_(fastk_period),
      fastd_period_(fastd_period),
      fastd_matype_(fastd_matype) {}

std::pair<double, double> STOCHRSI::next(double x) {
  // Without an RSI (t <= 1) or without a range to place it in (fastk 0)
  // there is nothing to compute.
  if (timeperiod_ <= 1 || fastk_period_ == 0) return {kNaN, kNaN};
  const std::uint64_t k = count_++;
  const double rsi = rsi_.next(x);
  if (!std::isnan(rsi)) rsi_values_.push_oldest_first(rsi, fastk_period_);
  if (rsi_values_.len() < fastk_period_) return {kNaN, kNaN};
  double lowest = kInf, highest = -kInf;
  for (const double v : rsi_values_) {
    lowest = std::fmin(lowest, v);
    highest = std::fmax(highest, v);
  }
  const double spread = highest - lowest;
  const double fastk = spread > 0.0 ? (*rsi_values_.back() - lowest) * 100.0 / spread : 50.0;
  const double d = fastd_.next(fastk);
  if (within_lookback(k, timeperiod_ + fastk_period_ + fastd_period_, 2)) return {kNaN, kNaN};
  return {fastk, d};
}

}  // namespace stoch

namespace detail {

template <bool High>
void WindowExtreme<High>::push(double v, std::uint64_t i) {
  ring_.push_oldest_first(v, w_);
  if (i == 0) {
    best_ = v;
    at_ = 0;
    return;
  }
  if (at_ + w_ <= i) {
    // The extreme has left the window: walk it from the oldest bar.
    const std::uint64_t len = ring_.len();
    const std::uint64_t start = i + 1 - len;
    best_ = ring_.at_unchecked(0);
    at_ = start;
    for (std::uint64_t p = 1; p < len; ++p) {
      const double x = ring_.at_unchecked(p);
      if (takes_over(x, best_)) {
        best_ = x;
        at_ = start + p;
      }
    }
    return;
  }
  if (takes_over(v, best_)) {
    best_ = v;
    at_ = i;
  }
}

template class WindowExtreme<true>;
template class WindowExtreme<false>;

}  // namespace detail

namespace willr {

double WILLR::next(double high, double low, double close) {
  if (n_ <= 1) return kNaN;
  const std::uint64_t i = count_++;
  highest_.push(high, i);
  lowest_.push(low, i);
  if (i + 1 < n_) return kNaN;
  const double r = highest_.value() - lowest_.value();
  return r > 0.0 ? (highest_.value() - close) * (-100.0) / r : 0.0;
}

}  // namespace willr

namespace cci {

CCI::CCI(std::uint64_t timeperiod) : n_(timeperiod), typical_(std::max<std::uint64_t>(timeperiod, 1), 0.0) {}

double CCI::next(double high, double low, double close) {
  if (n_ <= 1) return kNaN;
  const double tp = (close + (low + high)) / 3.0;
  const std::uint64_t i = count_++;
  if (i < n_) {
    typical_[slot_] = tp;
    total_ += tp;
  } else {
    total_ = total_ + (tp - typical_[slot_]);
    typical_[slot_] = tp;
  }
  slot_ = slot_ + 1 == n_ ? 0 : slot_ + 1;
  if (i + 1 < n_) return kNaN;
  const double nf = static_cast<double>(n_);
  const double mean = total_ / nf;
  double dev = 0.0;
  for (const double v : typical_) dev += std::fabs(v - mean);
  const double md = dev / nf;
  return md > 0.0 ? (tp - mean) / (md * 0.015) : 0.0;
}

}  // namespace cci

namespace ultosc {

ULTOSC::ULTOSC(std::uint64_t timeperiod1, std::uint64_t timeperiod2, std::uint64_t timeperiod3)
    : periods_{timeperiod1, timeperiod2, timeperiod3},
      longest_(std::max({timeperiod1, timeperiod2, timeperiod3})),
      bp_(window_ring(longest_, 1)),
      tr_(window_ring(longest_, 1)) {}

double ULTOSC::next(double high, double low, double close) {
  if (!has_prev_close_) {
    prev_close_ = close;
    has_prev_close_ = true;
    return kNaN;
  }
  const double true_low = std::fmin(low, prev_close_);
  const double true_high = std::fmax(high, prev_close_);
  prev_close_ = close;
  const std::uint64_t keep = longest_ + 1;
  bp_.push_oldest_first(close - true_low, keep);
  tr_.push_oldest_first(true_high - true_low, keep);
  const std::uint64_t len = bp_.len();
  if (len < keep) return kNaN;
  double a[3];
  for (int j = 0; j < 3; ++j) {
    const std::uint64_t p = periods_[j];
    if (!initialised_) {
      double bs = 0.0, ts = 0.0;
      for (std::uint64_t q = len - p; q < len; ++q) {
        bs += bp_.at_unchecked(q);
        ts += tr_.at_unchecked(q);
      }
      bp_sum_[j] = bs;
      tr_sum_[j] = ts;
    } else {
      // The value p places before the newest leaves the period's span.
      const std::uint64_t out = len - 1 - p;
      bp_sum_[j] = bp_sum_[j] + bp_.at_unchecked(len - 1) - bp_.at_unchecked(out);
      tr_sum_[j] = tr_sum_[j] + tr_.at_unchecked(len - 1) - tr_.at_unchecked(out);
    }
    a[j] = tr_sum_[j] > 0.0 ? bp_sum_[j] / tr_sum_[j] : 0.0;
  }
  initialised_ = true;
  return (a[2] + (4.0 * a[0] + 2.0 * a[1])) * 100.0 / 7.0;
}

}  // namespace ultosc

namespace aroon {

bool AroonTrackers::push(double high, double low, double& down, double& up) {
  if (n_ <= 1) return false;
  const std::uint64_t i = count_++;
  high_.push(high, i);
  low_.push(low, i);
  if (i < n_) return false;
  down = factor_ * static_cast<double>(n_ - (i - low_.at()));
  up = factor_ * static_cast<double>(n_ - (i - high_.at()));
  return true;
}

std::pair<double, double> AROON::next(double high, double low) {
  double down, up;
  if (!trackers_.push(high, low, down, up)) return {kNaN, kNaN};
  return {down, up};
}

double AROONOSC::next(double high, double low) {
  double down, up;
  if (!trackers_.push(high, low, down, up)) return kNaN;
  return up - down;
}

}  // namespace aroon

}  // namespace norvalis::indicators::incremental
