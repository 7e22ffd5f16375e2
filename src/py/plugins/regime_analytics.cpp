// Regime-analytics plugins over one UInt32 label column, each reading the
// whole column: next-regime probabilities, the stability score, run-length
// statistics and the empirical transition matrix.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/regimes/analytics.hpp"
#include "core/regimes/matrix_power.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::regime_analytics {

struct RegimesNextStateProbKwargs {
  std::uint64_t num_states, steps;
  static constexpr std::string_view record_name = "RegimesNextStateProbKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("num_states", &RegimesNextStateProbKwargs::num_states),
                      kwargs::field("steps", &RegimesNextStateProbKwargs::steps)};
  }
};

struct RegimesDurationStatsKwargs {
  std::uint64_t num_states;
  static constexpr std::string_view record_name = "RegimesDurationStatsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("num_states", &RegimesDurationStatsKwargs::num_states)};
  }
};

struct RegimesTransitionMatrixKwargs {
  std::uint64_t num_states;
  static constexpr std::string_view record_name = "RegimesTransitionMatrixKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("num_states", &RegimesTransitionMatrixKwargs::num_states)};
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
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<std::uint32_t> labels = frame::collect_regime_labels(in.uint32(0));
    const std::vector<regimes::DurationStats> stats = regimes::RegimeAnalytics::duration_stats(labels, k.num_states);
    const auto n = static_cast<std::int64_t>(stats.size());
    PrimitiveBuilder<std::uint32_t> id(n), longest(n), total(n);
    PrimitiveBuilder<double> mean(n), median(n), sd(n);
    for (const regimes::DurationStats& s : stats) {
      id.push(s.regime_id);
      mean.push(s.mean_duration);
      median.push(s.median_duration);
      sd.push(s.std_duration);
      longest.push(frame::saturate_u32(s.max_duration));
      total.push(frame::saturate_u32(s.total_observations));
    }
    std::vector<Column> fields;
    fields.reserve(6);
    fields.push_back(std::move(id).finish(std::string(kDurationFields[0].name)));
    fields.push_back(std::move(mean).finish(std::string(kDurationFields[1].name)));
    fields.push_back(std::move(median).finish(std::string(kDurationFields[2].name)));
    fields.push_back(std::move(sd).finish(std::string(kDurationFields[3].name)));
    fields.push_back(std::move(longest).finish(std::string(kDurationFields[4].name)));
    fields.push_back(std::move(total).finish(std::string(kDurationFields[5].name)));
    return struct_column(std::string(output.name), std::move(fields), n);
  }
};

// num_states lists of num_states shares (a null label is state 0), whatever
// the column's length; num_states squared is refused before allocating
// when it cannot fit.
struct TransitionMatrix {
  using Kwargs = RegimesTransitionMatrixKwargs;
  static constexpr frame::Field output = frame::list_f64("transition_matrix");
  static constexpr std::string_view field_name = "regime_transition_matrix";
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::size_t inputs = 1;
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<std::uint32_t> labels = frame::collect_regime_labels(in.uint32(0));
    const std::uint64_t n = k.num_states;
    check_window(frame::saturating_mul(n, n));
    const auto matrix = regimes::RegimeAnalytics::transition_matrix(labels, n);
    ListBuilder out(static_cast<std::int64_t>(n));
    for (const std::vector<double>& row : matrix) out.push(std::span<const double>(row));
    return std::move(out).finish(std::string(output.name));
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::regime_analytics

namespace ra = norvalis_py::plugins::regime_analytics;

NORVALIS_CUSTOM_PLUGIN(regimes_next_state_prob, ra::NextStateProb)
NORVALIS_CUSTOM_PLUGIN(regimes_stability_score, ra::StabilityScore)
NORVALIS_CUSTOM_PLUGIN(regimes_duration_stats, ra::DurationStats)
NORVALIS_CUSTOM_PLUGIN(regimes_transition_matrix, ra::TransitionMatrix)
