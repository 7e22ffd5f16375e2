// Hierarchical risk parity: single-linkage clustering of the assets by the
// distance of their correlations, quasi-diagonal ordering, and recursive
// bisection with inverse-variance splits, projected onto bounds and budget.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/portfolio/covariance.hpp"
#include "core/portfolio/projection.hpp"

namespace norvalis::portfolio::hrp {

// One merge of the clustering. Assets are clusters 0..N-1; the cluster made
// by merge k gets the id N + k.
struct LinkageStep {
  std::uint64_t left;   // the smaller id of the pair
  std::uint64_t right;  // the larger id
  double distance;      // +inf when no finite distance was left
  std::uint64_t size;   // assets in the merged cluster
  friend bool operator==(const LinkageStep&, const LinkageStep&) = default;
};

// Weights for a T x N returns matrix (is_cov false, through the sample
// covariance) or an N x N covariance (is_cov true); they sum to 1.
std::vector<double> hrp(const Matrix& returns_or_cov, Bounds bounds, bool is_cov);

// Correlations clamped to [-1, 1] (NaN stays NaN), diagonal 1; a zero
// variance counts as a standard deviation of 1e-12.
Matrix corr_from_cov(const Matrix& cov);

// The N - 1 merges of single linkage over the distances
// sqrt(min(max((1 - rho) / 2, 0), 1)) of the upper triangle of `corr`.
// Each merge joins the closest active pair; ties go to the pair with the
// smallest first id, then the smallest second id; NaN distances are never
// chosen, and when no finite distance is left the two smallest ids merge.
std::vector<LinkageStep> single_linkage(const Matrix& corr);

// The N asset ids in quasi-diagonal order: the leaves of the last cluster,
// left subtree first.
std::vector<std::uint64_t> linkage_order(std::span<const LinkageStep> steps, std::uint64_t n);

namespace linkage_tree {
// Appends the leaves of `cluster` to `out`, left subtree first. Iterative:
// chained trees are as deep as they have assets. Throws
// std::invalid_argument for steps that do not form a tree.
void expand(std::uint64_t cluster, std::uint64_t n, std::span<const LinkageStep> steps,
            std::vector<std::uint64_t>& out);
}  // namespace linkage_tree

// Weights by position in `order` from recursive halving, each half weighted
// inversely to its inverse-variance portfolio's variance.
std::vector<double> hrp_bisection(const Matrix& cov, std::span<const std::uint64_t> order);

}  // namespace norvalis::portfolio::hrp
