// Envelope bands: an upper and a lower band around a centre line at a
// distance proportional to a measure of volatility. Every type returns
// (upper, middle, lower) and has no NaN warm-up: ultimate smoothers pass
// their first three inputs through, exponential steps start at their first
// value, window averages average what they hold.
//
// Exponential step with alpha = 2/(period + 1): the first value as it is,
// later x·alpha + previous·(1 − alpha). True range: high − low on the first
// bar, later the largest of high − low, |high − pc| and |low − pc| passing
// over NaN (pc the previous close).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>

#include "core/indicators/dsp.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/indicators/windows.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace ultimate_bands {
// Ultimate smoother m of `length`, bands at m ± num_sds·RMS(x − m) over the
// last `length` inputs (width 0 while that sum of squares is not positive).
// Length 0 gives NaN coefficients: NaN from the fourth input on.
class UltimateBands {
 public:
  UltimateBands(std::uint64_t length, double num_sds)
      : smoother_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)),
        squares_(length),
        num_sds_(num_sds) {}

  std::tuple<double, double, double> next(double x) {
    const double m = smoother_.next(x);
    const double d = (x - m) * (x - m);
    squares_.push(d);
    const double sum = squares_.sum();
    const double w = sum > 0.0 ? std::sqrt(sum / static_cast<double>(squares_.len())) * num_sds_ : 0.0;
    return {m + w, m, m - w};
  }

 private:
  dsp::UltimateSmootherStep smoother_;
  windows::WindowSum squares_;
  double num_sds_;
};
}  // namespace ultimate_bands

namespace ultimate_channel {
// Input (high, low, close); output (upper, center, lower). Centre: ultimate
// smoother of the close over `length`; width: num_strs times the ultimate
// smoother over str_length of the bar's range stretched to the previous
// close (high − low on the first bar).
class UltimateChannel {
 public:
  UltimateChannel(std::uint64_t length, std::uint64_t str_length, double num_strs)
      : centre_(dsp::ultimate_coeffs(static_cast<double>(length)), dsp::WarmUp::input(3)),
        range_(dsp::ultimate_coeffs(static_cast<double>(str_length)), dsp::WarmUp::input(3)),
        num_strs_(num_strs) {}

  std::tuple<double, double, double> next(double high, double low, double close) {
    const double r =
        has_close_ ? numeric::fmax_inline(high, prev_close_) - numeric::fmin_inline(low, prev_close_) : high - low;
    prev_close_ = close;
    has_close_ = true;
    const double s = range_.next(r);
    const double c = centre_.next(close);
    return {c + num_strs_ * s, c, c - num_strs_ * s};
  }

 private:
  dsp::UltimateSmootherStep centre_, range_;
  double num_strs_;
  double prev_close_ = 0.0;
  bool has_close_ = false;
};
}  // namespace ultimate_channel

namespace exp_dev_bands {
// Middle: the exponential step of the input (or, with use_sma, the mean of
// the last `period` inputs); bands at middle ± multiplier times the
// exponential step (same period) of |middle − x|.
class ExpDevBands {
 public:
  ExpDevBands(std::uint64_t period, double multiplier, bool use_sma)
      : ema_(period), sma_(use_sma ? period : 0), dev_(period), multiplier_(multiplier), use_sma_(use_sma) {}

  std::tuple<double, double, double> next(double x) {
    double middle;
    if (use_sma_) {
      sma_.push(x);
      middle = sma_.sum() / static_cast<double>(sma_.len());
    } else {
      middle = ema_.next(x);
    }
    const double w = dev_.next(std::fabs(middle - x)) * multiplier_;
    return {middle + w, middle, middle - w};
  }

 private:
  smoothing::EMA ema_;
  windows::WindowSum sma_;
  smoothing::EMA dev_;
  double multiplier_;
  bool use_sma_;
};
}  // namespace exp_dev_bands

namespace sve_volatility_bands {
// Input (high, low, close). Centre v: weighted average of the close over
// bands_period; bands at v·(1 ± k·atr/close), atr being the mean range
// (stretched to the previous close) of the last 2·bands_period − 1 bars (all
// bars so far for bands_period 0), k = bands_deviation above and
// bands_deviation·low_band_adjust below. Middle output: weighted average of
// the typical price over mid_line_length. A close of 0.0 gives NaN bands.
class SVEVolatilityBands {
 public:
  SVEVolatilityBands(std::uint64_t bands_period, double bands_deviation, double low_band_adjust,
                     std::uint64_t mid_line_length);
  std::tuple<double, double, double> next(double high, double low, double close);

 private:
  windows::WindowSum ranges_;  // the last 2·bands_period − 1 ranges
  bool all_bars_;              // bands_period 0: a plain running sum and count
  double all_sum_ = 0.0;
  std::uint64_t all_count_ = 0;
  smoothing::WMA close_avg_, typical_avg_;
  double deviation_, low_adjust_;
  double prev_close_ = 0.0;
  bool has_close_ = false;
};
}  // namespace sve_volatility_bands

namespace keltner {
// Input (high, low, close). Middle: exponential step (ema_period) of the
// typical price; bands at middle ± multiplier times the exponential average
// true range of atr_period.
class KeltnerChannels {
 public:
  KeltnerChannels(std::uint64_t ema_period, std::uint64_t atr_period, double multiplier)
      : middle_(ema_period), atr_(atr_period), multiplier_(multiplier) {}

  std::tuple<double, double, double> next(double high, double low, double close) {
    const double m = middle_.next((high + low + close) / 3.0);
    const double w = atr_.next(high, low, close) * multiplier_;
    return {m + w, m, m - w};
  }

 private:
  smoothing::EMA middle_;
  incremental::ATR atr_;
  double multiplier_;
};
}  // namespace keltner

}  // namespace norvalis::indicators
