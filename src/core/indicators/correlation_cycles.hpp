// Cycle measures built on Pearson correlation over a window of one series:
// the autocorrelation of ultimate-smoothed values at lags 0, 1, …; the
// correlation cycle (correlation with one period of a cosine and of a
// negative sine, and the phase angle they give); and the market state (+1
// or −1 while that angle moves by less than a threshold per bar, else 0).
//
// Correlations follow the library's rounding rule: a side whose variance
// is only rounding noise (a flat window, 0.1 repeated; smoothed values that
// wander by the smoother's rounding on a constant) has no variance and gives
// the no-variance value (0.0; 1.0 at lag 0 of the autocorrelation), and
// every correlation lies in [−1, 1]. The sums are formed from values taken
// relative to the window's newest, so the same swings give the same
// correlations at any price level. A NaN or ±inf value in the window
// makes the correlation NaN while it is there.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/interrupt.hpp"

namespace norvalis::indicators {

namespace correlation {
// Pearson correlation from the five sums over n pairs, each side's values
// taken relative to a value of its window; `flat` when either side has no
// variance (windows::is_noise_variance with the values' own rounding
// `noise`). NaN when a sum is not a number.
double pearson(double n, double sx, double sy, double sxy, double sxx, double syy, double flat, double noise = 0.0);
}  // namespace correlation

namespace ehlers_autocorrelation {
// num_lags values per call (lag 0 first), each the correlation of the
// newest `length` smoothed values with the same values `lag` bars earlier.
// The window starts full of zeros, so early calls correlate against them.
class EhlersAutocorrelation {
 public:
  static constexpr bool kStoppable = true;
  EhlersAutocorrelation(std::uint64_t length, std::uint64_t num_lags);
  std::vector<double> next(double x);

  // A call's undo (interrupt::transact): it pushes one smoothed value, and
  // the lags only read the window.
  struct Undo {
    utils::RingBuffer<double>::Mark window;
    dsp::UltimateSmootherStep smoother;
  };
  Undo checkpoint() const noexcept { return {window_.mark(), smoother_}; }
  void rollback(const Undo& u) noexcept {
    window_.restore(u.window);
    smoother_ = u.smoother;
  }

 private:
  std::vector<double> advance(double x, interrupt::Ticker& tick);

  utils::RingBuffer<double> window_;  // newest first, length + num_lags values
  std::uint64_t length_, num_lags_, size_;
  dsp::UltimateSmootherStep smoother_;
  double noise_gain_;
};
}  // namespace ehlers_autocorrelation

namespace correlation_cycle {
// (real, imaginary, angle in degrees); (0, 0, 0) until period inputs are
// held. The angle may not run backwards unless it wraps by 270 degrees or
// more. Period 0 gives (0, 0, 90) on every call.
class CorrelationCycle {
 public:
  explicit CorrelationCycle(std::uint64_t period);
  std::tuple<double, double, double> next(double x);
  // Correlation of the newest n window items with template[0..n).
  static double pearson_correlation(std::uint64_t n, const utils::RingBuffer<double>& window,
                                    const std::vector<double>& templ);

 private:
  void make_templates();

  utils::RingBuffer<double> window_;  // newest first
  std::vector<double> cos_, neg_sin_;  // made when the window first fills
  std::uint64_t period_;
  double angle_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace correlation_cycle

namespace market_state {
// 1.0 (angle ≥ 0) or −1.0 (angle < 0) while the correlation cycle's angle
// moved by less than `threshold` since the last call, else 0.0.
class MarketState {
 public:
  MarketState(std::uint64_t period, double threshold) : cycle_(period), threshold_(threshold) {}
  double next(double x);

 private:
  correlation_cycle::CorrelationCycle cycle_;
  double prev_angle_ = 0.0;
  double threshold_;
};
}  // namespace market_state

}  // namespace norvalis::indicators
