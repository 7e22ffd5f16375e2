// Custom plugins: gap momentum, PELT change points, the zero-lag EMA, the
// rate of directional change and Heikin-Ashi candles.
#include <cmath>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/heikin_ashi.hpp"
#include "core/indicators/momentum_oscillators.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/regimes/pelt.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_1 {

// Keyword record of gap_momentum; GapMomentum::make window-checks both periods and passes them in
// record order.
struct GapMomentumKwargs {
  std::uint64_t period, signal_period;
  static constexpr std::string_view record_name = "GapMomentumKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &GapMomentumKwargs::period),
                      kwargs::field("signal_period", &GapMomentumKwargs::signal_period)};
  }
};

// Keyword record of pelt; penalty and min_dist go straight to the detector, with no window check.
struct PeltKwargs {
  double penalty;
  std::uint64_t min_dist;
  static constexpr std::string_view record_name = "PeltKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("penalty", &PeltKwargs::penalty), kwargs::field("min_dist", &PeltKwargs::min_dist)};
  }
};

struct ZlemaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "ZlemaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &ZlemaKwargs::period)}; }
};

// The record order is window_size, threshold, smooth_period, but Rodc::make passes window_size,
// smooth_period, threshold. Keep the two in step when editing either one.
struct RodcKwargs {
  std::uint64_t window_size;
  double threshold;
  std::uint64_t smooth_period;
  static constexpr std::string_view record_name = "RodcKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("window_size", &RodcKwargs::window_size),
                      kwargs::field("threshold", &RodcKwargs::threshold),
                      kwargs::field("smooth_period", &RodcKwargs::smooth_period)};
  }
};

namespace {

using namespace custom_names;

inline constexpr frame::Field kGapFields[] = {frame::f64("gap_ratio"), frame::f64("gap_signal")};

struct GapMomentum {
  using Kwargs = GapMomentumKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Order order = frame::Order::CountFirst;
  static constexpr frame::Field output = frame::structure("gap_momentum_result", kGapFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::gap_momentum::GapMomentum make(const Kwargs& k) {
    check_window(k.period);
    check_window(k.signal_period);
    return {k.period, k.signal_period};
  }
};

// Change points of one column: the search runs over the finite rows only
// (a null or NaN row is no observation) and each change point is mapped back
// to the row of its first finite value. Row i is 1 where a new segment
// starts.
struct Pelt {
  using Kwargs = PeltKwargs;
  static constexpr frame::Field output = frame::u32("changepoints");
  static constexpr Answer answer = Answer::InputNamed;
  static constexpr std::size_t inputs = 1;
  // Works on the whole column at once rather than row by row: every finite value is gathered first
  // and the detector runs a single time.
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<double> all = frame::collect_f64(in.float64(0));
    std::vector<double> finite;
    std::vector<std::size_t> row_of;  // the row of each finite value
    finite.reserve(all.size());
    row_of.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      // isfinite also drops infinities. For all = [1, NaN, 3, inf, 5] this gives finite = [1, 3,
      // 5] and row_of = [0, 2, 4].
      if (std::isfinite(all[i])) {
        finite.push_back(all[i]);
        row_of.push_back(i);
      }
    }
    // The returned points are indices into finite, not rows of the column.
    const std::vector<std::uint64_t> points = norvalis::regimes::PELT(k.penalty, k.min_dist).detect(finite);
    const auto n = static_cast<std::int64_t>(all.size());
    PrimitiveBuilder<std::uint32_t> out(n);
    std::uint32_t* marks = out.data();
    // Every row starts at 0, so rows without a change point, gap rows included, read 0.
    for (std::int64_t i = 0; i < n; ++i) marks[i] = 0;
    // In the example above, point 2 marks row 4; a repeated point just writes 1 again.
    for (std::uint64_t p : points) marks[row_of[p]] = 1;
    out.set_len(n);
    return std::move(out).finish(std::string(output.name));
  }
};

// 2 e1 - e2 over a chain of two exponential averages (e2 averages e1), both
// seeded with the first row; no warm-up, a null reads as 0.0.
class ZeroLagEma {
 public:
  explicit ZeroLagEma(std::uint64_t period) : e1_(period), e2_(period) {}
  double next(double x) {
    const double e1 = e1_.next(x);
    // e1 + e1 is 2 e1. With e1 = 10 and e2 = 9 the output is 11, so the result sits ahead of e1 by
    // e1's distance from e2.
    return (e1 + e1) - e2_.next(e1);
  }

 private:
  // Both averages use the same period, and e2_ is fed only e1's output, never the raw input.
  ind::smoothing::EMA e1_, e2_;
};

struct Zlema {
  using Kwargs = ZlemaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("zlema");
  static constexpr Answer answer = Answer::InputNamed;
  // make takes period alone and applies no window check.
  static ZeroLagEma make(const Kwargs& k) { return ZeroLagEma(k.period); }
};

struct Rodc {
  using Kwargs = RodcKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("rodc");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::rodc::RODC make(const Kwargs& k) {
    // window_size + 1 and smooth_period are each window-checked; threshold is passed without a
    // check.
    check_window(frame::saturating_add(k.window_size, 1));
    check_window(k.smooth_period);
    return {k.window_size, k.smooth_period, k.threshold};
  }
};

// The order matches the array that row returns: open, high, low, close.
inline constexpr frame::Field kHeikinAshiFields[] = {frame::f64("ha_open"), frame::f64("ha_high"), frame::f64("ha_low"),
                                                     frame::f64("ha_close")};

struct HeikinAshi {
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Order order = frame::Order::CountFirst;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("heikin_ashi_output", kHeikinAshiFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::heikin_ashi::HeikinAshi make() { return {}; }
  // The core's candle is unpacked into a plain four-element array, in the field order above.
  static std::array<double, 4> row(ind::heikin_ashi::HeikinAshi& s, double o, double h, double l, double c) {
    const auto candle = s.next(o, h, l, c);
    return {candle.open, candle.high, candle.low, candle.close};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_1

// Of these five, pelt declares compute over the whole column; the others declare make, and
// heikin_ashi also declares row.
NORVALIS_CUSTOM_PLUGIN(gap_momentum, norvalis_py::plugins::custom_1::GapMomentum)
NORVALIS_CUSTOM_PLUGIN(pelt, norvalis_py::plugins::custom_1::Pelt)
NORVALIS_CUSTOM_PLUGIN(zlema, norvalis_py::plugins::custom_1::Zlema)
NORVALIS_CUSTOM_PLUGIN(rodc, norvalis_py::plugins::custom_1::Rodc)
NORVALIS_CUSTOM_PLUGIN(heikin_ashi, norvalis_py::plugins::custom_1::HeikinAshi)
