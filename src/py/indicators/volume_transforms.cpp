// Streaming classes and batch functions over the volume profile, the
// anchored VWAP, Bill Williams fractals, fractional differencing, Heikin-Ashi
// candles and pivot points.
#include "core/indicators/frac_diff.hpp"
#include "core/indicators/fractals.hpp"
#include "core/indicators/heikin_ashi.hpp"
#include "core/indicators/pivot_points.hpp"
#include "core/indicators/volume_profile.hpp"
#include "core/indicators/vwap.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace core = norvalis::indicators;
using core::frac_diff::FracDiff;
using core::fractals::BillWilliamsFractals;
using core::heikin_ashi::HeikinAshi;
using core::pivot_points::PivotPoints;
using core::volume_profile::VolumeProfile;
using core::vwap::AnchoredVWAP;

// The value area is not computed: only the point of control is filled.
VolumeProfileResult profile_result(double poc) { return {poc, 0.0, 0.0}; }
// Aggregate initialization is positional, so bearish goes into FractalsResult's first member and
// bullish into its second. Reordering that struct's members, or these arguments, would swap the
// flags without a compile error if the member types match.
FractalsResult fractals_result(const core::fractals::FractalFlags& f) { return {f.bearish, f.bullish}; }
// Copies the four candle prices positionally in open, high, low, close order. Through AsCandle,
// both the HeikinAshi stream class and the heikin_ashi batch function return this same conversion,
// so a change here affects both.
HeikinAshiResult candle_result(const core::heikin_ashi::HeikinAshiCandle& c) {
  return {c.open, c.high, c.low, c.close};
}
// The levels go in interleaved order: pivot, first resistance, first support, second resistance,
// second support. Like the other converters this relies on positional initialization, so the
// member order of PivotPointsResult must follow this same sequence.
PivotPointsResult pivot_result(const core::pivot_points::PivotLevels& l) { return {l.p, l.r1, l.s1, l.r2, l.s2}; }

using AsProfile = Via<&profile_result>;
using AsFractals = Via<&fractals_result>;
using AsCandle = Via<&candle_result>;
using AsPivots = Via<&pivot_result>;

using Ohlc = Params<F64Seq<"open">, F64Seq<"high">, F64Seq<"low">, F64Seq<"close">>;
using Hlc = Params<F64Seq<"high">, F64Seq<"low">, F64Seq<"close">>;

// clang-format off
const Entry kVolumeTransforms[] = {
    entry<Stream<"HeikinAshi", HeikinAshi, Params<>, Bars<"open", "high", "low", "close">, AsCandle>>(),
    entry<Batch<"heikin_ashi", HeikinAshi, Ohlc, AsCandle>>(),
    entry<Stream<"PivotPoints", PivotPoints, Params<>, Bars<"high", "low", "close">, AsPivots>>(),
    entry<Batch<"pivot_points", PivotPoints, Hlc, AsPivots>>(),
    entry<Stream<"AnchoredVwap", AnchoredVWAP, Params<>, Params<F64<"price">, F64<"volume">, Bool<"anchor">>>>(),
    entry<Batch<"anchored_vwap", AnchoredVWAP, Params<F64Seq<"price">, F64Seq<"volume">, BoolSeq<"anchor">>>>(),
    entry<Stream<"VolumeProfile", VolumeProfile, Params<U64<"period">, U64<"bins">>, Bars<"price", "volume">,
                 AsProfile>>(),
    entry<Batch<"volumeprofile", VolumeProfile,
                Params<F64Seq<"price">, F64Seq<"volume">, U64<"period">, U64<"bins">>, AsProfile>>(),
    entry<Stream<"Fractals", BillWilliamsFractals, Params<>, Bars<"high", "low">, AsFractals>>(),
    entry<Batch<"fractals", BillWilliamsFractals, Params<F64Seq<"high">, F64Seq<"low">>, AsFractals>>(),
    entry<Stream<"FracDiff", FracDiff, Params<F64<"d">, F64<"threshold">>, Bars<"input">>>(),
    entry<Batch<"fracdiff", FracDiff, Params<F64<"d">, F64<"threshold">, F64Seq<"series">>>>(),
};
// clang-format on
const Family kVolumeTransformsFamily(kVolumeTransforms);

}  // namespace
}  // namespace norvalis_py::indicators
