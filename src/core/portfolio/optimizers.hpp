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
// values must be finite and at most 1e12; the LU solve with partial
// pivoting must meet no exact zero pivot and give finite values.
std::vector<double> safe_solve_spd(const Matrix& cov, std::span<const double> b);

// The condition number sigma_max / sigma_min from the singular values
// (+inf when sigma_min is 0).
double condition_number(const Matrix& m);

// w proportional to inv(cov) * 1.
std::vector<double> min_variance(const Matrix& cov, Bounds bounds);
// w proportional to inv(cov) * mean; a negative sum flips every sign.
std::vector<double> max_sharpe(std::span<const double> mean, const Matrix& cov, Bounds bounds);
// Equal risk contributions by a multiplicative fixed point from 1/N, at most
// max_iter steps, stopping once no weight moves by tol or more.
std::vector<double> risk_parity(const Matrix& cov, Bounds bounds, std::uint64_t max_iter, double tol);

}  // namespace norvalis::portfolio::optimizers
