/*
 * Checks four regime tools through fixed inputs and their expected labels. The threshold model
 * maps a value to its position among sorted thresholds, with NaN thresholds sorted last by the
 * numeric helpers that are also tested directly. The volatility clusterer is fed synthetic bars
 * through `feed`; tests cover its warm-up, its quantile-seeded centroids, labelling by centroid
 * rank, how it skips non-finite bars, and how it refuses bad sizes. The ensemble vote weights each
 * voter's label and breaks ties by first appearance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/regimes/ensemble.hpp"
#include "core/regimes/tar.hpp"
#include "core/regimes/volatility_clustering.hpp"
#include "core/sorting.hpp"

using namespace norvalis::regimes;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Tar, PositionAmongSortedThresholds) {
  const TAR tar = TAR::multi({0.02, 0.01});
  EXPECT_EQ(tar.thresholds(), (std::vector<double>{0.01, 0.02}));
  // A value lying exactly on a threshold counts as above it: 0.01 gives State(1), and anything
  // below 0.01 gives LowVolatility.
  EXPECT_EQ(tar.next(0.005), MarketRegime::LowVolatility());
  EXPECT_EQ(tar.next(0.015), MarketRegime::State(1));
  EXPECT_EQ(tar.next(0.01), MarketRegime::State(1));
  EXPECT_EQ(tar.next(0.02), MarketRegime::State(2));  // on the last threshold: not HighVolatility
  EXPECT_EQ(tar.next(0.03), MarketRegime::HighVolatility());
  // A NaN value gives State(2), neither extreme label.
  EXPECT_EQ(tar.next(NaN), MarketRegime::State(2));
  EXPECT_EQ(TAR::multi({}).next(1.0), MarketRegime::LowVolatility());
  // NaN thresholds sort after every number instead of breaking the sort.
  EXPECT_EQ(TAR::multi({NaN, 3.0, -Inf, 1.0}).thresholds()[2], 3.0);
  const TAR five = TAR::multi({1, 2, 3, 4, 5});
  // k + 0.5 lies between the k-th and (k+1)-th thresholds, so it gets State(k) for k = 1..4.
  for (int k = 1; k < 5; ++k) EXPECT_EQ(five.next(k + 0.5), MarketRegime::State(static_cast<std::uint8_t>(k)));
}

TEST(NanLastSort, StableAndTotal) {
  std::vector<double> v = {3.0, NaN, -Inf, 1.0, NaN, Inf, 1.0};
  // Expected order is -Inf, 1, 1, 3, Inf, NaN, NaN.
  norvalis::numeric::stable_sort_nan_last(v.begin(), v.end());
  EXPECT_EQ(v[0], -Inf);
  EXPECT_EQ(v[3], 3.0);
  EXPECT_EQ(v[4], Inf);
  EXPECT_TRUE(std::isnan(v[5]) && std::isnan(v[6]));
  std::vector<int> idx = {0, 1, 2, 3};
  const double key[] = {2.0, NaN, -1.0, 2.0};
  // Keys 2, NaN, -1, 2 give order {0, 3, 2, 1}: descending, with equal keys kept in input order
  // and NaN last.
  norvalis::numeric::stable_sort_by_key_nan_last(idx.begin(), idx.end(), [&](int i) { return key[i]; }, true);
  EXPECT_EQ(idx, (std::vector<int>{0, 3, 2, 1}));
}

namespace {
// Bars whose true range is `range` around a close of 100.
std::vector<MarketRegime> feed(VolatilityClusterer& c, const std::vector<double>& ranges) {
  std::vector<MarketRegime> out;
  // The close is always 100, so each bar's true range is exactly `r`.
  for (double r : ranges) out.push_back(c.next(100.0 + r / 2, 100.0 - r / 2, 100.0));
  return out;
}
}  // namespace

TEST(VolatilityClusterer, WarmUpAndQuantileStart) {
  VolatilityClusterer c(14, 100, 3);
  EXPECT_EQ(c.min_samples(), 100u);
  std::vector<double> ranges;
  // Ranges cycle through 1..7.
  for (int i = 0; i < 120; ++i) ranges.push_back(1.0 + (i % 7));
  const auto labels = feed(c, ranges);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(labels[i], MarketRegime::LowVolatility()) << i;

  // Centroids start on the third bar from the three smoothed values then in
  // the window (sorted), then move towards each bar's value.
  VolatilityClusterer d(1, 100, 3);  // alpha 1: the smoothed value is the range
  feed(d, {2.0, 6.0});
  // After two bars the centroids are still unset.
  EXPECT_EQ(d.centroids(), (std::vector<double>{0.0, 0.0, 0.0}));
  feed(d, {4.0});
  // Sorted window [2, 4, 6]; 4 is nearest to the middle one, counted twice.
  EXPECT_EQ(d.centroids(), (std::vector<double>{2.0, 4.0, 6.0}));

  VolatilityClusterer never(14, 20, 3);  // 10 k = 30 > 20
  for (auto l : feed(never, ranges)) EXPECT_EQ(l, MarketRegime::LowVolatility());
}

TEST(VolatilityClusterer, LabelsByCentroidRank) {
  VolatilityClusterer c(1, 30, 2);
  std::vector<double> ranges;
  for (int i = 0; i < 60; ++i) ranges.push_back(i % 10 < 5 ? 1.0 : 9.0);
  const auto labels = feed(c, ranges);
  // Bar 29 is left unchecked; from bar 30 the upper-rank centroid maps to HighVolatility and the
  // lower to LowVolatility.
  for (int i = 0; i < 29; ++i) EXPECT_EQ(labels[i], MarketRegime::LowVolatility());
  for (int i = 30; i < 60; ++i)
    EXPECT_EQ(labels[i], ranges[i] > 5 ? MarketRegime::HighVolatility() : MarketRegime::LowVolatility()) << i;
  VolatilityClusterer three(1, 30, 3);
  ranges.clear();
  // Ranges cycle 1, 5, 9, and bar 58 has range 5.
  for (int i = 0; i < 60; ++i) ranges.push_back(1.0 + 4.0 * (i % 3));
  const auto l3 = feed(three, ranges);
  EXPECT_EQ(l3[58], MarketRegime::State(1));  // the middle cluster
}

TEST(VolatilityClusterer, NonFiniteBarsAndBadSizes) {
  std::vector<double> ranges;
  for (int i = 0; i < 40; ++i) ranges.push_back(i % 10 < 5 ? 1.0 : 9.0);
  VolatilityClusterer a(3, 20, 2), b(3, 20, 2);
  const auto plain = feed(a, ranges);
  std::vector<MarketRegime> skipped;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // At bar 25, a NaN high and an Inf close each repeat the previous label and leave the state
    // untouched, so every later label matches the uninterrupted run.
    if (i == 25) {
      const auto prev = skipped.back();
      EXPECT_EQ(b.next(NaN, 99.0, 100.0), prev);
      EXPECT_EQ(b.next(101.0, 99.0, Inf), prev);
    }
    skipped.push_back(feed(b, {ranges[i]})[0]);
  }
  EXPECT_EQ(skipped, plain);
  EXPECT_TRUE(std::isfinite(b.centroids()[0]));

  // k below 2 labels every bar LowVolatility.
  for (std::uint64_t k : {0u, 1u}) {
    // Even with `min_samples` 0, k of 0 or 1 never produces another label.
    VolatilityClusterer c(3, 0, k);
    for (auto l : feed(c, ranges)) EXPECT_EQ(l, MarketRegime::LowVolatility());
  }
  // An oversized k throws `std::length_error` at construction.
  EXPECT_THROW(VolatilityClusterer(3, 10, std::numeric_limits<std::uint64_t>::max() / 5), std::length_error);
}

TEST(RegimeEnsemble, WeightedVoteWithFixedTieBreak) {
  using R = MarketRegime;
  // Only the first voter is listed, with weight 2; unlisted voters weigh 1.
  RegimeEnsemble e({2.0});
  // Totals Bull 2, Bear 2 (unlisted voters weigh 1): the first to appear wins.
  EXPECT_EQ(e.vote(std::vector<R>{R::Bull(), R::Bear(), R::Bear()}), R::Bull());
  EXPECT_EQ(e.vote(std::vector<R>{R::Bear(), R::Bull(), R::Bull()}), R::Bear());
  EXPECT_EQ(e.vote(std::vector<R>{}), R::LowVolatility());
  RegimeEnsemble w({1.0, 1.0, 3.0});
  // Bull totals 2 against State(7)'s 3.
  EXPECT_EQ(w.vote(std::vector<R>{R::Bull(), R::Bull(), R::State(7)}), R::State(7));
  // State(8) totals 1 + 3 = 4 against State(7)'s 1.
  EXPECT_EQ(w.vote(std::vector<R>{R::State(7), R::State(8), R::State(8)}), R::State(8));
  RegimeEnsemble nan({NaN});
  // With a NaN weight on the first voter, Bear (weight 1) wins; a lone Bull is still returned.
  EXPECT_EQ(nan.vote(std::vector<R>{R::Bull(), R::Bear()}), R::Bear());
  EXPECT_EQ(nan.vote(std::vector<R>{R::Bull()}), R::Bull());
}
