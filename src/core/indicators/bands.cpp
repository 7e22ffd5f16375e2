/*
 * Steps the SVE volatility bands. Each bar's range, stretched to the previous close, feeds a
 * windowed mean (for bands_period 0, a mean over all bars), which scales the close average's
 * distance to each band.
 */
#include "core/indicators/bands.hpp"

namespace norvalis::indicators::sve_volatility_bands {

namespace {
// 2·bands_period − 1, checked; unused (0) for bands_period 0.
std::uint64_t range_window(std::uint64_t bands_period) {
  // bands_period 1 gives a window of 1, so only the newest range is used.
  return bands_period == 0 ? 0 : windows::checked_mul(2, bands_period) - 1;
}
}  // namespace

SVEVolatilityBands::SVEVolatilityBands(std::uint64_t bands_period, double bands_deviation, double low_band_adjust,
                                       std::uint64_t mid_line_length)
    : ranges_(range_window(bands_period)),
      all_bars_(bands_period == 0),
      close_avg_(bands_period),
      typical_avg_(mid_line_length),
      deviation_(bands_deviation),
      low_adjust_(low_band_adjust) {}

std::tuple<double, double, double> SVEVolatilityBands::next(double high, double low, double close) {
  const double tr =
      has_close_ ? numeric::fmax_inline(high, prev_close_) - numeric::fmin_inline(low, prev_close_) : high - low;
  prev_close_ = close;
  has_close_ = true;
  double atr;
  if (all_bars_) {
    all_sum_ += tr;
    ++all_count_;
    atr = all_sum_ / static_cast<double>(all_count_);
  } else {
    ranges_.push(tr);
    atr = ranges_.sum() / static_cast<double>(ranges_.len());
  }
  const double v = close_avg_.next(close);
  const double mid = typical_avg_.next((high + low + close) / 3.0);
  // Both averages are advanced before this return, so they stay in step; only the bands, which
  // divide by the close, become NaN.
  if (close == 0.0) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, mid, nan};
  }
  // v 100, atr 2, deviation 2.5, close 100, adjust 0.9: upper 105, lower 95.5.
  return {v + v * ((atr * deviation_) / close), mid, v - v * ((atr * deviation_ * low_adjust_) / close)};
}

}  // namespace norvalis::indicators::sve_volatility_bands
