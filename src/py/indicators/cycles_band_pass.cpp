// Streaming classes and batch functions over the band-pass cycle measures
// and the small cycle analytics: ChannelCycle, Emd, VossPredictor,
// CyberCycle, AmDetector and FmDemodulator (close, open), Cg and
// CycleTrendAnalytics.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/indicators/band_pass_cycles.hpp"
#include "core/indicators/cycle_analytics.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ci = norvalis::indicators;

// Cycle and trend are the entries for min_length and min_length + 1, so the
// class and the batch function need max_length >= min_length + 1: other
// lengths are refused before anything is built.
ci::cycle_trend_analytics::CycleTrendAnalytics make_cycle_trend(std::uint64_t min_length, std::uint64_t max_length) {
  if (max_length <= min_length) {
    throw ValueError("argument 'max_length' must be greater than min_length = " + std::to_string(min_length) +
                     ", got " + std::to_string(max_length) +
                     " (CycleTrendAnalytics reports the averages of min_length and min_length + 1)");
  }
  return {min_length, max_length};
}

// A core with fewer than two averages is never built (above); the check
// stays so that no vector is read beyond its end.
CycleTrendAnalyticsResult cycle_trend(const std::vector<double>& v) {
  if (v.size() < 2) {
    throw std::out_of_range("CycleTrendAnalytics reports the averages of min_length and min_length + 1, but "
                            "max_length - min_length + 1 is " +
                            std::to_string(v.size()));
  }
  return {v[0], v[1]};
}
using AsCycleTrend = Via<&cycle_trend>;

using Input = Bars<"input">;
using CloseOpen = Bars<"close", "open">;
using Period = Params<U64<"period">>;
using PeriodSeries = Params<U64<"period">, F64Seq<"series">>;

// clang-format off
const Entry kCyclesBandPass[] = {
    entry<Stream<"ChannelCycle", ci::channel_cycle::ChannelCycle, Period, Input, CyberCycleResult>>(),
    entry<Batch<"channelcycle", ci::channel_cycle::ChannelCycle, PeriodSeries, CyberCycleResult>>(),
    entry<Stream<"Emd", ci::emd::EMD, Params<U64<"period">, F64<"delta">, F64<"fraction">>, Input, EmdResult>>(),
    entry<Batch<"emd", ci::emd::EMD, Params<U64<"period">, F64<"delta">, F64<"fraction">, F64Seq<"series">>,
                EmdResult>>(),
    entry<Stream<"VossPredictor", ci::voss_predictor::VossPredictor, Params<U64<"period">, U64<"predict">>, Input,
                 VossPredictorResult>>(),
    entry<Batch<"vosspredictor", ci::voss_predictor::VossPredictor,
                Params<U64<"period">, U64<"predict">, F64Seq<"series">>, VossPredictorResult>>(),
    entry<Stream<"CyberCycle", ci::cyber_cycle::CyberCycle, Params<U64<"length">>, Input, CyberCycleResult>>(),
    entry<Batch<"cybercycle", ci::cyber_cycle::CyberCycle, Params<U64<"length">, F64Seq<"series">>,
                CyberCycleResult>>(),
    entry<Stream<"AmDetector", ci::amfm::AMDetector, Params<U64<"highest_len">, U64<"avg_len">>, CloseOpen>>(),
    entry<Batch<"amdetector", ci::amfm::AMDetector,
                Params<U64<"highest_len">, U64<"avg_len">, F64Seq<"close">, F64Seq<"open">>>>(),
    entry<Stream<"FmDemodulator", ci::amfm::FMDemodulator, Period, CloseOpen>>(),
    entry<Batch<"fmdemodulator", ci::amfm::FMDemodulator, Params<U64<"period">, F64Seq<"close">, F64Seq<"open">>>>(),
    entry<Stream<"Cg", ci::cg::CenterOfGravity, Period, Input>>(),
    entry<Batch<"cg", ci::cg::CenterOfGravity, PeriodSeries>>(),
    entry<Stream<"CycleTrendAnalytics", ci::cycle_trend_analytics::CycleTrendAnalytics,
                 Params<U64<"min_length">, U64<"max_length">>, Input, AsCycleTrend, &make_cycle_trend>>(),
    entry<Batch<"cycletrendanalytics", ci::cycle_trend_analytics::CycleTrendAnalytics,
                Params<F64Seq<"series">, U64<"min_length">, U64<"max_length">>, AsCycleTrend, &make_cycle_trend>>(),
};
// clang-format on
const Family kCyclesBandPassFamily(kCyclesBandPass);

}  // namespace
}  // namespace norvalis_py::indicators
