// Streaming classes over the market-structure tracker and the geometric
// pattern scanner, and the market-structure batch function. The tracker's
// bias becomes 0 neutral, 1 bullish, 2 bearish; the scanner's flag and
// head-and-shoulders records show a subset of their core fields.
#include <cstdint>
#include <limits>

#include "core/indicators/geometric_patterns.hpp"
#include "core/indicators/market_structure.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ms = norvalis::indicators::market_structure;
namespace geo = norvalis::indicators::geometric_patterns;

std::uint32_t bias_number(ms::StructureBias b) {
  switch (b) {
    case ms::StructureBias::Bullish:
      return 1;
    case ms::StructureBias::Bearish:
      return 2;
    case ms::StructureBias::Neutral:
      break;
  }
  return 0;
}

std::optional<SwingPointResult> swing_record(const std::optional<ms::SwingPoint>& p) {
  if (!p) return std::nullopt;
  return SwingPointResult{p->bar, p->price, p->is_high};
}

MarketStructureStateResult state_result(const ms::MarketStructureState& s) {
  std::optional<FlipEventResult> flip;
  if (s.current_flip) {
    const ms::FlipEvent& f = *s.current_flip;
    flip = FlipEventResult{f.is_bearish, f.price, f.bar, f.structure_strength};
  }
  // The depth is the strength the tracker runs with; a value beyond 32 bits
  // (a window that could never be held) would saturate.
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  const auto depth = static_cast<std::uint32_t>(s.swing_depth_used > kMax32 ? kMax32 : s.swing_depth_used);
  return {bias_number(s.bias), swing_record(s.last_swing_high), swing_record(s.last_swing_low), flip, depth,
          s.bar_index};
}

GeometricNextResult geometric_result(const geo::GeometricNext& g) {
  std::optional<FlagPatternResult> flag;
  if (g.flag) {
    const geo::FlagPattern& f = *g.flag;
    flag = FlagPatternResult{f.id,           f.is_bull,     f.pole_start_bar,  f.pole_end_bar,          f.flag_start_bar,
                             f.flag_end_bar, f.pole_length, f.pole_length_atr, f.breakout_confirmed, f.breakout_price};
  }
  std::optional<HsPatternResult> hs;
  if (g.hs) {
    const geo::HsPattern& h = *g.hs;
    hs = HsPatternResult{h.id, h.is_bearish, h.height, h.height_atr, h.score, h.breakout_confirmed};
  }
  return {state_result(g.market_structure), flag, hs};
}

using Strength = Params<U64<"swing_strength">>;
using Hl = Bars<"high", "low">;

// clang-format off
const Entry kChartPatterns[] = {
    entry<Stream<"MarketStructure", ms::MarketStructure, Strength, Hl, Via<&state_result>>>(),
    entry<Stream<"GeometricPatternScanner", geo::GeometricPatternScanner, Strength, Hl, Via<&geometric_result>>>(),
    entry<Batch<"market_structure_batch", ms::MarketStructure,
                Params<U64<"swing_strength">, F64Seq<"highs">, F64Seq<"lows">>, Via<&state_result>>>(),
};
// clang-format on
const Family kChartPatternsFamily(kChartPatterns);

}  // namespace
}  // namespace norvalis_py::indicators
