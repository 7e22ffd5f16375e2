// Custom plugins: the extended parabolic SAR, Keltner channels, run-length
// statistics of a regime-label column, swing market structure and the
// score-driven two-state regime model.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/bands.hpp"
#include "core/indicators/incremental/directional.hpp"
#include "core/indicators/market_structure.hpp"
#include "core/regimes/analytics.hpp"
#include "core/regimes/hmm_gas.hpp"
#include "core/regimes/market_regime.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_6 {

// These are the eight SAREXT parameters, listed in the order the SAREXT constructor takes them.
struct SarExtKwargs {
  double startvalue, offsetonreverse, accelerationinitlong, accelerationlong, accelerationmaxlong, accelerationinitshort,
      accelerationshort, accelerationmaxshort;
  static constexpr std::string_view record_name = "SarExtKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("startvalue", &SarExtKwargs::startvalue),
                      kwargs::field("offsetonreverse", &SarExtKwargs::offsetonreverse),
                      kwargs::field("accelerationinitlong", &SarExtKwargs::accelerationinitlong),
                      kwargs::field("accelerationlong", &SarExtKwargs::accelerationlong),
                      kwargs::field("accelerationmaxlong", &SarExtKwargs::accelerationmaxlong),
                      kwargs::field("accelerationinitshort", &SarExtKwargs::accelerationinitshort),
                      kwargs::field("accelerationshort", &SarExtKwargs::accelerationshort),
                      kwargs::field("accelerationmaxshort", &SarExtKwargs::accelerationmaxshort)};
  }
};

// Passed to KeltnerChannels as (ema_period, atr_period, multiplier), which is the record's own
// order.
struct KeltnerChannelsKwargs {
  std::uint64_t ema_period, atr_period;
  double multiplier;
  static constexpr std::string_view record_name = "KeltnerChannelsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("ema_period", &KeltnerChannelsKwargs::ema_period),
                      kwargs::field("atr_period", &KeltnerChannelsKwargs::atr_period),
                      kwargs::field("multiplier", &KeltnerChannelsKwargs::multiplier)};
  }
};

struct RegimesDurationStatsKwargs {
  std::uint64_t num_states;
  static constexpr std::string_view record_name = "RegimesDurationStatsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("num_states", &RegimesDurationStatsKwargs::num_states)};
  }
};

// swing_strength s sets the swing window, which is checked as 2 s + 1 bars.
struct MarketStructureKwargs {
  std::uint64_t swing_strength;
  static constexpr std::string_view record_name = "MarketStructureKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("swing_strength", &MarketStructureKwargs::swing_strength)};
  }
};

namespace {

using namespace custom_names;

// Clamps a 64-bit count to the UInt32 range: 5000000000 becomes 4294967295, while 70000 passes
// unchanged.
constexpr std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// The rows of the classic walker (the sar plugin's): as many as the shorter
// input, null where an input is null, NaN where one is NaN, and only the
// other rows reach the indicator.
struct SarExtRows {
  using Kwargs = SarExtKwargs;
  // The row walker takes its column count from here, and SarExt copies it so both agree.
  static constexpr std::size_t inputs = 2;
  // Arguments go in the record's own field order, and no window is checked before construction.
  static ind::incremental::sar::SAREXT make(const Kwargs& k) {
    return {k.startvalue,          k.offsetonreverse,       k.accelerationinitlong, k.accelerationlong,
            k.accelerationmaxlong, k.accelerationinitshort, k.accelerationshort,    k.accelerationmaxshort};
  }
};

// (high, low) -> the SAR, negative while short; NaN on the first bar fed.
struct SarExt {
  using Kwargs = SarExtKwargs;
  static constexpr frame::Field output = frame::f64("sarext");
  static constexpr Answer answer = Answer::InputNamed;
  // Mirrors SarExtRows::inputs, so the plugin's column count matches what the walker reads.
  static constexpr std::size_t inputs = SarExtRows::inputs;
  static Column compute(Inputs& in, const Kwargs& k) {
    // The walker's column is renamed to sarext after the run, whatever name it came back with.
    Column c = plugins::detail::run<SarExtRows>(in, k);
    c.name = output.name;
    return c;
  }
};

inline constexpr frame::Field kKeltnerFields[] = {frame::f64("upper"), frame::f64("middle"), frame::f64("lower")};

// (high, low, close); a row with a null is null in all three fields.
struct Keltner {
  using Kwargs = KeltnerChannelsKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullGate;
  static constexpr frame::Field output = frame::structure("keltner_channels", kKeltnerFields);
  static constexpr Answer answer = Answer::Fixed;
  // No window is checked here; the periods go straight to KeltnerChannels.
  static ind::keltner::KeltnerChannels make(const Kwargs& k) { return {k.ema_period, k.atr_period, k.multiplier}; }
};

// These are the six fields, in the order compute finishes and appends the child columns.
inline constexpr frame::Field kDurationFields[] = {
    frame::u32("regime_id"),    frame::f64("mean_duration"), frame::f64("median_duration"),
    frame::f64("std_duration"), frame::u32("max_duration"),  frame::u32("total_observations")};

// One row per state below num_states that occurs in the labels (a null
// label is state 0); run counts beyond the UInt32 range saturate.
struct DurationStats {
  using Kwargs = RegimesDurationStatsKwargs;
  static constexpr frame::Field output = frame::structure("duration_stats", kDurationFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::size_t inputs = 1;
  // n is the number of states found, which can be below num_states, so the struct column may have
  // fewer rows than the label column.
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<std::uint32_t> labels = frame::collect_regime_labels(in.uint32(0));
    const std::vector<regimes::DurationStats> stats = regimes::RegimeAnalytics::duration_stats(labels, k.num_states);
    const auto n = static_cast<std::int64_t>(stats.size());
    // Six builders, each sized to n, are filled with one push per state in the same loop, so their
    // lengths always agree.
    PrimitiveBuilder<std::uint32_t> id(n), longest(n), total(n);
    PrimitiveBuilder<double> mean(n), median(n), sd(n);
    // States come in the order duration_stats returns them, and regime_id, not the row position,
    // says which state a row describes.
    for (const regimes::DurationStats& s : stats) {
      id.push(s.regime_id);
      mean.push(s.mean_duration);
      median.push(s.median_duration);
      sd.push(s.std_duration);
      // Only the two count fields saturate; mean, median and deviation stay doubles.
      longest.push(saturate_u32(s.max_duration));
      total.push(saturate_u32(s.total_observations));
    }
    // Children are appended in kDurationFields order and named from it.
    std::vector<Column> fields;
    fields.reserve(6);
    fields.push_back(std::move(id).finish(std::string(kDurationFields[0].name)));
    fields.push_back(std::move(mean).finish(std::string(kDurationFields[1].name)));
    fields.push_back(std::move(median).finish(std::string(kDurationFields[2].name)));
    fields.push_back(std::move(sd).finish(std::string(kDurationFields[3].name)));
    fields.push_back(std::move(longest).finish(std::string(kDurationFields[4].name)));
    fields.push_back(std::move(total).finish(std::string(kDurationFields[5].name)));
    // The struct column gets n rows, matching every child.
    return struct_column(std::string(output.name), std::move(fields), n);
  }
};

// These are twelve fields, in the same order as the elements of StructureRow.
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
    // With swing_strength 2 the checked window is 5 bars, and saturating arithmetic keeps a huge
    // strength from wrapping to a small window.
    check_window(frame::saturating_add(frame::saturating_mul(k.swing_strength, 2), 1));
    return ind::market_structure::MarketStructure(k.swing_strength);
  }
  static StructureRow row(ind::market_structure::MarketStructure& m, double a, double b) {
    using ind::market_structure::StructureBias;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool gap = std::isnan(a) || std::isnan(b);
    // For a = 3 and b = 5 the indicator gets next(5, 3); for a NaN in either input it gets
    // next(NaN, NaN).
    const auto st = gap ? m.next(nan, nan) : m.next(a < b ? b : a, a < b ? a : b);
    // Bullish maps to 1, Bearish to 2 and any other bias to 0.
    const std::uint32_t bias = st.bias == StructureBias::Bullish ? 1 : st.bias == StructureBias::Bearish ? 2 : 0;
    // These are references into st, which lives to the end of the function, so they stay valid
    // while the tuple is built.
    const auto& hi = st.last_swing_high;
    const auto& lo = st.last_swing_low;
    const auto& flip = st.current_flip;
    // Elements follow kStructureFields one to one. swing_depth_used is the only value narrowed,
    // through saturate_u32, while bar_index is written as a full 64-bit count.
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
            saturate_u32(st.swing_depth_used),
            st.bar_index};
  }
};

// Returns -> 0 while the low-volatility state is the more probable, else 1.
struct HmmGas {
  using Ins = Takes<F64>;
  // Gives one UInt32 label per row, named after the input.
  static constexpr frame::Field output = frame::u32("hmm_gas_regime");
  static constexpr Answer answer = Answer::InputNamed;
  // There are no kwargs: the model always starts from HMMGAS::defaults().
  static regimes::HMMGAS make() { return regimes::HMMGAS::defaults(); }
  // The model's regime goes through the two-state numbering, which yields the labels described
  // above.
  static std::uint32_t row(regimes::HMMGAS& m, double x) {
    return regimes::regime_number(m.next(x), regimes::RegimeNumbering::TwoState);
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_6

namespace c6 = norvalis_py::plugins::custom_6;

// The registered names differ from the struct names for keltner_channels, regimes_duration_stats,
// market_structure and regimes_hmm_gas.
NORVALIS_CUSTOM_PLUGIN(sarext, c6::SarExt)
NORVALIS_CUSTOM_PLUGIN(keltner_channels, c6::Keltner)
NORVALIS_CUSTOM_PLUGIN(regimes_duration_stats, c6::DurationStats)
NORVALIS_CUSTOM_PLUGIN(market_structure, c6::Structure)
NORVALIS_CUSTOM_PLUGIN(regimes_hmm_gas, c6::HmmGas)
