#include "core/portfolio/covariance.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace norvalis::portfolio {

namespace {
using K = PortfolioError::Kind;

void set_blocking() { Eigen::setCpuCacheSizes(32 * 1024, 1024 * 1024, 8 * 1024 * 1024); }

// Fixed at load time as well, before any thread of the host can be inside an
// Eigen product whose blocking this would change.
const bool kBlockingFixedAtLoad = (set_blocking(), true);
}  // namespace

void fix_eigen_blocking() {
  static const bool fixed = (set_blocking(), true);
  (void)fixed;
  (void)kBlockingFixedAtLoad;
}

namespace covariance {
namespace {

bool all_finite(const Matrix& m) {
  const double* p = m.data();
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// x^n by square-and-multiply.
double integer_power(double x, std::uint64_t n) {
  double result = 1.0;
  while (n) {
    if (n & 1u) result *= x;
    n >>= 1;
    if (n) x *= x;
  }
  return result;
}

// Column means, each summed in row order.
Eigen::RowVectorXd column_means(const Matrix& x) {
  const Eigen::Index t = x.rows(), n = x.cols();
  Eigen::RowVectorXd m(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    double s = 0.0;
    for (Eigen::Index i = 0; i < t; ++i) s += x(i, j);
    m(j) = s / static_cast<double>(t);
  }
  return m;
}

Matrix centred(const Matrix& x) { return x.rowwise() - column_means(x); }

// Y'Y through Eigen's symmetric rank update (fixed blocking, so the same
// bits everywhere): the lower triangle is computed, the upper one mirrored,
// half the work of a general product and exactly symmetric.
Matrix cross_product(const Matrix& y) {
  fix_eigen_blocking();
  Matrix p = Matrix::Zero(y.cols(), y.cols());
  p.selfadjointView<Eigen::Lower>().rankUpdate(y.transpose());
  p.triangularView<Eigen::StrictlyUpper>() = p.transpose();
  return p;
}

void check_result(const Matrix& m, const char* name) {
  if (!all_finite(m)) throw PortfolioError(K::NonFinite, name);
}

}  // namespace

void check_returns_matrix(const Matrix& returns) {
  if (returns.rows() == 0 || returns.cols() == 0) throw PortfolioError(K::Empty, "returns");
  if (returns.rows() < 2) throw PortfolioError(K::TooFewObservations);
  if (!all_finite(returns)) throw PortfolioError(K::NonFinite, "returns");
}

void check_cov(const Matrix& cov) {
  if (cov.rows() != cov.cols())
    throw PortfolioError(K::NonSquareCovariance, static_cast<std::uint64_t>(cov.rows()),
                         static_cast<std::uint64_t>(cov.cols()));
  if (cov.rows() == 0) throw PortfolioError(K::Empty, "covariance");
  if (!all_finite(cov)) throw PortfolioError(K::NonFinite, "covariance");
}

Matrix sample_cov(const Matrix& returns) {
  check_returns_matrix(returns);
  Matrix c = cross_product(centred(returns));
  c /= static_cast<double>(returns.rows() - 1);
  return c;
}

Matrix ewma_cov(const Matrix& returns, double halflife) {
  check_returns_matrix(returns);
  if (halflife <= 0.0) throw PortfolioError(K::InvalidHalflife, halflife);
  const Eigen::Index t = returns.rows(), n = returns.cols();
  const double lambda = std::pow(2.0, -1.0 / halflife);

  std::vector<double> w(static_cast<std::size_t>(t));
  double total = 0.0;
  for (Eigen::Index j = 0; j < t; ++j) {
    w[j] = integer_power(lambda, static_cast<std::uint64_t>(t - 1 - j));
    total += w[j];
  }
  for (double& x : w) x /= total;

  std::vector<double> mu(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index j = 0; j < t; ++j)
    for (Eigen::Index i = 0; i < n; ++i) mu[i] += w[j] * returns(j, i);

  // Element (a, b) gains d_b * (d_a * w_t) row after row, one rounded
  // product and one rounded sum each; a whole column of the (column-major)
  // accumulator at a time, which Eigen runs in vector registers.
  Matrix acc = Matrix::Zero(n, n);
  Eigen::VectorXd d(n), dw(n);
  for (Eigen::Index r = 0; r < t; ++r) {
    for (Eigen::Index i = 0; i < n; ++i) {
      d(i) = returns(r, i) - mu[i];
      dw(i) = d(i) * w[r];
    }
    for (Eigen::Index b = 0; b < n; ++b) acc.col(b) += d(b) * dw;
  }

  double u = 0.0;
  for (double x : w) u += x * x;
  if (1.0 - u > 1e-12) acc /= (1.0 - u);
  check_result(acc, "ewma_cov result");
  return acc;
}

Matrix ledoit_wolf_cov(const Matrix& returns) {
  check_returns_matrix(returns);
  const Eigen::Index t = returns.rows(), n = returns.cols();
  if (n == 1) return sample_cov(returns);
  const double tf = static_cast<double>(t);

  const Matrix y = centred(returns);
  const Matrix yty = cross_product(y);
  const Matrix s = yty / tf;

  double trace = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) trace += s(i, i);
  const double mu = trace / static_cast<double>(n);

  double d2 = 0.0;
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) {
      const double e = s(i, j) - (i == j ? mu : 0.0);
      d2 += e * e;
    }

  // Summed over observations, then rows j, then columns k, in one running
  // sum; row-major copies keep the inner loop on contiguous memory.
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  const RowMajor yr = y, sr = s;
  double b2 = 0.0;
  for (Eigen::Index r = 0; r < t; ++r) {
    const double* yrow = yr.row(r).data();
    for (Eigen::Index j = 0; j < n; ++j) {
      const double yj = yrow[j];
      const double* srow = sr.row(j).data();
      for (Eigen::Index k = 0; k < n; ++k) {
        const double e = yj * yrow[k] - srow[k];
        b2 += e * e;
      }
    }
  }

  double delta = 0.0;
  if (!(d2 < 1e-18)) {
    delta = ((b2 / tf) / d2) / tf;
    if (delta < 0.0) delta = 0.0;
    if (delta > 1.0) delta = 1.0;
  }

  Matrix c = yty / (tf - 1.0);
  c *= (1.0 - delta);
  for (Eigen::Index i = 0; i < n; ++i) c(i, i) += delta * mu;
  check_result(c, "ledoit_wolf_cov result");
  return c;
}

}  // namespace covariance
}  // namespace norvalis::portfolio
