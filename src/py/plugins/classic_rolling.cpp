// Rolling-window plugins of the generated family: max, min, maxindex,
// minindex, sum and wma over one Float64 column, each window length given by
// the keyword `timeperiod`.
//
// Null and NaN rows never reach the core, so every window holds the last
// `timeperiod` valid rows, and maxindex/minindex count valid rows only (the
// first valid row is number 0).
#include "core/indicators/incremental/rolling.hpp"
#include "core/indicators/smoothing.hpp"
#include "py/plugins/classic_kernels.hpp"

namespace norvalis_py::plugins::generated {

// NaN until `timeperiod` valid rows; timeperiod 0 behaves as 1.
using max = Windowed<classic::MAX>;
using min = Windowed<classic::MIN>;
// Row number of the extreme among the last `timeperiod` valid rows; equal
// values go to the oldest.
using maxindex = Windowed<classic::MAXINDEX>;
using minindex = Windowed<classic::MININDEX>;
// Running total: each new value added, the value leaving subtracted.
using sum = Windowed<classic::SUM>;
// Linearly weighted mean of the last min(k, timeperiod) valid rows with no
// warm-up; timeperiod 0 gives 0.0.
using wma = Windowed<norvalis::indicators::smoothing::WMA>;

}  // namespace norvalis_py::plugins::generated

namespace npg = norvalis_py::plugins::generated;

NORVALIS_PLUGIN(max, npg::max)
NORVALIS_PLUGIN(min, npg::min)
NORVALIS_PLUGIN(maxindex, npg::maxindex)
NORVALIS_PLUGIN(minindex, npg::minindex)
NORVALIS_PLUGIN(sum, npg::sum)
NORVALIS_PLUGIN(wma, npg::wma)
