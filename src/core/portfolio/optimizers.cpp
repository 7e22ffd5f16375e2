#include "core/portfolio/optimizers.hpp"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/interrupt.hpp"
#include "core/portfolio/qp.hpp"

namespace norvalis::portfolio::optimizers {
namespace {

using K = PortfolioError::Kind;
constexpr double kInf = std::numeric_limits<double>::infinity();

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

// Whether s, the sum of x, is ~0: within 1e-12 of the magnitudes summed, so
// that the test does not depend on the covariance's scale (a sum of exactly
// 0 is ~0).
bool sums_to_zero(const std::vector<double>& x, double s) {
  double magnitude = 0.0;
  for (double v : x) magnitude += std::fabs(v);
  return std::fabs(s) <= 1e-12 * magnitude;
}

std::vector<double> scaled(std::vector<double> v, double s) {
  for (double& x : v) x /= s;
  return v;
}

double ratio(double largest, double smallest) { return smallest > 0.0 ? largest / smallest : kInf; }

// Solves the symmetric tridiagonal system T z = c (diagonal `d`, off-diagonal
// `e`) by Gaussian elimination with partial pivoting; false on an exactly
// zero pivot.
bool tridiagonal_solve(Eigen::VectorXd d, const Eigen::VectorXd& e, Eigen::VectorXd& c) {
  const Eigen::Index n = d.size();
  // Row i of U holds columns i, i + 1 and i + 2 (the fill-in of a swap).
  Eigen::VectorXd u0(n), u1(n), u2(n);
  double cur0 = d(0), cur1 = n > 1 ? e(0) : 0.0, cur2 = 0.0, rhs = c(0);
  for (Eigen::Index i = 0; i + 1 < n; ++i) {
    double nxt0 = e(i), nxt1 = d(i + 1), nxt2 = i + 2 < n ? e(i + 1) : 0.0, nrhs = c(i + 1);
    if (std::fabs(nxt0) > std::fabs(cur0)) {
      std::swap(cur0, nxt0);
      std::swap(cur1, nxt1);
      std::swap(cur2, nxt2);
      std::swap(rhs, nrhs);
    }
    if (cur0 == 0.0) return false;
    const double f = nxt0 / cur0;
    u0(i) = cur0;
    u1(i) = cur1;
    u2(i) = cur2;
    c(i) = rhs;
    cur0 = nxt1 - f * cur1;
    cur1 = nxt2 - f * cur2;
    cur2 = 0.0;
    rhs = nrhs - f * rhs;
  }
  if (cur0 == 0.0) return false;
  u0(n - 1) = cur0;
  c(n - 1) = rhs / cur0;
  for (Eigen::Index i = n - 2; i >= 0; --i) {
    double s = c(i) - u1(i) * c(i + 1);
    if (i + 2 < n) s -= u2(i) * c(i + 2);
    c(i) = s / u0(i);
  }
  return true;
}

// The symmetric part of a covariance, all that w'Σw sees (a matrix
// asymmetric by rounding alone is common).
Matrix symmetric_part(const Matrix& cov) { return (cov + cov.transpose()) * 0.5; }

// Eigenvalues below zero by no more than this many n eps times the largest
// magnitude are rounding: a positive semi-definite matrix's zero
// eigenvalues come out of the reduction (and of the sums that formed the
// matrix) a few n eps |lambda|max on either side of zero, at any scale.
constexpr double kRoundingEigenvalues = 100.0;

// Refuses a covariance whose eigenvalues (ascending) reach below zero
// beyond rounding: some portfolio would have a negative variance, and the
// optimisers' answers would be saddle points or maxima, not minima.
void check_semidefinite(const Eigen::VectorXd& lambda) {
  const Eigen::Index n = lambda.size();
  const double largest = std::fmax(std::fabs(lambda(0)), std::fabs(lambda(n - 1)));
  const double rounding = kRoundingEigenvalues * static_cast<double>(n) * std::numeric_limits<double>::epsilon();
  if (lambda(0) < -rounding * largest) throw PortfolioError(K::NotSemidefinite, lambda(0));
}

// The same for a symmetric matrix without a decomposition at hand. One
// that Cholesky factors is positive definite, the usual case, at a third
// of the eigenvalues' cost; only one that does not factor is looked at
// through its eigenvalues.
void check_semidefinite(const Matrix& sym) {
  fix_eigen_blocking();
  if (Eigen::LLT<Matrix>(sym).info() == Eigen::Success) return;
  const Eigen::SelfAdjointEigenSolver<Matrix> eig(sym, Eigen::EigenvaluesOnly);
  check_semidefinite(eig.eigenvalues());
}

// Units of work of a dense decomposition (n^3) and of a product with a
// matrix (n^2).
std::uint64_t squared(Eigen::Index n) { return static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n); }
std::uint64_t cubed(Eigen::Index n) { return squared(n) * static_cast<std::uint64_t>(n); }

// cov x = b after the condition check and the check that cov is a
// covariance, from one factorisation. A symmetric matrix (the usual case)
// is reduced once to tridiagonal form, cov = s Q T Q': the eigenvalues of T
// give the condition number (the singular values of a symmetric matrix are
// its eigenvalues' magnitudes) and the signs, and x = Q T^-1 Q' b / s is
// the solve, O(N^2) beyond the reduction. The scaling by the largest
// magnitude s and the reduction are those of Eigen's symmetric
// eigensolver, so the condition number is the one it gives. Any other
// matrix takes its singular values and an LU solve, and its symmetric
// part is checked on its own.
std::vector<double> checked_solve(const Matrix& cov, std::span<const double> b) {
  const Eigen::Index n = cov.rows();
  if (cov.cols() != n || static_cast<std::size_t>(n) != b.size())
    throw std::invalid_argument("safe_solve_spd: sizes of the matrix and the right-hand side differ");
  if (n == 1) {
    const double c = cov(0, 0);
    if (!(c > 0.0 && std::isfinite(c))) throw PortfolioError(K::InvalidSingleAssetVariance);
    return {b[0] / c};
  }
  fix_eigen_blocking();
  // Each decomposition is counted before it runs and the next count comes
  // right after it: a signal that came during one stops the call there,
  // before the solve.
  interrupt::Ticker tick;
  tick(cubed(n));
  const Eigen::Map<const Eigen::VectorXd> rhs(b.data(), n);
  Eigen::VectorXd x;
  if (cov == cov.transpose()) {
    Matrix a = cov.triangularView<Eigen::Lower>();
    double scale = a.cwiseAbs().maxCoeff();
    if (scale == 0.0) scale = 1.0;
    a.triangularView<Eigen::Lower>() /= scale;
    const Eigen::Tridiagonalization<Matrix> tri(a);
    const Eigen::VectorXd diag = tri.diagonal(), sub = tri.subDiagonal();
    Eigen::SelfAdjointEigenSolver<Matrix> eig;
    eig.computeFromTridiagonal(diag, sub, Eigen::EigenvaluesOnly);
    tick(squared(n));  // the solve
    const Eigen::VectorXd lambda = eig.eigenvalues() * scale;  // ascending
    const Eigen::VectorXd mag = lambda.cwiseAbs();
    const double kappa = ratio(mag.maxCoeff(), mag.minCoeff());
    if (!std::isfinite(kappa) || kappa > 1e12) throw PortfolioError(K::IllConditioned, kappa);
    check_semidefinite(lambda);
    Eigen::VectorXd c = tri.matrixQ().adjoint() * rhs;
    if (!tridiagonal_solve(diag, sub, c)) throw PortfolioError(K::DegenerateCovariance, "LU solve failed");
    x = (tri.matrixQ() * c) / scale;
  } else {
    const Eigen::BDCSVD<Matrix> svd(cov);  // singular values only, no U or V
    tick(cubed(n));                        // the check of the symmetric part
    const auto& s = svd.singularValues();  // sorted descending
    const double kappa = ratio(s(0), s(s.size() - 1));
    if (!std::isfinite(kappa) || kappa > 1e12) throw PortfolioError(K::IllConditioned, kappa);
    check_semidefinite(symmetric_part(cov));
    tick(cubed(n));  // the LU factor
    const Eigen::PartialPivLU<Matrix> lu(cov);
    const auto& factors = lu.matrixLU();
    for (Eigen::Index i = 0; i < n; ++i)
      if (factors(i, i) == 0.0) throw PortfolioError(K::DegenerateCovariance, "LU solve failed");
    x = lu.solve(rhs);
  }
  std::vector<double> out(x.data(), x.data() + n);
  if (!all_finite(out)) throw PortfolioError(K::NonFiniteSolution);
  return out;
}

// The factor of the covariance the bounded problems minimise over: its
// symmetric part. A covariance reaches here semi-definite; one that is
// singular in its symmetric part alone (asymmetric beyond rounding) has no
// bounded minimum to find.
Eigen::LLT<Matrix> positive_definite_factor(const Matrix& cov) {
  Eigen::LLT<Matrix> llt(symmetric_part(cov));
  if (llt.info() != Eigen::Success)
    throw PortfolioError(K::DegenerateCovariance, "not positive definite, cannot optimise within the bounds");
  return llt;
}

// The optimiser's weights when the bounds hold them as they are (or leave
// only one portfolio), through the projection like every result; otherwise
// the quadratic program `solve_bounded` answers, and its weights take the
// projection too (which only clears rounding there).
template <class SolveBounded>
std::vector<double> within_bounds(const std::vector<double>& w, bool keep, Bounds bounds,
                                  SolveBounded solve_bounded) {
  const projection::Limits limits = projection::checked_limits(w.size(), bounds, true);
  if (limits.single_point() || (keep && limits.hold(w)))
    return projection::apply_bounds_and_budget(w, bounds, true);
  return projection::apply_bounds_and_budget(solve_bounded(limits), bounds, true);
}

// The checks of the mean after the covariance check: MeanLengthMismatch,
// then NonFinite "mean".
void check_mean(std::span<const double> mean, const Matrix& cov) {
  const auto n = static_cast<std::uint64_t>(cov.rows());
  if (mean.size() != n) throw PortfolioError(K::MeanLengthMismatch, static_cast<std::uint64_t>(mean.size()), n);
  for (double m : mean)
    if (!std::isfinite(m)) throw PortfolioError(K::NonFinite, "mean");
}

}  // namespace

double condition_number(const Matrix& m) {
  fix_eigen_blocking();
  double largest = 0.0, smallest = 0.0;
  if (m.size() == 0) return kInf;
  if (m == m.transpose()) {
    const Eigen::SelfAdjointEigenSolver<Matrix> eig(m, Eigen::EigenvaluesOnly);
    const Eigen::VectorXd s = eig.eigenvalues().cwiseAbs();
    largest = s.maxCoeff();
    smallest = s.minCoeff();
  } else {
    const Eigen::BDCSVD<Matrix> svd(m);
    const auto& s = svd.singularValues();
    largest = s(0);
    smallest = s(s.size() - 1);
  }
  return ratio(largest, smallest);
}

std::vector<double> safe_solve_spd(const Matrix& cov, std::span<const double> b) { return checked_solve(cov, b); }

std::vector<double> min_variance(const Matrix& cov, Bounds bounds) {
  covariance::check_cov(cov);
  const Eigen::Index n = cov.rows();
  const std::vector<double> ones(static_cast<std::size_t>(n), 1.0);
  const std::vector<double> x = checked_solve(cov, ones);
  const double s = sum_of(x);
  if (sums_to_zero(x, s)) throw PortfolioError(K::MinVarianceUnnormalizable);
  return within_bounds(scaled(x, s), true, bounds, [&](const projection::Limits& limits) {
    // Minimise w'Σw / 2 with sum(w) = 1 and each finite bound.
    std::vector<qp::Inequality> box;
    for (std::size_t i = 0; i < limits.low.size(); ++i) {
      if (std::isfinite(limits.low[i])) box.push_back({i, 1.0, 0.0, limits.low[i]});
      if (std::isfinite(limits.high[i])) box.push_back({i, -1.0, 0.0, -limits.high[i]});
    }
    const qp::Result r = qp::solve(positive_definite_factor(cov), Eigen::VectorXd::Ones(n), 1.0, box);
    if (r.status == qp::Status::NotConverged)
      throw PortfolioError(K::DegenerateCovariance, "the bounded solve did not converge");
    if (r.status != qp::Status::Optimal) throw PortfolioError(K::ProjectionFailed);
    return std::vector<double>(r.x.data(), r.x.data() + n);
  });
}

std::vector<double> max_sharpe(std::span<const double> mean, const Matrix& cov, Bounds bounds) {
  covariance::check_cov(cov);
  check_mean(mean, cov);
  const auto n = static_cast<std::size_t>(cov.rows());
  const std::vector<double> x = checked_solve(cov, mean);
  const double s = sum_of(x);
  if (sums_to_zero(x, s)) throw PortfolioError(K::MaxSharpeUnnormalizable);
  // With s < 0, x / s is the fully invested portfolio of lowest Sharpe ratio.
  return within_bounds(scaled(x, s), s > 0.0, bounds, [&](const projection::Limits& limits) {
    // The Sharpe ratio is invariant to scale: over y = k w with k >= 0,
    // minimise y'Σy / 2 with mean'y = 1, k = sum(y), k low <= y <= k high.
    std::vector<qp::Inequality> cone{{0, 0.0, 1.0, 0.0}};
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isfinite(limits.low[i])) cone.push_back({i, 1.0, -limits.low[i], 0.0});
      if (std::isfinite(limits.high[i])) cone.push_back({i, -1.0, limits.high[i], 0.0});
    }
    const Eigen::Map<const Eigen::VectorXd> mu(mean.data(), static_cast<Eigen::Index>(n));
    const qp::Result r = qp::solve(positive_definite_factor(cov), mu, 1.0, cone);
    if (r.status == qp::Status::NotConverged)
      throw PortfolioError(K::DegenerateCovariance, "the bounded solve did not converge");
    if (r.status == qp::Status::Infeasible) throw PortfolioError(K::MaxSharpeNoPositiveReturn);
    // k = 0 at the optimum: the ratio only approaches its supremum as the
    // weights grow without limit.
    const double k = r.x.sum();
    if (r.active_sum_limit || !(k > 1e-12 * r.x.cwiseAbs().sum())) throw PortfolioError(K::MaxSharpeUnbounded);
    std::vector<double> w(r.x.data(), r.x.data() + n);
    for (double& v : w) v /= k;
    return w;
  });
}

std::vector<double> risk_parity(const Matrix& cov, Bounds bounds, std::uint64_t max_iter, double tol) {
  covariance::check_cov(cov);
  const Eigen::Index n = cov.rows();
  interrupt::Ticker tick;
  tick(cubed(n));  // the check, counted before it runs as in checked_solve
  check_semidefinite(symmetric_part(cov));
  const double share = 1.0 / static_cast<double>(n);
  std::vector<double> w(static_cast<std::size_t>(n), share);
  if (max_iter > 0) {
    // Equal risk contributions are the minimum of x'Σx / 2 - sum(log x_i)
    // over x > 0 (its gradient vanishes where x_i (Σx)_i = 1 for every i),
    // unique for a positive-definite Σ. Newton's method on that convex,
    // self-concordant function converges from any positive start when each
    // step goes no further along its line than the minimum there (never
    // leaving x > 0), and then quadratically. Newton's steps do not depend
    // on a scaling of the variables, so it runs on xi = sd x, with the
    // correlation-scaled P = D Σ D (D = 1 / sd, the symmetric part of Σ):
    // unit diagonal, no overflow for tiny or huge variances, and inverse
    // volatilities as the start. A zero variance has no such solution (its
    // weight would grow without limit) and keeps its error.
    Eigen::VectorXd inv_sd(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      if (!(cov(i, i) > 0.0)) throw PortfolioError(K::NonPositiveMarginalRisk);
      inv_sd(i) = 1.0 / std::sqrt(cov(i, i));
    }
    Matrix p(n, n);
    for (Eigen::Index j = 0; j < n; ++j)
      for (Eigen::Index i = j; i < n; ++i) {
        const double v = ((cov(i, j) + cov(j, i)) * 0.5 * inv_sd(i)) * inv_sd(j);
        p(i, j) = v;
        p(j, i) = v;
      }
    const double total = p.sum();
    Eigen::VectorXd xi = Eigen::VectorXd::Constant(n, total > 0.0 ? std::sqrt(static_cast<double>(n) / total) : 1.0);
    Eigen::VectorXd g(n), step(n), next(n);
    Matrix h(n, n);
    Eigen::LLT<Matrix> llt(n);
    fix_eigen_blocking();
    Eigen::VectorXd pxi = p * xi, p_next(n);
    for (std::uint64_t it = 0; it < max_iter; ++it) {
      tick(cubed(n) / 3 + 60 * static_cast<std::uint64_t>(n));  // the factor, and the line search at most
      g = pxi;
      h = p;
      for (Eigen::Index i = 0; i < n; ++i) {
        g(i) -= 1.0 / xi(i);
        h(i, i) += 1.0 / (xi(i) * xi(i));
      }
      llt.compute(h);
      if (llt.info() != Eigen::Success) throw PortfolioError(K::NonPositiveMarginalRisk);
      step = llt.solve(g);
      const double decrement = std::sqrt(std::fmax(g.dot(step), 0.0));
      // Along xi - t step the function is convex in t, with slope
      // -(a - t b - sum step_i / (xi_i - t step_i)), a = step'P xi and
      // b = step'P step; it is -decrement^2 < 0 at t = 0. The full Newton
      // step where the slope at t = 1 is still not positive (and xi stays
      // positive); otherwise the minimum along the line, where the slope
      // is 0, by safeguarded Newton steps on t at O(N) each. Products and
      // divisions only, no logarithm: the same iterates on every machine.
      p_next.noalias() = p * step;
      const double a = step.dot(pxi), b = step.dot(p_next);
      double t_max = kInf;
      for (Eigen::Index i = 0; i < n; ++i)
        if (step(i) > 0.0) t_max = std::fmin(t_max, xi(i) / step(i));
      auto slope = [&](double t, double* curvature) {
        double s1 = 0.0, s2 = 0.0;
        for (Eigen::Index i = 0; i < n; ++i) {
          const double q = step(i) / (xi(i) - t * step(i));
          s1 += q;
          s2 += q * q;
        }
        if (curvature) *curvature = b + s2;
        return -(a - t * b - s1);
      };
      double t = 1.0;
      if (!(t < t_max) || slope(1.0, nullptr) > 0.0) {
        double lo = 0.0, hi = std::fmin(1.0, t_max);
        t = 0.5 * hi;
        for (int k = 0; k < 60; ++k) {
          double curvature;
          const double d = slope(t, &curvature);
          if (d > 0.0)
            hi = t;
          else
            lo = t;
          if (d == 0.0 || hi - lo <= 1e-15 * hi) break;
          const double newton = t - d / curvature;
          t = newton > lo && newton < hi ? newton : 0.5 * (lo + hi);
        }
        // lo has a descending slope, so it lowers the function; should the
        // minimum sit too close to 0 for that, the damped step does.
        t = lo > 0.0 ? lo : std::fmin(1.0 / (1.0 + decrement), 0.5 * hi);
      }
      next = xi - t * step;
      if (!((next.array() > 0.0).all())) break;
      p_next.noalias() = p * next;
      pxi.swap(p_next);
      xi = next;
      double sum_x = 0.0;
      for (Eigen::Index i = 0; i < n; ++i) sum_x += xi(i) * inv_sd(i);
      double delta = 0.0;
      for (Eigen::Index i = 0; i < n; ++i) {
        const double v = xi(i) * inv_sd(i) / sum_x;
        delta = std::fmax(delta, std::fabs(v - w[i]));  // NaN differences ignored
        w[i] = v;
      }
      // After a full step from a decrement this small the next one would be
      // below rounding (self-concordance: it is at most about its square).
      if (tol > delta || decrement < 1e-9) break;
    }
  }
  if (!all_finite(w)) throw PortfolioError(K::RiskParityNotConverged);
  return projection::apply_bounds_and_budget(scaled(w, sum_of(w)), bounds, true);
}

}  // namespace norvalis::portfolio::optimizers
