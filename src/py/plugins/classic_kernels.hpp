// Plugin descriptions over the first half of the classic set, shared by every
// plugin that runs the same row kernel: the statistics kernels (least-squares
// read-outs, beta, correlation) and the volatility kernels (true range,
// Wilder's ATR, normalised ATR). The generated plugins (ta_beta, ta_atr, ...)
// and the TA indicator plugins (beta, atr, ...) export the same description
// under their own names, so each kernel exists once.
//
// Each row kernel feeds only valid rows (no null, no NaN in any input) to
// the core indicator, so every window counts valid rows.
#pragma once

#include <cstdint>

#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "py/plugins/ta_frame.hpp"

namespace norvalis_py::plugins {

namespace statistics {
using linearreg = Windowed<classic::TaLINEARREG>;
using linearreg_slope = Windowed<classic::TaLINEARREG_SLOPE>;
using linearreg_intercept = Windowed<classic::TaLINEARREG_INTERCEPT>;
using linearreg_angle = Windowed<classic::TaLINEARREG_ANGLE>;
using tsf = Windowed<classic::TaTSF>;
// (x, y): the first input is the regressor.
using beta = Windowed<classic::TaBETA, 2>;
using correl = Windowed<classic::TaCORREL, 2>;
}  // namespace statistics

namespace volatility {
// (high, low, close) with Wilder's average: NaN for the first n valid rows.
using atr = Periodic<classic::TaATR, 3>;
using natr = Periodic<classic::TaNATR, 3>;
// (high, low, close); NaN on the first valid row.
struct trange {
  static constexpr std::size_t inputs = 3;
  static classic::TRANGE make() { return {}; }
};
}  // namespace volatility

// The generated family's names for the same kernels.
namespace generated {
using ta_linearreg = statistics::linearreg;
using ta_linearreg_slope = statistics::linearreg_slope;
using ta_linearreg_intercept = statistics::linearreg_intercept;
using ta_linearreg_angle = statistics::linearreg_angle;
using ta_tsf = statistics::tsf;
using ta_beta = statistics::beta;
using ta_correl = statistics::correl;
using ta_trange = volatility::trange;
using ta_atr = volatility::atr;
using ta_natr = volatility::natr;
}  // namespace generated

}  // namespace norvalis_py::plugins
