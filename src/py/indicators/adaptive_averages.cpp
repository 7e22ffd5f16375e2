// Streaming classes and batch functions over the adaptive and lagging
// averages: ALMA, FRAMA, DSMA, ZeroLag, the undersampled and projected
// averages, the Alligator, and the average differences MAD and MADH.
#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/average_differences.hpp"
#include "core/indicators/lag_averages.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ni = norvalis::indicators;

using Input = Bars<"input">;
using Series = F64Seq<"series">;
using AlmaParams = Params<U64<"period">, F64<"offset">, F64<"sigma">>;
using ZeroLagParams = Params<U64<"length">, F64<"gain_limit">>;
using UdmaParams = Params<U64<"fast_len">, U64<"slow_len">, U64<"samp_per">>;
using MadParams = Params<U64<"short_period">, U64<"long_period">>;
using MadhParams = Params<U64<"short_length">, U64<"dominant_cycle">>;

// clang-format off
const Entry kAdaptiveAverages[] = {
    entry<Stream<"Alma", ni::alma::ALMA, AlmaParams, Input>>(),
    entry<Batch<"alma", ni::alma::ALMA, Params<U64<"period">, F64<"offset">, F64<"sigma">, Series>>>(),
    entry<Stream<"Frama", ni::frama::FRAMA, Params<U64<"length">>, Bars<"high", "low", "close">>>(),
    entry<Batch<"frama", ni::frama::FRAMA,
                Params<U64<"length">, F64Seq<"high">, F64Seq<"low">, F64Seq<"close">>>>(),
    entry<Stream<"Dsma", ni::dsma::DSMA, Params<U64<"period">>, Input>>(),
    entry<Batch<"dsma", ni::dsma::DSMA, Params<U64<"period">, Series>>>(),
    entry<Stream<"ZeroLag", ni::zero_lag::ZeroLag, ZeroLagParams, Input, ZeroLagResult>>(),
    entry<Batch<"zerolag", ni::zero_lag::ZeroLag, Params<U64<"length">, F64<"gain_limit">, Series>, ZeroLagResult>>(),
    entry<Stream<"UndersampledDoubleMa", ni::just_ignore_them::UndersampledDoubleMA, UdmaParams, Input, UdmaResult>>(),
    entry<Batch<"undersampleddoublema", ni::just_ignore_them::UndersampledDoubleMA,
                Params<U64<"fast_len">, U64<"slow_len">, U64<"samp_per">, Series>, UdmaResult>>(),
    entry<Stream<"ProjectedMovingAverage", ni::pma::ProjectedMovingAverage, Params<U64<"period">>, Input, PmaResult>>(),
    entry<Batch<"projectedmovingaverage", ni::pma::ProjectedMovingAverage, Params<U64<"period">, Series>,
                PmaResult>>(),
    entry<Stream<"Alligator", ni::alligator::Alligator, Params<>, Input, AlligatorResult>>(),
    entry<Batch<"alligator", ni::alligator::Alligator, Params<Series>, AlligatorResult>>(),
    entry<Stream<"Mad", ni::mad::MAD, MadParams, Input>>(),
    entry<Batch<"mad", ni::mad::MAD, Params<U64<"short_period">, U64<"long_period">, Series>>>(),
    entry<Stream<"Madh", ni::madh::MADH, MadhParams, Input>>(),
    entry<Batch<"madh", ni::madh::MADH, Params<U64<"short_length">, U64<"dominant_cycle">, Series>>>(),
};
// clang-format on
const Family kAdaptiveAveragesFamily(kAdaptiveAverages);

}  // namespace
}  // namespace norvalis_py::indicators
