// Custom plugins: the auto-tuning band-pass filter, the true-range adjusted
// EMA, the triple EMA, relative-strength momentum and exponential deviation
// bands.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/bands.hpp"
#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/momentum_oscillators.hpp"
#include "core/indicators/tema.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_8 {

// Keyword record of the band-pass filter; each field() pair binds a keyword name to its member.
struct AutoTuneFilterKwargs {
  std::uint64_t window;
  double bandwidth;
  static constexpr std::string_view record_name = "AutoTuneFilterKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("window", &AutoTuneFilterKwargs::window),
                      kwargs::field("bandwidth", &AutoTuneFilterKwargs::bandwidth)};
  }
};

// mltp is a double passed straight to the core; only pds is size-checked in make.
struct TRAdjEMAKwargs {
  std::uint64_t period, pds;
  double mltp;
  static constexpr std::string_view record_name = "TRAdjEMAKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TRAdjEMAKwargs::period), kwargs::field("pds", &TRAdjEMAKwargs::pds),
                      kwargs::field("mltp", &TRAdjEMAKwargs::mltp)};
  }
};

struct TEMAKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "TEMAKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &TEMAKwargs::period)}; }
};

struct RSMKKwargs {
  std::uint64_t length, ema_length;
  static constexpr std::string_view record_name = "RSMKKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("length", &RSMKKwargs::length), kwargs::field("ema_length", &RSMKKwargs::ema_length)};
  }
};

// use_sma decides whether period is checked as a window in make.
struct ExpDevBandsKwargs {
  std::uint64_t period;
  double multiplier;
  bool use_sma;
  static constexpr std::string_view record_name = "ExpDevBandsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &ExpDevBandsKwargs::period),
                      kwargs::field("multiplier", &ExpDevBandsKwargs::multiplier),
                      kwargs::field("use_sma", &ExpDevBandsKwargs::use_sma)};
  }
};

namespace {

using namespace custom_names;

// Each row correlates window lags over the window: the window is bounded
// by the size check like every other.
struct AutoTune {
  using Kwargs = AutoTuneFilterKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("autotune");
  // The field export answers input 1's name with Float64 type, which needs a scalar output.
  static constexpr Answer answer = Answer::InputNamed;
  static ind::autotune::AutoTuneFilter make(const Kwargs& k) {
    // Doubling saturates instead of wrapping. For example, window 2^63 gives the largest uint64,
    // which check_window refuses, while window 10 checks 20.
    check_window(frame::saturating_mul(k.window, 2));
    return {k.window, k.bandwidth};
  }
};

// (high, low, close), each null read as NaN on its own.
struct TrAdjEma {
  using Kwargs = TRAdjEMAKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("tradj_ema");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::tradj_ema::TRAdjEMA make(const Kwargs& k) {
    // period and mltp go to the core without a size check.
    check_window(k.pds);
    return {k.period, k.pds, k.mltp};
  }
};

// Seeded by the first row, no warm-up; a null is the value 0.0.
struct Tema {
  using Kwargs = TEMAKwargs;
  using Ins = Takes<F64>;
  // Every row is fed, a null as 0.0, so the output has no gated rows.
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("tema");
  static constexpr Answer answer = Answer::InputNamed;
  // period reaches the core as given, with no window check.
  static ind::tema::TEMA make(const Kwargs& k) { return ind::tema::TEMA(k.period); }
};

// (series, benchmark): the series is the numerator of the log ratio.
struct Rsmk {
  using Kwargs = RSMKKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Field output = frame::f64("rsmk");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::rsmk::RSMK make(const Kwargs& k) {
    // Checks length + 1 rows, e.g. length 10 checks 11; saturating keeps the largest length from
    // wrapping to zero.
    check_window(frame::saturating_add(k.length, 1));
    return {k.length, k.ema_length};
  }
};

// Order matters: the row's three doubles fill upper, middle and lower in this order, and walk's
// static_assert rejects a mismatch.
inline constexpr frame::Field kBandFields[] = {frame::f64("upper"), frame::f64("middle"), frame::f64("lower")};

// Has no policy, so a null reads as NaN and is fed. A fixed answer gives the struct type under
// "exp_dev_bands", since field_name defaults to output.name.
struct ExpDevBands {
  using Kwargs = ExpDevBandsKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::structure("exp_dev_bands", kBandFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::exp_dev_bands::ExpDevBands make(const Kwargs& k) {
    // With use_sma false the period is not checked.
    if (k.use_sma) check_window(k.period);
    return {k.period, k.multiplier, k.use_sma};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_8

namespace c8 = norvalis_py::plugins::custom_8;

// Each line wraps a description in frame::Adapter and exports it under the plugin name.
NORVALIS_CUSTOM_PLUGIN(autotune_filter, c8::AutoTune)
NORVALIS_CUSTOM_PLUGIN(tradj_ema, c8::TrAdjEma)
NORVALIS_CUSTOM_PLUGIN(tema, c8::Tema)
NORVALIS_CUSTOM_PLUGIN(rsmk, c8::Rsmk)
NORVALIS_CUSTOM_PLUGIN(exp_dev_bands, c8::ExpDevBands)
