// Projection of raw weights onto per-asset bounds with weights summing to 1:
// the last step of every optimiser of the subsystem.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "core/portfolio/error.hpp"

namespace norvalis::portfolio {

// One asset's (low, high) bounds. An infinite or NaN value means no bound.
struct Bound {
  double low;
  double high;
};

// No bounds means low 0 (long only) and high 1 for every asset.
using Bounds = std::optional<std::span<const Bound>>;

namespace projection {

// Each asset's low and high (a non-finite value: no bound), after the checks
// the projection runs first: bounds count, inverted pairs, and whether the
// sums of the highs and of the finite lows leave room for the budget.
struct Limits {
  std::vector<double> low, high;

  // Every weight within its bounds.
  bool hold(std::span<const double> w) const;
  // The budget plane meets the box in one point at most (one asset, all
  // lows summing to 1 or more, or all highs to 1 or less): every objective
  // has the same answer there, the projection's.
  bool single_point() const;
};
Limits checked_limits(std::size_t n, Bounds bounds, bool long_only);

// The Euclidean projection of `w` onto the box of the bounds intersected
// with the plane sum(x) = 1, found by bisection on a common shift. Without
// bounds every asset gets low 0 (long_only) or no low bound, and high 1.
std::vector<double> apply_bounds_and_budget(std::span<const double> w, Bounds bounds, bool long_only);

}  // namespace projection
}  // namespace norvalis::portfolio
