// Statistics plugins over one column (stddev, var, the least-squares line
// read-outs and the forecast) and two (correl, beta); volatility plugins
// over high, low and close (atr, natr, trange) and volume plugins over high,
// low, close and volume (ad, adosc). The kernels they share with the
// generated ta_* plugins are described once, in classic_kernels.hpp.
//
// ta_var and ta_stddev compute var and stddev on the custom frame
// (custom_frame.hpp): every row is fed, a null as NaN.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "py/plugins/classic_kernels.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins {

namespace statistics {

// nbdev scales the deviation; the variance carries it unused.
template <class Core>
struct Deviation {
  using Kwargs = DevKwargs;
  static constexpr bool join_pieces = true;
  static Core make(const Kwargs& k) {
    check_window(k.timeperiod);
    return Core(k.timeperiod, k.nbdev);
  }
};
using stddev = Deviation<classic::TaSTDDEV>;
using var = Deviation<classic::TaVAR>;

}  // namespace statistics

namespace volume {

// The accumulation/distribution line from 0.0 at the first valid row.
struct ad {
  static constexpr std::size_t inputs = 4;
  static classic::AD make() { return {}; }
};

// Fast minus slow seeded average of the line, the stages as given.
struct adosc {
  using Kwargs = AdoscKwargs;
  static constexpr bool join_pieces = true;
  static constexpr std::size_t inputs = 4;
  static classic::ADOSC make(const Kwargs& k) { return classic::ADOSC(k.fastperiod, k.slowperiod); }
};

}  // namespace volume

}  // namespace norvalis_py::plugins

namespace np = norvalis_py::plugins;

NORVALIS_PLUGIN(stddev, np::statistics::stddev)
NORVALIS_PLUGIN(var, np::statistics::var)
NORVALIS_PLUGIN(linearreg, np::statistics::linearreg)
NORVALIS_PLUGIN(linearreg_angle, np::statistics::linearreg_angle)
NORVALIS_PLUGIN(linearreg_intercept, np::statistics::linearreg_intercept)
NORVALIS_PLUGIN(linearreg_slope, np::statistics::linearreg_slope)
NORVALIS_PLUGIN(tsf, np::statistics::tsf)
NORVALIS_PLUGIN(correl, np::statistics::correl)
NORVALIS_PLUGIN(beta, np::statistics::beta)
NORVALIS_PLUGIN(atr, np::volatility::atr)
NORVALIS_PLUGIN(natr, np::volatility::natr)
NORVALIS_PLUGIN(trange, np::volatility::trange)
NORVALIS_PLUGIN(ad, np::volume::ad)
NORVALIS_PLUGIN(adosc, np::volume::adosc)

namespace norvalis_py::plugins::custom_statistics {

struct TaVarKwargs {
  std::uint64_t period;
  double nbdev;
  static constexpr std::string_view record_name = "TaVarKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TaVarKwargs::period), kwargs::field("nbdev", &TaVarKwargs::nbdev)};
  }
};

struct TaStddevKwargs {
  std::uint64_t period;
  double nbdev;
  static constexpr std::string_view record_name = "TaStddevKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TaStddevKwargs::period), kwargs::field("nbdev", &TaStddevKwargs::nbdev)};
  }
};

namespace {

using namespace custom_names;

// Population variance (or deviation times nbdev) of the last `period`
// values, every row fed: NaN while the window fills and while it holds a
// NaN or an infinity.
template <class Core, class K>
struct Deviation {
  using Kwargs = K;
  static constexpr bool join_pieces = true;
  using Ins = Takes<F64>;
  static constexpr Answer answer = Answer::InputNamed;
  static Core make(const Kwargs& k) {
    check_window(k.period);
    return Core(k.period, k.nbdev);
  }
};
struct TaVar : Deviation<ind::incremental::TaVAR, TaVarKwargs> {
  static constexpr frame::Field output = frame::f64("ta_var");
};
struct TaStddev : Deviation<ind::incremental::TaSTDDEV, TaStddevKwargs> {
  static constexpr frame::Field output = frame::f64("ta_stddev");
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_statistics

NORVALIS_CUSTOM_PLUGIN(ta_var, norvalis_py::plugins::custom_statistics::TaVar)
NORVALIS_CUSTOM_PLUGIN(ta_stddev, norvalis_py::plugins::custom_statistics::TaStddev)
