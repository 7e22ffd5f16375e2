// Volume plugins (the anchored VWAP, the money flow index, volume momentum
// OBVM, the volume flow indicator and the volume positive-negative
// indicator) and bar transforms (Heikin-Ashi candles, floor pivot points).
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/dsp.hpp"
#include "core/indicators/heikin_ashi.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/pivot_points.hpp"
#include "core/indicators/vfi.hpp"
#include "core/indicators/vpn.hpp"
#include "core/indicators/vwap.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::volume_transforms {

// Keyword record for the mfi plugin: record_name names it in messages, and fields() pairs each
// keyword with the member it fills, here "period" alone.
struct MfiKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "MfiKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &MfiKwargs::period)}; }
};

// Both windows become smoothing factors of 2/(n + 1) in the Obvm constructor, so a window of 0
// gives a factor of 2.0 rather than an error.
struct ObvmKwargs {
  std::uint64_t obvm_period, signal_period;
  static constexpr std::string_view record_name = "ObvmKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("obvm_period", &ObvmKwargs::obvm_period),
                      kwargs::field("signal_period", &ObvmKwargs::signal_period)};
  }
};

// The keyword order here (period, coef, vcoef, smoothing_period) differs from the constructor
// order used in Vfi::make, so the two must not be matched by position.
struct VfiKwargs {
  std::uint64_t period;
  double coef, vcoef;
  std::uint64_t smoothing_period;
  static constexpr std::string_view record_name = "VfiKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &VfiKwargs::period), kwargs::field("coef", &VfiKwargs::coef),
                      kwargs::field("vcoef", &VfiKwargs::vcoef),
                      kwargs::field("smoothing_period", &VfiKwargs::smoothing_period)};
  }
};

// Keyword record for the vpn plugin; only period is checked, in Vpn::make, and smooth_period
// passes straight through.
struct VpnKwargs {
  std::uint64_t period, smooth_period;
  static constexpr std::string_view record_name = "VpnKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &VpnKwargs::period),
                      kwargs::field("smooth_period", &VpnKwargs::smooth_period)};
  }
};

namespace {

using namespace custom_names;

// (price, volume, anchor): sums of price x volume and of volume that restart
// at every anchored row; 0.0 while the volume sum is 0.0.
struct AnchoredVwap {
  using Ins = Takes<F64, F64, frame::Bool>;
  static constexpr frame::Order order = frame::Order::CountFirst;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("anchored_vwap");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::vwap::AnchoredVWAP make() { return {}; }
};

// (high, low, close, volume) -> the money flow index, in a column named after the input.
struct Mfi {
  using Kwargs = MfiKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("mfi");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::incremental::MFI make(const Kwargs& k) {
    // The period is checked before the indicator is built, with a size of two doubles, so a
    // rejected period never reaches the MFI constructor.
    check_window(k.period, 2 * sizeof(double));
    return ind::incremental::MFI(k.period);
  }
};

// A running volume that the typical price's direction adds or subtracts,
// smoothed (2/(obvm_period + 1)) and given a signal line (2/(signal_period
// + 1)); the first row gives (0, 0) and only sets the typical price. A
// typical price within the rounding of the previous one has not moved.
class Obvm {
 public:
  // Example: obvm_period 9 gives a_ = 2/10 = 0.2, and signal_period 3 gives s_ = 2/4 = 0.5.
  explicit Obvm(const ObvmKwargs& k)
      : a_(2.0 / (static_cast<double>(k.obvm_period) + 1.0)), s_(2.0 / (static_cast<double>(k.signal_period) + 1.0)) {}
  std::pair<double, double> next(double high, double low, double close, double volume) {
    // The typical price (h + l + c)/3 is bundled with the bar itself, which derived_price_change
    // compares against the previous bundle.
    const ind::dsp::BarPrice t = ind::dsp::bar_price((high + low + close) / 3.0, high, low, close);
    if (!started_) {
      started_ = true;
      prev_ = t;
      return {0.0, 0.0};
    }
    // Only the sign of d matters: volume is added on a rise, subtracted on a fall, and left alone
    // when d is 0 or NaN, since both comparisons are then false.
    const double d = ind::dsp::derived_price_change(t, prev_);
    if (d > 0.0) v_ += volume;
    else if (d < 0.0) v_ -= volume;
    prev_ = t;
    // Worked step with a_ 0.2 and s_ 0.5: from e_ = g_ = 0, a rise on volume 1000 makes v_ 1000,
    // e_ 200 and g_ 100.
    e_ = (1.0 - a_) * e_ + a_ * v_;
    g_ = (1.0 - s_) * g_ + s_ * e_;
    return {e_, g_};
  }

 private:
  double a_, s_;
  // A placeholder only: the first row overwrites it before any comparison reads it.
  ind::dsp::BarPrice prev_{0.0, 0.0};
  double v_ = 0.0, e_ = 0.0, g_ = 0.0;
  bool started_ = false;
};

// Field names in the order of the pair that next returns: the smoothed volume, then the signal
// line.
inline constexpr frame::Field kObvmFields[] = {frame::f64("obvm"), frame::f64("signal")};

// Exposes Obvm as a two-field struct output; each call builds a fresh Obvm from the keywords.
struct ObvmPlugin {
  using Kwargs = ObvmKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::structure("obvm_data", kObvmFields);
  static constexpr Answer answer = Answer::Fixed;
  static Obvm make(const Kwargs& k) { return Obvm(k); }
};

// (high, low, close, volume); the record's order is not the constructor's.
struct Vfi {
  using Kwargs = VfiKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("vfi");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::vfi::Vfi make(const Kwargs& k) {
    check_window(k.period);
    // Arguments in the constructor's order: period, smoothing_period, coef, vcoef.
    return {k.period, k.smoothing_period, k.coef, k.vcoef};
  }
};

// (high, low, close, volume), each null read as NaN on its own.
struct Vpn {
  using Kwargs = VpnKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("vpn");
  static constexpr Answer answer = Answer::Fixed;
  // Only period goes through check_window; smooth_period is handed to the constructor unchecked.
  static ind::vpn::VPNIndicator make(const Kwargs& k) {
    check_window(k.period);
    return {k.period, k.smooth_period};
  }
};

// Field order matches the array returned by HeikinAshi::row: open, high, low, close.
inline constexpr frame::Field kHeikinAshiFields[] = {frame::f64("ha_open"), frame::f64("ha_high"), frame::f64("ha_low"),
                                                     frame::f64("ha_close")};

struct HeikinAshi {
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Order order = frame::Order::CountFirst;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("heikin_ashi_output", kHeikinAshiFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::heikin_ashi::HeikinAshi make() { return {}; }
  // Inputs arrive as open, high, low, close, and the candle's members are copied out in the field
  // order.
  static std::array<double, 4> row(ind::heikin_ashi::HeikinAshi& s, double o, double h, double l, double c) {
    const auto candle = s.next(o, h, l, c);
    return {candle.open, candle.high, candle.low, candle.close};
  }
};

// Field order p, r1, s1, r2, s2 matches the array that PivotPoints::row builds.
inline constexpr frame::Field kPivotFields[] = {frame::f64("p"), frame::f64("r1"), frame::f64("s1"), frame::f64("r2"),
                                                frame::f64("s2")};

struct PivotPoints {
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("pivot_output", kPivotFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "pivot_points";
  static ind::pivot_points::PivotPoints make() { return {}; }
  // Each row is computed from that bar's high, low and close alone.
  static std::array<double, 5> row(ind::pivot_points::PivotPoints& s, double h, double l, double c) {
    const auto v = s.next(h, l, c);
    return {v.p, v.r1, v.s1, v.r2, v.s2};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::volume_transforms

namespace vt = norvalis_py::plugins::volume_transforms;

// Each line registers one plugin struct under the name Python uses to call it.
NORVALIS_CUSTOM_PLUGIN(anchored_vwap, vt::AnchoredVwap)
NORVALIS_CUSTOM_PLUGIN(mfi, vt::Mfi)
NORVALIS_CUSTOM_PLUGIN(obvm, vt::ObvmPlugin)
NORVALIS_CUSTOM_PLUGIN(vfi, vt::Vfi)
NORVALIS_CUSTOM_PLUGIN(vpn, vt::Vpn)
NORVALIS_CUSTOM_PLUGIN(heikin_ashi, vt::HeikinAshi)
NORVALIS_CUSTOM_PLUGIN(pivot_points, vt::PivotPoints)
