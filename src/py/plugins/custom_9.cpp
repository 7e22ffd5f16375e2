// Custom plugins: the stochastic distance oscillator, threshold regimes, the
// Ichimoku lines, the MESA adaptive average and the ATR trailing stop.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/channels.hpp"
#include "core/indicators/mama.hpp"
#include "core/indicators/momentum_oscillators.hpp"
#include "core/indicators/trend_stops.hpp"
#include "core/regimes/market_regime.hpp"
#include "core/regimes/tar.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_9 {

struct SdoKwargs {
  std::uint64_t lookback_period, period, ema_pds;
  static constexpr std::string_view record_name = "SdoKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("lookback_period", &SdoKwargs::lookback_period),
                      kwargs::field("period", &SdoKwargs::period), kwargs::field("ema_pds", &SdoKwargs::ema_pds)};
  }
};

struct RegimesTarKwargs {
  std::vector<double> thresholds;
  static constexpr std::string_view record_name = "RegimesTarKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("thresholds", &RegimesTarKwargs::thresholds)}; }
};

struct IchimokuCloudKwargs {
  std::uint64_t p1, p2, p3;
  static constexpr std::string_view record_name = "IchimokuCloudKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("p1", &IchimokuCloudKwargs::p1), kwargs::field("p2", &IchimokuCloudKwargs::p2),
                      kwargs::field("p3", &IchimokuCloudKwargs::p3)};
  }
};

struct MamaKwargs {
  double fastlimit, slowlimit;
  static constexpr std::string_view record_name = "MamaKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastlimit", &MamaKwargs::fastlimit), kwargs::field("slowlimit", &MamaKwargs::slowlimit)};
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

namespace {

using namespace custom_names;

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
    check_window(frame::saturating_add(k.period, 1));
    return {k.lookback_period, k.period, k.ema_pds};
  }
};

// The value's place among the sorted thresholds (NaN thresholds last):
// 0 below all, 1 above all, 4 + i between the (i-1)-th and the i-th, 5 + j
// on the j-th (the last of equal ones); a NaN or null value counts as on
// the last threshold. No thresholds: 0.
struct Tar {
  using Kwargs = RegimesTarKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("tar_regime");
  static constexpr Answer answer = Answer::Fixed;
  static regimes::TAR make(const Kwargs& k) { return regimes::TAR::multi(k.thresholds); }
  static std::uint32_t row(const regimes::TAR& t, double x) {
    return regimes::regime_number(t.next(x), regimes::RegimeNumbering::Threshold);
  }
};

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
    check_window(k.p1);
    check_window(k.p2);
    check_window(k.p3);
    return {k.p1, k.p2, k.p3};
  }
};

inline constexpr frame::Field kMamaFields[] = {frame::f64("mama"), frame::f64("fama")};

// Limits that cannot bound the adaptive factor (slowlimit above fastlimit,
// or a NaN limit) give NaN from the sixth valid row on.
struct Mama {
  using Kwargs = MamaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NaNGate;
  static constexpr frame::Field output = frame::structure("mama_result", kMamaFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::mama::MAMA make(const Kwargs& k) { return {k.fastlimit, k.slowlimit}; }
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

}  // namespace
}  // namespace norvalis_py::plugins::custom_9

namespace c9 = norvalis_py::plugins::custom_9;

NORVALIS_CUSTOM_PLUGIN(sdo, c9::Sdo)
NORVALIS_CUSTOM_PLUGIN(regimes_tar, c9::Tar)
NORVALIS_CUSTOM_PLUGIN(ichimoku_cloud, c9::Ichimoku)
NORVALIS_CUSTOM_PLUGIN(mama, c9::Mama)
NORVALIS_CUSTOM_PLUGIN(atr_trailing_stop, c9::AtrTrailingStop)
