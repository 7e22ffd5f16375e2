// Hilbert-transform cycle measures of the classic function set.
//
// Every measure runs the same quadrature step on a 4-bar weighted smoothing
// of the price. Two engines carry it: `HtEngine32` (first result on input 33)
// behind the dominant cycle period, the phasor and the MESA average, and
// `HtEngine63` (first result on input 64) behind the phase, sine wave,
// trendline and trend mode. Earlier inputs give NaN.
//
// Only the last four raw prices (smoothing) and the last 50 (trendline mean)
// are ever read, so the engines keep a fixed ring of raw prices rather than
// the whole history.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace norvalis::indicators::incremental::hilbert_ta {

// One of the four quadrature filters (detrender, Q1, jI, jQ), with separate
// state for odd and even inputs.
struct HilbertTransform {
  std::array<std::array<double, 3>, 2> ring{};
  std::array<double, 2> prev_term{};
  std::array<double, 2> prev_input{};

  double apply(double v, unsigned parity, std::uint64_t slot, double adj);
  bool operator==(const HilbertTransform&) const = default;
};

struct HilbertStep {
  double detrender;
  double q1;
  double i1;
  double i2;
  double q2;
};

class HilbertPeriodState {
 public:
  // One quadrature step on smoothed value s for an input of the given parity
  // (0-based input number modulo 2), followed by the period update.
  HilbertStep step_hilbert(unsigned parity, double s);

  double period() const { return period_; }
  double smooth_period() const { return smooth_period_; }
  double re() const { return re_; }
  double im() const { return im_; }
  bool operator==(const HilbertPeriodState&) const = default;

 private:
  void update_period();

  HilbertTransform detrender_, q1_, ji_, jq_;
  std::uint64_t slot_ = 0;
  double i1_odd_prev2_ = 0.0, i1_odd_prev3_ = 0.0;
  double i1_even_prev2_ = 0.0, i1_even_prev3_ = 0.0;
  double prev_i2_ = 0.0, prev_q2_ = 0.0;
  double re_ = 0.0, im_ = 0.0;
  double period_ = 0.0;
  double smooth_period_ = 0.0;
};

// The 4-bar weighted smoothing (4, 3, 2, 1)/10 of the raw prices, discarding
// its first `discard` values. RawSlots (a power of two >= 4) is how many raw
// prices are kept.
template <std::size_t RawSlots>
class PriceSmoother {
  static_assert(RawSlots >= 4 && (RawSlots & (RawSlots - 1)) == 0);

 public:
  explicit PriceSmoother(std::uint8_t discard) : countdown_(discard) {}

  // Appends p and returns the smoothed value once the discard span is over.
  std::optional<double> push(double p);

  std::uint64_t count() const { return count_; }
  // The raw price `back` inputs before the newest (0 = newest); back must be
  // below both RawSlots and count().
  double raw(std::uint64_t back) const { return raw_[(count_ - 1 - back) & (RawSlots - 1)]; }
  bool operator==(const PriceSmoother&) const = default;

 private:
  std::array<double, RawSlots> raw_{};
  std::uint64_t count_ = 0;
  double sub_ = 0.0, sum_ = 0.0, trailing_ = 0.0;
  std::uint8_t countdown_;
};

extern template class PriceSmoother<4>;
extern template class PriceSmoother<64>;

// Engine of the 32-bar lookback measures.
class HtEngine32 {
 public:
  HtEngine32() = default;

  // Appends the price and, once the smoothing is ready, runs the Hilbert
  // step and the period update.
  std::optional<HilbertStep> step(double price);

  std::uint64_t count() const { return smoother_.count(); }
  const HilbertPeriodState& state() const { return state_; }
  bool operator==(const HtEngine32&) const = default;

 private:
  PriceSmoother<4> smoother_{9};
  HilbertPeriodState state_;
};

// What a measure reads of the 63-bar engine: the phase (its window sum and
// arc tangent), the sine waves (the phase and two sines), the trendline (its
// window mean), or everything (the trend mode reads them all).
enum HtMeasures : unsigned { kHtPhase = 1, kHtSine = 2 | kHtPhase, kHtTrendline = 4, kHtAll = kHtSine | kHtTrendline };

// Engine of the 63-bar lookback measures: adds the dominant cycle phase,
// sine wave, trendline and trend mode.
class HtEngine63 {
 public:
  HtEngine63() = default;

  // Appends the price; true when the engine stepped. Only the measures named are
  // computed (the period always): an engine stepped with fewer leaves the
  // others' values stale, so one engine is always stepped with the same.
  template <unsigned Measures = kHtAll>
  bool step(double price);

  std::uint64_t count() const { return smoother_.count(); }
  const HilbertPeriodState& state() const { return state_; }
  double dc_phase() const { return dc_phase_; }
  double sine() const { return sine_; }
  double lead_sine() const { return lead_sine_; }
  double trendline() const { return trendline_; }
  double trend() const { return trend_; }

 private:
  static constexpr std::uint64_t kSmoothSlots = 50;

  PriceSmoother<64> smoother_{34};
  HilbertPeriodState state_;
  std::array<double, kSmoothSlots> smoothed_{};
  std::uint64_t write_ = 0;
  double dc_phase_ = 0.0, prev_dc_phase_ = 0.0;
  double itrend1_ = 0.0, itrend2_ = 0.0, itrend3_ = 0.0;
  double sine_ = 0.0, lead_sine_ = 0.0;
  double prev_sine_ = 0.0, prev_lead_sine_ = 0.0;
  double latest_smoothed_ = 0.0;
  double trendline_ = 0.0;
  double trend_ = 0.0;
  std::uint32_t days_in_trend_ = 0;
};

class HT_DCPERIOD {
 public:
  HT_DCPERIOD() = default;
  double next(double price);

 private:
  HtEngine32 engine_;
};

class HT_PHASOR {
 public:
  HT_PHASOR() = default;
  // (inphase, quadrature)
  std::pair<double, double> next(double price);

 private:
  HtEngine32 engine_;
};

// MESA adaptive moving average stage of the classic set (MA kind 7).
class ClassicMama {
 public:
  ClassicMama(double fast_limit = 0.5, double slow_limit = 0.05) : fast_limit_(fast_limit), slow_limit_(slow_limit) {}
  // (mama, fama)
  std::pair<double, double> next(double price);
  // The same state (two stages fed the same prices since they were built).
  bool operator==(const ClassicMama&) const = default;

 private:
  HtEngine32 engine_;
  double fast_limit_, slow_limit_;
  double prev_phase_ = 0.0;
  double mama_ = 0.0, fama_ = 0.0;
};

// The single-value measures of the 63-bar engine, stepping the measures they
// read: NaN until input 64.
template <double (HtEngine63::*Read)() const, unsigned Measures>
class Ht63Value {
 public:
  Ht63Value() = default;
  double next(double price);

 private:
  HtEngine63 engine_;
};

extern template bool HtEngine63::step<kHtPhase>(double);
extern template bool HtEngine63::step<kHtSine>(double);
extern template bool HtEngine63::step<kHtTrendline>(double);
extern template bool HtEngine63::step<kHtAll>(double);

extern template class Ht63Value<&HtEngine63::dc_phase, kHtPhase>;
extern template class Ht63Value<&HtEngine63::trendline, kHtTrendline>;
extern template class Ht63Value<&HtEngine63::trend, kHtAll>;

// Dominant cycle phase in degrees, never above 315.
using HT_DCPHASE = Ht63Value<&HtEngine63::dc_phase, kHtPhase>;
using HT_TRENDLINE = Ht63Value<&HtEngine63::trendline, kHtTrendline>;
// 1.0 in a trend, 0.0 in a cycle.
using HT_TRENDMODE = Ht63Value<&HtEngine63::trend, kHtAll>;

class HT_SINE {
 public:
  HT_SINE() = default;
  // (sine, leadsine)
  std::pair<double, double> next(double price);

 private:
  HtEngine63 engine_;
};

}  // namespace norvalis::indicators::incremental::hilbert_ta
