#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/regimes/ms_garch.hpp"
#include "core/regimes/pelt.hpp"

using namespace norvalis::regimes;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
using Points = std::vector<std::uint64_t>;
}  // namespace

TEST(MsGarch, HamiltonFilterWithGarchVariances) {
  MSGarch g = MSGarch::low_high_vol();
  // The first return only starts the filter.
  EXPECT_EQ(g.next(5.0), std::make_pair(MarketRegime::LowVolatility(), 0.01));
  // r = 0: both likelihoods are the same peak density, so the probabilities
  // are the predicted ones.
  const auto [label, sigma] = g.next(0.0);
  EXPECT_EQ(label, MarketRegime::LowVolatility());
  const double p0 = 0.9 * 0.98 + 0.1 * 0.05, p1 = 0.9 * 0.02 + 0.1 * 0.95;
  EXPECT_NEAR(g.probabilities()[0], p0, 1e-15);
  EXPECT_EQ(g.variances()[0], 1e-6 + 0.05 * 0.0 + 0.9 * 1e-4);
  EXPECT_EQ(g.variances()[1], 1e-4 + 0.15 * 0.0 + 0.8 * 1e-4);
  EXPECT_NEAR(sigma, std::sqrt(p0 * g.variances()[0] + p1 * g.variances()[1]), 1e-15);
  // A burst of large returns moves the filter to the high-volatility regime.
  MarketRegime last = label;
  for (double r : {0.05, -0.06, 0.07, -0.05}) last = g.next(r).first;
  EXPECT_EQ(last, MarketRegime::HighVolatility());
}

TEST(MsGarch, NonFiniteReturnsAreSkipped) {
  const std::vector<double> rs = {0.01, 0.002, -0.03, 0.05, 0.001};
  const std::vector<double> gapped = {NaN, 0.01, 0.002, NaN, -0.03, Inf, 0.05, -Inf, 0.001};
  MSGarch a = MSGarch::low_high_vol(), b = MSGarch::low_high_vol();
  std::vector<std::pair<MarketRegime, double>> plain, skipped;
  for (double r : rs) plain.push_back(a.next(r));
  // The regime a skipped row reports: the last one (LowVolatility before
  // the filter has started).
  MarketRegime prev = MarketRegime::LowVolatility();
  for (double r : gapped) {
    const auto out = b.next(r);
    if (std::isfinite(r)) {
      skipped.push_back(out);
    } else {
      EXPECT_EQ(out.first, prev);
      EXPECT_TRUE(std::isnan(out.second));
    }
    prev = out.first;
  }
  EXPECT_EQ(skipped, plain);
  EXPECT_TRUE(std::isfinite(b.variances()[0]));
}

TEST(MsGarch, ShapesAreChecked) {
  using Rows = std::vector<std::vector<double>>;
  EXPECT_THROW(MSGarch(Rows{{0.9, 0.1}, {0.2, 0.8}}, {{1e-6, 0.05, 0.9}}, {0.5, 0.5}), std::invalid_argument);
  EXPECT_THROW(MSGarch(Rows{{0.9, 0.1}, {0.2, 0.8}}, {{1e-6, 0.05, 0.9}, {1e-6, 0.05, 0.9}}, {1.0}),
               std::invalid_argument);
  EXPECT_THROW(MSGarch(Rows{{1.0}, {0.2, 0.8}}, {{1e-6, 0.05, 0.9}, {1e-6, 0.05, 0.9}}, {0.5, 0.5}),
               std::invalid_argument);
  MSGarch none(Rows{}, {}, {});
  EXPECT_EQ(none.next(0.1), std::make_pair(MarketRegime::LowVolatility(), 0.0));
  EXPECT_EQ(none.next(0.1), std::make_pair(MarketRegime::LowVolatility(), 0.0));
}

TEST(Pelt, ChangePointsOfStepSeries) {
  const std::vector<double> step = {0, 0, 0, 0, 10, 10, 10, 10};
  EXPECT_EQ(PELT(1.0, 2).detect(step), (Points{4}));
  EXPECT_EQ(PELT(1.0, 2).detect(std::vector<double>{0, 0, 0, 0, 10, 10, 10, 10, 0, 0, 0, 0}), (Points{4, 8}));
  EXPECT_EQ(PELT(1.0, 5).detect(std::vector<double>(9, 1.0)), Points{});  // T < 2 min_dist
  // min_dist 0 allows one-point segments.
  EXPECT_EQ(PELT(1.0, 0).detect(std::vector<double>{0, 10, 0}), (Points{1, 2}));
  EXPECT_EQ(PELT(1.0, 0).detect(std::vector<double>{}), Points{});
  EXPECT_EQ(PELT(1.0, std::numeric_limits<std::uint64_t>::max()).detect(step), Points{});
  // A constant series never pays for a change.
  EXPECT_EQ(PELT(0.0, 1).detect(std::vector<double>(50, 7.0)), Points{});
}

TEST(Pelt, NonFiniteValuesAreLeftOutOfTheCosts) {
  // A leading null (read as NaN) once made every segment from 0 cost NaN
  // and erased every change point.
  EXPECT_EQ(PELT(1.0, 2).detect(std::vector<double>{NaN, 0, 0, 0, 0, 10, 10, 10, 10}), (Points{5}));
  EXPECT_EQ(PELT(1.0, 2).detect(std::vector<double>{0, 0, Inf, 0, 10, 10, NaN, 10, 10}), (Points{4}));
  EXPECT_EQ(PELT(0.0, 1).detect(std::vector<double>(6, NaN)), Points{});
}

namespace {
double segment_cost(const std::vector<double>& x, std::uint64_t s, std::uint64_t t) {
  double sum = 0, sq = 0;
  std::uint64_t l = 0;
  for (std::uint64_t i = s; i < t; ++i)
    if (std::isfinite(x[i])) {
      sum += x[i];
      sq += x[i] * x[i];
      ++l;
    }
  if (l == 0) return 0.0;
  const double lf = static_cast<double>(l);
  return lf * std::fmax(sq / lf - (sum / lf) * (sum / lf), 0.0);
}

// The exhaustive search: for every end t, every start s with t - s >= m is
// tried (no pruning), the earlier start kept on equal totals. Also returns
// the optimal objective F[T].
std::pair<Points, double> exhaustive(const std::vector<double>& x, double beta, std::uint64_t m) {
  const std::uint64_t t_len = x.size();
  if (t_len < 2 * m) return {{}, 0.0};
  std::vector<double> f(t_len + 1);
  std::vector<std::uint64_t> prev(t_len + 1, 0);
  f[0] = -beta;
  for (std::uint64_t t = 1; t <= t_len; ++t) {
    double best = std::numeric_limits<double>::max();
    std::uint64_t arg = 0;
    for (std::uint64_t s = 0; s < t; ++s) {
      if (t - s < m) break;
      const double total = f[s] + segment_cost(x, s, t) + beta;
      if (total < best) {
        best = total;
        arg = s;
      }
    }
    f[t] = best;
    prev[t] = arg;
  }
  Points out;
  for (std::uint64_t b = prev[t_len]; b != 0; b = prev[b]) out.push_back(b);
  std::sort(out.begin(), out.end());
  return {out, f[t_len]};
}

double objective(const std::vector<double>& x, const Points& cps, double beta) {
  double total = -beta;
  std::uint64_t s = 0;
  for (std::uint64_t t : cps) {
    total += segment_cost(x, s, t) + beta;
    s = t;
  }
  return total + segment_cost(x, s, x.size()) + beta;
}
}  // namespace

TEST(Pelt, MinimumSegmentLengthKeepsTheOptimum) {
  // Starts too close to t must survive the pruning: they become admissible
  // later. Pruning them found no change here (cost 24.8).
  const std::vector<double> x = {5, 1, 5, 5, 0};
  EXPECT_EQ(PELT(1.0, 2).detect(x), (Points{3}));
  EXPECT_NEAR(objective(x, {3}, 1.0), 24.1666666666667, 1e-12);
  EXPECT_NEAR(objective(x, {}, 1.0), 24.8, 1e-12);
}

TEST(Pelt, SameChangePointsAsTheExhaustiveSearch) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_int_distribution<int> len(1, 40), runs(1, 6);
  for (int trial = 0; trial < 400; ++trial) {
    // Piecewise-constant levels with noise, short runs so min_dist matters.
    std::vector<double> x;
    const int t_len = len(rng);
    double level = 0.0;
    while (static_cast<int>(x.size()) < t_len) {
      level = 3.0 * z(rng);
      for (int i = runs(rng); i > 0 && static_cast<int>(x.size()) < t_len; --i) x.push_back(level + z(rng));
    }
    if (trial % 5 == 1) x[trial % t_len] = NaN;
    for (double beta : {0.0, 1.0, 4.0, 20.0}) {
      for (std::uint64_t m = 0; m <= 7; ++m) {
        const Points got = PELT(beta, m).detect(x);
        const auto [want, best] = exhaustive(x, beta, m);
        ASSERT_EQ(got, want) << "trial " << trial << " beta " << beta << " m " << m;
        if (x.size() >= 2 * m) EXPECT_NEAR(objective(x, got, beta), best, 1e-9 * (1.0 + std::fabs(best)));
      }
    }
  }
  // Longer series with clear changes, where the pruning does its work.
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<double> x;
    for (int seg = 0; seg < 5; ++seg) {
      const double level = 4.0 * z(rng);
      for (int i = 0; i < 30 + 10 * seg; ++i) x.push_back(level + z(rng));
    }
    if (trial % 2 == 1) x[7 * trial] = NaN;
    for (auto [beta, m] : {std::pair{3.0, 1ull}, {10.0, 5ull}, {0.0, 2ull}, {-1.0, 3ull}, {10.0, 25ull}}) {
      const Points got = PELT(beta, m).detect(x);
      EXPECT_EQ(got, exhaustive(x, beta, m).first) << "trial " << trial << " beta " << beta << " m " << m;
      if (beta == 10.0 && m == 5) {
        EXPECT_GE(got.size(), 3u);
      }
    }
  }
}
