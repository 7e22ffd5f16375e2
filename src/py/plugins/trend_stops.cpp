// Trend-stop plugins over high and low (and close): the supertrend band, the
// ATR trailing stop and the extended parabolic SAR.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/incremental/directional.hpp"
#include "core/indicators/trend_stops.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::trend_stops {

struct SupertrendKwargs {
  std::uint64_t period;
  double multiplier;
  static constexpr std::string_view record_name = "SupertrendKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &SupertrendKwargs::period),
                      kwargs::field("multiplier", &SupertrendKwargs::multiplier)};
  }
};

struct AtrTrailingStopKwargs {
  std::uint64_t period;
  double multiplier;
  static constexpr std::string_view record_name = "AtrTrailingStopKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &AtrTrailingStopKwargs::period),
                      kwargs::field("multiplier", &AtrTrailingStopKwargs::multiplier)};
  }
};

struct SarExtKwargs {
  double startvalue, offsetonreverse, accelerationinitlong, accelerationlong, accelerationmaxlong, accelerationinitshort,
      accelerationshort, accelerationmaxshort;
  static constexpr std::string_view record_name = "SarExtKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("startvalue", &SarExtKwargs::startvalue),
                      kwargs::field("offsetonreverse", &SarExtKwargs::offsetonreverse),
                      kwargs::field("accelerationinitlong", &SarExtKwargs::accelerationinitlong),
                      kwargs::field("accelerationlong", &SarExtKwargs::accelerationlong),
                      kwargs::field("accelerationmaxlong", &SarExtKwargs::accelerationmaxlong),
                      kwargs::field("accelerationinitshort", &SarExtKwargs::accelerationinitshort),
                      kwargs::field("accelerationshort", &SarExtKwargs::accelerationshort),
                      kwargs::field("accelerationmaxshort", &SarExtKwargs::accelerationmaxshort)};
  }
};

namespace {

using namespace custom_names;

using norvalis::indicators::supertrend::SuperTrend;

inline constexpr frame::Field kSupertrendFields[] = {frame::f64("supertrend"), frame::f64("direction")};

// (high, low, close) -> the trailing band and the direction as +1.0 / -1.0.
// A row with a null or NaN is NaN in both fields and leaves the state alone.
struct Supertrend {
  using Kwargs = SupertrendKwargs;
  using Ins = frame::Takes<frame::F64, frame::F64, frame::F64>;
  static constexpr frame::Policy policy = frame::Policy::NaNGate;
  static constexpr frame::Field output = frame::structure("supertrend", kSupertrendFields);
  static constexpr frame::Answer answer = frame::Answer::Fixed;
  static SuperTrend make(const Kwargs& k) { return SuperTrend(k.period, k.multiplier); }
  static std::pair<double, double> row(SuperTrend& s, double high, double low, double close) {
    const auto [value, direction] = s.next(high, low, close);
    return {value, static_cast<double>(direction)};
  }
};

inline constexpr frame::Field kStopFields[] = {frame::f64("stop"), frame::f64("direction")};

// (high, low, close) -> the stop and the direction as +1.0 / -1.0.
struct AtrTrailingStop {
  using Kwargs = AtrTrailingStopKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NaNGate;
  static constexpr frame::Field output = frame::structure("atr_ts_output", kStopFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::atr_ts::ATRTrailingStop make(const Kwargs& k) { return {k.period, k.multiplier}; }
  static std::pair<double, double> row(ind::atr_ts::ATRTrailingStop& s, double high, double low, double close) {
    const auto [stop, direction] = s.next(high, low, close);
    return {stop, static_cast<double>(direction)};
  }
};

// The rows of the classic walker (the sar plugin's): as many as the shorter
// input, null where an input is null, NaN where one is NaN, and only the
// other rows reach the indicator.
struct SarExtRows {
  using Kwargs = SarExtKwargs;
  static constexpr std::size_t inputs = 2;
  static ind::incremental::sar::SAREXT make(const Kwargs& k) {
    return {k.startvalue,          k.offsetonreverse,       k.accelerationinitlong, k.accelerationlong,
            k.accelerationmaxlong, k.accelerationinitshort, k.accelerationshort,    k.accelerationmaxshort};
  }
};

// (high, low) -> the SAR, negative while short; NaN on the first bar fed.
struct SarExt {
  using Kwargs = SarExtKwargs;
  static constexpr frame::Field output = frame::f64("sarext");
  static constexpr Answer answer = Answer::InputNamed;
  static constexpr std::size_t inputs = SarExtRows::inputs;
  static Column compute(Inputs& in, const Kwargs& k) {
    Column c = plugins::detail::run<SarExtRows>(in, k);
    c.name = output.name;
    return c;
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::trend_stops

namespace ts = norvalis_py::plugins::trend_stops;

NORVALIS_CUSTOM_PLUGIN(supertrend, ts::Supertrend)
NORVALIS_CUSTOM_PLUGIN(atr_trailing_stop, ts::AtrTrailingStop)
NORVALIS_CUSTOM_PLUGIN(sarext, ts::SarExt)
