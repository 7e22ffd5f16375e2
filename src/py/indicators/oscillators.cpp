// Streaming classes and batch functions over the oscillators: the RSI-style
// and stochastic oscillators, the RMS-normalised filter oscillators, the
// predictors and transforms, and the directional and trend-strength ones.
// Pairs become the record of their class, first element first (PairsRotation
// reports the close series in `ratio` and the open series in `angle`).
#include "core/indicators/predictive_oscillators.hpp"
#include "core/indicators/rms_oscillators.hpp"
#include "core/indicators/rsi_oscillators.hpp"
#include "core/indicators/stochastic_oscillators.hpp"
#include "core/indicators/trend_oscillators.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ni = norvalis::indicators;

using Input = Bars<"input">;
using Series = F64Seq<"series">;
using Hl = Bars<"high", "low">;
using CloseOpen = Bars<"close", "open">;
using Length = U64<"length">;
using RocketParams = Params<U64<"rsi_length">, U64<"smooth_length">>;
using CyberParams = Params<U64<"hp_length">, U64<"lp_length">, U64<"rms_len">>;
using UltimateParams = Params<U64<"band_edge">, F64<"bandwidth">>;
using LoopsParams = Params<U64<"lp_period">, U64<"hp_period">>;
using EhlersStochParams = Params<U64<"hp_period">, U64<"ss_period">, U64<"stoch_period">>;
using RotationParams = Params<U64<"hp_len">, U64<"lp_len">>;
using TrendParams = Params<U64<"length1">, U64<"length2">>;
using PredictorParams = Params<U64<"hp_len">, U64<"lp_len">, F64<"q">>;
using MesaParams = Params<U64<"len">, U64<"hp">, U64<"ss">>;
using SyntheticParams = Params<U64<"lower_bound">, U64<"upper_bound">>;
using StcParams = Params<U64<"cycle_period">, U64<"fast_period">, U64<"slow_period">>;
using ContinuationParams = Params<F64<"gamma">, U64<"order">, Length>;

// clang-format off
const Entry kOscillators[] = {
    entry<Stream<"RocketRsi", ni::rocket_rsi::RocketRSI, RocketParams, Input>>(),
    entry<Batch<"rocketrsi", ni::rocket_rsi::RocketRSI, Params<U64<"rsi_length">, U64<"smooth_length">, Series>>>(),
    entry<Stream<"Rsih", ni::rsih::RSIH, Params<Length>, Input>>(),
    entry<Batch<"rsih", ni::rsih::RSIH, Params<Length, Series>>>(),
    entry<Stream<"OcPriceRsi", ni::oc_price_rsi::OCPriceRSI, Params<U64<"period">>, CloseOpen>>(),
    entry<Batch<"ocpricersi", ni::oc_price_rsi::OCPriceRSI,
                Params<U64<"period">, F64Seq<"close">, F64Seq<"open">>>>(),
    entry<Stream<"EhlersStochastic", ni::ehlers_stochastic::EhlersStochastic, EhlersStochParams, Input>>(),
    entry<Batch<"ehlersstochastic", ni::ehlers_stochastic::EhlersStochastic,
                Params<U64<"hp_period">, U64<"ss_period">, U64<"stoch_period">, Series>>>(),
    entry<Stream<"MesaStochastic", ni::mesa_stochastic::MESAStochastic, MesaParams, Input>>(),
    entry<Batch<"mesastochastic", ni::mesa_stochastic::MESAStochastic,
                Params<U64<"len">, U64<"hp">, U64<"ss">, Series>>>(),
    entry<Stream<"Stc", ni::stc::SchaffTrendCycle, StcParams, Input>>(),
    entry<Batch<"stc", ni::stc::SchaffTrendCycle,
                Params<U64<"cycle_period">, U64<"fast_period">, U64<"slow_period">, Series>>>(),
    entry<Stream<"CyberneticOscillator", ni::cybernetic_oscillator::CyberneticOscillator, CyberParams, Input>>(),
    entry<Batch<"cyberneticoscillator", ni::cybernetic_oscillator::CyberneticOscillator,
                Params<U64<"hp_length">, U64<"lp_length">, U64<"rms_len">, Series>>>(),
    entry<Stream<"EhlersUltimateOscillator", ni::ehlers_ultimate_oscillator::EhlersUltimateOscillator,
                 UltimateParams, Input>>(),
    entry<Batch<"ehlersultimateoscillator", ni::ehlers_ultimate_oscillator::EhlersUltimateOscillator,
                Params<U64<"band_edge">, F64<"bandwidth">, Series>>>(),
    entry<Stream<"UniversalOscillator", ni::universal_oscillator::UniversalOscillator, Params<U64<"band_edge">>,
                 Input>>(),
    entry<Batch<"universaloscillator", ni::universal_oscillator::UniversalOscillator,
                Params<U64<"band_edge">, Series>>>(),
    entry<Stream<"EhlersLoops", ni::ehlers_loops::EhlersLoops, LoopsParams, Bars<"price", "volume">,
                 EhlersLoopsResult>>(),
    entry<Batch<"ehlersloops", ni::ehlers_loops::EhlersLoops,
                Params<U64<"lp_period">, U64<"hp_period">, F64Seq<"price">, F64Seq<"volume">>, EhlersLoopsResult>>(),
    entry<Stream<"PairsRotation", ni::pairs_rotation::PairsRotation, RotationParams, CloseOpen,
                 PairsRotationResult>>(),
    entry<Batch<"pairsrotation", ni::pairs_rotation::PairsRotation,
                Params<U64<"hp_len">, U64<"lp_len">, F64Seq<"close">, F64Seq<"open">>, PairsRotationResult>>(),
    entry<Stream<"SyntheticOscillator", ni::synthetic_oscillator::SyntheticOscillator, SyntheticParams, Input>>(),
    entry<Batch<"syntheticoscillator", ni::synthetic_oscillator::SyntheticOscillator,
                Params<U64<"lower_bound">, U64<"upper_bound">, Series>>>(),
    entry<Stream<"SimplePredictor", ni::simple_predictor::SimplePredictor, PredictorParams, Input>>(),
    entry<Batch<"simplepredictor", ni::simple_predictor::SimplePredictor,
                Params<U64<"hp_len">, U64<"lp_len">, F64<"q">, Series>>>(),
    entry<Stream<"PrecisionTrend", ni::precision_trend::PrecisionTrendAnalysis, TrendParams, Input,
                 TrendRocResult>>(),
    entry<Batch<"precisiontrend", ni::precision_trend::PrecisionTrendAnalysis,
                Params<U64<"length1">, U64<"length2">, Series>, TrendRocResult>>(),
    entry<Stream<"ReversionIndex", ni::reversion_index::ReversionIndex, Params<U64<"period">>, Input,
                 TrendRocResult>>(),
    entry<Batch<"reversionindex", ni::reversion_index::ReversionIndex, Params<U64<"period">, Series>,
                TrendRocResult>>(),
    entry<Stream<"Fisher", ni::fisher::FisherTransform, Params<>, Input>>(),
    entry<Batch<"fisher", ni::fisher::FisherTransform, Params<Series>>>(),
    entry<Stream<"InverseFisher", ni::inverse_fisher::InverseFisherTransform, Params<>, Input>>(),
    entry<Batch<"inversefisher", ni::inverse_fisher::InverseFisherTransform, Params<Series>>>(),
    entry<Stream<"Dmh", ni::dmh::DMH, Params<Length>, Hl>>(),
    entry<Batch<"dmh", ni::dmh::DMH, Params<Length, F64Seq<"high">, F64Seq<"low">>>>(),
    entry<Stream<"CorrelationTrend", ni::correlation_trend::CorrelationTrend, Params<Length>, Input>>(),
    entry<Batch<"correlationtrend", ni::correlation_trend::CorrelationTrend, Params<Length, Series>>>(),
    entry<Stream<"ContinuationIndex", ni::continuation_index::ContinuationIndex, ContinuationParams, Input>>(),
    entry<Batch<"continuationindex", ni::continuation_index::ContinuationIndex,
                Params<F64<"gamma">, U64<"order">, Length, Series>>>(),
};
// clang-format on
const Family kOscillatorsFamily(kOscillators);

}  // namespace
}  // namespace norvalis_py::indicators
