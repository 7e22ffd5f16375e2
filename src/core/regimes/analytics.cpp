/*
 * Statistics over a sequence of regime labels. duration_stats splits the labels into runs and
 * summarises the run lengths of each state. stability_score gives the share of consecutive pairs
 * whose labels are equal. transition_matrix counts consecutive label pairs and row-normalises
 * them. forecast_state flattens such a matrix and takes one row of a power of it. None keeps state
 * between calls.
 */
#include "core/regimes/analytics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "core/regimes/matrix_power.hpp"

namespace norvalis::regimes::analytics {

std::vector<DurationStats> RegimeAnalytics::duration_stats(std::span<const std::uint32_t> labels,
                                                           std::uint64_t num_states) {
  // (label, run length) in order of appearance, then grouped by label with
  // a stable sort: only the labels actually seen are visited, whatever
  // num_states is, and each label keeps its runs in order.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> runs;
  for (std::size_t start = 0; start < labels.size();) {
    std::size_t end = start + 1;
    while (end < labels.size() && labels[end] == labels[start]) ++end;
    // A run of an out-of-range label is dropped here, after it has already ended the neighbouring
    // runs, so it never merges them.
    if (labels[start] < num_states) runs.emplace_back(labels[start], end - start);
    start = end;
  }
  // Example: labels 0,0,1,0,0,0 give runs (0,2),(1,1),(0,3), then (0,2),(0,3),(1,1).
  std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<DurationStats> out;
  std::vector<std::uint64_t> sorted;
  for (std::size_t g = 0; g < runs.size();) {
    std::size_t g_end = g;
    while (g_end < runs.size() && runs[g_end].first == runs[g].first) ++g_end;
    const double count = static_cast<double>(g_end - g);
    std::uint64_t total = 0, longest = 0;
    for (std::size_t r = g; r < g_end; ++r) {
      total += runs[r].second;
      longest = std::max(longest, runs[r].second);
    }
    // State 0 above: count 2, total 5, mean 2.5, population deviation 0.5, median sorted[1] = 3,
    // longest 3.
    const double mean = static_cast<double>(total) / count;
    double ss = 0.0;
    sorted.clear();
    for (std::size_t r = g; r < g_end; ++r) {
      const double d = static_cast<double>(runs[r].second) - mean;
      ss += d * d;
      sorted.push_back(runs[r].second);
    }
    std::sort(sorted.begin(), sorted.end());
    out.push_back(DurationStats{runs[g].first, mean, static_cast<double>(sorted[sorted.size() / 2]),
                                std::sqrt(ss / count), longest, total});
    g = g_end;
  }
  return out;
}

double RegimeAnalytics::stability_score(std::span<const std::uint32_t> labels) {
  // Example: labels 0,0,1,1 have one change over three pairs, giving 1 - 1/3 ≈ 0.667.
  if (labels.size() < 2) return 1.0;
  std::uint64_t changes = 0;
  for (std::size_t t = 1; t < labels.size(); ++t) changes += labels[t] != labels[t - 1];
  return 1.0 - static_cast<double>(changes) / static_cast<double>(labels.size() - 1);
}

std::vector<std::vector<double>> RegimeAnalytics::transition_matrix(std::span<const std::uint32_t> labels,
                                                                    std::uint64_t num_states) {
  // Every row is a separate allocation of num_states doubles; refuse sizes
  // whose total cannot be represented before allocating anything.
  constexpr std::uint64_t kMaxEntries = std::numeric_limits<std::size_t>::max() / sizeof(double);
  // Checks num_states squared against the limit by division, so the check itself cannot overflow.
  if (num_states != 0 && num_states > kMaxEntries / num_states)
    throw std::length_error("transition matrix of " + std::to_string(num_states) + " states is too large");
  std::vector<std::vector<double>> counts(num_states, std::vector<double>(num_states, 0.0));
  std::vector<double> totals(num_states, 0.0);
  for (std::size_t t = 1; t < labels.size(); ++t) {
    const std::uint32_t a = labels[t - 1], b = labels[t];
    if (a < num_states && b < num_states) {
      counts[a][b] += 1.0;
      totals[a] += 1.0;
    }
  }
  // Example: pairs 0→0, 0→1, 0→1 make row 0 equal to 1/3, 2/3.
  for (std::uint64_t a = 0; a < num_states; ++a)
    if (totals[a] > 0.0)
      for (double& c : counts[a]) c /= totals[a];
  return counts;
}

std::vector<double> RegimeAnalytics::forecast_state(const std::vector<std::vector<double>>& matrix,
                                                    std::uint32_t current_state, std::uint32_t steps) {
  const std::uint64_t n = matrix.size();
  if (n == 0) return {};
  std::vector<double> flat;
  flat.reserve(n * n);
  for (const auto& row : matrix) {
    // Every row is checked before the state is, so a ragged matrix throws even when current_state
    // is out of range.
    if (row.size() != n) throw std::invalid_argument("transition matrix must be square");
    flat.insert(flat.end(), row.begin(), row.end());
  }
  if (current_state >= n) return std::vector<double>(n, 0.0);
  const std::vector<double> p = matrix_power(flat, n, steps);
  // The offsets are computed in 64 bits because n is uint64_t, so current_state * n does not wrap
  // at 32 bits.
  return std::vector<double>(p.begin() + current_state * n, p.begin() + (current_state + 1) * n);
}

}  // namespace norvalis::regimes::analytics
