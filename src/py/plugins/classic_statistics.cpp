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

NORVALIS_PLUGIN(ta_linearreg, np::generated::ta_linearreg)
NORVALIS_PLUGIN(ta_linearreg_slope, np::generated::ta_linearreg_slope)
NORVALIS_PLUGIN(ta_linearreg_intercept, np::generated::ta_linearreg_intercept)
NORVALIS_PLUGIN(ta_linearreg_angle, np::generated::ta_linearreg_angle)
NORVALIS_PLUGIN(ta_tsf, np::generated::ta_tsf)
NORVALIS_PLUGIN(ta_beta, np::generated::ta_beta)
NORVALIS_PLUGIN(ta_correl, np::generated::ta_correl)
NORVALIS_PLUGIN(ta_trange, np::generated::ta_trange)
NORVALIS_PLUGIN(ta_atr, np::generated::ta_atr)
NORVALIS_PLUGIN(ta_natr, np::generated::ta_natr)
NORVALIS_PLUGIN(obv, np::generated::obv)
NORVALIS_PLUGIN(bop, np::generated::bop)
