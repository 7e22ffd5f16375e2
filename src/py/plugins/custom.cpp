// The supertrend plugin: the worked member of the custom-plugin frame.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/trend_stops.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom {

struct SupertrendKwargs {
  std::uint64_t period;
  double multiplier;
  static constexpr std::string_view record_name = "SupertrendKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &SupertrendKwargs::period),
                      kwargs::field("multiplier", &SupertrendKwargs::multiplier)};
  }
};

namespace {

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

}  // namespace
}  // namespace norvalis_py::plugins::custom

NORVALIS_CUSTOM_PLUGIN(supertrend, norvalis_py::plugins::custom::Supertrend)
