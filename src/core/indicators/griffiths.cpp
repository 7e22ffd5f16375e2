/*
 * Each input is high-passed, super-smoothed and divided by a decaying peak, and
 * GriffithsCore::push adapts least-mean-squares prediction coefficients over the newest `length`
 * of these values. The three indicators share that core but read it differently. The spectrum and
 * the dominant cycle evaluate the coefficients at every period of the band through the cosine and
 * sine tables. The predictor runs the coefficients forward in the laid-out window XX, which push
 * refills on each call. Rollback depends on checkpoint() being taken before an undoable push, so
 * that only the coefficient buffers need swapping back.
 */
#include "core/indicators/griffiths.hpp"

#include <algorithm>
#include <cmath>

#include "core/indicators/trig_row_dots.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators {

namespace griffiths {

GriffithsCore::GriffithsCore(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length, Use use)
    : window_(windows::window_ring(length)),
      coef_(windows::checked_add(length, 1), 0.0),
      previous_(use == Use::Forecast ? coef_.size() : 0, 0.0),
      xx_(windows::checked_add(length, 1), 0.0),
      lower_(lower_bound),
      length_(length),
      band_(0),
      mu_(1.0 / static_cast<double>(length)),
      hp_(static_cast<double>(upper_bound)),
      ss_(dsp::super_smoother_coeffs(static_cast<double>(lower_bound)), dsp::WarmUp::input(3)) {
  // Forecast cores and inverted bands keep band_ at 0, so powers() loops over nothing and the
  // spectrum is an empty vector.
  if (use != Use::Spectrum || upper_bound < lower_bound) return;
  // Example: lower 10, upper 20 gives 11 periods.
  band_ = windows::checked_add(upper_bound - lower_bound, 1);
  const std::uint64_t size = windows::checked_mul(band_, length);
  // The two tables of band × length plus three of band, refused by name
  // before they are made.
  windows::checked_tables(band_, windows::checked_add(windows::checked_mul(2, length), 3));
  cos_.resize(size);
  sin_.resize(size);
  re_.resize(band_);
  im_.resize(band_);
  power_.resize(band_);
  interrupt::Ticker tick;
  for (std::uint64_t i = 0; i < band_; ++i) {
    tick(length);
    const double p = static_cast<double>(lower_bound + i);
    // Row i, for period P = lower + i, holds cos and sin of 2πk/P at columns k − 1; with length 3,
    // row 1 fills indices 3 to 5.
    for (std::uint64_t k = 1; k <= length; ++k) {
      const double angle = static_cast<double>(k) * dsp::kTwoPi / p;
      cos_[i * length + (k - 1)] = std::cos(angle);
      sin_[i * length + (k - 1)] = std::sin(angle);
    }
  }
}

bool GriffithsCore::push(double x, bool undoable) {
  const double ss = ss_.next(hp_.next(x));
  // The peak falls by 0.991 per call and jumps to |ss| when that is larger, so v stays within ±1;
  // from peak 0.1, ss = 0.05 gives peak 0.0991 and v ≈ 0.505.
  const double decayed = 0.991 * peak_;
  peak_ = std::fabs(ss) > decayed ? std::fabs(ss) : decayed;
  const double v = peak_ == 0.0 ? 0.0 : ss / peak_;
  window_.push_newest_first(v, length_);
  if (window_.len() < length_) return false;
  const std::uint64_t n = length_;
  // The window is newest first, so XX[1] is the oldest value and XX[n] the newest.
  for (std::uint64_t k = 1; k <= n; ++k) xx_[k] = window_.at_unchecked(n - k);
  double xbar = 0.0;
  // This predicts the newest value from the earlier ones; for k = n it reads XX[0], which stays
  // 0.0.
  for (std::uint64_t k = 1; k <= n; ++k) xbar += coef_[k] * xx_[n - k];
  // The step is the rate 1/length times the prediction error.
  const double step = mu_ * (xx_[n] - xbar);
  if (!undoable || previous_.empty()) {
    for (std::uint64_t k = 1; k <= n; ++k) coef_[k] += xx_[n - k] * step;
  } else {
    // The same sums into the second buffer, which becomes the current one:
    // the coefficients before this push stay whole for rollback(). (Only
    // when needed: the extra stream of writes costs a tenth of the push on
    // windows beyond the caches.)
    for (std::uint64_t k = 1; k <= n; ++k) previous_[k] = coef_[k] + xx_[n - k] * step;
    // After the swap, previous_ holds the coefficients from before this push.
    coef_.swap(previous_);
    ++adaptations_;
  }
  return true;
}

void GriffithsCore::rollback(const Undo& u) noexcept {
  window_.restore(u.window);
  hp_ = u.hp;
  ss_ = u.ss;
  peak_ = u.peak;
  // One push adapts at most once; only an undoable one counts.
  if (adaptations_ != u.adaptations) {
    coef_.swap(previous_);
    adaptations_ = u.adaptations;
  }
}

const std::vector<double>& GriffithsCore::powers() {
  trig::row_dots(cos_.data(), sin_.data(), band_, length_, coef_.data() + 1, re_.data(), im_.data());
  for (std::uint64_t i = 0; i < band_; ++i) power_[i] = 0.1 / (im_[i] * im_[i] + (1.0 - re_[i]) * (1.0 - re_[i]));
  return power_;
}

}  // namespace griffiths

namespace griffiths_spectrum {

GriffithsSpectrum::GriffithsSpectrum(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length)
    : core_(lower_bound, upper_bound, length, griffiths::Use::Spectrum) {}

std::vector<double> GriffithsSpectrum::next(double x) {
  interrupt::spend(core_.band() * core_.length());
  std::vector<double> out(core_.band(), 0.0);
  if (!core_.push(x)) return out;
  out = core_.powers();
  double max = 0.0;
  for (double p : out) {
    if (p > max) max = p;
  }
  if (max == 0.0) {
    std::fill(out.begin(), out.end(), 0.0);
  } else {
    for (double& p : out) p /= max;
  }
  return out;
}

}  // namespace griffiths_spectrum

namespace griffiths_predictor {

GriffithsPredictor::GriffithsPredictor(std::uint64_t lower_bound, std::uint64_t upper_bound, std::uint64_t length,
                                       std::uint64_t bars_fwd)
    // bars_fwd is refused before anything is allocated.
    : core_((interrupt::at_most("bars_fwd", bars_fwd, interrupt::kMaxForecastBars), lower_bound), upper_bound, length,
            griffiths::Use::Forecast),
      bars_fwd_(bars_fwd) {}

double GriffithsPredictor::next(double x) {
  const std::uint64_t n = core_.length();
  // The work is bars_fwd × length, saturated at UINT64_MAX instead of wrapping.
  const std::uint64_t work = n != 0 && bars_fwd_ > UINT64_MAX / n ? UINT64_MAX : bars_fwd_ * n;
  return interrupt::transact(*this, work,
                             [x](GriffithsPredictor& p, interrupt::Ticker& tick) { return p.advance(x, tick); });
}

double GriffithsPredictor::advance(double x, interrupt::Ticker& tick) {
  if (!core_.push(x, tick.rolls_back())) return 0.0;
  const std::uint64_t n = core_.length();
  // XP starts as the laid-out window, which the next push lays out anew.
  std::vector<double>& xp = core_.laid_out();
  const std::vector<double>& coef = core_.coefficients();
  double pred = 0.0;
  for (std::uint64_t step = 0; step < bars_fwd_; ++step) {
    tick(n + 1);
    pred = 0.0;
    // Coefficient k multiplies the value k steps back; with n = 3, pred = XX[3]·c1 + XX[2]·c2 +
    // XX[1]·c3.
    for (std::uint64_t k = 1; k <= n; ++k) pred += xp[n + 1 - k] * coef[k];
    if (n > 0) {
      // Shifting drops the oldest value and appends the forecast, so each step predicts from the
      // previous predictions; with n = 0, XX has one element and the shift would run past its end.
      std::copy(xp.begin() + 2, xp.end(), xp.begin() + 1);
      xp[n] = pred;
    }
  }
  return pred;
}

}  // namespace griffiths_predictor

namespace griffiths_dominant_cycle {

GriffithsDominantCycle::GriffithsDominantCycle(std::uint64_t lower_bound, std::uint64_t upper_bound,
                                               std::uint64_t length)
    : core_(lower_bound, upper_bound, length, griffiths::Use::Spectrum),
      cycle_((static_cast<double>(lower_bound) + static_cast<double>(upper_bound)) * 0.5) {}

double GriffithsDominantCycle::next(double x) {
  interrupt::spend(core_.band() * core_.length());
  if (!core_.push(x)) return cycle_;
  // Starting max at 0 keeps cycle_ when no power is positive, and the strict > lets the shorter
  // period win ties.
  double best = cycle_, max = 0.0;
  const std::vector<double>& powers = core_.powers();
  for (std::uint64_t i = 0; i < powers.size(); ++i) {
    if (powers[i] > max) {
      best = static_cast<double>(core_.lower_bound() + i);
      max = powers[i];
    }
  }
  // Example: cycle 15 with best power at period 25 moves only to 17.
  if (best > cycle_ + 2.0) {
    best = cycle_ + 2.0;
  } else if (best < cycle_ - 2.0) {
    best = cycle_ - 2.0;
  }
  cycle_ = best;
  return cycle_;
}

}  // namespace griffiths_dominant_cycle

}  // namespace norvalis::indicators
