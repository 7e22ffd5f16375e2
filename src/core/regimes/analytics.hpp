// Regime analytics over sequences of regime labels given as unsigned
// numbers (the label columns of the plugins): run-length statistics per
// state, a stability score, the empirical transition matrix and a state
// forecast from a transition matrix. Stateless.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvalis::regimes::analytics {

// Run-length statistics of one state that occurs in the labels. A run is a
// maximal stretch of consecutive equal labels.
struct DurationStats {
  std::uint32_t regime_id = 0;
  double mean_duration = 0.0;
  // Run length at index floor(count / 2) of the sorted run lengths (the
  // upper median for an even count).
  double median_duration = 0.0;
  // Population standard deviation of the run lengths.
  double std_duration = 0.0;
  std::uint64_t max_duration = 0;
  // Bars spent in the state.
  std::uint64_t total_observations = 0;

  friend bool operator==(const DurationStats&, const DurationStats&) = default;
};

struct RegimeAnalytics {
  // One record per state below num_states that occurs, ascending by state.
  // Labels at or above num_states are split into runs but never reported.
  // num_states is compared in 64 bits: 2^32 or more reports every label.
  static std::vector<DurationStats> duration_stats(std::span<const std::uint32_t> labels, std::uint64_t num_states);

  // 1 - (number of label changes) / (n - 1); 1.0 for fewer than 2 labels.
  static double stability_score(std::span<const std::uint32_t> labels);

  // num_states rows of num_states row-normalised counts of consecutive
  // label pairs (row-major, entry a * num_states + b). Pairs touching a
  // label at or above num_states are ignored; a state never left has a row
  // of zeros. Throws std::length_error, before allocating, when
  // num_states squared does not fit in memory sizes.
  static std::vector<std::vector<double>> transition_matrix(std::span<const std::uint32_t> labels,
                                                            std::uint64_t num_states);

  // Row current_state of matrix^steps: the distribution after `steps`
  // transitions from that state (steps = 0: its one-hot vector). A state at
  // or beyond the number of rows gives that many zeros; no rows give an
  // empty result. Throws std::invalid_argument when the matrix is not
  // square.
  static std::vector<double> forecast_state(const std::vector<std::vector<double>>& matrix,
                                            std::uint32_t current_state, std::uint32_t steps);
};

}  // namespace norvalis::regimes::analytics

namespace norvalis::regimes {
using analytics::DurationStats;
using analytics::RegimeAnalytics;
}  // namespace norvalis::regimes
