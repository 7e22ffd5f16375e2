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

// The Euclidean projection of `w` onto the box of the bounds intersected
// with the plane sum(x) = 1, found by bisection on a common shift. Without
// bounds every asset gets low 0 (long_only) or no low bound, and high 1.
std::vector<double> apply_bounds_and_budget(std::span<const double> w, Bounds bounds, bool long_only);

}  // namespace projection
}  // namespace norvalis::portfolio
