// Custom plugins: next-regime probabilities, the bull/bear HMM labeller, the
// Arnaud Legoux average, the regime stability score and the geometric
// pattern scanner.
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/geometric_patterns.hpp"
#include "core/regimes/analytics.hpp"
#include "core/regimes/hmm.hpp"
#include "core/regimes/market_regime.hpp"
#include "core/regimes/matrix_power.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_4 {

struct RegimesNextStateProbKwargs {
  std::uint64_t num_states, steps;
  static constexpr std::string_view record_name = "RegimesNextStateProbKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("num_states", &RegimesNextStateProbKwargs::num_states),
                      kwargs::field("steps", &RegimesNextStateProbKwargs::steps)};
  }
};

struct AlmaKwargs {
  std::uint64_t period;
  double offset, sigma;
  static constexpr std::string_view record_name = "AlmaKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &AlmaKwargs::period), kwargs::field("offset", &AlmaKwargs::offset),
                      kwargs::field("sigma", &AlmaKwargs::sigma)};
  }
};

struct GeometricPatternsKwargs {
  std::uint64_t swing_strength;
  static constexpr std::string_view record_name = "GeometricPatternsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("swing_strength", &GeometricPatternsKwargs::swing_strength)};
  }
};

namespace {

using namespace custom_names;

// Per row, the distribution of the regime `steps` transitions after the
// row's own label, from the transition matrix of the whole column (a null
// label reads as 0; a label of num_states or more gives zeros). The matrix
// power is taken once per call, with the full 64-bit step count.
struct NextStateProb {
  using Kwargs = RegimesNextStateProbKwargs;
  static constexpr frame::Field output = frame::list_f64("next_state_probs");
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::size_t inputs = 1;
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<std::uint32_t> labels = frame::collect_regime_labels(in.uint32(0));
    const std::uint64_t n = k.num_states;
    const auto rows = static_cast<std::int64_t>(labels.size());
    // The matrix and the squarings' scratch, then one list of n per row.
    check_window(frame::saturating_mul(frame::saturating_mul(n, n), 4));
    check_window(frame::saturating_mul(static_cast<std::uint64_t>(rows), n));
    std::vector<double> power;
    if (n > 0) {
      const auto matrix = regimes::RegimeAnalytics::transition_matrix(labels, n);
      std::vector<double> flat;
      flat.reserve(n * n);
      for (const auto& r : matrix) flat.insert(flat.end(), r.begin(), r.end());
      power = regimes::matrix_power(flat, n, k.steps);
    }
    const std::vector<double> zeros(n, 0.0);
    ListBuilder out(rows);
    for (std::uint32_t label : labels) {
      if (label < n) out.push(std::span<const double>(power.data() + label * n, n));
      else out.push(zeros);
    }
    return std::move(out).finish(std::string(output.name));
  }
};

// Viterbi labels of the preset two-state model: 1 bull, 2 bear, 0 for a row
// without a finite value (the model is not fed). A column that underflows
// both emissions on most of its finite rows is a price, not returns: refused.
struct BullBearState {
  regimes::HMM hmm = regimes::HMM::bull_bear();
  std::uint64_t finite = 0, underflowed = 0;
};

struct HmmBullBear {
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("hmm_regime");
  static constexpr Answer answer = Answer::InputNamed;
  static BullBearState make() { return {}; }
  static std::uint32_t row(BullBearState& s, double x) {
    if (!std::isfinite(x)) return 0;
    ++s.finite;
    const regimes::MarketRegime r = s.hmm.next(x);
    if (s.hmm.is_degenerate()) ++s.underflowed;
    return regimes::regime_number(r, regimes::RegimeNumbering::BullBear);
  }
  static void finish(const BullBearState& s) {
    if (s.finite > 0 && s.underflowed > s.finite - s.underflowed) {
      throw PluginError("hmm_bull_bear: input looks like price, not returns \xe2\x80\x94 " + std::to_string(s.underflowed) +
                        " of " + std::to_string(s.finite) +
                        " bars underflowed both Gaussian emissions (bull_bear() assumes daily returns near zero: "
                        "means=[0.001, -0.002], stds=[0.01, 0.02]). Pass a returns series (e.g. "
                        "pl.col(\"close\").pct_change() / .ta.rocp()) instead of raw price.");
    }
  }
};

struct Alma {
  using Kwargs = AlmaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("alma");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::alma::ALMA make(const Kwargs& k) {
    check_window(frame::saturating_mul(k.period, 2));  // weights and window
    return {k.period, k.offset, k.sigma};
  }
};

// One score for the whole label column (null labels read as 0), on every row.
struct StabilityScore {
  static constexpr frame::Field output = frame::f64("stability_score");
  static constexpr Answer answer = Answer::InputNamed;
  static constexpr std::size_t inputs = 1;
  static Column compute(Inputs& in) {
    const std::vector<std::uint32_t> labels = frame::collect_regime_labels(in.uint32(0));
    const double score = regimes::RegimeAnalytics::stability_score(labels);
    const auto n = static_cast<std::int64_t>(labels.size());
    PrimitiveBuilder<double> out(n);
    for (std::int64_t i = 0; i < n; ++i) out.data()[i] = score;
    out.set_len(n);
    return std::move(out).finish(std::string(output.name));
  }
};

inline constexpr frame::Field kFlagFields[] = {frame::u32("id"),          frame::boolean("is_bull"),
                                               frame::f64("pole_length"), frame::f64("pole_length_atr"),
                                               frame::boolean("breakout_confirmed"), frame::f64("breakout_price")};
inline constexpr frame::Field kHsFields[] = {frame::u32("id"),         frame::boolean("is_bearish"), frame::f64("height"),
                                             frame::f64("height_atr"), frame::f64("score"),
                                             frame::boolean("breakout_confirmed")};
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
  static Scanner make(const Kwargs& k) {
    // The embedded market structure keeps windows of 2 s + 1 bars.
    check_window(frame::saturating_mul(frame::saturating_add(k.swing_strength, 2), 4));
    return Scanner(k.swing_strength);
  }
  static std::tuple<FlagRow, HsRow> row(Scanner& s, double a, double b) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const bool gap = std::isnan(a) || std::isnan(b);
    const auto r = gap ? s.next(nan, nan) : s.next(a < b ? b : a, a < b ? a : b);
    FlagRow flag{0, false, nan, nan, false, nan};
    HsRow hs{0, false, nan, nan, nan, false};
    if (r.flag) flag = {r.flag->id, r.flag->is_bull, r.flag->pole_length, r.flag->pole_length_atr,
                        r.flag->breakout_confirmed, r.flag->breakout_price};
    if (r.hs) hs = {r.hs->id, r.hs->is_bearish, r.hs->height, r.hs->height_atr, r.hs->score, r.hs->breakout_confirmed};
    return {flag, hs};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_4

NORVALIS_CUSTOM_PLUGIN(regimes_next_state_prob, norvalis_py::plugins::custom_4::NextStateProb)
NORVALIS_CUSTOM_PLUGIN(hmm_bull_bear, norvalis_py::plugins::custom_4::HmmBullBear)
NORVALIS_CUSTOM_PLUGIN(alma, norvalis_py::plugins::custom_4::Alma)
NORVALIS_CUSTOM_PLUGIN(regimes_stability_score, norvalis_py::plugins::custom_4::StabilityScore)
NORVALIS_CUSTOM_PLUGIN(geometric_patterns, norvalis_py::plugins::custom_4::GeometricPatterns)
