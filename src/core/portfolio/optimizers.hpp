// The guarded linear solve and the three covariance-based optimisers:
// minimum variance, maximum Sharpe ratio (tangency) and equal risk
// contribution. Every result is projected onto bounds and budget (long only
// when no bounds are given). Failures throw PortfolioError.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/portfolio/covariance.hpp"
#include "core/portfolio/projection.hpp"

namespace norvalis::portfolio::optimizers {

// Solves cov * x = b for a covariance that passed covariance::check_cov and
// a right-hand side of the same size. One asset: its variance must be a
// positive finite number. Otherwise the condition number from the singular
// values must be finite and at most 1e12, no eigenvalue may lie below zero
// beyond rounding (NotSemidefinite: not a covariance); the LU solve with
// partial pivoting must meet no exact zero pivot and give finite values.
std::vector<double> safe_solve_spd(const Matrix& cov, std::span<const double> b);

// The condition number sigma_max / sigma_min from the singular values
// (+inf when sigma_min is 0).
double condition_number(const Matrix& m);

// The fully invested portfolio of least variance within the bounds:
// inv(cov) * 1 normalised where the bounds hold it, else the exact minimum
// of the bounded quadratic program (a positive-definite cov needed there).
// This, max_sharpe and risk_parity refuse a matrix with an eigenvalue below
// zero beyond rounding (a small multiple of n eps times the largest
// eigenvalue's magnitude): it is no covariance, and the stationary point
// would be a maximum or a saddle.
std::vector<double> min_variance(const Matrix& cov, Bounds bounds);
// The fully invested portfolio of highest Sharpe ratio within the bounds:
// inv(cov) * mean normalised where its sum is positive and the bounds hold
// it, else the exact maximum over the bounds. Refused when no portfolio
// within the bounds has a positive expected return, or when the ratio only
// approaches its supremum as weights grow without limit (inv(cov) * mean
// summing to a negative number with no bounds that hold the weights back).
std::vector<double> max_sharpe(std::span<const double> mean, const Matrix& cov, Bounds bounds);
// Long-only equal risk contributions, w_i (cov w)_i alike for every i, by
// Newton's method on their convex characterisation (unique for a
// positive-definite cov), at most max_iter steps from equal weights,
// stopping once no weight moves by tol or more or the steps reach rounding.
std::vector<double> risk_parity(const Matrix& cov, Bounds bounds, std::uint64_t max_iter, double tol);

}  // namespace norvalis::portfolio::optimizers
