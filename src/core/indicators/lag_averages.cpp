#include "core/indicators/lag_averages.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/indicators/windows.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace zero_lag {

namespace {

// Up to this many gains on each side the trials are simply run (the default
// limit of 50 is 101 trials); beyond it the search below takes over.
constexpr std::int64_t kTrialLimit = 128;

// The first index in [lo, hi] where a monotone (false … true) predicate
// holds; hi + 1 when it never does.
template <class Pred>
std::int64_t first_true(std::int64_t lo, std::int64_t hi, Pred pred) {
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (pred(mid)) hi = mid - 1;
    else lo = mid + 1;
  }
  return lo;
}

// The trial loop over gains gain_of(i), i = −g … g: the first error below
// every earlier one (and below DBL_MAX) wins.
template <class GainOf>
std::int64_t first_least_error(double x, double e1, double ema, double alpha, std::int64_t g, GainOf gain_of) {
  std::int64_t best = 0;
  double least = DBL_MAX;
  for (std::int64_t i = -g; i <= g; ++i) {
    const double err = std::fabs(x - (e1 * (1.0 - alpha) + alpha * (ema + gain_of(i) * (x - e1))));
    if (err < least) {
      least = err;
      best = i;
    }
  }
  return best;
}

double tenth(std::int64_t i) { return static_cast<double>(i) / 10.0; }

}  // namespace

std::int64_t best_gain_index_by_trials(double x, double e1, double ema, double alpha, std::int64_t g) {
  return first_least_error(x, e1, ema, alpha, g, tenth);
}

// Why a search gives the same gain as the trials: with x, e1, ema and
// d = x − e1 finite and alpha > 0, every step of the residual
// r(i) = x − (A + alpha·(ema + (i/10)·d)) is a correctly rounded operation
// with one operand fixed, and rounding is monotone, so r is monotone in i
// (non-increasing for d > 0, non-decreasing for d < 0, constant for d = 0)
// and never NaN. The first smallest |r| is then either the first index of
// the last non-negative plateau or the first negative value (taken in the
// direction where r falls), whichever error is smaller, the earlier on a
// tie. With anything non-finite every error is NaN or +inf, so no trial
// beats the starting DBL_MAX and the gain stays 0.
std::int64_t best_gain_index(double x, double e1, double ema, double alpha, std::int64_t g) {
  if (g <= kTrialLimit) return best_gain_index_by_trials(x, e1, ema, alpha, g);
  const double d = x - e1;
  if (!(std::isfinite(x) && std::isfinite(e1) && std::isfinite(ema) && std::isfinite(d))) return 0;
  const double a = e1 * (1.0 - alpha);
  const auto residual = [&](std::int64_t i) { return x - (a + alpha * (ema + tenth(i) * d)); };
  const auto err = [&](std::int64_t i) { return std::fabs(residual(i)); };
  std::int64_t pick;
  double least;
  if (d == 0.0) {
    pick = -g;
    least = err(-g);
  } else {
    // s(i) falls with i: the residual itself, or its negation for d < 0.
    const double sign = d > 0.0 ? 1.0 : -1.0;
    const auto s = [&](std::int64_t i) { return sign * residual(i); };
    const std::int64_t lo = -g, hi = g;
    const std::int64_t b = first_true(lo, hi, [&](std::int64_t i) { return s(i) < 0.0; });
    const bool has_pre = b > lo, has_suf = b <= hi;
    std::int64_t q = 0;
    double err_q = 0.0;
    if (has_pre) {
      const double v = s(b - 1);
      q = first_true(lo, b - 1, [&](std::int64_t i) { return s(i) <= v; });
      err_q = err(q);
    }
    if (has_pre && (!has_suf || err_q <= err(b))) {
      pick = q;
      least = err_q;
    } else {
      pick = b;
      least = err(b);
    }
  }
  return least < DBL_MAX ? pick : 0;
}

ZeroLag::ZeroLag(std::uint64_t length, double gain_limit)
    : ema_(length), alpha_(ema_.alpha()), g_(numeric::saturating_cast<std::int32_t>(gain_limit)) {
  // The trial gains of a small limit, divided once instead of every bar.
  if (g_ >= 0 && g_ <= kTrialLimit) {
    gains_.reserve(static_cast<std::size_t>(2 * g_ + 1));
    for (std::int64_t i = -g_; i <= g_; ++i) gains_.push_back(tenth(i));
    errors_.resize(gains_.size());
  }
}

std::pair<double, double> ZeroLag::next(double x) {
  const double ema = ema_.next(x);
  if (!has_ec_) {
    ec_ = x;
    has_ec_ = true;
    return {ec_, ema};
  }
  const double e1 = ec_;
  std::int64_t best = 0;
  if (gains_.empty()) {
    best = best_gain_index(x, e1, ema, alpha_, g_);
  } else {
    // The trial loop in two passes: the errors (independent, so they
    // pipeline), then the first strictly smallest below DBL_MAX.
    const double a = e1 * (1.0 - alpha_), d = x - e1;
    const std::size_t n = gains_.size();
    for (std::size_t k = 0; k < n; ++k) errors_[k] = std::fabs(x - (a + alpha_ * (ema + gains_[k] * d)));
    double least = DBL_MAX;
    for (std::size_t k = 0; k < n; ++k) {
      if (errors_[k] < least) {
        least = errors_[k];
        best = static_cast<std::int64_t>(k) - g_;
      }
    }
  }
  ec_ = e1 * (1.0 - alpha_) + alpha_ * (ema + tenth(best) * (x - e1));
  return {ec_, ema};
}

}  // namespace zero_lag

namespace pma {

ProjectedMovingAverage::ProjectedMovingAverage(std::uint64_t period)
    : window_(windows::window_ring(period)), period_(period) {
  for (std::uint64_t i = 1; i <= period; ++i) {
    const double f = static_cast<double>(i);
    sum_x_ += f;
    sum_x2_ += f * f;
  }
}

std::pair<double, double> ProjectedMovingAverage::next(double x) {
  window_.push_newest_first(x, period_);
  if (window_.len() < period_) return {x, x};
  const double n = static_cast<double>(period_);
  double sy = 0.0, sxy = 0.0;
  for (std::uint64_t k = 0; k < period_; ++k) {
    const double y = window_.at_unchecked(k);
    sy += y;
    sxy += y * static_cast<double>(k + 1);
  }
  // The abscissa runs backward in time, hence the sign.
  const double denom = sum_x2_ * n - sum_x_ * sum_x_;
  const double slope = denom == 0.0 ? 0.0 : -(sxy * n - sy * sum_x_) / denom;
  slopes_[2] = slopes_[1];
  slopes_[1] = slopes_[0];
  slopes_[0] = slope;
  const double pma = sy / n + slope * n * 0.5;
  return {pma, pma + (slope - slopes_[2]) * 0.5 * n};
}

}  // namespace pma

namespace alligator {

SmmaOffset::SmmaOffset(std::uint64_t period, std::uint64_t offset)
    : history_(windows::window_ring(offset, 1)),
      period_f_(static_cast<double>(period)),
      period_m1_(static_cast<double>(period) - 1.0),
      period_(period),
      offset_(offset) {}

double SmmaOffset::next(double x) {
  const std::uint64_t c = ++count_;
  if (has_smoothed_) {
    smoothed_ = (x + smoothed_ * period_m1_) / period_f_;
  } else if (c == period_) {
    smoothed_ = x;
    has_smoothed_ = true;
  } else if (c < period_) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // Period 0 never seeds: 0.0 goes into the history.
  history_.push_newest_first(has_smoothed_ ? smoothed_ : 0.0, offset_ + 1);
  if (history_.len() <= offset_) return std::numeric_limits<double>::quiet_NaN();
  return history_.at_unchecked(history_.len() - 1);
}

}  // namespace alligator

}  // namespace norvalis::indicators
