// Streaming classes and batch functions over the channels, bands and trend
// stops: Donchian, Ichimoku, the choppiness index, Keltner, SuperTrend, the
// ATR trailing stop, the ultimate bands and channel, the TTM squeeze and
// the wave trend and the vortex indicator.
#include "core/indicators/bands.hpp"
#include "core/indicators/channels.hpp"
#include "core/indicators/stochastic_oscillators.hpp"
#include "core/indicators/trend_stops.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ni = norvalis::indicators;

// The squeeze reports in the SuperTrend record: direction 1 when squeezed.
SuperTrendResult squeeze_result(const std::pair<double, bool>& out) {
  // The squeeze core yields a (value, squeezed) pair that is reported in the two fields of
  // SuperTrendResult: the value passes unchanged and the flag becomes direction 1 when true and 0
  // when false, so this record's direction is only ever 0 or 1. For example (2.5, true) becomes
  // {2.5, 1} and (2.5, false) becomes {2.5, 0}. The cast is needed because the conditional yields
  // an int, which brace initialisation will not narrow to the std::int8_t field. The stream class
  // and the batch function both go through this conversion.
  return {out.first, static_cast<std::int8_t>(out.second ? 1 : 0)};
}
using AsSqueeze = Via<&squeeze_result>;

using Hl = Bars<"high", "low">;
using Hlc = Bars<"high", "low", "close">;
using H = F64Seq<"high">;
using L = F64Seq<"low">;
using C = F64Seq<"close">;
using Period = Params<U64<"period">>;
using PeriodMult = Params<U64<"period">, F64<"multiplier">>;
using IchimokuParams = Params<U64<"tenkan">, U64<"kijun">, U64<"senkou_b">>;
using KeltnerParams = Params<U64<"ema_period">, U64<"atr_period">, F64<"multiplier">>;
using ChannelParams = Params<U64<"length">, U64<"str_length">, F64<"num_strs">>;
using SqueezeParams = Params<U64<"period">, F64<"mult_bb">, F64<"mult_kc">>;

// clang-format off
const Entry kBandsChannels[] = {
    entry<Stream<"Donchian", ni::donchian::DonchianChannels, Period, Hl, DonchianResult>>(),
    entry<Batch<"donchian", ni::donchian::DonchianChannels, Params<H, L, U64<"period">>, DonchianResult>>(),
    entry<Stream<"Ichimoku", ni::ichimoku::IchimokuCloud, IchimokuParams, Hl, IchimokuResult>>(),
    entry<Batch<"ichimoku", ni::ichimoku::IchimokuCloud,
                Params<H, L, U64<"tenkan">, U64<"kijun">, U64<"senkou_b">>, IchimokuResult>>(),
    entry<Stream<"ChoppinessIndex", ni::choppiness_index::ChoppinessIndex, Period, Hlc>>(),
    entry<Batch<"choppinessindex", ni::choppiness_index::ChoppinessIndex, Params<U64<"period">, H, L, C>>>(),
    entry<Stream<"Keltner", ni::keltner::KeltnerChannels, KeltnerParams, Hlc, KeltnerResult>>(),
    entry<Batch<"keltner", ni::keltner::KeltnerChannels,
                Params<H, L, C, U64<"ema_period">, U64<"atr_period">, F64<"multiplier">>, KeltnerResult>>(),
    entry<Stream<"SuperTrend", ni::supertrend::SuperTrend, PeriodMult, Hlc, SuperTrendResult>>(),
    entry<Batch<"supertrend", ni::supertrend::SuperTrend, Params<U64<"period">, F64<"multiplier">, H, L, C>,
                SuperTrendResult>>(),
    entry<Stream<"AtrTs", ni::atr_ts::ATRTrailingStop, PeriodMult, Hlc, AtrTsResult>>(),
    entry<Batch<"atrts", ni::atr_ts::ATRTrailingStop, Params<U64<"period">, F64<"multiplier">, H, L, C>,
                AtrTsResult>>(),
    entry<Stream<"UltimateBands", ni::ultimate_bands::UltimateBands, Params<U64<"length">, F64<"num_sds">>,
                 Bars<"input">, UltimateBandsResult>>(),
    entry<Batch<"ultimate_bands", ni::ultimate_bands::UltimateBands,
                Params<F64Seq<"series">, U64<"length">, F64<"num_sds">>, UltimateBandsResult>>(),
    entry<Stream<"UltimateChannel", ni::ultimate_channel::UltimateChannel, ChannelParams, Hlc,
                 UltimateChannelResult>>(),
    entry<Batch<"ultimate_channel", ni::ultimate_channel::UltimateChannel,
                Params<H, L, C, U64<"length">, U64<"str_length">, F64<"num_strs">>, UltimateChannelResult>>(),
    entry<Stream<"TtmSqueeze", ni::ttm_squeeze::TTMSqueeze, SqueezeParams, Hlc, AsSqueeze>>(),
    entry<Batch<"ttmsqueeze", ni::ttm_squeeze::TTMSqueeze,
                Params<U64<"period">, F64<"mult_bb">, F64<"mult_kc">, H, L, C>, AsSqueeze>>(),
    entry<Stream<"WaveTrend", ni::wavetrend::WaveTrend, Params<U64<"n1">, U64<"n2">, U64<"n3">>, Hlc,
                 WaveTrendResult>>(),
    entry<Batch<"wavetrend", ni::wavetrend::WaveTrend, Params<U64<"n1">, U64<"n2">, U64<"n3">, H, L, C>,
                WaveTrendResult>>(),
    entry<Stream<"Vortex", ni::vortex::VortexIndicator, Period, Hlc, VortexResult>>(),
    entry<Batch<"vortex", ni::vortex::VortexIndicator, Params<U64<"period">, H, L, C>, VortexResult>>(),
};
// clang-format on
const Family kBandsChannelsFamily(kBandsChannels);

}  // namespace
}  // namespace norvalis_py::indicators
