// Statistics, volatility, volume and balance-of-power plugins of the
// generated family.
#include "py/plugins/classic_kernels.hpp"

namespace norvalis_py::plugins::generated {

// (price, volume): on-balance volume from the first valid row's volume.
struct obv {
  static constexpr std::size_t inputs = 2;
  static classic::OBV make() { return {}; }
};

// (open, high, low, close): where the close sits in the bar's range,
// 0.0 for a bar without a positive range.
struct bop {
  static constexpr std::size_t inputs = 4;
  static double row(double o, double h, double l, double c) {
    const double range = h - l;
    return range > 0.0 ? (c - o) / range : 0.0;
  }
};

}  // namespace norvalis_py::plugins::generated

namespace np = norvalis_py::plugins;

NORVALIS_PLUGIN(ta_linearreg, np::statistics::linearreg)
NORVALIS_PLUGIN(ta_linearreg_slope, np::statistics::linearreg_slope)
NORVALIS_PLUGIN(ta_linearreg_intercept, np::statistics::linearreg_intercept)
NORVALIS_PLUGIN(ta_linearreg_angle, np::statistics::linearreg_angle)
NORVALIS_PLUGIN(ta_tsf, np::statistics::tsf)
NORVALIS_PLUGIN(ta_beta, np::statistics::beta)
NORVALIS_PLUGIN(ta_correl, np::statistics::correl)
NORVALIS_PLUGIN(ta_trange, np::volatility::trange)
NORVALIS_PLUGIN(ta_atr, np::volatility::atr)
NORVALIS_PLUGIN(ta_natr, np::volatility::natr)
NORVALIS_PLUGIN(obv, np::generated::obv)
NORVALIS_PLUGIN(bop, np::generated::bop)
