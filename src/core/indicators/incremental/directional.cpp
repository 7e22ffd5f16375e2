#include "core/indicators/incremental/directional.hpp"

#include <cmath>
#include <limits>

#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace {

double fmax3(double a, double b, double c) { return numeric::fmax_inline(numeric::fmax_inline(a, b), c); }
double fmin3(double a, double b, double c) { return numeric::fmin_inline(numeric::fmin_inline(a, b), c); }

}  // namespace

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
