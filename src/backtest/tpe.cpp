/*
 * Ranks pool points by a Parzen-estimator ratio and runs a budgeted search over a fixed pool.
 * split_order sorts trials by value and counts how many at the front are good. ParzenModel fits
 * one Density per coordinate to the good trials and one to the bad, and scores a point as the
 * product of the good-over-bad density ratios. tpe_select_from_pool refits this model after every
 * evaluation, so each choice sees all earlier trials. score_candidate and split_good_bad expose
 * the same steps for fixed lists.
 */
#include "backtest/tpe.hpp"

#include <cmath>
#include <limits>
#include <numeric>

#include "core/numeric.hpp"
#include "core/random.hpp"
#include "core/sorting.hpp"

namespace norvalis::backtest::tpe {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kSqrt2Pi = 2.5066282746310002;

// Kernel density of one coordinate over one list of trials, with its
// bandwidth worked out once when the list is fixed.
struct Density {
  std::vector<double> values;
  // Kept unchanged when fewer than two values are given; an empty list never reads it, because at
  // then returns 1.0.
  double h = 0.15;
  double norm = 1.0;  // h * m * sqrt(2 pi)

  explicit Density(std::vector<double> v) : values(std::move(v)) {
    const size_t m = values.size();
    if (m >= 2) {
      const double md = static_cast<double>(m);
      double sum = 0.0;
      for (double x : values) sum += x;
      const double mean = sum / md;
      double ss = 0.0;
      for (double x : values) ss += (x - mean) * (x - mean);
      const double sd = std::sqrt(ss / md);
      // Rule-of-thumb width 1.06·sd·m^-0.2, clamped to [0.03, 0.6] on the unit scale; e.g. four
      // values with sd 0.1 give 1.06·0.1·0.758 ≈ 0.080. The 1e-6 floor stops identical values from
      // giving a zero width before the clamp.
      h = 1.06 * numeric::fmax_inline(sd, 1e-6) * std::pow(md, -0.2);
      if (h < 0.03) h = 0.03;
      if (h > 0.6) h = 0.6;
    }
    norm = h * static_cast<double>(m) * kSqrt2Pi;
  }

  double at(double x) const {
    if (values.empty()) return 1.0;
    double sum = 0.0;
    for (double v : values) {
      const double z = (x - v) / h;
      sum += std::exp(-0.5 * (z * z));
    }
    // The 1e-9 floor keeps the bad density above zero, so the ratio in score stays finite.
    return numeric::fmax_inline(sum / norm, 1e-9);
  }
};

// The good and bad densities of every coordinate.
class ParzenModel {
 public:
  // Trials given by index into `trials`; `good` and `bad` in split order.
  template <class Get>
  ParzenModel(size_t dims, size_t n_good, const std::vector<size_t>& order, Get point_of) {
    for (size_t i = 0; i < dims; ++i) {
      std::vector<double> g, b;
      for (size_t k = 0; k < order.size(); ++k) {
        const std::vector<double>& p = point_of(order[k]);
        // A point shorter than the model's dimension adds nothing to that coordinate's densities.
        if (i >= p.size()) continue;
        (k < n_good ? g : b).push_back(p[i]);
      }
      good_.emplace_back(std::move(g));
      bad_.emplace_back(std::move(b));
    }
  }

  double score(const Point& x) const {
    double s = 1.0;
    // Coordinates past the end of either the candidate or the model are ignored, so with no shared
    // coordinates the score is 1.0.
    for (size_t i = 0; i < x.size() && i < good_.size(); ++i) s *= good_[i].at(x[i]) / bad_[i].at(x[i]);
    return s;
  }

 private:
  std::vector<Density> good_, bad_;
};

// Trial indexes by value descending (stable, NaN last) and the good count.
std::pair<std::vector<size_t>, size_t> split_order(const std::vector<TpeTrial>& trials, double gamma) {
  std::vector<size_t> order(trials.size());
  std::iota(order.begin(), order.end(), size_t{0});
  numeric::stable_sort_by_key_nan_last(
      order.begin(), order.end(), [&](size_t k) { return trials[k].value; }, true);
  const size_t n = trials.size();
  // e.g. ten trials with gamma 0.25 give ceil(2.5) = 3 good. The max and min keep at least one
  // good trial without exceeding n, and an empty list gives 0.
  const size_t wanted = numeric::saturating_cast<size_t>(std::ceil(gamma * static_cast<double>(n)));
  const size_t n_good = std::min(n, std::max<size_t>(wanted, 1));
  return {std::move(order), n_good};
}

}  // namespace

TpeConfig TpeConfig::make(uint64_t n_trials, uint64_t seed) {
  TpeConfig c;
  // A zero budget becomes one; twelve trials give 12 / 5 = 2 random startup trials.
  c.n_trials = std::max<uint64_t>(n_trials, 1);
  c.n_startup_trials = std::max<uint64_t>(c.n_trials / 5, 1);
  c.seed = seed;
  return c;
}

std::pair<std::vector<TpeTrial>, std::vector<TpeTrial>> split_good_bad(const std::vector<TpeTrial>& trials,
                                                                      double gamma) {
  const auto [order, n_good] = split_order(trials, gamma);
  std::pair<std::vector<TpeTrial>, std::vector<TpeTrial>> out;
  for (size_t k = 0; k < order.size(); ++k) (k < n_good ? out.first : out.second).push_back(trials[order[k]]);
  return out;
}

double score_candidate(const Point& candidate, const std::vector<TpeTrial>& good, const std::vector<TpeTrial>& bad) {
  // Good trials take indexes [0, good.size()) and bad ones follow, so passing good.size() as the
  // good count reproduces the split.
  std::vector<size_t> order(good.size() + bad.size());
  std::iota(order.begin(), order.end(), size_t{0});
  const ParzenModel model(candidate.size(), good.size(), order, [&](size_t k) -> const std::vector<double>& {
    return k < good.size() ? good[k].point : bad[k - good.size()].point;
  });
  return model.score(candidate);
}

TpeOutcome tpe_select_from_pool(const std::vector<Point>& pool, const TpeConfig& config,
                                const std::function<double(size_t)>& evaluate) {
  TpeOutcome out;
  out.best_value = kNegInf;
  if (pool.empty()) return out;
  random::ChaCha12 rng(config.seed);
  std::vector<bool> evaluated(pool.size(), false);
  // The budget never exceeds the pool, so each trial evaluates a distinct point and the loop stops
  // at whichever limit comes first.
  const size_t budget = static_cast<size_t>(std::max<uint64_t>(std::min<uint64_t>(pool.size(), config.n_trials), 1));
  // Every pool point is taken to have the first point's length.
  const size_t dims = pool.front().size();
  std::vector<size_t> remaining;
  remaining.reserve(pool.size());
  for (;;) {
    remaining.clear();
    for (size_t i = 0; i < pool.size(); ++i)
      if (!evaluated[i]) remaining.push_back(i);
    if (remaining.empty()) break;
    const size_t t = out.trials.size();
    size_t chosen = remaining.front();
    // A split needs at least two trials, so the first two picks are random whatever the startup
    // count.
    if (t < config.n_startup_trials || t < 2) {
      chosen = remaining[rng.uniform(0, remaining.size())];
    } else {
      const auto [order, n_good] = split_order(out.trials, config.gamma);
      const ParzenModel model(dims, n_good, order,
                              [&](size_t k) -> const std::vector<double>& { return out.trials[k].point; });
      double best_score = kNegInf;
      for (size_t i : remaining) {
        const double s = model.score(pool[i]);
        // The strict comparison keeps the lowest-indexed point among equal scores; if no score
        // beats -inf, the first remaining point is taken.
        if (s > best_score) {
          best_score = s;
          chosen = i;
        }
      }
    }
    evaluated[chosen] = true;
    const double value = evaluate(chosen);
    out.trials.push_back({pool[chosen], value});
    // NaN and -inf never beat the starting -inf, so best_index stays 0 when every value is -inf or
    // NaN.
    if (value > out.best_value) {
      out.best_value = value;
      out.best_index = chosen;
    }
    if (out.trials.size() >= budget) break;
  }
  return out;
}

}  // namespace norvalis::backtest::tpe
