#include "core/portfolio/optimizers.hpp"

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace norvalis::portfolio::optimizers {
namespace {

using K = PortfolioError::Kind;

double sum_of(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

bool all_finite(const std::vector<double>& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

std::vector<double> scaled(std::vector<double> v, double s) {
  for (double& x : v) x /= s;
  return v;
}

}  // namespace

double condition_number(const Matrix& m) {
  fix_eigen_blocking();
  double largest = 0.0, smallest = 0.0;
  if (m.size() == 0) return std::numeric_limits<double>::infinity();
  if (m == m.transpose()) {
    // The singular values of a symmetric matrix are the magnitudes of its
    // eigenvalues, which the symmetric solver finds in a third of the time.
    const Eigen::SelfAdjointEigenSolver<Matrix> eig(m, Eigen::EigenvaluesOnly);
    const Eigen::VectorXd s = eig.eigenvalues().cwiseAbs();
    largest = s.maxCoeff();
    smallest = s.minCoeff();
  } else {
    const Eigen::BDCSVD<Matrix> svd(m);  // singular values only, no U or V
    const auto& s = svd.singularValues();  // sorted descending
    largest = s(0);
    smallest = s(s.size() - 1);
  }
  return smallest > 0.0 ? largest / smallest : std::numeric_limits<double>::infinity();
}

std::vector<double> safe_solve_spd(const Matrix& cov, std::span<const double> b) {
  const Eigen::Index n = cov.rows();
  if (cov.cols() != n || static_cast<std::size_t>(n) != b.size())
    throw std::invalid_argument("safe_solve_spd: sizes of the matrix and the right-hand side differ");
  if (n == 1) {
    const double c = cov(0, 0);
    if (!(c > 0.0 && std::isfinite(c))) throw PortfolioError(K::InvalidSingleAssetVariance);
    return {b[0] / c};
  }
  const double kappa = condition_number(cov);
  if (!std::isfinite(kappa) || kappa > 1e12) throw PortfolioError(K::IllConditioned, kappa);

  const Eigen::PartialPivLU<Matrix> lu(cov);
  const auto& factors = lu.matrixLU();
  for (Eigen::Index i = 0; i < n; ++i)
    if (factors(i, i) == 0.0) throw PortfolioError(K::DegenerateCovariance, "LU solve failed");
  const Eigen::VectorXd x = lu.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), n));
  std::vector<double> out(x.data(), x.data() + n);
  if (!all_finite(out)) throw PortfolioError(K::NonFiniteSolution);
  return out;
}

std::vector<double> min_variance(const Matrix& cov, Bounds bounds) {
  covariance::check_cov(cov);
  const std::vector<double> ones(static_cast<std::size_t>(cov.rows()), 1.0);
  const std::vector<double> x = safe_solve_spd(cov, ones);
  const double s = sum_of(x);
  if (std::fabs(s) < 1e-12) throw PortfolioError(K::MinVarianceUnnormalizable);
  return projection::apply_bounds_and_budget(scaled(x, s), bounds, true);
}

std::vector<double> max_sharpe(std::span<const double> mean, const Matrix& cov, Bounds bounds) {
  covariance::check_cov(cov);
  const auto n = static_cast<std::size_t>(cov.rows());
  if (mean.size() != n)
    throw PortfolioError(K::MeanLengthMismatch, static_cast<std::uint64_t>(mean.size()), n);
  for (double m : mean)
    if (!std::isfinite(m)) throw PortfolioError(K::NonFinite, "mean");
  const std::vector<double> x = safe_solve_spd(cov, mean);
  const double s = sum_of(x);
  if (std::fabs(s) < 1e-12) throw PortfolioError(K::MaxSharpeUnnormalizable);
  return projection::apply_bounds_and_budget(scaled(x, s), bounds, true);
}

std::vector<double> risk_parity(const Matrix& cov, Bounds bounds, std::uint64_t max_iter, double tol) {
  covariance::check_cov(cov);
  const Eigen::Index n = cov.rows();
  const double share = 1.0 / static_cast<double>(n);
  std::vector<double> w(static_cast<std::size_t>(n), share), m(w.size()), v(w.size());
  for (std::uint64_t it = 0; it < max_iter; ++it) {
    // m = cov * w with each m_i summed over j in order; the loops run down
    // the columns of the column-major matrix.
    std::fill(m.begin(), m.end(), 0.0);
    for (Eigen::Index j = 0; j < n; ++j) {
      const double wj = w[j];
      const double* col = cov.col(j).data();
      for (Eigen::Index i = 0; i < n; ++i) m[i] += col[i] * wj;
    }
    for (double mi : m)
      if (!(mi > 0.0) || !std::isfinite(mi)) throw PortfolioError(K::NonPositiveMarginalRisk);
    double variance = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) variance += w[i] * m[i];
    for (Eigen::Index i = 0; i < n; ++i) v[i] = w[i] * std::sqrt(variance * (share / (w[i] * m[i])));
    const double total = sum_of(v);
    double delta = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      v[i] /= total;
      delta = std::fmax(delta, std::fabs(v[i] - w[i]));  // NaN differences ignored
    }
    w.swap(v);
    if (tol > delta) break;
  }
  if (!all_finite(w)) throw PortfolioError(K::RiskParityNotConverged);
  return projection::apply_bounds_and_budget(scaled(w, sum_of(w)), bounds, true);
}

}  // namespace norvalis::portfolio::optimizers
