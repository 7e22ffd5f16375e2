// Streaming classes and batch functions over the frequency-domain and correlation
// cycle measures: the Griffiths spectrum, predictor and dominant cycle, the
// Fourier dominant cycle and series model, the autocorrelation (a list per
// bar), the correlation cycle, the market state and the Hurst exponent.
#include <tuple>

#include "core/indicators/correlation_cycles.hpp"
#include "core/indicators/fourier.hpp"
#include "core/indicators/griffiths.hpp"
#include "core/indicators/hurst.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ci = norvalis::indicators;

// (real, imaginary); the angle is for the market state only.
PhasorResult correlation_phasor(const std::tuple<double, double, double>& c) {
  // Element 0 becomes the record's real part and element 1 its imaginary part, and element 2 is
  // dropped. A core tuple of (0.4, -0.2, 153.4) therefore reaches Python as (0.4, -0.2). The
  // mapping is by position only, so if the core reorders its tuple, the two fields swap without
  // any compile error. Both the CorrelationCycle class and the correlationcycle batch function
  // convert through this one function, so their records stay alike.
  return {std::get<0>(c), std::get<1>(c)};
}
using AsPhasor = Via<&correlation_phasor>;

using Input = Bars<"input">;
using Band = Params<U64<"lower_bound">, U64<"upper_bound">, U64<"length">>;
using BandSeries = Params<U64<"lower_bound">, U64<"upper_bound">, U64<"length">, F64Seq<"series">>;
using Predictor = Params<U64<"lower_bound">, U64<"upper_bound">, U64<"length">, U64<"bars_fwd">>;
using PredictorSeries =
    Params<U64<"lower_bound">, U64<"upper_bound">, U64<"length">, U64<"bars_fwd">, F64Seq<"series">>;
using Period = Params<U64<"period">>;
using PeriodSeries = Params<U64<"period">, F64Seq<"series">>;

// clang-format off
const Entry kCyclesFrequency[] = {
    entry<Stream<"GriffithsDominantCycle", ci::griffiths_dominant_cycle::GriffithsDominantCycle, Band, Input>>(),
    entry<Batch<"griffithsdominantcycle", ci::griffiths_dominant_cycle::GriffithsDominantCycle, BandSeries>>(),
    entry<Stream<"GriffithsPredictor", ci::griffiths_predictor::GriffithsPredictor, Predictor, Input>>(),
    entry<Batch<"griffithspredictor", ci::griffiths_predictor::GriffithsPredictor, PredictorSeries>>(),
    entry<Stream<"GriffithsSpectrum", ci::griffiths_spectrum::GriffithsSpectrum, Band, Input>>(),
    entry<Batch<"griffithsspectrum", ci::griffiths_spectrum::GriffithsSpectrum, BandSeries>>(),
    entry<Stream<"FourierSeries", ci::fourier_series::FourierSeriesModel, Params<U64<"fundamental">>, Input>>(),
    entry<Batch<"fourierseries", ci::fourier_series::FourierSeriesModel,
                Params<U64<"fundamental">, F64Seq<"series">>>>(),
    entry<Stream<"FourierDominantCycle", ci::fourier_transform::FourierDominantCycle,
                 Params<U64<"window_len">>, Input>>(),
    entry<Batch<"fourierdominantcycle", ci::fourier_transform::FourierDominantCycle,
                Params<U64<"window_len">, F64Seq<"series">>>>(),
    entry<Stream<"EhlersAutocorrelation", ci::ehlers_autocorrelation::EhlersAutocorrelation,
                 Params<U64<"length">, U64<"num_lags">>, Input>>(),
    entry<Batch<"ehlersautocorrelation", ci::ehlers_autocorrelation::EhlersAutocorrelation,
                Params<U64<"length">, U64<"num_lags">, F64Seq<"series">>>>(),
    entry<Stream<"CorrelationCycle", ci::correlation_cycle::CorrelationCycle, Period, Input, AsPhasor>>(),
    entry<Batch<"correlationcycle", ci::correlation_cycle::CorrelationCycle, PeriodSeries, AsPhasor>>(),
    entry<Stream<"MarketState", ci::market_state::MarketState, Params<U64<"period">, F64<"threshold">>, Input>>(),
    entry<Batch<"marketstate", ci::market_state::MarketState,
                Params<U64<"period">, F64<"threshold">, F64Seq<"series">>>>(),
    entry<Stream<"HurstExponent", ci::hurst::HurstExponent, Params<U64<"length">>, Input>>(),
    entry<Batch<"hurstexponent", ci::hurst::HurstExponent, Params<U64<"length">, F64Seq<"series">>>>(),
};
// clang-format on
const Family kCyclesFrequencyFamily(kCyclesFrequency);

}  // namespace
}  // namespace norvalis_py::indicators
