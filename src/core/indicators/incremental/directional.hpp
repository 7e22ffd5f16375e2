// Wilder's directional-movement system and the parabolic stop-and-reverse of
// the classic function set.
//
// Lookbacks (leading NaN outputs): PLUS_DI / MINUS_DI / DX n, ADX 2n - 1,
// ADXR 3n - 2, PLUS_DM / MINUS_DM n - 1 (1 for n = 1), SAR and SAREXT 1.
// ADX and ADXR with n <= 1, and every other period-0 form, give NaN for ever.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::incremental {

namespace dmi_detail {

struct Movement {
  double plus;
  double minus;
};

// +DM when the rise beats the fall, -DM when the fall beats the rise; equal
// moves give neither.
inline Movement directional_movement(double high, double low, double prev_high, double prev_low) {
  const double up = high - prev_high;
  const double down = prev_low - low;
  return {up > 0.0 && up > down ? up : 0.0, down > 0.0 && down > up ? down : 0.0};
}

}  // namespace dmi_detail

namespace dmi {

struct DmiValues {
  double plus_di;
  double minus_di;
  double dx;
};

// Smoothed true range and directional movements shared by the DMI read-outs.
class DmiCore {
 public:
  explicit DmiCore(std::uint64_t timeperiod) : n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}

  // Nothing until the smoothing is seeded (bar n + 1), and nothing while the
  // smoothed true range is not positive (flat prices).
  std::optional<DmiValues> step(double high, double low, double close);

  std::uint64_t bars() const { return bars_; }

 private:
  bool has_prev_ = false;
  double prev_high_ = 0.0, prev_low_ = 0.0, prev_close_ = 0.0;
  std::uint64_t n_;
  double nf_;
  std::uint64_t bars_ = 0;
  double s_tr_ = 0.0, s_plus_ = 0.0, s_minus_ = 0.0;
  bool seeded_ = false;
};

// One read-out of the core: NaN until the core is ready.
template <double DmiValues::*Member>
class DmiReadout {
 public:
  explicit DmiReadout(std::uint64_t timeperiod) : core_(timeperiod) {}
  double next(double high, double low, double close) {
    const std::optional<DmiValues> v = core_.step(high, low, close);
    return v ? (*v).*Member : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  DmiCore core_;
};

using PLUS_DI = DmiReadout<&DmiValues::plus_di>;
using MINUS_DI = DmiReadout<&DmiValues::minus_di>;
using DX = DmiReadout<&DmiValues::dx>;

class ADX {
 public:
  explicit ADX(std::uint64_t timeperiod) : core_(timeperiod), n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}
  double next(double high, double low, double close);

 private:
  DmiCore core_;
  std::uint64_t n_;
  double nf_;
  // The seed is the plain sum of the DX values of bars n + 1 .. 2n, divided
  // by n however many of them there were.
  double seed_sum_ = 0.0;
  double adx_ = 0.0;
  bool seeded_ = false;
};

// Mean of the ADX and the ADX n - 1 bars earlier. Only the last n ADX
// outputs are kept.
class ADXR {
 public:
  explicit ADXR(std::uint64_t timeperiod);
  double next(double high, double low, double close);

 private:
  ADX adx_;
  utils::RingBuffer<double> recent_;
  std::uint64_t n_;
  std::uint64_t recorded_ = 0;
};

// Inline: the per-bar steps are small and run in the plugins' row loops.
inline std::optional<DmiValues> DmiCore::step(double high, double low, double close) {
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
  const dmi_detail::Movement m = dmi_detail::directional_movement(high, low, prev_high_, prev_low_);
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

inline double ADX::next(double high, double low, double close) {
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

}  // namespace dmi

namespace dm {

// Wilder-smoothed +DM (Plus = true) or -DM: the first output is the plain sum
// of the first n - 1 movements, then sum = dm + (sum - sum / n).
template <bool Plus>
class DirectionalMovement {
 public:
  explicit DirectionalMovement(std::uint64_t timeperiod) : n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}
  double next(double high, double low);

 private:
  bool has_prev_ = false;
  double prev_high_ = 0.0, prev_low_ = 0.0;
  std::uint64_t n_;
  double nf_;
  std::uint64_t bars_ = 0;
  double sum_ = 0.0;
  bool seeded_ = false;
};

template <bool Plus>
inline double DirectionalMovement<Plus>::next(double high, double low) {
  if (n_ == 0) return kNaN;
  if (!has_prev_) {
    prev_high_ = high;
    prev_low_ = low;
    has_prev_ = true;
    bars_ = 1;
    return kNaN;
  }
  const dmi_detail::Movement m = dmi_detail::directional_movement(high, low, prev_high_, prev_low_);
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

using PLUS_DM = DirectionalMovement<true>;
using MINUS_DM = DirectionalMovement<false>;

}  // namespace dm

namespace sar {

// Factors of one side of the extended SAR: initial value, step and cap.
struct SarFactors {
  double init;
  double step;
  double max;
};

// The stop-and-reverse engine. `SAR` is the symmetric form with unsigned
// output; `SAREXT` adds a start value, an offset on reversal, separate long
// and short factors, and outputs the short side negated.
class SAREXT {
 public:
  SAREXT(double startvalue, double offsetonreverse, double accelerationinitlong, double accelerationlong,
         double accelerationmaxlong, double accelerationinitshort, double accelerationshort,
         double accelerationmaxshort);
  double next(double high, double low);

 protected:
  SAREXT(SarFactors both, bool signed_output);

 private:
  double reverse_to_short(double r, double h, double l, double hp);
  double reverse_to_long(double r, double h, double l, double lp);

  double startvalue_ = 0.0;
  double offset_ = 0.0;
  SarFactors long_, short_;
  bool signed_output_;
  std::uint64_t bars_ = 0;
  double sar_ = 0.0;
  double ep_ = 0.0;
  double af_long_ = 0.0, af_short_ = 0.0;
  double prev_high_ = 0.0, prev_low_ = 0.0;
  double first_high_ = 0.0, first_low_ = 0.0;
  bool is_long_ = true;
};

class SAR : public SAREXT {
 public:
  SAR(double acceleration, double maximum) : SAREXT(SarFactors{acceleration, acceleration, maximum}, false) {}
};

}  // namespace sar

}  // namespace norvalis::indicators::incremental
