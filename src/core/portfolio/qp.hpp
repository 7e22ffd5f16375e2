// Strictly convex quadratic programs of the optimisers: minimise x'Gx / 2
// over x subject to one equality a'x = b and inequalities whose normals are
// a multiple of one unit vector plus a multiple of the all-ones vector
// (bounds on one weight, bounds relative to the sum of the weights, a limit
// on that sum). Minimum variance under bounds and the maximum Sharpe ratio
// under bounds are both of this form.
//
// The method is the dual active-set method of Goldfarb and Idnani: it starts
// from the minimum under the equality alone and adds the most violated
// inequality until none is left, dropping constraints whose multipliers
// would turn negative. Every step is an update of O(N^2); the factor of G is
// computed once. Exact up to rounding, unlike a projection or an interior
// point method.
#pragma once

#include <cstddef>
#include <span>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace norvalis::portfolio::qp {

// alpha * x[index] + beta * sum(x) >= rhs.
struct Inequality {
  std::size_t index;
  double alpha;
  double beta;
  double rhs;
};

enum class Status {
  Optimal,
  Infeasible,    // the constraints admit no point
  NotConverged,  // the iteration limit was met (degenerate cycling)
};

struct Result {
  Status status;
  Eigen::VectorXd x;
  bool active_sum_limit;  // an inequality with alpha 0 holds with equality
};

// `g` is the Cholesky factor of G (which must have succeeded); `a`, `b` the
// equality.
Result solve(const Eigen::LLT<Eigen::MatrixXd>& g, const Eigen::VectorXd& a, double b,
             std::span<const Inequality> inequalities);

}  // namespace norvalis::portfolio::qp
