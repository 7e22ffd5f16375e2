#include "core/portfolio/qp.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/interrupt.hpp"
#include "core/portfolio/covariance.hpp"

namespace norvalis::portfolio::qp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr std::size_t kEquality = static_cast<std::size_t>(-1);

// A plane rotation taking (a, b) to (h, 0); sqrt only, so the same bits on
// every machine.
struct Rotation {
  double c, s;
  static Rotation zeroing(double a, double b, double& h) {
    const double m = std::fmax(std::fabs(a), std::fabs(b));
    if (m == 0.0) {
      h = 0.0;
      return {1.0, 0.0};
    }
    const double as = a / m, bs = b / m;
    h = m * std::sqrt(as * as + bs * bs);
    return {a / h, b / h};
  }
  void apply(double& x, double& y) const {
    const double nx = c * x + s * y;
    y = -s * x + c * y;
    x = nx;
  }
};

// The state of the method. With N the matrix of the active normals (the
// equality first), J'GJ = I and J'N = [R; 0] with R upper triangular: the
// first q columns of J span the active normals in G's metric, the others
// the directions that keep every active constraint as it is.
class Solver {
 public:
  Solver(const Eigen::LLT<Eigen::MatrixXd>& g, std::span<const Inequality> ineq)
      : n_(g.matrixLLT().rows()), ineq_(ineq), j_(Eigen::MatrixXd::Identity(n_, n_)), r_(n_, n_),
        x_(Eigen::VectorXd::Zero(n_)), d_(n_), z_(n_), dual_(n_), ones_(n_), u_(n_), active_(n_),
        is_active_(ineq.size(), 0) {
    fix_eigen_blocking();
    g.matrixU().solveInPlace(j_);  // J = inverse of L'
    for (Eigen::Index k = 0; k < n_; ++k) ones_(k) = j_.col(k).sum();  // J'1
  }

  Result run(const Eigen::VectorXd& a, double b) {
    Result out{Status::Optimal, {}, false};
    // The minimum of x'Gx/2 alone is 0; the equality is a full step from it.
    d_.noalias() = j_.transpose() * a;
    step_directions();
    const double zn = d_.tail(n_ - q_).squaredNorm();
    if (!(zn > tiny(d_.squaredNorm()))) {
      out.status = Status::Infeasible;
      return out;
    }
    const double t = -(a.dot(x_) - b) / zn;
    x_ += t * z_;
    add(kEquality, t);

    const std::size_t limit = 20 * (static_cast<std::size_t>(n_) + ineq_.size()) + 100;
    std::size_t steps = 0;
    // A step (an add or a drop) is O(N^2), and there may be thousands.
    interrupt::Ticker tick;
    const auto nn = static_cast<std::uint64_t>(n_);
    tick(nn * nn * nn / 3);  // the inverse of the factor, made by the constructor
    for (;;) {
      std::size_t p = 0;
      double slack = 0.0;
      if (!most_violated(p, slack)) break;
      double up = 0.0;  // the multiplier of p while it is being added
      for (;;) {
        if (++steps > limit) {
          out.status = Status::NotConverged;
          return out;
        }
        tick(4 * nn * nn + ineq_.size());
        normal_in_j(ineq_[p]);
        step_directions();
        // Partial step: the largest that keeps every active inequality's
        // multiplier non-negative; full step: the one that makes p hold.
        double t1 = kInf;
        Eigen::Index drop = -1;
        for (Eigen::Index k = 1; k < q_; ++k)
          if (dual_(k) > 0.0 && u_(k) / dual_(k) < t1) {
            t1 = u_(k) / dual_(k);
            drop = k;
          }
        const double zn = d_.tail(n_ - q_).squaredNorm();
        const double t2 = zn > tiny(d_.squaredNorm()) ? -slack / zn : kInf;
        const double t = std::fmin(t1, t2);
        if (t == kInf) {
          out.status = Status::Infeasible;
          return out;
        }
        if (t2 != kInf) x_ += t * z_;
        u_.head(q_) -= t * dual_.head(q_);
        up += t;
        if (t == t2) {
          add(p, up);
          break;
        }
        remove(drop);
        slack = slack_of(ineq_[p], x_.sum());
      }
    }
    out.x = x_;
    for (Eigen::Index k = 1; k < q_; ++k)
      if (ineq_[active_[k]].alpha == 0.0) out.active_sum_limit = true;
    return out;
  }

 private:
  // Below this, the part of a normal outside the active span is rounding.
  double tiny(double whole) const {
    const double e = static_cast<double>(n_) * kEps;
    return e * e * whole;
  }

  double slack_of(const Inequality& c, double sum_x) const {
    return c.alpha * x_(static_cast<Eigen::Index>(c.index)) + c.beta * sum_x - c.rhs;
  }

  // The inactive inequality violated most in distance (slack over the
  // normal's length). Violations within 1e-12 of the size of the slack's
  // terms count as rounding: they are left to the final projection.
  bool most_violated(std::size_t& p, double& slack) const {
    const double sum_x = x_.sum(), abs_sum = x_.cwiseAbs().sum(), nf = static_cast<double>(n_);
    double worst = 0.0;
    bool found = false;
    for (std::size_t i = 0; i < ineq_.size(); ++i) {
      if (is_active_[i]) continue;
      const Inequality& c = ineq_[i];
      const double s = slack_of(c, sum_x);
      const double scale =
          std::fabs(c.alpha * x_(static_cast<Eigen::Index>(c.index))) + std::fabs(c.beta) * abs_sum + std::fabs(c.rhs);
      if (!(s < -1e-12 * scale)) continue;
      const double norm = std::sqrt(c.alpha * c.alpha + 2.0 * c.alpha * c.beta + nf * c.beta * c.beta);
      const double v = s / norm;
      if (v < worst) {
        worst = v;
        p = i;
        slack = s;
        found = true;
      }
    }
    return found;
  }

  // d = J' n for the normal alpha e_index + beta 1.
  void normal_in_j(const Inequality& c) {
    d_ = c.beta * ones_;
    if (c.alpha != 0.0) d_ += c.alpha * j_.row(static_cast<Eigen::Index>(c.index)).transpose();
  }

  // z = J2 d2 (the primal step), dual = R^-1 d1 (the change of the active
  // multipliers per unit step).
  void step_directions() {
    z_.noalias() = j_.rightCols(n_ - q_) * d_.tail(n_ - q_);
    dual_.head(q_) = r_.topLeftCorner(q_, q_).triangularView<Eigen::Upper>().solve(d_.head(q_));
  }

  // Makes the normal whose J' image is in d_ active, with multiplier u:
  // the rotations of (k - 1, k) for k from n - 1 down to q + 1 zero d below
  // q, and J's columns turn alike.
  void add(std::size_t id, double u) {
    rots_.clear();
    for (Eigen::Index k = n_ - 1; k > q_; --k) {
      double h;
      const Rotation rot = Rotation::zeroing(d_(k - 1), d_(k), h);
      d_(k - 1) = h;
      d_(k) = 0.0;
      rot.apply(ones_(k - 1), ones_(k));
      rots_.push_back(rot);
    }
    rotate_j(n_ - 1, false);
    for (Eigen::Index i = 0; i <= q_; ++i) r_(i, q_) = d_(i);
    u_(q_) = u;
    active_[q_] = id;
    if (id != kEquality) is_active_[id] = 1;
    ++q_;
  }

  // Drops the active constraint at position l (never the equality at 0) and
  // restores R's triangle with rotations of its rows, and of J's columns
  // alike.
  void remove(Eigen::Index l) {
    is_active_[active_[l]] = 0;
    for (Eigen::Index k = l; k + 1 < q_; ++k) {
      r_.col(k).head(k + 2) = r_.col(k + 1).head(k + 2);
      u_(k) = u_(k + 1);
      active_[k] = active_[k + 1];
    }
    --q_;
    rots_.clear();
    for (Eigen::Index k = l; k < q_; ++k) {
      double h;
      const Rotation rot = Rotation::zeroing(r_(k, k), r_(k + 1, k), h);
      r_(k, k) = h;
      r_(k + 1, k) = 0.0;
      for (Eigen::Index c = k + 1; c < q_; ++c) rot.apply(r_(k, c), r_(k + 1, c));
      rot.apply(ones_(k), ones_(k + 1));
      rots_.push_back(rot);
    }
    rotate_j(l, true);
  }

  // J's columns through the rotations of `rots_`, each on a pair of
  // neighbours: (k - 1, k) for k from `first` down, or (k, k + 1) for k from
  // `first` up. One pass over blocks of rows: the column carried along the
  // sequence stays in registers, and each element is read and written once.
  void rotate_j(Eigen::Index first, bool up) {
    if (rots_.empty()) return;
    Eigen::Index i = 0;
    for (; i + kRows <= n_; i += kRows) sweep<kRows>(i, first, up);
    for (; i < n_; ++i) sweep<1>(i, first, up);
  }

  // Rows [i, i + M) of that pass, M at a time in vector registers (a
  // fixed-size Eigen array), each of the carried column's M values a chain
  // of dependent steps.
  template <Eigen::Index M>
  void sweep(Eigen::Index i, Eigen::Index first, bool up) {
    using Block = Eigen::Array<double, M, 1>;
    Block carry = Eigen::Map<const Block>(&j_(i, first));
    Eigen::Index k = first;
    for (const Rotation& rot : rots_) {
      if (up) {
        // (k, k + 1): k is the carried column.
        const Block y = Eigen::Map<const Block>(&j_(i, k + 1));
        Eigen::Map<Block>(&j_(i, k)) = rot.c * carry + rot.s * y;
        carry = -rot.s * carry + rot.c * y;
        ++k;
      } else {
        // (k - 1, k): k is the carried column.
        const Block x = Eigen::Map<const Block>(&j_(i, k - 1));
        Eigen::Map<Block>(&j_(i, k)) = -rot.s * x + rot.c * carry;
        carry = rot.c * x + rot.s * carry;
        --k;
      }
    }
    Eigen::Map<Block>(&j_(i, k)) = carry;
  }

  Eigen::Index n_;
  std::span<const Inequality> ineq_;
  Eigen::MatrixXd j_, r_;
  Eigen::VectorXd x_, d_, z_, dual_, ones_, u_;
  std::vector<std::size_t> active_;
  std::vector<char> is_active_;
  std::vector<Rotation> rots_;
  static constexpr Eigen::Index kRows = 16;
  Eigen::Index q_ = 0;
};

}  // namespace

Result solve(const Eigen::LLT<Eigen::MatrixXd>& g, const Eigen::VectorXd& a, double b,
             std::span<const Inequality> inequalities) {
  Solver s(g, inequalities);
  return s.run(a, b);
}

}  // namespace norvalis::portfolio::qp
