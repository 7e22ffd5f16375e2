#include "core/portfolio/covariance.hpp"

#include "core/portfolio/cross_product.hpp"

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

// The column-centred returns, laid out for the cross-product kernel.
cross_product::Panels centred(const Matrix& x) {
  const Eigen::RowVectorXd m = column_means(x);
  const auto t = static_cast<std::size_t>(x.rows()), n = static_cast<std::size_t>(x.cols());
  cross_product::Panels y(t, n);
  for (std::size_t j = 0; j < n; ++j) {
    const double* src = x.col(static_cast<Eigen::Index>(j)).data();
    const double mj = m(static_cast<Eigen::Index>(j));
    double* dst = y.column(j);
    for (std::size_t i = 0; i < t; ++i) dst[cross_product::Panels::kLanes * i] = src[i] - mj;
  }
  return y;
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
  const cross_product::Panels y = centred(returns);
  return cross_product::lower_mirrored(y, y, static_cast<double>(returns.rows() - 1));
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

  // Each mean summed in row order.
  std::vector<double> mu(static_cast<std::size_t>(n), 0.0);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < t; ++j) mu[i] += w[j] * returns(j, i);

  // Element (a, b), a >= b, gains d_b * (d_a * w_t) row after row, one
  // rounded product and one rounded sum each; the upper triangle mirrors
  // it, so the result is exactly symmetric.
  constexpr std::size_t kL = cross_product::Panels::kLanes;
  cross_product::Panels d(static_cast<std::size_t>(t), static_cast<std::size_t>(n)),
      dw(static_cast<std::size_t>(t), static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) {
    double* di = d.column(static_cast<std::size_t>(i));
    double* dwi = dw.column(static_cast<std::size_t>(i));
    for (Eigen::Index r = 0; r < t; ++r) {
      di[kL * r] = returns(r, i) - mu[i];
      dwi[kL * r] = di[kL * r] * w[r];
    }
  }
  // The bias correction of weighted covariances, where it is defined.
  double u = 0.0;
  for (double x : w) u += x * x;
  Matrix acc = cross_product::lower_mirrored(dw, d, 1.0 - u > 1e-12 ? 1.0 - u : 1.0);
  check_result(acc, "ewma_cov result");
  return acc;
}

Matrix ledoit_wolf_cov(const Matrix& returns) {
  check_returns_matrix(returns);
  const Eigen::Index t = returns.rows(), n = returns.cols();
  if (n == 1) return sample_cov(returns);
  const double tf = static_cast<double>(t);

  const cross_product::Panels y = centred(returns);
  const Matrix yty = cross_product::lower_mirrored(y, y);
  const Matrix s = yty / tf;

  double trace = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) trace += s(i, i);
  const double mu = trace / static_cast<double>(n);

  // d2 and the squared norm of S, one sum each over rows i, then columns j
  // (read down the columns: S is exactly symmetric).
  double d2 = 0.0, s2 = 0.0;
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j) {
      const double sij = s(j, i);
      const double e = sij - (i == j ? mu : 0.0);
      d2 += e * e;
      s2 += sij * sij;
    }

  // b2 = sum_t sum_jk (y_tj y_tk - S_jk)^2. Since sum_t y_tj y_tk = T S_jk,
  // the square expands to sum_t |y_t|^4 - T |S|^2: O(T N) instead of
  // O(T N^2), as rounded as the other sums of the estimate (both terms are
  // of the size of b2 itself unless the rows are nearly collinear).
  constexpr std::size_t kL = cross_product::Panels::kLanes;
  std::vector<double> row_sq(static_cast<std::size_t>(t), 0.0);
  for (std::size_t p = 0; p < y.panels(); ++p) {
    const double* panel = y.panel(p);
    for (Eigen::Index r = 0; r < t; ++r)
      for (std::size_t k = 0; k < kL; ++k) row_sq[r] += panel[kL * r + k] * panel[kL * r + k];
  }
  double fourth = 0.0;
  for (double q : row_sq) fourth += q * q;
  const double b2 = fourth - tf * s2;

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
