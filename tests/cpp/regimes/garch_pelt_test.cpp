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
  std::pair<MarketRegime, double> prev{MarketRegime::LowVolatility(), 0.01};
  for (double r : gapped) {
    const auto out = b.next(r);
    if (std::isfinite(r)) {
      skipped.push_back(out);
    } else {
      EXPECT_EQ(out, prev);  // the last output again
    }
    prev = out;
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
// The search as defined: every candidate's cost summed afresh from the data
// (finite values only), and the candidate list rebuilt from 0 first, every
// surviving candidate (0 again included) and then t.
Points reference_pelt(const std::vector<double>& x, double beta, std::uint64_t m) {
  const std::uint64_t t_len = x.size();
  if (t_len < 2 * m) return {};
  auto cost = [&](std::uint64_t s, std::uint64_t t) {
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
  };
  std::vector<double> f(t_len + 1);
  std::vector<std::uint64_t> prev(t_len + 1, 0), r{0};
  f[0] = -beta;
  for (std::uint64_t t = 1; t <= t_len; ++t) {
    double best = std::numeric_limits<double>::max();
    std::uint64_t arg = 0;
    for (std::uint64_t s : r)
      if (t - s >= m && f[s] + cost(s, t) + beta < best) {
        best = f[s] + cost(s, t) + beta;
        arg = s;
      }
    f[t] = best;
    prev[t] = arg;
    std::vector<std::uint64_t> next{0};
    for (std::uint64_t s : r)
      if (f[s] + cost(s, t) <= f[t]) next.push_back(s);
    next.push_back(t);
    r = next;
  }
  Points out;
  for (std::uint64_t b = prev[t_len]; b != 0; b = prev[b]) out.push_back(b);
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(Pelt, SameChangePointsAsTheDefinition) {
  std::mt19937_64 rng(5);
  std::normal_distribution<double> z(0.0, 1.0);
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<double> x;
    for (int seg = 0; seg < 5; ++seg) {
      const double level = 4.0 * z(rng);
      for (int i = 0; i < 30 + 10 * seg; ++i) x.push_back(level + z(rng));
    }
    if (trial % 2 == 1) x[7 * trial] = NaN;
    for (auto [beta, m] : {std::pair{3.0, 1ull}, {10.0, 5ull}, {0.0, 2ull}, {-1.0, 3ull}}) {
      const Points got = PELT(beta, m).detect(x);
      EXPECT_EQ(got, reference_pelt(x, beta, m)) << "trial " << trial << " beta " << beta;
      if (beta == 10.0) {
        EXPECT_GE(got.size(), 3u);
      }
    }
  }
}
