/*
 * Projects raw weights onto per-asset bounds under a budget of 1. checked_limits first validates
 * the bounds and turns them, or their absence, into a Limits pair of vectors.
 * apply_bounds_and_budget then searches for one shift tau that, subtracted from every weight
 * before clipping into its box, makes the weights sum to 1. Limits::hold and Limits::single_point
 * answer questions about the same checked limits.
 */
#include "core/portfolio/projection.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace norvalis::portfolio::projection {
namespace {

using K = PortfolioError::Kind;

// Stands in for a missing bound so the bisection has a finite bracket: tau is searched in [-1e9,
// 1e9].
constexpr double kNoBound = 1e9;

// min(max(v, low), high) written with fmin/fmax: after the replacement of
// missing bounds a low may exceed its high, where std::clamp would be
// undefined; here the high wins and the budget check reports the failure.
inline double clip(double v, double low, double high) { return std::fmin(std::fmax(v, low), high); }

// Is non-increasing in tau, since each clipped term is, which is what lets bisection find the tau
// where the sum crosses 1.
double clipped_sum(std::span<const double> w, const std::vector<double>& lo, const std::vector<double>& hi,
                   double tau) {
  double s = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) s += clip(w[i] - tau, lo[i], hi[i]);
  return s;
}

}  // namespace

Limits checked_limits(std::size_t n, Bounds bounds, bool long_only) {
  Limits l{std::vector<double>(n), std::vector<double>(n)};
  if (bounds) {
    if (bounds->size() != n)
      throw PortfolioError(K::BoundsLengthMismatch, static_cast<std::uint64_t>(bounds->size()),
                           static_cast<std::uint64_t>(n));
    for (const Bound& b : *bounds)
      if (b.low > b.high) throw PortfolioError(K::InvertedBounds);
    // With zero assets no weights can reach the budget, so this reports the upper bounds as too
    // low.
    if (n == 0) throw PortfolioError(K::UpperBoundsBelowBudget);
    for (std::size_t i = 0; i < n; ++i) {
      l.low[i] = (*bounds)[i].low;
      l.high[i] = (*bounds)[i].high;
    }
  } else {
    if (n == 0) throw PortfolioError(K::UpperBoundsBelowBudget);
    const double low = long_only ? 0.0 : -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
      l.low[i] = low;
      l.high[i] = 1.0;
    }
  }

  // Infinite lows are left out, since they leave room for any budget, while an infinite high makes
  // high_sum infinite and passes.
  double high_sum = 0.0, low_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    high_sum += l.high[i];
    if (std::isfinite(l.low[i])) low_sum += l.low[i];
  }
  // Both checks allow 1e-9 of rounding on either side of the budget.
  if (high_sum < 0.999999999) throw PortfolioError(K::UpperBoundsBelowBudget);
  if (low_sum > 1.000000001) throw PortfolioError(K::LowerBoundsAboveBudget);
  return l;
}

bool Limits::hold(std::span<const double> w) const {
  for (std::size_t i = 0; i < w.size(); ++i)
    if ((std::isfinite(low[i]) && w[i] < low[i]) || (std::isfinite(high[i]) && w[i] > high[i])) return false;
  return true;
}

bool Limits::single_point() const {
  if (low.size() == 1) return true;
  bool lows = true, highs = true;
  double low_sum = 0.0, high_sum = 0.0;
  for (std::size_t i = 0; i < low.size(); ++i) {
    lows = lows && std::isfinite(low[i]);
    highs = highs && std::isfinite(high[i]);
    low_sum += low[i];
    high_sum += high[i];
  }
  return (lows && low_sum >= 1.0) || (highs && high_sum <= 1.0);
}

std::vector<double> apply_bounds_and_budget(std::span<const double> w, Bounds bounds, bool long_only) {
  const std::size_t n = w.size();
  Limits limits = checked_limits(n, bounds, long_only);
  std::vector<double>& lo = limits.low;
  std::vector<double>& hi = limits.high;

  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(lo[i])) lo[i] = -kNoBound;
    if (!std::isfinite(hi[i])) hi[i] = kNoBound;
  }

  // Keeps j below the answer (sum above 1) and k above it. Example: w = (0.5, 0.5, 0.5), long
  // only: tau = 1/6 gives 1/3 each.
  double j = -kNoBound, k = kNoBound;
  for (int it = 0; it < 200; ++it) {
    const double tau = (j + k) * 0.5;
    if (clipped_sum(w, lo, hi, tau) - 1.0 > 0.0)
      j = tau;
    else
      k = tau;
    // The 200-step cap still ends the loop when the gap cannot reach 1e-14, as happens once tau is
    // large enough that adjacent doubles are further apart.
    if (k - j < 1e-14) break;
  }
  const double tau = (j + k) * 0.5;

  std::vector<double> x(n);
  double sum = 0.0;
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = clip(w[i] - tau, lo[i], hi[i]);
    finite = finite && std::isfinite(x[i]);
    sum += x[i];
  }
  // A NaN weight, or a sum still off by more than 1e-6, fails; otherwise the division removes the
  // bisection's remaining error.
  if (!finite || std::fabs(sum - 1.0) > 1e-6) throw PortfolioError(K::ProjectionFailed);
  for (double& v : x) v /= sum;
  return x;
}

}  // namespace norvalis::portfolio::projection
