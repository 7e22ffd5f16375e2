// Custom plugins: the Markov-switching GARCH regimes, the adaptive EMA, the
// empirical transition matrix of a label column, the volume
// positive-negative indicator and the hidden semi-Markov regimes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/vpn.hpp"
#include "core/regimes/analytics.hpp"
#include "core/regimes/hsmm.hpp"
#include "core/regimes/market_regime.hpp"
#include "core/regimes/ms_garch.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_7 {

struct AdaptiveEmaKwargs {
  std::uint64_t period, pds;
  static constexpr std::string_view record_name = "AdaptiveEmaKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &AdaptiveEmaKwargs::period), kwargs::field("pds", &AdaptiveEmaKwargs::pds)};
  }
};

struct RegimesTransitionMatrixKwargs {
  std::uint64_t num_states;
  static constexpr std::string_view record_name = "RegimesTransitionMatrixKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("num_states", &RegimesTransitionMatrixKwargs::num_states)};
  }
};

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

inline constexpr frame::Field kMsGarchFields[] = {frame::u32("regime"), frame::f64("estimated_vol")};

// Returns (a null read as 0.0) -> the preset filter's most probable regime
// (0 low, 1 high volatility) and its mixture volatility; the first finite
// return only starts the filter, and a NaN or infinite one is skipped (the
// last regime, NaN volatility).
struct MsGarch {
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("ms_garch_data", kMsGarchFields);
  static constexpr Answer answer = Answer::Fixed;
  static regimes::MSGarch make() { return regimes::MSGarch::low_high_vol(); }
  static std::pair<std::uint32_t, double> row(regimes::MSGarch& m, double r) {
    const auto [regime, sigma] = m.next(r);
    return {regimes::regime_number(regime, regimes::RegimeNumbering::Threshold), sigma};
  }
};

// (high, low, close), each null read as NaN on its own.
struct AdaptiveEma {
  using Kwargs = AdaptiveEmaKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("adaptive_ema");
  static constexpr Answer answer = Answer::Fixed;
  static ind::adaptive_ema::AdaptiveEMA make(const Kwargs& k) {
    check_window(k.pds);
    return {k.period, k.pds};
  }
};

// num_states lists of num_states shares (a null label is state 0), whatever
// the column's length; num_states squared is refused before allocating
// when it cannot fit.
struct TransitionMatrix {
  using Kwargs = RegimesTransitionMatrixKwargs;
  static constexpr frame::Field output = frame::list_f64("transition_matrix");
  static constexpr std::string_view field_name = "regime_transition_matrix";
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::size_t inputs = 1;
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<std::uint32_t> labels = frame::collect_regime_labels(in.uint32(0));
    const std::uint64_t n = k.num_states;
    check_window(frame::saturating_mul(n, n));
    const auto matrix = regimes::RegimeAnalytics::transition_matrix(labels, n);
    ListBuilder out(static_cast<std::int64_t>(n));
    for (const std::vector<double>& row : matrix) out.push(std::span<const double>(row));
    return std::move(out).finish(std::string(output.name));
  }
};

// (high, low, close, volume), each null read as NaN on its own.
struct Vpn {
  using Kwargs = VpnKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("vpn");
  static constexpr Answer answer = Answer::Fixed;
  static ind::vpn::VPNIndicator make(const Kwargs& k) {
    check_window(k.period);
    return {k.period, k.smooth_period};
  }
};

// Returns -> the preset two-state filter's state (0 or 1); row 0 only
// starts it, and a NaN keeps the state while its time still grows.
struct Hsmm {
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("hsmm_regime");
  static constexpr Answer answer = Answer::Fixed;
  static regimes::HSMM make() { return regimes::HSMM::defaults(); }
  static std::uint32_t row(regimes::HSMM& m, double x) {
    return regimes::regime_number(m.next(x), regimes::RegimeNumbering::TwoState);
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_7

namespace c7 = norvalis_py::plugins::custom_7;

NORVALIS_CUSTOM_PLUGIN(regimes_ms_garch, c7::MsGarch)
NORVALIS_CUSTOM_PLUGIN(adaptive_ema, c7::AdaptiveEma)
NORVALIS_CUSTOM_PLUGIN(regimes_transition_matrix, c7::TransitionMatrix)
NORVALIS_CUSTOM_PLUGIN(vpn, c7::Vpn)
NORVALIS_CUSTOM_PLUGIN(regimes_hsmm, c7::Hsmm)
