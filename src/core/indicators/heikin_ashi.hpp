// Heikin-Ashi candles of (open, high, low, close).
//
// The candle closes at the mean of the bar's four prices and opens at the
// mean of the previous candle's open and close (the bar's own open and close
// on the first bar); its high and low stretch to include its open and close,
// passing over a NaN operand.
#pragma once

#include "core/numeric.hpp"

namespace norvalis::indicators::heikin_ashi {

struct HeikinAshiCandle {
  double open;
  double high;
  double low;
  double close;
};

class HeikinAshi {
 public:
  HeikinAshi() = default;

  HeikinAshiCandle next(double open, double high, double low, double close) {
    const double ha_open = started_ ? (prev_open_ + prev_close_) / 2.0 : (open + close) / 2.0;
    const double ha_close = (open + high + low + close) / 4.0;
    const double ha_high = numeric::fmax_inline(numeric::fmax_inline(high, ha_open), ha_close);
    const double ha_low = numeric::fmin_inline(numeric::fmin_inline(low, ha_open), ha_close);
    prev_open_ = ha_open;
    prev_close_ = ha_close;
    started_ = true;
    return {ha_open, ha_high, ha_low, ha_close};
  }

 private:
  double prev_open_ = 0.0;
  double prev_close_ = 0.0;
  bool started_ = false;
};

}  // namespace norvalis::indicators::heikin_ashi
