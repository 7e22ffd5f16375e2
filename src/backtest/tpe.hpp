// Parzen-estimator (TPE) search over a finite pool of points: the first
// trials are drawn at random, later ones go to the unevaluated point with
// the highest ratio of two kernel density estimates, one fitted to the best
// trials so far and one to the rest. Seeded and repeatable.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace norvalis::backtest::tpe {

struct TpeConfig {
  uint64_t n_trials = 1;          // evaluation budget
  uint64_t n_startup_trials = 1;  // leading trials chosen at random
  double gamma = 0.25;            // share of trials counted as good
  uint64_t n_candidates = 24;     // carried, not consulted by the pool search
  uint64_t seed = 0;

  // At least one trial; a fifth of them (at least one) at random.
  static TpeConfig make(uint64_t n_trials, uint64_t seed);
};

struct TpeTrial {
  std::vector<double> point;
  double value = 0.0;  // -inf: skipped or failed
};

struct TpeOutcome {
  size_t best_index = 0;
  double best_value = 0.0;
  std::vector<TpeTrial> trials;  // in evaluation order
};

using Point = std::vector<double>;

// `evaluate` maps a pool index to its objective value and never throws
// (callers turn their failures into -inf). A NaN value ranks below -inf.
TpeOutcome tpe_select_from_pool(const std::vector<Point>& pool, const TpeConfig& config,
                                const std::function<double(size_t)>& evaluate);

// Good: the first max(ceil(gamma * n), 1) trials by value, descending
// (stable; NaN last); bad: the rest, in that order.
std::pair<std::vector<TpeTrial>, std::vector<TpeTrial>> split_good_bad(const std::vector<TpeTrial>& trials,
                                                                      double gamma);

// Product over the coordinates of the good density over the bad density at
// the candidate; 1.0 without coordinates.
double score_candidate(const Point& candidate, const std::vector<TpeTrial>& good, const std::vector<TpeTrial>& bad);

}  // namespace norvalis::backtest::tpe
