// Statistics plugins over one column (stddev, var, the least-squares line
// read-outs and the forecast) and two (correl, beta); volatility plugins
// over high, low and close (atr, natr, trange) and volume plugins over high,
// low, close and volume (ad, adosc). The kernels they share with the
// generated ta_* plugins are described once, in classic_kernels.hpp.
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "py/plugins/classic_kernels.hpp"

namespace norvalis_py::plugins {

namespace statistics {

// nbdev scales the deviation; the variance carries it unused.
template <class Core>
struct Deviation {
  using Kwargs = DevKwargs;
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
