#include "core/indicators/incremental/directional.hpp"

#include <cmath>
#include <limits>

#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace {

struct Movement {
  double plus;
  double minus;
};

// +DM when the rise beats the fall, -DM when the fall beats the rise; equal
// moves give neither.
Movement directional_movement(double high, double low, double prev_high, double prev_low) {
  const double up = high - prev_high;
  const double down = prev_low - low;
  return {up > 0.0 && up > down ? up : 0.0, down > 0.0 && down > up ? down : 0.0};
}

double fmax3(double a, double b, double c) { return numeric::fmax_inline(numeric::fmax_inline(a, b), c); }
double fmin3(double a, double b, double c) { return numeric::fmin_inline(numeric::fmin_inline(a, b), c); }

}  // namespace

namespace dmi {

std::optional<DmiValues> DmiCore::step(double high, double low, double close) {
  if (n_ == 0) return std::nullopt;
  if (!has_prev_) {
    prev_high_ = high;
    prev_low_ = low;
    prev_close_ = close;
    has_prev_ = true;
    bars_ = 1;
    return std::nullopt;
  }
  const double tr = true_range(high, low, prev_close_);
  const Movement m = directional_movement(high, low, prev_high_, prev_low_);
  prev_high_ = high;
  prev_low_ = low;
  prev_close_ = close;
  const std::uint64_t g = bars_++;
  if (!seeded_ && g < n_) {
    s_tr_ += tr;
    s_plus_ += m.plus;
    s_minus_ += m.minus;
    return std::nullopt;
  }
  seeded_ = true;
  s_tr_ = tr + (s_tr_ - s_tr_ / nf_);
  s_plus_ = m.plus + (s_plus_ - s_plus_ / nf_);
  s_minus_ = m.minus + (s_minus_ - s_minus_ / nf_);
  const double plus_di = s_plus_ * 100.0 / s_tr_;
  const double minus_di = s_minus_ * 100.0 / s_tr_;
  const double s = plus_di + minus_di;
  const double dx = s > 0.0 ? std::fabs(plus_di - minus_di) * 100.0 / s : 0.0;
  if (s_tr_ <= 0.0) return std::nullopt;
  return DmiValues{plus_di, minus_di, dx};
}

double ADX::next(double high, double low, double close) {
  if (n_ <= 1) return kNaN;
  const auto v = core_.step(high, low, close);
  if (!v) return kNaN;
  // The core is ready only from bar n + 1, so e >= n; the seed spans bars
  // n + 1 .. 2n (e - n < n - 1 gathers, e - n == n - 1 completes).
  const std::uint64_t e = core_.bars() - 1;
  if (!seeded_) {
    if (e - n_ > n_ - 1) return kNaN;  // bar 2n passed without a ready core
    seed_sum_ += v->dx;
    if (e - n_ < n_ - 1) return kNaN;
    adx_ = seed_sum_ / nf_;
    seeded_ = true;
    return adx_;
  }
  adx_ = (v->dx + (nf_ - 1.0) * adx_) / nf_;
  return adx_;
}

ADXR::ADXR(std::uint64_t timeperiod)
    : adx_(timeperiod), recent_(utils::RingBuffer<double>::with_capacity(timeperiod)), n_(timeperiod) {}

double ADXR::next(double high, double low, double close) {
  const double a = adx_.next(high, low, close);
  if (n_ <= 1) return kNaN;  // the ADX never has a value
  const std::uint64_t k = recorded_++;
  recent_.push_oldest_first(a, n_);
  // k >= 3n - 2 without overflowing for huge periods.
  if (std::isnan(a) || static_cast<unsigned __int128>(k) + 2 < static_cast<unsigned __int128>(n_) * 3) return kNaN;
  const double earlier = *recent_.front();  // recorded n - 1 places before a
  if (std::isnan(earlier)) return kNaN;
  return (a + earlier) * 0.5;
}

}  // namespace dmi

namespace dm {

template <bool Plus>
double DirectionalMovement<Plus>::next(double high, double low) {
  if (n_ == 0) return kNaN;
  if (!has_prev_) {
    prev_high_ = high;
    prev_low_ = low;
    has_prev_ = true;
    bars_ = 1;
    return kNaN;
  }
  const Movement m = directional_movement(high, low, prev_high_, prev_low_);
  const double d = Plus ? m.plus : m.minus;
  prev_high_ = high;
  prev_low_ = low;
  const std::uint64_t g = bars_++;
  if (!seeded_) {
    if (g < n_ - 1) {
      sum_ += d;
      return kNaN;
    }
    if (g == n_ - 1) {
      sum_ += d;
      return sum_;
    }
    seeded_ = true;
  }
  sum_ = d + (sum_ - sum_ / nf_);
  return sum_;
}

template class DirectionalMovement<true>;
template class DirectionalMovement<false>;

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

// Opens a short position at r (already offset); returns the output.
double SAREXT::reverse_to_short(double r, double h, double l, double hp) {
  is_long_ = false;
  ep_ = l;
  af_short_ = short_.init;
  sar_ = fmax3(r + short_.init * (l - r), hp, h);
  return signed_output_ ? -r : r;
}

double SAREXT::reverse_to_long(double r, double h, double l, double lp) {
  is_long_ = true;
  ep_ = h;
  af_long_ = long_.init;
  sar_ = fmin3(r + long_.init * (h - r), lp, l);
  return r;
}

double SAREXT::next(double h, double l) {
  const std::uint64_t bar = ++bars_;
  const double hp = prev_high_, lp = prev_low_;
  prev_high_ = h;
  prev_low_ = l;
  if (bar == 1) {
    first_high_ = h;
    first_low_ = l;
    return kNaN;
  }
  if (bar == 2) {
    af_long_ = long_.init;
    af_short_ = short_.init;
    double start;
    if (startvalue_ == 0.0) {
      const double down = first_low_ - l, up = h - first_high_;
      is_long_ = !(down > 0.0 && down > up);
      start = is_long_ ? first_low_ : first_high_;
    } else {
      is_long_ = startvalue_ > 0.0;
      start = std::fabs(startvalue_);
    }
    if (is_long_) {
      ep_ = h;
      if (l <= start) return reverse_to_short(offset_ == 0.0 ? h : h * (1.0 + offset_), h, l, h);
      sar_ = numeric::fmin_inline(start + long_.init * (h - start), l);
      return start;
    }
    ep_ = l;
    if (h >= start) return reverse_to_long(offset_ == 0.0 ? l : l * (1.0 - offset_), h, l, l);
    sar_ = numeric::fmax_inline(start + short_.init * (l - start), h);
    return signed_output_ ? -start : start;
  }
  const double s = sar_;
  if (is_long_) {
    if (l <= s) {
      double r = fmax3(ep_, hp, h);
      if (offset_ != 0.0) r = r + offset_ * r;
      return reverse_to_short(r, h, l, hp);
    }
    if (h > ep_) {
      ep_ = h;
      af_long_ = numeric::fmin_inline(af_long_ + long_.step, long_.max);
    }
    sar_ = fmin3(s + af_long_ * (ep_ - s), lp, l);
    return s;
  }
  if (h >= s) {
    double r = fmin3(ep_, lp, l);
    if (offset_ != 0.0) r = r - offset_ * r;
    return reverse_to_long(r, h, l, lp);
  }
  if (l < ep_) {
    ep_ = l;
    af_short_ = numeric::fmin_inline(af_short_ + short_.step, short_.max);
  }
  sar_ = fmax3(s + af_short_ * (ep_ - s), hp, h);
  return signed_output_ ? -s : s;
}

}  // namespace sar

}  // namespace norvalis::indicators::incremental
