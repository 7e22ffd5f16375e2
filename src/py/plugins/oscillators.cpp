// Oscillator plugins: the vortex lines, gap momentum, the rate of
// directional change, WaveTrend, relative-strength momentum, the stochastic
// distance oscillator and the signed Harrington ADX.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/channels.hpp"
#include "core/indicators/momentum_oscillators.hpp"
#include "core/indicators/stochastic_oscillators.hpp"
#include "core/indicators/trend_oscillators.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::oscillators {

// fields() pairs each keyword name with the member it fills; record_name names the record.
struct VortexKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "VortexKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &VortexKwargs::period)}; }
};

// Both windows are checked in GapMomentum::make before construction.
struct GapMomentumKwargs {
  std::uint64_t period, signal_period;
  static constexpr std::string_view record_name = "GapMomentumKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &GapMomentumKwargs::period),
                      kwargs::field("signal_period", &GapMomentumKwargs::signal_period)};
  }
};

// fields() lists threshold between the two sizes, but Rodc::make passes it last to the
// constructor, so the keyword order and the constructor order differ.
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

// The three lengths go to the constructor in order, and only n3 goes through check_window.
struct WaveTrendKwargs {
  std::uint64_t n1, n2, n3;
  static constexpr std::string_view record_name = "WaveTrendKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("n1", &WaveTrendKwargs::n1), kwargs::field("n2", &WaveTrendKwargs::n2),
                      kwargs::field("n3", &WaveTrendKwargs::n3)};
  }
};

// length is checked one larger than given, in Rsmk::make.
struct RSMKKwargs {
  std::uint64_t length, ema_length;
  static constexpr std::string_view record_name = "RSMKKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("length", &RSMKKwargs::length), kwargs::field("ema_length", &RSMKKwargs::ema_length)};
  }
};

// lookback_period is checked as given, and period is checked one larger; ema_pds goes straight to
// the constructor.
struct SdoKwargs {
  std::uint64_t lookback_period, period, ema_pds;
  static constexpr std::string_view record_name = "SdoKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("lookback_period", &SdoKwargs::lookback_period),
                      kwargs::field("period", &SdoKwargs::period), kwargs::field("ema_pds", &SdoKwargs::ema_pds)};
  }
};

// Only adx_smooth_length goes through check_window; adx_length is passed as given.
struct HarringtonAdxKwargs {
  std::uint64_t adx_length, adx_smooth_length;
  static constexpr std::string_view record_name = "HarringtonAdxKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("adx_length", &HarringtonAdxKwargs::adx_length),
                      kwargs::field("adx_smooth_length", &HarringtonAdxKwargs::adx_smooth_length)};
  }
};

namespace {

using namespace custom_names;

// These are the names of the struct output's fields, vi_plus first and vi_minus second.
inline constexpr frame::Field kVortexFields[] = {frame::f64("vi_plus"), frame::f64("vi_minus")};

// Three f64 inputs with Policy::NullAsZero, the same policy WaveTrend uses, so a null reads as
// 0.0. The result is a fixed-name struct column.
struct Vortex {
  using Kwargs = VortexKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("vortex_output", kVortexFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "vortex";
  // The period is checked before any indicator exists, so a rejected period fails at construction.
  static ind::vortex::VortexIndicator make(const Kwargs& k) {
    check_window(k.period);
    return ind::vortex::VortexIndicator(k.period);
  }
};

inline constexpr frame::Field kGapFields[] = {frame::f64("gap_ratio"), frame::f64("gap_signal")};

// Two f64 inputs with frame::Order::CountFirst and no null policy set. The result is a struct
// named gap_momentum_result.
struct GapMomentum {
  using Kwargs = GapMomentumKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Order order = frame::Order::CountFirst;
  static constexpr frame::Field output = frame::structure("gap_momentum_result", kGapFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::gap_momentum::GapMomentum make(const Kwargs& k) {
    check_window(k.period);
    check_window(k.signal_period);
    // Brace initialization passes period first and signal_period second.
    return {k.period, k.signal_period};
  }
};

struct Rodc {
  using Kwargs = RodcKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("rodc");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::rodc::RODC make(const Kwargs& k) {
    // The checked window is window_size plus one, so window_size 10 is checked as 11.
    check_window(frame::saturating_add(k.window_size, 1));
    check_window(k.smooth_period);
    // The constructor takes threshold last, after the two sizes.
    return {k.window_size, k.smooth_period, k.threshold};
  }
};

inline constexpr frame::Field kWaveTrendFields[] = {frame::f64("wt1"), frame::f64("wt2")};

// (high, low, close), a null read as a price of 0.0.
struct WaveTrend {
  using Kwargs = WaveTrendKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("wavetrend", kWaveTrendFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::wavetrend::WaveTrend make(const Kwargs& k) {
    check_window(k.n3);
    return {k.n1, k.n2, k.n3};
  }
};

// (series, benchmark): the series is the numerator of the log ratio.
struct Rsmk {
  using Kwargs = RSMKKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Field output = frame::f64("rsmk");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::rsmk::RSMK make(const Kwargs& k) {
    // As in Rodc, length 14 is checked as a window of 15.
    check_window(frame::saturating_add(k.length, 1));
    return {k.length, k.ema_length};
  }
};

// `lookback_period` is the window of changes scaled between their extremes,
// `period` the lag of each change: 0.0 on the first `period` valid rows.
struct Sdo {
  using Kwargs = SdoKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NaNGate;
  static constexpr frame::Field output = frame::f64("sdo");
  static constexpr Answer answer = Answer::Fixed;
  static ind::sdo::SDO make(const Kwargs& k) {
    check_window(k.lookback_period);
    // With period 3 the window checked is 4. lookback_period itself is checked unchanged.
    check_window(frame::saturating_add(k.period, 1));
    return {k.lookback_period, k.period, k.ema_pds};
  }
};

// (high, low, close), the result named after the high column.
struct HarringtonAdx {
  using Kwargs = HarringtonAdxKwargs;
  using Ins = Takes<F64, F64, F64>;
  // This flag is set alongside Answer::InputNamed.
  static constexpr bool named_after_input = true;
  static constexpr frame::Field output = frame::f64("harrington_adx");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::harrington_adx::HarringtonADXOscillator make(const Kwargs& k) {
    check_window(k.adx_smooth_length);
    return {k.adx_length, k.adx_smooth_length};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::oscillators

namespace osc = norvalis_py::plugins::oscillators;

// Each line pairs a plugin name with one of the spec structs above; the name differs from the
// struct's, as in vortex_indicator for Vortex.
NORVALIS_CUSTOM_PLUGIN(vortex_indicator, osc::Vortex)
NORVALIS_CUSTOM_PLUGIN(gap_momentum, osc::GapMomentum)
NORVALIS_CUSTOM_PLUGIN(rodc, osc::Rodc)
NORVALIS_CUSTOM_PLUGIN(wavetrend, osc::WaveTrend)
NORVALIS_CUSTOM_PLUGIN(rsmk, osc::Rsmk)
NORVALIS_CUSTOM_PLUGIN(sdo, osc::Sdo)
NORVALIS_CUSTOM_PLUGIN(harrington_adx, osc::HarringtonAdx)
