// Streaming classes and batch functions over the Hilbert-transform measures
// of the classic set. None takes a parameter; the period and phasor run the
// 32-bar engine (NaN for 32 inputs), the others the 63-bar one.
#include "core/indicators/incremental/hilbert.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ht = norvalis::indicators::incremental::hilbert_ta;

using None = Params<>;
using Input = Bars<"input">;
using Series = Params<F64Seq<"series">>;

// clang-format off
const Entry kClassicHilbert[] = {
    entry<Stream<"HtDcPeriod", ht::HT_DCPERIOD, None, Input>>(),
    entry<Batch<"htdcperiod", ht::HT_DCPERIOD, Series>>(),
    entry<Stream<"HtPhasor", ht::HT_PHASOR, None, Input, PhasorResult>>(),
    entry<Batch<"htphasor", ht::HT_PHASOR, Series, PhasorResult>>(),
    entry<Stream<"HtDcPhase", ht::HT_DCPHASE, None, Input>>(),
    entry<Batch<"htdcphase", ht::HT_DCPHASE, Series>>(),
    entry<Stream<"HtSine", ht::HT_SINE, None, Input, HtSineResult>>(),
    entry<Batch<"htsine", ht::HT_SINE, Series, HtSineResult>>(),
    // 1.0 in a trend, 0.0 in a cycle, NaN while warming up: a float, not an int.
    entry<Stream<"HtTrendMode", ht::HT_TRENDMODE, None, Input>>(),
    entry<Batch<"httrendmode", ht::HT_TRENDMODE, Series>>(),
};
// clang-format on
const Family kClassicHilbertFamily(kClassicHilbert);

}  // namespace
}  // namespace norvalis_py::indicators
