// Chart-pattern plugins over high and low: Bill Williams fractals, the
// geometric pattern scanner (flags, head and shoulders) and swing market
// structure.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/fractals.hpp"
#include "core/indicators/geometric_patterns.hpp"
#include "core/indicators/market_structure.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::chart_patterns {

// Keyword record of geometric_patterns; its one field, swing_strength, both sets the size passed
// to check_window in GeometricPatterns::make and is handed to the scanner's constructor.
struct GeometricPatternsKwargs {
  std::uint64_t swing_strength;
  static constexpr std::string_view record_name = "GeometricPatternsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("swing_strength", &GeometricPatternsKwargs::swing_strength)};
  }
};

// Keyword record of market_structure; swing_strength sets the 2 s + 1 window check in
// Structure::make and is passed to MarketStructure unchanged.
struct MarketStructureKwargs {
  std::uint64_t swing_strength;
  static constexpr std::string_view record_name = "MarketStructureKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("swing_strength", &MarketStructureKwargs::swing_strength)};
  }
};

namespace {

using namespace custom_names;

// The field order is the order in which row returns its pair: bearish first, then bullish.
inline constexpr frame::Field kFractalFields[] = {frame::boolean("bearish"), frame::boolean("bullish")};

// Fractals takes no keywords, so make has no argument. Unlike the two plugins below, it sets
// Policy::NullAsZero instead of testing for gaps inside row.
struct Fractals {
  using Ins = Takes<F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("fractals_data", kFractalFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::fractals::BillWilliamsFractals make() { return {}; }
  // Each call advances the core by one bar and copies its two flags out, in the order of
  // kFractalFields.
  static std::pair<bool, bool> row(ind::fractals::BillWilliamsFractals& s, double h, double l) {
    const auto f = s.next(h, l);
    return {f.bearish, f.bullish};
  }
};

// Names and types follow FlagRow one for one (u32, bool, f64, f64, bool, f64), so changing either
// one means changing both.
inline constexpr frame::Field kFlagFields[] = {frame::u32("id"),          frame::boolean("is_bull"),
                                               frame::f64("pole_length"), frame::f64("pole_length_atr"),
                                               frame::boolean("breakout_confirmed"), frame::f64("breakout_price")};
// The same pairing holds with HsRow: id, is_bearish, three doubles, then breakout_confirmed.
inline constexpr frame::Field kHsFields[] = {frame::u32("id"),         frame::boolean("is_bearish"), frame::f64("height"),
                                             frame::f64("height_atr"), frame::f64("score"),
                                             frame::boolean("breakout_confirmed")};
// flag comes before hs, matching the tuple that row returns.
inline constexpr frame::Field kGeometricFields[] = {frame::structure("flag", kFlagFields),
                                                    frame::structure("hs", kHsFields)};

// Two prices in either order, the larger fed as the high; a row with a null
// or NaN feeds (NaN, NaN) and still advances the scanner. A bar without a
// completed flag (head-and-shoulders) gets id 0, false and NaN in `flag`
// (`hs`).
struct GeometricPatterns {
  using Kwargs = GeometricPatternsKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Field output = frame::structure("geo_patterns", kGeometricFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "geometric_patterns";
  using Scanner = ind::geometric_patterns::GeometricPatternScanner;
  using FlagRow = std::tuple<std::uint32_t, bool, double, double, bool, double>;
  using HsRow = std::tuple<std::uint32_t, bool, double, double, double, bool>;
  // For s = 2 the size checked is (2 + 2) x 4 = 16, against the 2 x 2 + 1 = 5 bars of each
  // market-structure window.
  static Scanner make(const Kwargs& k) {
    // The embedded market structure keeps windows of 2 s + 1 bars.
    check_window(frame::saturating_mul(frame::saturating_add(k.swing_strength, 2), 4));
    return Scanner(k.swing_strength);
  }
  static std::tuple<FlagRow, HsRow> row(Scanner& s, double a, double b) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool gap = std::isnan(a) || std::isnan(b);
    // Ordering the pair lets callers pass (low, high) or (high, low): a = 1.5, b = 2.0 feeds
    // next(2.0, 1.5), and equal values feed the same number twice.
    const auto r = gap ? s.next(nan, nan) : s.next(a < b ? b : a, a < b ? a : b);
    // The defaults are built first and are overwritten only when the scanner reports a completed
    // pattern on this bar, so one bar can carry a flag, a head-and-shoulders, both or neither.
    FlagRow flag{0, false, nan, nan, false, nan};
    HsRow hs{0, false, nan, nan, nan, false};
    if (r.flag) flag = {r.flag->id, r.flag->is_bull, r.flag->pole_length, r.flag->pole_length_atr,
                        r.flag->breakout_confirmed, r.flag->breakout_price};
    if (r.hs) hs = {r.hs->id, r.hs->is_bearish, r.hs->height, r.hs->height_atr, r.hs->score, r.hs->breakout_confirmed};
    return {flag, hs};
  }
};

// Twelve fields, in the order of StructureRow and of the return in Structure::row. bias is a
// numeric code, not a string.
inline constexpr frame::Field kStructureFields[] = {
    frame::u32("bias"),         frame::f64("last_high_price"), frame::u64("last_high_bar"), frame::f64("last_low_price"),
    frame::u64("last_low_bar"), frame::boolean("has_flip"),    frame::boolean("flip_bearish"), frame::f64("flip_price"),
    frame::u64("flip_bar"),     frame::u32("flip_strength"),   frame::u32("swing_depth"),      frame::u64("bar_index")};

using StructureRow = std::tuple<std::uint32_t, double, std::uint64_t, double, std::uint64_t, bool, bool, double,
                                std::uint64_t, std::uint32_t, std::uint32_t, std::uint64_t>;

// Two prices in either order: the larger is fed as the high; a row with a
// NaN (or null) feeds (NaN, NaN), so every row advances the bar count. An
// absent swing or flip is written as NaN / 0 / false, never null.
struct Structure {
  using Kwargs = MarketStructureKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Field output = frame::structure("market_structure_result", kStructureFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::market_structure::MarketStructure make(const Kwargs& k) {
    // For s = 3 the window checked is 2 x 3 + 1 = 7.
    check_window(frame::saturating_add(frame::saturating_mul(k.swing_strength, 2), 1));
    return ind::market_structure::MarketStructure(k.swing_strength);
  }
  static StructureRow row(ind::market_structure::MarketStructure& m, double a, double b) {
    using ind::market_structure::StructureBias;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool gap = std::isnan(a) || std::isnan(b);
    const auto st = gap ? m.next(nan, nan) : m.next(a < b ? b : a, a < b ? a : b);
    // Bias codes: Bullish 1, Bearish 2, anything else 0.
    const std::uint32_t bias = st.bias == StructureBias::Bullish ? 1 : st.bias == StructureBias::Bearish ? 2 : 0;
    const auto& hi = st.last_swing_high;
    const auto& lo = st.last_swing_low;
    const auto& flip = st.current_flip;
    // An absent swing writes price NaN and bar 0. Read the NaN price, or has_flip for the flip, to
    // tell it from a real swing at bar 0. swing_depth_used goes through frame::saturate_u32 to fit
    // its u32 field.
    return {bias,
            hi ? hi->price : nan,
            hi ? hi->bar : 0,
            lo ? lo->price : nan,
            lo ? lo->bar : 0,
            flip.has_value(),
            flip ? flip->is_bearish : false,
            flip ? flip->price : nan,
            flip ? flip->bar : 0,
            flip ? flip->structure_strength : 0,
            frame::saturate_u32(st.swing_depth_used),
            st.bar_index};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::chart_patterns

namespace cp = norvalis_py::plugins::chart_patterns;

// Each line exports one description under the plugin name on the left. The struct on the right
// supplies the inputs, policy, output layout and row kernel.
NORVALIS_CUSTOM_PLUGIN(bill_williams_fractals, cp::Fractals)
NORVALIS_CUSTOM_PLUGIN(geometric_patterns, cp::GeometricPatterns)
NORVALIS_CUSTOM_PLUGIN(market_structure, cp::Structure)
