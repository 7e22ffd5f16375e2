// The windowed volume measures: VFI, VPN and the volume profile.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/indicators/vfi.hpp"
#include "core/indicators/volume_profile.hpp"
#include "core/indicators/vpn.hpp"
#include "core/interrupt.hpp"
#include "core/numeric.hpp"
#include "core/parameter_error.hpp"

namespace norvalis::indicators {

namespace {
// Mean of a window's values; NaN while it is empty (a window of 0 values).
double mean(const windows::WindowSum& w) { return w.sum() / static_cast<double>(w.len()); }
}  // namespace

namespace vfi {

namespace {
// The deviation of log changes always spans 30 bars, whatever the period.
constexpr std::uint64_t kVolatilityWindow = 30;
}

Vfi::Vfi(std::uint64_t period, std::uint64_t smoothing_period, double coef, double vcoef)
    : log_changes_(kVolatilityWindow),
      volumes_(period),
      flows_(period),
      alpha_(2.0 / (static_cast<double>(smoothing_period) + 1.0)),
      coef_(coef),
      vcoef_(vcoef) {}

double Vfi::next(double high, double low, double close, double volume) {
  const dsp::BarPrice bar = dsp::bar_price((high + low + close) / 3.0, high, low, close);
  const double tp = bar.value;
  double r = 0.0;
  // r stays 0 on the first bar and whenever either typical price is not positive, so the logarithm
  // only sees positive values.
  if (tp > 0.0 && has_prev_tp_ && prev_tp_.value > 0.0) r = std::log(tp) - std::log(prev_tp_.value);
  log_changes_.push(r);
  const double sd = std::sqrt(log_changes_.variance());
  // The deviation is a fraction of the price, so multiplying by the close turns it into a price
  // distance.
  const double cutoff = coef_ * sd * close;

  // vave is the average stored by the previous bar, so this bar's cap and scale come from earlier
  // volumes except on the zero-average path.
  double vave = avg_volume_;
  if (vave == 0.0) {
    volumes_.push(volume);
    vave = mean(volumes_);
  }
  volumes_.push(volume);
  avg_volume_ = mean(volumes_);

  // Example: volume 500, vave 100 and vcoef 2.5 cap the counted volume at 250.
  const double vc = numeric::fmin_inline(volume, vave * vcoef_);
  const double mf = has_prev_tp_ ? dsp::derived_price_change(bar, prev_tp_) : 0.0;
  const double flow = mf > cutoff ? vc : (mf < -cutoff ? -vc : 0.0);
  flows_.push(flow);
  prev_tp_ = bar;
  has_prev_tp_ = true;

  // The windowed flow is expressed in units of average volume; a zero average gives 0.
  const double raw = vave == 0.0 ? 0.0 : flows_.sum() / vave;
  const double out = has_out_ ? alpha_ * raw + (1.0 - alpha_) * prev_out_ : raw;
  prev_out_ = out;
  has_out_ = true;
  return out;
}

}  // namespace vfi

namespace vpn {

namespace {
// 1.414 * pi, the constant of the ultimate smoother.
constexpr double kUltimateArg = 4.442212012175967;
}

VPNIndicator::VPNIndicator(std::uint64_t period, std::uint64_t smooth_period)
    : positive_(period), negative_(period), volumes_(period), alpha_(2.0 / (static_cast<double>(period) + 1.0)) {
  const double m = static_cast<double>(smooth_period);
  const double a1 = std::exp(-kUltimateArg / m);
  c2_ = 2.0 * a1 * std::cos(kUltimateArg / m);
  c3_ = -(a1 * a1);
  c1_ = (1.0 + c2_ - c3_) / 4.0;
}

double VPNIndicator::next(double high, double low, double close, double volume) {
  const bool first = bars_ == 0;
  ++bars_;
  // The first bar has no previous close, so its true range is just high − low.
  double tr = high - low;
  if (!first) {
    tr = numeric::fmax_inline(numeric::fmax_inline(tr, std::fabs(high - prev_close_)), std::fabs(low - prev_close_));
  }
  prev_close_ = close;
  atr_ = first ? tr : alpha_ * tr + (1.0 - alpha_) * atr_;

  const dsp::BarPrice tp = dsp::bar_price((high + low + close) / 3.0, high, low, close);
  double vp = 0.0, vn = 0.0;
  if (!first) {
    const double d = dsp::derived_price_change(tp, prev_tp_);
    // Volume counts as up or down only when the typical price moves by more than a tenth of the
    // average true range.
    if (d > 0.1 * atr_) vp = volume;
    if (d < -0.1 * atr_) vn = volume;
  }
  prev_tp_ = tp;

  positive_.push(vp);
  negative_.push(vn);
  volumes_.push(volume);
  const double mean_v = mean(volumes_);
  // A mean volume that is not positive divides by 1 instead of 0.
  const double denominator = mean_v > 0.0 ? mean_v : 1.0;
  const double raw = 100.0 * (mean(positive_) - mean(negative_)) / denominator;

  double out = raw;
  // The first three bars pass raw through, filling the two input and two output values the
  // recursion reads.
  if (bars_ > 3) {
    out = (1.0 - c1_) * raw + (2.0 * c1_ - c2_) * raw1_ - (c1_ + c3_) * raw2_ + c2_ * out1_ + c3_ * out2_;
  }
  raw2_ = raw1_;
  raw1_ = raw;
  out2_ = out1_;
  out1_ = out;
  return out;
}

}  // namespace vpn

namespace volume_profile {

VolumeProfile::VolumeProfile(std::uint64_t period, std::uint64_t bins)
    // bins is refused before the window is checked or anything is allocated.
    : window_((at_least("bins", bins, 1), utils::RingBuffer<std::pair<double, double>>::with_capacity(period))),
      period_(period) {
  utils::check_window(bins, bins, sizeof(double));
  totals_.assign(static_cast<std::size_t>(bins), 0.0);
}

double VolumeProfile::next(double price, double volume) {
  // Charges period_ plus the bin count to the interrupt budget on every call.
  interrupt::spend(period_ + totals_.size());
  window_.push_oldest_first({price, volume}, period_);
  const std::uint64_t n = window_.len();
  // A period of 0 keeps the window empty, so the result is NaN.
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();

  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (std::uint64_t i = 0; i < n; ++i) {
    const double p = window_.at_unchecked(i).first;
    lo = numeric::fmin_inline(lo, p);
    hi = numeric::fmax_inline(hi, p);
  }
  // A window of equal prices has no width to split and returns that price.
  if (lo == hi) return lo;

  const std::uint64_t bins = totals_.size();
  // Example: lo 10, hi 20, 4 bins give width 2.5; price 12 falls in bin 0 (0.8), and price 20
  // gives 4, which goes to the last bin, 3.
  const double width = (hi - lo) / static_cast<double>(bins);
  std::fill(totals_.begin(), totals_.end(), 0.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& [p, v] = window_.at_unchecked(i);
    // floor((p - lo) / width), NaN and negative indexes as 0, beyond the last
    // bin as the last. The saturating conversion truncates, which is the
    // floor for every value it does not send to 0, so no floor call is needed.
    const std::uint64_t k = numeric::saturating_cast<std::uint64_t>((p - lo) / width);
    totals_[k < bins ? k : bins - 1] += v;
  }
  std::uint64_t best = 0;
  // Starting below 0 lets the first bin win even when every total is 0; the strict comparison
  // gives ties to the lowest bin.
  double best_total = -1.0;
  for (std::uint64_t k = 0; k < bins; ++k) {
    if (totals_[k] > best_total) {
      best_total = totals_[k];
      best = k;
    }
  }
  // The centre of the winning bin. Example: bin 1 with lo 10 and width 2.5 gives 10 + 2.5·1.5 =
  // 13.75.
  return lo + width * (static_cast<double>(best) + 0.5);
}

}  // namespace volume_profile

}  // namespace norvalis::indicators
