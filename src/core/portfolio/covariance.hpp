// Covariance estimators over a returns matrix (T rows of observations,
// oldest first, by N columns of assets) and the two input checks that every
// portfolio operation runs first. Failures throw PortfolioError.
#pragma once

#include <cstddef>
#include <cstring>

#include <Eigen/Core>

#include "core/portfolio/cross_product.hpp"
#include "core/portfolio/error.hpp"

namespace norvalis::portfolio {

using Matrix = Eigen::MatrixXd;

// Eigen sizes the blocks of its products and factorisations from the CPU's
// cache sizes, and the blocks decide the order of the sums: fixed sizes make
// every result the same to the bit on every machine. Idempotent and cheap;
// called by every operation that reaches an Eigen product.
void fix_eigen_blocking();

namespace covariance {

// A returns matrix read where it lies, in any layout: element (t, j) is the
// double at base + t * row_stride + j * col_stride (strides in bytes, of
// either sign, any alignment). The estimators read it without copying it
// whole, so an array from the caller needs no matrix of its own.
struct ReturnsView {
  const char* base = nullptr;
  std::size_t rows = 0, cols = 0;
  std::ptrdiff_t row_stride = 0, col_stride = 0;

  static ReturnsView of(const Matrix& m);
  double operator()(std::size_t t, std::size_t j) const {
    double v;
    std::memcpy(&v, base + static_cast<std::ptrdiff_t>(t) * row_stride + static_cast<std::ptrdiff_t>(j) * col_stride,
                sizeof v);
    return v;
  }
};

// A symmetric estimate as its lower triangle; `full()` gives the matrix.
using Symmetric = cross_product::Lower;

// Empty (T or N zero) -> Empty "returns"; T < 2 -> TooFewObservations;
// a NaN or infinity -> NonFinite "returns".
void check_returns_matrix(const Matrix& returns);
void check_returns_matrix(const ReturnsView& returns);
// Not square -> NonSquareCovariance; N zero -> Empty "covariance";
// a NaN or infinity -> NonFinite "covariance".
void check_cov(const Matrix& cov);

// Sample covariance with one degree of freedom removed: (Y'Y) / (T - 1)
// over the column-centred returns Y.
Symmetric sample_cov(const ReturnsView& returns);
// Exponentially weighted covariance: the newest row weighs 1 and each older
// one 2^(-1/halflife) times its successor; mean removed, bias-corrected.
Symmetric ewma_cov(const ReturnsView& returns, double halflife);
// Ledoit-Wolf shrinkage of the sample covariance towards trace(S)/N * I.
Symmetric ledoit_wolf_cov(const ReturnsView& returns);

// The same over a matrix, as a full matrix.
Matrix sample_cov(const Matrix& returns);
Matrix ewma_cov(const Matrix& returns, double halflife);
Matrix ledoit_wolf_cov(const Matrix& returns);

}  // namespace covariance
}  // namespace norvalis::portfolio
