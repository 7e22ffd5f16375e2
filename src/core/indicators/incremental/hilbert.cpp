/*
 * Streams the Hilbert-transform cycle measures one price at a time. Each input goes into a
 * PriceSmoother; once its discard span is over, the smoothed value drives
 * HilbertPeriodState::step_hilbert. That step runs four HilbertTransform filters, keeping odd and
 * even inputs apart, and then re-estimates the period. HtEngine63 adds a window sum over its
 * recent smoothed values for the phase, the sines of that phase, a trendline from raw prices and
 * the trend mode, computing only the measures its template argument names. The indicator classes
 * step an engine on every call and return NaN until the engine's count reaches the first-result
 * threshold.
 */
#include "core/indicators/incremental/hilbert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "core/numeric.hpp"

namespace norvalis::indicators::incremental::hilbert_ta {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kTwoPi = 6.283185307179586;
// The smallest count() at which the 32-bar measures return a value rather than NaN; kFirst63 is
// the same for the 63-bar ones.
constexpr std::uint64_t kFirst32 = 33;
constexpr std::uint64_t kFirst63 = 64;
}  // namespace

// The slot read here holds the scaled input from three same-parity steps back, because the slot
// moves once per pair of inputs. The result is that value subtracted from the scaled input, then
// the old prev_term subtracted and the new one added, all times adj. Each ring write follows its
// read, and prev_term is updated between its two uses.
double HilbertTransform::apply(double v, unsigned parity, std::uint64_t slot, double adj) {
  const double t = 0.0962 * v;
  double r = t - ring[parity][slot];
  ring[parity][slot] = t;
  r = r - prev_term[parity];
  prev_term[parity] = 0.5769 * prev_input[parity];
  r = r + prev_term[parity];
  prev_input[parity] = v;
  return r * adj;
}

HilbertStep HilbertPeriodState::step_hilbert(unsigned parity, double s) {
  // adj follows the period estimate of the previous step; with period_ 0 at the start it is 0.54.
  const double adj = 0.075 * period_ + 0.54;
  const bool odd = parity != 0;
  const double detrender = detrender_.apply(s, parity, slot_, adj);
  const double q1 = q1_.apply(detrender, parity, slot_, adj);
  // i1 is the detrender of three inputs earlier. An odd step stores its detrender in the
  // even-named slots, where an even step reads it as prev3 three inputs later, and the reverse for
  // even steps. It is read here before the shift below.
  const double i1 = odd ? i1_odd_prev3_ : i1_even_prev3_;
  const double ji = ji_.apply(i1, parity, slot_, adj);
  const double jq = jq_.apply(q1, parity, slot_, adj);
  if (odd) {
    i1_even_prev3_ = i1_even_prev2_;
    i1_even_prev2_ = detrender;
  } else {
    i1_odd_prev3_ = i1_odd_prev2_;
    i1_odd_prev2_ = detrender;
    // The slot advances only after an even input, so the odd input that follows shares its slot.
    slot_ = slot_ == 2 ? 0 : slot_ + 1;
  }
  const double q2 = 0.2 * (q1 + ji) + 0.8 * prev_q2_;
  const double i2 = 0.2 * (i1 - jq) + 0.8 * prev_i2_;
  // re_ and im_ smooth the product of the current and previous (i2, q2), so prev_i2_ and prev_q2_
  // must still hold the last step's values until after this line.
  re_ = 0.2 * (i2 * prev_i2_ + q2 * prev_q2_) + 0.8 * re_;
  im_ = 0.2 * (i2 * prev_q2_ - q2 * prev_i2_) + 0.8 * im_;
  prev_i2_ = i2;
  prev_q2_ = q2;
  update_period();
  return {detrender, q1, i1, i2, q2};
}

void HilbertPeriodState::update_period() {
  double p = period_;
  if (im_ != 0.0 && re_ != 0.0) p = 360.0 / (std::atan(im_ / re_) * kRadToDeg);
  // The limits pass over a NaN estimate and keep the period finite.
  p = numeric::fmin_inline(p, 1.5 * period_);
  p = numeric::fmax_inline(p, 0.67 * period_);
  p = numeric::fmax_inline(p, 6.0);
  p = numeric::fmin_inline(p, 50.0);
  // Example: from the initial period_ 0, both relative limits are 0, so the estimate clamps to 6.
  // That gives period_ 1.2 and smooth_period_ 0.396, and from then on both stay within [0, 50].
  period_ = 0.2 * p + 0.8 * period_;
  smooth_period_ = 0.33 * period_ + 0.67 * smooth_period_;
}

template <std::size_t RawSlots>
std::optional<double> PriceSmoother<RawSlots>::push(double p) {
  // raw(0) is the value just stored; the mask indexing relies on RawSlots being a power of two.
  raw_[count_ & (RawSlots - 1)] = p;
  ++count_;
  if (count_ < 3) return std::nullopt;
  // At the third price the sums are primed: sub_ holds the plain sum and sum_ weights 1, 2, 3,
  // with the newest weighted heaviest.
  if (count_ == 3) {
    const double p0 = raw(2), p1 = raw(1), p2 = raw(0);
    sub_ = p0 + p1 + p2;
    sum_ = p0 + 2.0 * p1 + 3.0 * p2;
    trailing_ = 0.0;
    return std::nullopt;
  }
  // From the fourth price on, sub_ becomes the sum of the last four (trailing_ is the one that
  // fell out) and sum_ gains 4p. So smoothed is (4p + 3 p1 + 2 p2 + p3)/10, where p1 is the
  // previous price. Subtracting sub_ then leaves weights 3, 2, 1 ready for the next push.
  sub_ = p + sub_ - trailing_;
  sum_ = 4.0 * p + sum_;
  trailing_ = raw(3);
  const double smoothed = sum_ * 0.1;
  sum_ = sum_ - sub_;
  // With discard 9, the values at counts 4 to 12 are dropped and the first one returned is at
  // count 13.
  if (countdown_ > 0) {
    --countdown_;
    return std::nullopt;
  }
  return smoothed;
}

template class PriceSmoother<4>;
template class PriceSmoother<64>;

std::optional<HilbertStep> HtEngine32::step(double price) {
  const std::optional<double> s = smoother_.push(price);
  if (!s) return std::nullopt;
  // count() already includes the new price, so the parity is the 0-based number of the input just
  // pushed.
  return state_.step_hilbert(static_cast<unsigned>((smoother_.count() - 1) & 1), *s);
}

namespace {

// The window sum's sines and cosines depend only on (k, i): computed once,
// by the same libm calls, rather than 2k calls on every input. (The volatile
// read keeps the compiler from folding them into constants of its own
// rounding.)
using TrigTable = std::array<std::array<std::array<double, 2>, 50>, 51>;
// Row n holds the sine and cosine of i·2π/n for each i below n. Row 0 stays zero, and a k of 0
// reads none of it.
const TrigTable& trig_table() {
  static const TrigTable t = [] {
    static volatile double two_pi = kTwoPi;
    const double tp = two_pi;
    TrigTable r{};
    for (std::uint64_t n = 1; n < r.size(); ++n) {
      for (std::uint64_t i = 0; i < n; ++i) {
        const double angle = static_cast<double>(i) * tp / static_cast<double>(n);
        r[n][i] = {std::sin(angle), std::cos(angle)};
      }
    }
    return r;
  }();
  return t;
}

}  // namespace

template <unsigned Measures>
bool HtEngine63::step(double price) {
  const std::optional<double> s = smoother_.push(price);
  if (!s) return false;
  latest_smoothed_ = *s;
  // The newest smoothed value is stored before the phase sum, which starts at write_ and walks
  // back k values. write_ advances only after the phase and sines.
  smoothed_[write_] = *s;
  state_.step_hilbert(static_cast<unsigned>((smoother_.count() - 1) & 1), *s);
  // sp is read after this input's period update; k sets both the phase window length and the
  // trendline mean length.
  const double sp = state_.smooth_period();
  // sp stays within [0, 50] (the period update bounds it); the clamp only
  // guards the ring reads below.
  const std::int64_t k = std::min<std::int64_t>(numeric::saturating_cast<std::int64_t>(sp + 0.5),
                                                static_cast<std::int64_t>(kSmoothSlots));

  if constexpr ((Measures & kHtPhase) != 0) {
    static_assert(std::tuple_size_v<TrigTable::value_type> == kSmoothSlots);
    const TrigTable& trig = trig_table();
    prev_dc_phase_ = dc_phase_;
    double real = 0.0, imag = 0.0;
    std::uint64_t idx = write_;
    for (std::int64_t i = 0; i < k; ++i) {
      const std::array<double, 2>& sc = trig[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)];
      real += sc[0] * smoothed_[idx];
      imag += sc[1] * smoothed_[idx];
      idx = idx == 0 ? kSmoothSlots - 1 : idx - 1;
    }
    // A NaN imag takes neither branch and only advances the previous phase.
    double phase = prev_dc_phase_;
    // Example: real 1 and imag 1 give 45, then plus 90 and, with sp 20, plus 18, for 153. With
    // imag -1 the arc tangent is -45, giving 63 plus 180, or 243.
    if (std::fabs(imag) > 0.0) {
      phase = std::atan(real / imag) * kRadToDeg;
    } else if (std::fabs(imag) <= 0.01) {
      if (real < 0.0)
        phase -= 90.0;
      else if (real > 0.0)
        phase += 90.0;
    }
    phase += 90.0;
    phase += 360.0 / sp;
    if (imag < 0.0) phase += 180.0;
    if (phase > 315.0) phase -= 360.0;
    dc_phase_ = phase;
  }

  // This test needs both bits, so the phase is always computed when the sines are.
  if constexpr ((Measures & kHtSine) == kHtSine) {
    prev_sine_ = sine_;
    prev_lead_sine_ = lead_sine_;
    sine_ = std::sin(dc_phase_ * kDegToRad);
    lead_sine_ = std::sin((dc_phase_ + 45.0) * kDegToRad);
  }
  write_ = write_ == kSmoothSlots - 1 ? 0 : write_ + 1;

  if constexpr ((Measures & kHtTrendline) != 0) {
    double mean = 0.0;
    if (k >= 1) {
      // mean is the plain average of the latest raw prices, the newest counted, dividing by k. The
      // 64-slot raw ring covers k up to 50.
      const std::uint64_t have = std::min<std::uint64_t>(static_cast<std::uint64_t>(k), smoother_.count());
      double total = 0.0;
      for (std::uint64_t i = 0; i < have; ++i) total += smoother_.raw(i);
      mean = total / static_cast<double>(k);
    }
    // This mean and the three before it are weighted 4, 3, 2, 1 over 10; the shifts below must
    // come after it.
    trendline_ = (4.0 * mean + 3.0 * itrend1_ + 2.0 * itrend2_ + itrend3_) / 10.0;
    itrend3_ = itrend2_;
    itrend2_ = itrend1_;
    itrend1_ = mean;
  }

  if constexpr (Measures == kHtAll) {
    // A crossing of sine over or under lead sine restarts the count at 1 in cycle mode; otherwise
    // the count grows, saturating at the uint32 maximum.
    const bool crossed = (prev_sine_ <= prev_lead_sine_ && sine_ > lead_sine_) ||
                         (prev_sine_ >= prev_lead_sine_ && sine_ < lead_sine_);
    if (crossed) {
      days_in_trend_ = 1;
      trend_ = 0.0;
    } else {
      if (days_in_trend_ < std::numeric_limits<std::uint32_t>::max()) ++days_in_trend_;
      trend_ = 1.0;
    }
    // Later rules override earlier ones. With sp 20, cycle mode (0) follows from fewer than 10
    // inputs since a crossing or from a phase advance between 12.06 and 27 degrees. A smoothed
    // price 1.5% or more away from the trendline forces trend (1).
    if (static_cast<double>(days_in_trend_) < 0.5 * sp) trend_ = 0.0;
    const double advance = dc_phase_ - prev_dc_phase_;
    if (sp != 0.0 && advance > 241.20000000000002 / sp && advance < 540.0 / sp) trend_ = 0.0;
    if (trendline_ != 0.0 && std::fabs((latest_smoothed_ - trendline_) / trendline_) >= 0.015) trend_ = 1.0;
  }
  return true;
}

template bool HtEngine63::step<kHtPhase>(double);
template bool HtEngine63::step<kHtSine>(double);
template bool HtEngine63::step<kHtTrendline>(double);
template bool HtEngine63::step<kHtAll>(double);

double HT_DCPERIOD::next(double price) {
  if (!engine_.step(price) || engine_.count() < kFirst32) return kNaN;
  return engine_.state().smooth_period();
}

std::pair<double, double> HT_PHASOR::next(double price) {
  const std::optional<HilbertStep> h = engine_.step(price);
  if (!h || engine_.count() < kFirst32) return {kNaN, kNaN};
  return {h->i1, h->q1};
}

std::pair<double, double> ClassicMama::next(double price) {
  const std::optional<HilbertStep> h = engine_.step(price);
  if (!h) return {kNaN, kNaN};
  // The MESA average runs from the first Hilbert step, before the NaN gate, so mama_ and fama_ are
  // already warm at input 33. alpha is fast_limit_/delta clamped to [slow, fast]: with 0.5 and
  // 0.05, delta 1 gives 0.5, delta 5 gives 0.1 and delta 20 gives 0.05.
  const double phase = h->i1 != 0.0 ? std::atan(h->q1 / h->i1) * kRadToDeg : 0.0;
  const double delta = numeric::fmax_inline(prev_phase_ - phase, 1.0);
  prev_phase_ = phase;
  const double alpha = numeric::fmin_inline(fast_limit_, numeric::fmax_inline(slow_limit_, fast_limit_ / delta));
  mama_ = alpha * price + (1.0 - alpha) * mama_;
  fama_ = fama_ * (1.0 - 0.5 * alpha) + 0.5 * alpha * mama_;
  if (engine_.count() < kFirst32) return {kNaN, kNaN};
  return {mama_, fama_};
}

template <double (HtEngine63::*Read)() const, unsigned Measures>
double Ht63Value<Read, Measures>::next(double price) {
  if (!engine_.step<Measures>(price) || engine_.count() < kFirst63) return kNaN;
  // The engine steps with this measure set on every call, so the value read through the member
  // pointer is current once count() reaches 64.
  return (engine_.*Read)();
}

template class Ht63Value<&HtEngine63::dc_phase, kHtPhase>;
template class Ht63Value<&HtEngine63::trendline, kHtTrendline>;
template class Ht63Value<&HtEngine63::trend, kHtAll>;

std::pair<double, double> HT_SINE::next(double price) {
  if (!engine_.step<kHtSine>(price) || engine_.count() < kFirst63) return {kNaN, kNaN};
  return {engine_.sine(), engine_.lead_sine()};
}

}  // namespace norvalis::indicators::incremental::hilbert_ta
