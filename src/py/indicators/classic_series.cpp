// Streaming classes and batch functions over the classic set's one-series
// functions: RSI, MACD, momentum, rate of change and the KAMA, T3 and DEMA
// averages. Warm-up NaNs are the cores' own.
#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ta = norvalis::indicators::incremental;

MacdResult macd_result(const ta::MacdOut& o) { return {o.macd, o.signal, o.hist}; }
using AsMacd = Via<&macd_result>;

using Period = Params<U64<"period">>;
using PeriodSeries = Params<U64<"period">, F64Seq<"series">>;
using MacdParams = Params<U64<"fast">, U64<"slow">, U64<"signal">>;
using Input = Bars<"input">;

// clang-format off
const Entry kClassicSeries[] = {
    entry<Stream<"Rsi", ta::RSI, Period, Input>>(),
    entry<Batch<"rsi", ta::RSI, PeriodSeries>>(),
    entry<Stream<"Macd", ta::MACD, MacdParams, Input, AsMacd>>(),
    entry<Batch<"macd", ta::MACD, Params<U64<"fast">, U64<"slow">, U64<"signal">, F64Seq<"series">>, AsMacd>>(),
    entry<Stream<"Kama", ta::KAMA, Period, Input>>(),
    entry<Batch<"kama", ta::KAMA, PeriodSeries>>(),
    entry<Stream<"T3", ta::T3, Params<U64<"period">, F64<"v_factor">>, Input>>(),
    entry<Batch<"t3", ta::T3, Params<U64<"period">, F64<"v_factor">, F64Seq<"series">>>>(),
    entry<Stream<"Mom", ta::MOM, Period, Input>>(),
    entry<Batch<"mom", ta::MOM, PeriodSeries>>(),
    entry<Stream<"Roc", ta::ROC, Period, Input>>(),
    entry<Batch<"roc", ta::ROC, PeriodSeries>>(),
    entry<Stream<"Dema", ta::DEMA, Period, Input>>(),
    entry<Batch<"dema", ta::DEMA, PeriodSeries>>(),
};
// clang-format on
const Family kClassicSeriesFamily(kClassicSeries);

}  // namespace
}  // namespace norvalis_py::indicators
