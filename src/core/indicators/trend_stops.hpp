// Trend stops and the squeeze, over (high, low, close) bars: SuperTrend and
// ATRTrailingStop keep a trailing band and a direction (+1 or −1, starting at
// +1, flipping only on a close beyond the band or stop); TTMSqueeze reports a
// momentum and whether Bollinger-style bands lie inside Keltner-style bands.
//
// All three hold the exponential average true range (alpha 2/(period + 1),
// the first bar's high − low as its first value).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "core/indicators/average_differences.hpp"
#include "core/indicators/channels.hpp"
#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/windows.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace supertrend {
// Output (value, direction). Bands at (high + low)/2 ± multiplier·atr; the
// upper band only falls and the lower only rises while the previous close
// stays inside them. Value: the lower band in direction +1, the upper in −1.
class SuperTrend {
 public:
  SuperTrend(std::uint64_t period, double multiplier) : atr_(period), multiplier_(multiplier) {}

  std::pair<double, std::int8_t> next(double high, double low, double close) {
    const double atr = atr_.next(high, low, close);
    const double mid = (high + low) * 0.5;
    const double e = atr * multiplier_;
    double upper = mid + e, lower = mid - e;
    if (has_prev_) {
      // A NaN band fails its comparison and takes the previous one.
      if (!(upper < prev_upper_) && !(prev_close_ > prev_upper_)) upper = prev_upper_;
      if (!(lower > prev_lower_) && !(prev_close_ < prev_lower_)) lower = prev_lower_;
    }
    if (close > upper && direction_ == -1) direction_ = 1;
    else if (close < lower && direction_ == 1) direction_ = -1;
    prev_close_ = close;
    prev_upper_ = upper;
    prev_lower_ = lower;
    has_prev_ = true;
    return {direction_ == 1 ? lower : upper, direction_};
  }

 private:
  incremental::ATR atr_;
  double multiplier_;
  double prev_close_ = 0.0, prev_upper_ = 0.0, prev_lower_ = 0.0;
  bool has_prev_ = false;
  std::int8_t direction_ = 1;
};
}  // namespace supertrend

namespace atr_ts {
// Output (stop, direction). The stop trails the close at multiplier·atr: in
// direction +1 it never falls until a close below it flips the side (stop
// close + d), in −1 it never rises until a close above it flips back. The
// first bar gives (close − d, +1); a NaN close keeps the side and the stop.
class ATRTrailingStop {
 public:
  ATRTrailingStop(std::uint64_t period, double multiplier) : atr_(period), multiplier_(multiplier) {}

  std::pair<double, std::int8_t> next(double high, double low, double close) {
    const double d = atr_.next(high, low, close) * multiplier_;
    if (!has_stop_) {
      has_stop_ = true;
      stop_ = close - d;
      direction_ = 1;
    } else if (direction_ == 1) {
      if (close < stop_) {
        direction_ = -1;
        stop_ = close + d;
      } else {
        stop_ = numeric::fmax_inline(stop_, close - d);
      }
    } else if (close > stop_) {
      direction_ = 1;
      stop_ = close - d;
    } else {
      stop_ = numeric::fmin_inline(stop_, close + d);
    }
    return {stop_, direction_};
  }

 private:
  incremental::ATR atr_;
  double multiplier_;
  double stop_ = 0.0;
  bool has_stop_ = false;
  std::int8_t direction_ = 1;
};
}  // namespace atr_ts

namespace ttm_squeeze {
// Output (momentum, squeezed). Over the last `period` closes: mean (sma) and
// population deviation (sd); squeezed when sma ± mult_bb·sd lies strictly
// inside sma ± mult_kc·atr (a NaN gives false). Momentum: the least-squares
// line value of close − (sma + Donchian middle)/2. No warm-up of its own;
// period 0 has no deviation and never squeezes.
class TTMSqueeze {
 public:
  TTMSqueeze(std::uint64_t period, double mult_bb, double mult_kc)
      : closes_(period),
        variance_(period),
        period_(period),
        atr_(period),
        donchian_(period),
        line_(period),
        mult_bb_(mult_bb),
        mult_kc_(mult_kc) {}

  std::pair<double, bool> next(double high, double low, double close) {
    closes_.push(close);
    const double sma = closes_.sum() / static_cast<double>(closes_.len());
    double sd = std::numeric_limits<double>::quiet_NaN();
    if (period_ != 0) {
      variance_.push(close);
      sd = std::sqrt(variance_.variance());
    }
    const double atr = atr_.next(high, low, close);
    const double mid = std::get<1>(donchian_.next(high, low));
    const double momentum = line_.next(close + (-0.5) * (sma + mid));
    const bool squeezed =
        (sma + sd * mult_bb_ < sma + atr * mult_kc_) && (sma - sd * mult_bb_ > sma - atr * mult_kc_);
    return {momentum, squeezed};
  }

 private:
  windows::WindowSum closes_;
  incremental::rolling_variance::RollingVariance variance_;
  std::uint64_t period_;
  incremental::ATR atr_;
  donchian::DonchianChannels donchian_;
  statistics::LinearRegression line_;
  double mult_bb_, mult_kc_;
};
}  // namespace ttm_squeeze

}  // namespace norvalis::indicators
