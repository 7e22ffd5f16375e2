// Streaming classes and batch functions over the classic set's bar
// functions (high/low/close, with volume for the accumulation measures):
// ATR (the exponential form, first value the first bar's range), ADX, Aroon,
// CCI, the slow stochastic, parabolic SAR, Williams %R, the A/D line, its
// oscillator and on-balance volume.
#include "core/indicators/incremental/directional.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/stochastic.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ta = norvalis::indicators::incremental;

// AROON yields (down, up); the record reads (up, down).
AroonResult aroon_result(const std::pair<double, double>& down_up) { return {down_up.second, down_up.first}; }
using AsAroon = Via<&aroon_result>;

// The Python stochastic smooths %K and %D with simple averages only.
ta::stoch::STOCH make_stoch(std::uint64_t fastk, std::uint64_t slowk, std::uint64_t slowd) {
  return ta::stoch::STOCH(fastk, slowk, 0, slowd, 0);
}

using Period = Params<U64<"period">>;
using Hlc = Bars<"high", "low", "close">;
using Hlcv = Bars<"high", "low", "close", "volume">;
using PeriodHlc = Params<U64<"period">, F64Seq<"high">, F64Seq<"low">, F64Seq<"close">>;
using StochParams = Params<U64<"fastk">, U64<"slowk">, U64<"slowd">>;
using StochArgs =
    Params<F64Seq<"high">, F64Seq<"low">, F64Seq<"close">, U64<"fastk">, U64<"slowk">, U64<"slowd">>;
using SarParams = Params<F64<"acceleration">, F64<"maximum">>;
using HlcvSeq = Params<F64Seq<"high">, F64Seq<"low">, F64Seq<"close">, F64Seq<"volume">>;
using AdoscArgs =
    Params<F64Seq<"high">, F64Seq<"low">, F64Seq<"close">, F64Seq<"volume">, U64<"fast">, U64<"slow">>;

// clang-format off
const Entry kClassicBars[] = {
    entry<Stream<"Atr", ta::ATR, Period, Hlc>>(),
    entry<Batch<"atr", ta::ATR, PeriodHlc>>(),
    entry<Stream<"Adx", ta::dmi::ADX, Period, Hlc>>(),
    entry<Batch<"adx", ta::dmi::ADX, PeriodHlc>>(),
    entry<Stream<"Cci", ta::cci::CCI, Period, Hlc>>(),
    entry<Batch<"cci", ta::cci::CCI, PeriodHlc>>(),
    entry<Stream<"Aroon", ta::aroon::AROON, Period, Bars<"high", "low">, AsAroon>>(),
    entry<Batch<"aroon", ta::aroon::AROON, Params<U64<"period">, F64Seq<"high">, F64Seq<"low">>, AsAroon>>(),
    entry<Stream<"Stoch", ta::stoch::STOCH, StochParams, Hlc, StochResult, &make_stoch>>(),
    entry<Batch<"stoch", ta::stoch::STOCH, StochArgs, StochResult, &make_stoch>>(),
    entry<Stream<"Sar", ta::sar::SAR, SarParams, Bars<"high", "low">>>(),
    entry<Batch<"sar", ta::sar::SAR,
                Params<F64<"acceleration">, F64<"maximum">, F64Seq<"high">, F64Seq<"low">>>>(),
    entry<Stream<"Willr", ta::willr::WILLR, Period, Hlc>>(),
    entry<Batch<"willr", ta::willr::WILLR, PeriodHlc>>(),
    entry<Stream<"Ad", ta::AD, Params<>, Hlcv>>(),
    entry<Batch<"ad", ta::AD, HlcvSeq>>(),
    entry<Stream<"Adosc", ta::ADOSC, Params<U64<"fast">, U64<"slow">>, Hlcv>>(),
    entry<Batch<"adosc", ta::ADOSC, AdoscArgs>>(),
    entry<Stream<"Obv", ta::OBV, Params<>, Bars<"price", "volume">>>(),
    entry<Batch<"obv", ta::OBV, Params<F64Seq<"price">, F64Seq<"volume">>>>(),
};
// clang-format on
const Family kClassicBarsFamily(kClassicBars);

}  // namespace
}  // namespace norvalis_py::indicators
