// Streaming classes and batch functions over the basic averages.
#include "core/indicators/hma.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/indicators/tema.hpp"
#include "py/binding/binding.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
using norvalis::indicators::hma::HMA;
using norvalis::indicators::smoothing::EMA;
using norvalis::indicators::smoothing::SMA;
using norvalis::indicators::smoothing::WMA;
using norvalis::indicators::tema::TEMA;

using Period = Params<U64<"period">>;
using Series = Params<U64<"period">, F64Seq<"series">>;

// Each average appears twice: a capitalised streaming class fed one "input" value per call, and a
// lower-case batch function taking the period and then the series.
const Entry kAverages[] = {
    entry<Stream<"Sma", SMA, Period, Bars<"input">>>(),  entry<Batch<"sma", SMA, Series>>(),
    entry<Stream<"Ema", EMA, Period, Bars<"input">>>(),  entry<Batch<"ema", EMA, Series>>(),
    entry<Stream<"Wma", WMA, Period, Bars<"input">>>(),  entry<Batch<"wma", WMA, Series>>(),
    entry<Stream<"Tema", TEMA, Period, Bars<"input">>>(), entry<Batch<"tema", TEMA, Series>>(),
    entry<Stream<"Hma", HMA, Period, Bars<"input">>>(),  entry<Batch<"hma", HMA, Series>>(),
};
// Built at namespace scope, so it joins the process-wide family list during static initialisation;
// the array above outlives it.
const Family kAveragesFamily(kAverages);

}  // namespace
}  // namespace norvalis_py::indicators
