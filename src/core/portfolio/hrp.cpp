#include "core/portfolio/hrp.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/interrupt.hpp"

namespace norvalis::portfolio::hrp {
namespace {

using K = PortfolioError::Kind;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Variance of the inverse-variance portfolio of the assets `ids`; `v` is
// scratch space.
double cluster_variance(const Matrix& cov, std::span<const std::uint64_t> ids, std::vector<double>& v) {
  v.resize(ids.size());
  double total = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto k = static_cast<Eigen::Index>(ids[i]);
    v[i] = 1.0 / cov(k, k);
    total += v[i];
  }
  for (double& x : v) x /= total;
  double var = 0.0;
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (std::size_t j = 0; j < ids.size(); ++j)
      var += (v[i] * cov(static_cast<Eigen::Index>(ids[i]), static_cast<Eigen::Index>(ids[j]))) * v[j];
  return var;
}

}  // namespace

Matrix corr_from_cov(const Matrix& cov) {
  const Eigen::Index n = cov.rows();
  std::vector<double> sd(static_cast<std::size_t>(n));
  for (Eigen::Index i = 0; i < n; ++i) sd[i] = cov(i, i) == 0.0 ? 1e-12 : std::sqrt(cov(i, i));
  Matrix corr(n, n);
  for (Eigen::Index j = 0; j < n; ++j)
    for (Eigen::Index i = 0; i < n; ++i) {
      double r = cov(i, j) / (sd[i] * sd[j]);
      if (r < -1.0) r = -1.0;
      if (r > 1.0) r = 1.0;
      corr(i, j) = i == j ? 1.0 : r;
    }
  return corr;
}

// Clusters live in slots of a dense distance matrix (a merged cluster takes
// the slot of its first member); `active` lists the slots in ascending id
// order, a new cluster always having the largest id. Each slot keeps the
// smallest distance to the slots after it, `near`, and which slot that is
// (the first in id order on a tie), `nn`: the pair a full scan of all pairs
// in id order would pick is the first slot with the smallest `near`.
//
// Single linkage never lets `near` grow: the merged cluster is as close to
// every slot as the closer of its members. When the merged pair held a
// slot's nearest neighbour and the new cluster is exactly as close, an older
// slot may tie and would win; that slot's `nn` is then marked unknown and
// recomputed only if it is picked, which keeps each merge O(N).
std::vector<LinkageStep> single_linkage(const Matrix& corr) {
  const auto n = static_cast<std::size_t>(corr.rows());
  Matrix dist(corr.rows(), corr.rows());
  for (std::size_t j = 0; j < n; ++j) {
    dist(j, j) = 0.0;
    for (std::size_t i = 0; i < j; ++i) {
      const double d = std::sqrt(std::fmin(std::fmax((1.0 - corr(i, j)) * 0.5, 0.0), 1.0));
      dist(i, j) = d;
      dist(j, i) = d;
    }
  }
  std::vector<std::uint64_t> id(n), size(n, 1);
  std::vector<std::size_t> active(n), nn(n, kNone);
  std::vector<double> near(n, kInf);
  std::vector<char> unknown(n, 0);
  for (std::size_t i = 0; i < n; ++i) id[i] = active[i] = i;

  // Nearest neighbour of active[p] among active[p + 1 ..]: strictly smaller
  // distances only, so ties keep the smallest id and NaN is never taken.
  auto rescan = [&](std::size_t p) {
    const std::size_t a = active[p];
    nn[a] = kNone;
    near[a] = kInf;
    unknown[a] = 0;
    const double* col = dist.col(static_cast<Eigen::Index>(a)).data();  // symmetric
    for (std::size_t q = p + 1; q < active.size(); ++q) {
      const double d = col[active[q]];
      if (d < near[a]) {
        near[a] = d;
        nn[a] = active[q];
      }
    }
  };
  for (std::size_t p = 0; p < n; ++p) rescan(p);

  std::vector<LinkageStep> steps;
  steps.reserve(n > 0 ? n - 1 : 0);
  interrupt::Ticker tick;
  while (active.size() >= 2) {
    tick(4 * active.size());
    std::size_t a = kNone, at = 0;
    double best = kInf;
    for (std::size_t p = 0; p < active.size(); ++p)
      if (near[active[p]] < best) {
        best = near[active[p]];
        a = active[p];
        at = p;
      }
    std::size_t b;
    if (a == kNone) {
      a = active[0];
      b = active[1];
    } else {
      if (unknown[a]) rescan(at);
      b = nn[a];
    }
    steps.push_back({id[a], id[b], best, size[a] + size[b]});

    // The merged cluster takes slot a; its distance to every other cluster is
    // the smaller of its members' (fmin: a NaN yields to a number).
    std::size_t kept = 0;
    for (std::size_t s : active) {
      if (s == a || s == b) continue;
      const double d = std::fmin(dist(a, s), dist(b, s));
      dist(a, s) = d;
      dist(s, a) = d;
      active[kept++] = s;
    }
    active.resize(kept);
    for (std::size_t s : active) {
      const double d = dist(s, a);
      if (d < near[s]) {
        near[s] = d;
        nn[s] = a;
        unknown[s] = 0;
      } else if (!unknown[s] && (nn[s] == a || nn[s] == b)) {
        unknown[s] = 1;  // d equals near[s]; an older slot may tie
      }
    }
    active.push_back(a);
    id[a] = n + steps.size() - 1;
    size[a] += size[b];
    nn[a] = kNone;
    near[a] = kInf;
    unknown[a] = 0;
  }
  return steps;
}

namespace linkage_tree {

void expand(std::uint64_t cluster, std::uint64_t n, std::span<const LinkageStep> steps,
            std::vector<std::uint64_t>& out) {
  std::vector<std::uint64_t> stack{cluster};
  while (!stack.empty()) {
    const std::uint64_t c = stack.back();
    stack.pop_back();
    if (c < n) {
      out.push_back(c);
      continue;
    }
    if (c - n >= steps.size()) throw std::invalid_argument("linkage: cluster id without a merge step");
    const LinkageStep& s = steps[c - n];
    if (s.left >= c || s.right >= c) throw std::invalid_argument("linkage: a merge refers to a later cluster");
    stack.push_back(s.right);
    stack.push_back(s.left);
  }
}

}  // namespace linkage_tree

std::vector<std::uint64_t> linkage_order(std::span<const LinkageStep> steps, std::uint64_t n) {
  std::vector<std::uint64_t> order;
  if (n == 0) return order;
  order.reserve(n);
  linkage_tree::expand(2 * n - 2, n, steps, order);
  return order;
}

std::vector<double> hrp_bisection(const Matrix& cov, std::span<const std::uint64_t> order) {
  struct Range {
    std::size_t start, len;
  };
  std::vector<double> w(order.size(), 1.0), buffer;
  std::vector<Range> level{{0, order.size()}}, next;
  interrupt::Ticker tick;
  while (!level.empty()) {
    next.clear();
    for (const Range& r : level) {
      if (r.len < 2) continue;
      tick(static_cast<std::uint64_t>(r.len) * r.len);  // the halves' variances
      const Range left{r.start, r.len / 2}, right{r.start + r.len / 2, r.len - r.len / 2};
      const double vl = cluster_variance(cov, order.subspan(left.start, left.len), buffer);
      const double vr = cluster_variance(cov, order.subspan(right.start, right.len), buffer);
      const double total = vl + vr;
      const double alpha = total > 1e-18 ? 1.0 - vl / total : 0.5;
      for (std::size_t p = left.start; p < left.start + left.len; ++p) w[p] *= alpha;
      for (std::size_t p = right.start; p < right.start + right.len; ++p) w[p] *= 1.0 - alpha;
      next.push_back(left);
      next.push_back(right);
    }
    level.swap(next);
  }
  return w;
}

std::vector<double> hrp(const Matrix& returns_or_cov, Bounds bounds, bool is_cov) {
  Matrix cov;
  if (is_cov) {
    covariance::check_cov(returns_or_cov);
    // A negative variance has no standard deviation: its correlations and
    // distances would be NaN, which the clustering reads as "never closest".
    for (Eigen::Index i = 0; i < returns_or_cov.rows(); ++i)
      if (returns_or_cov(i, i) < 0.0)
        throw PortfolioError(K::NegativeVariance, static_cast<std::uint64_t>(i), std::uint64_t{0});
    cov = returns_or_cov;
  } else {
    cov = covariance::sample_cov(returns_or_cov);
  }
  const auto n = static_cast<std::uint64_t>(cov.rows());
  if (n == 1) {
    const double one[] = {1.0};
    return projection::apply_bounds_and_budget(one, bounds, true);
  }
  const std::vector<LinkageStep> steps = single_linkage(corr_from_cov(cov));
  const std::vector<std::uint64_t> order = linkage_order(steps, n);
  const std::vector<double> by_position = hrp_bisection(cov, order);
  std::vector<double> w(n);
  for (std::size_t p = 0; p < order.size(); ++p) w[order[p]] = by_position[p];
  double s = 0.0;
  bool finite = true;
  for (double x : w) {
    s += x;
    finite = finite && std::isfinite(x);
  }
  if (!finite || std::fabs(s) < 1e-12) throw PortfolioError(K::DegenerateHrpWeights);
  for (double& x : w) x /= s;
  return projection::apply_bounds_and_budget(w, bounds, true);
}

}  // namespace norvalis::portfolio::hrp
