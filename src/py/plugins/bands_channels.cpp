// Band and channel plugins: the SVE volatility bands, the TTM squeeze,
// Donchian and Keltner channels, exponential deviation bands and the
// Ichimoku lines.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/bands.hpp"
#include "core/indicators/channels.hpp"
#include "core/indicators/trend_stops.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::bands_channels {

// fields() pairs each keyword name with the member it fills, in member order. The other keyword
// records below follow the same shape.
struct SveKwargs {
  std::uint64_t bands_period;
  double bands_deviation, low_band_adjust;
  std::uint64_t mid_line_length;
  static constexpr std::string_view record_name = "SveKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("bands_period", &SveKwargs::bands_period),
                      kwargs::field("bands_deviation", &SveKwargs::bands_deviation),
                      kwargs::field("low_band_adjust", &SveKwargs::low_band_adjust),
                      kwargs::field("mid_line_length", &SveKwargs::mid_line_length)};
  }
};

struct TtmKwargs {
  std::uint64_t period;
  double multiplier_bb, multiplier_kc;
  static constexpr std::string_view record_name = "TtmKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TtmKwargs::period), kwargs::field("multiplier_bb", &TtmKwargs::multiplier_bb),
                      kwargs::field("multiplier_kc", &TtmKwargs::multiplier_kc)};
  }
};

// Carries the single window length; only Donchian uses it in this file.
struct PeriodKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "PeriodKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &PeriodKwargs::period)}; }
};

struct KeltnerChannelsKwargs {
  std::uint64_t ema_period, atr_period;
  double multiplier;
  static constexpr std::string_view record_name = "KeltnerChannelsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("ema_period", &KeltnerChannelsKwargs::ema_period),
                      kwargs::field("atr_period", &KeltnerChannelsKwargs::atr_period),
                      kwargs::field("multiplier", &KeltnerChannelsKwargs::multiplier)};
  }
};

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

// Three independent window lengths, each checked on its own when Ichimoku is built.
struct IchimokuCloudKwargs {
  std::uint64_t p1, p2, p3;
  static constexpr std::string_view record_name = "IchimokuCloudKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("p1", &IchimokuCloudKwargs::p1), kwargs::field("p2", &IchimokuCloudKwargs::p2),
                      kwargs::field("p3", &IchimokuCloudKwargs::p3)};
  }
};

namespace {

using namespace custom_names;

// The fields of every band and channel here but the squeeze and Ichimoku.
inline constexpr frame::Field kBandFields[] = {frame::f64("upper"), frame::f64("middle"), frame::f64("lower")};

struct Sve {
  using Kwargs = SveKwargs;
  using Ins = Takes<F64, F64, F64>;
  // Sve, Donchian, Keltner and ExpDevBands all emit the upper, middle and lower fields of
  // kBandFields, each under a different structure name.
  static constexpr frame::Field output = frame::structure("sve_bands_data", kBandFields);
  // Every descriptor in this file answers Fixed.
  static constexpr Answer answer = Answer::Fixed;
  // Only Sve and Ttm here set field_name, and it differs from the structure name given in output.
  static constexpr std::string_view field_name = "sve_bands";
  static ind::sve_volatility_bands::SVEVolatilityBands make(const Kwargs& k) {
    // The range window holds 2 bands_period - 1 values; both averages
    // hold their own lengths.
    check_window(frame::saturating_mul(k.bands_period, 2));
    check_window(k.mid_line_length);
    // Arguments reach the bands in the order the keyword record lists them.
    return {k.bands_period, k.bands_deviation, k.low_band_adjust, k.mid_line_length};
  }
};

// The squeeze structure mixes types: a Float64 histogram and a boolean flag.
inline constexpr frame::Field kTtmFields[] = {frame::f64("histogram"), frame::boolean("is_squeezed")};

struct Ttm {
  using Kwargs = TtmKwargs;
  using Ins = Takes<F64, F64, F64>;
  // Ttm and Donchian read nulls with the NullAsZero policy, Keltner gates on nulls and Ichimoku on
  // NaN. Sve and ExpDevBands declare no policy.
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("ttm_squeeze_output", kTtmFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "ttm_squeeze";
  static ind::ttm_squeeze::TTMSqueeze make(const Kwargs& k) {
    // Closes, variance, Donchian extremes and the regression line: several
    // windows of `period`, each checked as one.
    check_window(frame::saturating_mul(k.period, 6));
    return {k.period, k.multiplier_bb, k.multiplier_kc};
  }
};

struct Donchian {
  using Kwargs = PeriodKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("donchian_data", kBandFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::donchian::DonchianChannels make(const Kwargs& k) {
    // For period 1000 the check sees 4000.
    check_window(frame::saturating_mul(k.period, 4));  // two deques of (value, index)
    return ind::donchian::DonchianChannels(k.period);
  }
  // Donchian is the only descriptor here with a row function. It passes high and low straight to
  // next and returns its three values.
  static std::tuple<double, double, double> row(ind::donchian::DonchianChannels& s, double h, double l) {
    return s.next(h, l);
  }
};

// (high, low, close); a row with a null is null in all three fields.
struct Keltner {
  using Kwargs = KeltnerChannelsKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullGate;
  static constexpr frame::Field output = frame::structure("keltner_channels", kBandFields);
  static constexpr Answer answer = Answer::Fixed;
  // Keltner's make checks no window before passing the three settings on.
  static ind::keltner::KeltnerChannels make(const Kwargs& k) { return {k.ema_period, k.atr_period, k.multiplier}; }
};

struct ExpDevBands {
  using Kwargs = ExpDevBandsKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::structure("exp_dev_bands", kBandFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::exp_dev_bands::ExpDevBands make(const Kwargs& k) {
    // The window is checked only on the simple-average path; with use_sma false the period reaches
    // the constructor unchecked.
    if (k.use_sma) check_window(k.period);
    return {k.period, k.multiplier, k.use_sma};
  }
};

// Ichimoku gives four Float64 lines instead of the three band fields.
inline constexpr frame::Field kIchimokuFields[] = {frame::f64("tenkan"), frame::f64("kijun"), frame::f64("senkou_a"),
                                                   frame::f64("senkou_b")};

// (high, low): the three Donchian middles and the mean of the first two, not
// shifted in time; windows count valid rows only.
struct Ichimoku {
  using Kwargs = IchimokuCloudKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr Policy policy = Policy::NaNGate;
  static constexpr frame::Field output = frame::structure("ichimoku_output", kIchimokuFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::ichimoku::IchimokuCloud make(const Kwargs& k) {
    // Each period is checked separately, not their sum.
    check_window(k.p1);
    check_window(k.p2);
    check_window(k.p3);
    return {k.p1, k.p2, k.p3};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::bands_channels

namespace bc = norvalis_py::plugins::bands_channels;

// Each line exports one descriptor above under the plugin name given first.
NORVALIS_CUSTOM_PLUGIN(sve_volatility_bands, bc::Sve)
NORVALIS_CUSTOM_PLUGIN(ttm_squeeze, bc::Ttm)
NORVALIS_CUSTOM_PLUGIN(donchian_channels, bc::Donchian)
NORVALIS_CUSTOM_PLUGIN(keltner_channels, bc::Keltner)
NORVALIS_CUSTOM_PLUGIN(exp_dev_bands, bc::ExpDevBands)
NORVALIS_CUSTOM_PLUGIN(ichimoku_cloud, bc::Ichimoku)
