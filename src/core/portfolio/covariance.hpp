// Covariance estimators over a returns matrix (T rows of observations,
// oldest first, by N columns of assets) and the two input checks that every
// portfolio operation runs first. Failures throw PortfolioError.
#pragma once

#include <Eigen/Core>

#include "core/portfolio/error.hpp"

namespace norvalis::portfolio {

using Matrix = Eigen::MatrixXd;

// Eigen sizes the blocks of its products and factorisations from the CPU's
// cache sizes, and the blocks decide the order of the sums: fixed sizes make
// every result the same to the bit on every machine. Idempotent and cheap;
// called by every operation that reaches an Eigen product.
void fix_eigen_blocking();

namespace covariance {

// Empty (T or N zero) -> Empty "returns"; T < 2 -> TooFewObservations;
// a NaN or infinity -> NonFinite "returns".
void check_returns_matrix(const Matrix& returns);
// Not square -> NonSquareCovariance; N zero -> Empty "covariance";
// a NaN or infinity -> NonFinite "covariance".
void check_cov(const Matrix& cov);

// Sample covariance with one degree of freedom removed: (Y'Y) / (T - 1)
// over the column-centred returns Y.
Matrix sample_cov(const Matrix& returns);
// Exponentially weighted covariance: the newest row weighs 1 and each older
// one 2^(-1/halflife) times its successor; mean removed, bias-corrected.
Matrix ewma_cov(const Matrix& returns, double halflife);
// Ledoit-Wolf shrinkage of the sample covariance towards trace(S)/N * I.
Matrix ledoit_wolf_cov(const Matrix& returns);

}  // namespace covariance
}  // namespace norvalis::portfolio
