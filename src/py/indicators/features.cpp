// The feature-extractor classes and their feature functions (one record per
// element of the series).
#include <cmath>
#include <cstdint>

#include "core/indicators/features/extractors.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace fx = norvalis::indicators::features;

// No label (the exponent is NaN) reads as −99.
HurstFeaturesResult hurst_features(const fx::hurst::HurstFeatures& f) {
  // The label is read only when `valid` is set, so an unset label never reaches Python.
  // Persistence is passed through as it is in both cases. A valid bar whose label converts to 1
  // gives (persistence, 1), and an invalid bar gives (persistence, -99).
  return {f.persistence, f.valid ? static_cast<std::int32_t>(f.label) : -99};
}
// The trendflex extractor yields a bare double per bar. Wrapping it in a one-field record makes
// the class and the batch function return a record, as the other extractors do.
TrendflexFeaturesResult trendflex_features(double v) { return {v}; }
// This wraps the Griffiths extractor's per-bar double into a one-field record, in the same way as
// the trendflex value above.
GriffithsDominantCycleFeaturesResult griffiths_features(double v) { return {v}; }

using Input = Bars<"input">;

// clang-format off
const Entry kFeatures[] = {
    entry<Stream<"CyberCycleFeatureExtractor", fx::cyber_cycle::CyberCycleFeatureExtractor, Params<U64<"length">>,
                 Input, CyberCycleFeaturesResult>>(),
    entry<Batch<"cyber_cycle_features", fx::cyber_cycle::CyberCycleFeatureExtractor,
                Params<U64<"length">, F64Seq<"series">>, CyberCycleFeaturesResult>>(),
    entry<Stream<"HurstFeatureExtractor", fx::hurst::HurstFeatureExtractor, Params<U64<"period">>, Input,
                 Via<&hurst_features>>>(),
    entry<Batch<"hurst_features", fx::hurst::HurstFeatureExtractor, Params<U64<"period">, F64Seq<"series">>,
                Via<&hurst_features>>>(),
    entry<Stream<"InstantaneousTrendlineFeatureExtractor",
                 fx::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor, Params<>, Input,
                 InstantaneousTrendlineFeaturesResult>>(),
    entry<Batch<"instantaneous_trendline_features",
                fx::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor, Params<F64Seq<"series">>,
                InstantaneousTrendlineFeaturesResult>>(),
    entry<Stream<"TrendflexFeatureExtractor", fx::trendflex::TrendflexFeatureExtractor, Params<U64<"length">>, Input,
                 Via<&trendflex_features>>>(),
    entry<Batch<"trendflex_features", fx::trendflex::TrendflexFeatureExtractor,
                Params<U64<"length">, F64Seq<"series">>, Via<&trendflex_features>>>(),
    entry<Stream<"GriffithsDominantCycleFeatureExtractor",
                 fx::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor,
                 Params<U64<"lower">, U64<"upper">, U64<"length">>, Input, Via<&griffiths_features>>>(),
    entry<Batch<"griffiths_dominant_cycle_features",
                fx::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor,
                Params<U64<"lower">, U64<"upper">, U64<"length">, F64Seq<"series">>, Via<&griffiths_features>>>(),
};
// clang-format on
const Family kFeaturesFamily(kFeatures);

}  // namespace
}  // namespace norvalis_py::indicators
