#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "core/portfolio/hrp.hpp"
#include "helpers.hpp"

using namespace norvalis::portfolio;
using namespace helpers;
using hrp::LinkageStep;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Single linkage exactly as specified: every merge scans all pairs of active
// ids in ascending order through a map of pair distances. The reference for
// the merges, distances and ties of hrp::single_linkage.
std::vector<LinkageStep> reference_linkage(const Matrix& corr) {
  const std::uint64_t n = static_cast<std::uint64_t>(corr.rows());
  std::map<std::pair<std::uint64_t, std::uint64_t>, double> dist;
  std::map<std::uint64_t, std::uint64_t> size;
  std::set<std::uint64_t> active;
  for (std::uint64_t i = 0; i < n; ++i) {
    active.insert(i);
    size[i] = 1;
    for (std::uint64_t j = i + 1; j < n; ++j)
      dist[{i, j}] = std::sqrt(std::fmin(std::fmax((1.0 - corr(i, j)) * 0.5, 0.0), 1.0));
  }
  auto lookup = [&](std::uint64_t a, std::uint64_t b) {
    const auto it = dist.find({std::min(a, b), std::max(a, b)});
    return it == dist.end() ? kInf : it->second;
  };
  std::vector<LinkageStep> steps;
  std::uint64_t next = n;
  while (active.size() >= 2) {
    const std::vector<std::uint64_t> ids(active.begin(), active.end());
    double best = kInf;
    std::uint64_t a = ids[0], b = ids[1];
    for (std::size_t i = 0; i < ids.size(); ++i)
      for (std::size_t j = i + 1; j < ids.size(); ++j)
        if (lookup(ids[i], ids[j]) < best) {
          best = lookup(ids[i], ids[j]);
          a = ids[i];
          b = ids[j];
        }
    steps.push_back({a, b, best, size[a] + size[b]});
    size[next] = size[a] + size[b];
    active.erase(a);
    active.erase(b);
    for (std::uint64_t k : ids)
      if (k != a && k != b) dist[{k, next}] = std::fmin(lookup(a, k), lookup(b, k));
    active.insert(next++);
  }
  return steps;
}

}  // namespace

TEST(Hrp, DiagonalCovarianceTiesAndInverseVariances) {
  const Matrix cov = rows({{0.01, 0, 0}, {0, 0.04, 0}, {0, 0, 0.16}});
  const auto steps = hrp::single_linkage(hrp::corr_from_cov(cov));
  const double d = std::sqrt(0.5);
  EXPECT_EQ(steps, (std::vector<LinkageStep>{{0, 1, d, 2}, {2, 3, d, 3}}));
  EXPECT_EQ(hrp::linkage_order(steps, 3), (std::vector<std::uint64_t>{2, 0, 1}));
  expect_near(hrp::hrp(cov, std::nullopt, true), {16.0 / 21.0, 4.0 / 21.0, 1.0 / 21.0}, 1e-12);
}

TEST(Hrp, CorrelatedExample) {
  const Matrix cov = rows({{0.04, 0.018, 0.002}, {0.018, 0.09, 0.003}, {0.002, 0.003, 0.01}});
  const Matrix corr = hrp::corr_from_cov(cov);
  EXPECT_NEAR(corr(0, 1), 0.3, 1e-15);
  EXPECT_NEAR(corr(0, 2), 0.1, 1e-15);
  EXPECT_NEAR(corr(1, 2), 0.1, 1e-15);
  const auto steps = hrp::single_linkage(corr);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].left, 0u);
  EXPECT_EQ(steps[0].right, 1u);
  EXPECT_NEAR(steps[0].distance, std::sqrt(0.35), 1e-15);
  EXPECT_EQ(steps[1].left, 2u);
  EXPECT_EQ(steps[1].right, 3u);
  EXPECT_NEAR(steps[1].distance, std::sqrt(0.45), 1e-15);
  EXPECT_EQ(hrp::linkage_order(steps, 3), (std::vector<std::uint64_t>{2, 0, 1}));
  expect_near(hrp::hrp(cov, std::nullopt, true), {0.153, 0.068, 0.780}, 5e-4);
}

TEST(Hrp, EdgeCases) {
  // One asset, whatever its variance as long as it is one.
  expect_near(hrp::hrp(rows({{0.1}, {0.2}, {0.4}}), std::nullopt, false), {1.0}, 0.0);
  for (double v : {0.04, 0.0}) expect_near(hrp::hrp(rows({{v}}), std::nullopt, true), {1.0}, 0.0);
  // A negative variance has no deviation; its NaN distances used to read as
  // "never closest" and give weights that looked valid.
  EXPECT_EQ(error_text([] { hrp::hrp(rows({{-1.0}}), std::nullopt, true); }),
            "covariance has a negative variance on its diagonal (asset 0)");
  EXPECT_EQ(error_text([] {
              hrp::hrp(rows({{0.04, 0.01, 0.0}, {0.01, 0.09, 0.0}, {0.0, 0.0, -0.01}}), std::nullopt, true);
            }),
            "covariance has a negative variance on its diagonal (asset 2)");
  // Perfectly correlated assets are at distance 0 and merge first.
  const Matrix c = rows({{1, 0.2, 0.1}, {0.2, 1, 1}, {0.1, 1, 1}});
  const auto steps = hrp::single_linkage(c);
  EXPECT_EQ(steps[0], (LinkageStep{1, 2, 0.0, 2}));
  // Zero variance: correlation through a deviation of 1e-12, then a clamp.
  const Matrix z = hrp::corr_from_cov(rows({{0, 0.5}, {0.5, 1}}));
  EXPECT_EQ(z(0, 1), 1.0);
  EXPECT_EQ(z(0, 0), 1.0);

  EXPECT_EQ(error_text([] { hrp::hrp(Matrix(2, 3), std::nullopt, true); }),
            "covariance must be square 2-D, got shape=(2, 3)");
  EXPECT_EQ(error_text([] { hrp::hrp(rows({{1, 2, 3}}), std::nullopt, false); }),
            "returns must have at least 2 time observations");
  // Identical uncorrelated assets get equal weights.
  expect_near(hrp::hrp(Matrix::Identity(5, 5) * 0.02, std::nullopt, true), std::vector<double>(5, 0.2), 1e-15);
}

// The cached nearest-neighbour clustering makes the same merges, at the same
// distances and with the same ties, as the full scan of all pairs. Quantised
// correlations force many ties.
TEST(Hrp, LinkageMatchesTheFullPairScan) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 56; ++trial) {
    const int n = trial < 50 ? 2 + trial % 25 : 80;
    const int levels = trial % 3 == 0 ? 3 : 50;
    std::uniform_int_distribution<int> q(-levels, levels);
    Matrix corr(n, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) corr(i, j) = i == j ? 1.0 : static_cast<double>(q(rng)) / levels;
    EXPECT_EQ(hrp::single_linkage(corr), reference_linkage(corr)) << "trial " << trial;
  }
}

// A left-nested tree as deep as half its leaves expands without recursion,
// leaves of the left subtree first.
TEST(Hrp, DeepTreeExpands) {
  const std::uint64_t pairs = 200000, n = 2 * pairs;
  std::vector<LinkageStep> steps;
  // Pairs (0,1), (2,3), ... interleaved with a chain that absorbs each pair.
  std::uint64_t chain = 0;
  for (std::uint64_t p = 0; p < pairs; ++p) {
    steps.push_back({2 * p, 2 * p + 1, 0.0, 2});
    const std::uint64_t pair_id = n + steps.size() - 1;
    if (p > 0) steps.push_back({chain, pair_id, 0.0, 2 * (p + 1)});
    chain = n + steps.size() - 1;
  }
  ASSERT_EQ(steps.size(), n - 1);
  const auto order = hrp::linkage_order(steps, n);
  ASSERT_EQ(order.size(), n);
  for (std::uint64_t i = 0; i < n; ++i) ASSERT_EQ(order[i], i);

  std::vector<std::uint64_t> out;
  std::vector<LinkageStep> bad{{0, 2, 0.0, 2}};  // refers to itself
  EXPECT_THROW(hrp::linkage_tree::expand(2, 2, bad, out), std::invalid_argument);
}
