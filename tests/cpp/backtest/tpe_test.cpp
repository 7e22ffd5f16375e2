/*
 * Tests a search that picks which points of a fixed pool to evaluate: a seeded random start, then
 * guided steps that score each unevaluated point by a ratio of kernel densities built from the
 * good and bad trials so far. The tests cover how TpeConfig derives its counts from the budget,
 * the order of picks, that no point is evaluated twice, that non-finite results never win, how
 * split_good_bad ranks trials, and the exact score_candidate formula. chosen_order recovers the
 * pick sequence by recording each index the objective is called with.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "backtest/tpe.hpp"
#include "core/random.hpp"

using namespace norvalis::backtest::tpe;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The outcome is discarded; only the call order of the objective is kept.
std::vector<size_t> chosen_order(const std::vector<Point>& pool, const TpeConfig& config,
                                 const std::function<double(size_t)>& f) {
  std::vector<size_t> order;
  tpe_select_from_pool(pool, config, [&](size_t i) {
    order.push_back(i);
    return f(i);
  });
  return order;
}

}  // namespace

TEST(Tpe, ConfigFromTrials) {
  struct Case {
    uint64_t n, trials, startup;
  };
  // The budget is at least 1 trial. Start-up is a fifth of it rounded down but at least 1, so 9
  // gives 1 and 10 gives 2. gamma and the candidate count do not depend on the input.
  for (const Case c : {Case{0, 1, 1}, {9, 9, 1}, {10, 10, 2}, {100, 100, 20}}) {
    const TpeConfig t = TpeConfig::make(c.n, 5);
    EXPECT_EQ(t.n_trials, c.trials);
    EXPECT_EQ(t.n_startup_trials, c.startup);
    EXPECT_EQ(t.gamma, 0.25);
    EXPECT_EQ(t.n_candidates, 24u);
    EXPECT_EQ(t.seed, 5u);
  }
}

TEST(Tpe, RandomStartThenLowestIndexForPointsWithoutCoordinates) {
  // Points without coordinates all score 1.0, so guided steps take the
  // lowest unevaluated index; with one start-up trial the second is still
  // random because a model needs two trials.
  const std::vector<Point> pool(10);
  const auto order = chosen_order(pool, TpeConfig::make(5, 42), [](size_t i) { return double(i); });
  // Rebuilds the expected order with the same generator and seed: each random pick takes a uniform
  // position among the remaining indices and removes it.
  norvalis::random::ChaCha12 g(42);
  std::vector<size_t> rest = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<size_t> want;
  for (int k = 0; k < 2; ++k) {
    const size_t j = g.uniform(0, rest.size());
    want.push_back(rest[j]);
    rest.erase(rest.begin() + long(j));
  }
  for (int k = 0; k < 3; ++k) {
    want.push_back(rest.front());
    rest.erase(rest.begin());
  }
  EXPECT_EQ(order, want);
  // Same seed and pool size: the same start-up choices, whatever the points.
  const std::vector<Point> other(10, Point{0.3, 0.9});
  // Only the first two picks are compared, because they depend only on the seed and the pool size.
  const auto again = chosen_order(other, TpeConfig::make(5, 42), [](size_t) { return 0.0; });
  EXPECT_EQ(std::vector<size_t>(again.begin(), again.begin() + 2), std::vector<size_t>(order.begin(), order.begin() + 2));
}

TEST(Tpe, SmallPoolIsEvaluatedOnceEachAndSearchRepeats) {
  std::vector<Point> pool;
  for (int i = 0; i < 6; ++i) pool.push_back({i / 5.0});
  const auto f = [](size_t i) { return -std::fabs(double(i) - 3.0); };
  // A budget of 50 over 6 points stops after 6 calls with no repeats. The peak is index 3 with a
  // value of 0, and a rerun with the same seed repeats the order.
  const auto order = chosen_order(pool, TpeConfig::make(50, 1), f);
  EXPECT_EQ(std::set<size_t>(order.begin(), order.end()).size(), 6u);
  EXPECT_EQ(order.size(), 6u);
  const TpeOutcome a = tpe_select_from_pool(pool, TpeConfig::make(50, 1), f);
  EXPECT_EQ(a.best_index, 3u);
  EXPECT_EQ(a.best_value, 0.0);
  EXPECT_EQ(a.trials.size(), 6u);
  EXPECT_EQ(chosen_order(pool, TpeConfig::make(50, 1), f), order);
}

TEST(Tpe, GuidedStepsGoTowardsTheGoodTrials) {
  // Objective peaked at 0.7 on a grid of 21 points: after the random start
  // the model walks to the peak well within the budget.
  std::vector<Point> pool;
  // 0.7 lies on the grid at index 14, which must be found within the 10 trials.
  for (int i = 0; i <= 20; ++i) pool.push_back({i / 20.0});
  const auto f = [&](size_t i) { return -std::fabs(pool[i][0] - 0.7); };
  const TpeOutcome out = tpe_select_from_pool(pool, TpeConfig::make(10, 42), f);
  EXPECT_EQ(out.best_index, 14u);
  EXPECT_EQ(out.trials.size(), 10u);
}

TEST(Tpe, FailedAndNaNEvaluationsNeverWin) {
  std::vector<Point> pool(4, Point{0.5});
  for (double v : {-kInf, kNaN}) {
    // When no result is finite, the best stays at its starting values of index 0 and -inf, and an
    // empty pool gives the same with no trials.
    const TpeOutcome out = tpe_select_from_pool(pool, TpeConfig::make(4, 3), [&](size_t) { return v; });
    EXPECT_EQ(out.best_index, 0u);
    EXPECT_EQ(out.best_value, -kInf);
  }
  const TpeOutcome empty = tpe_select_from_pool({}, TpeConfig::make(4, 3), [](size_t) { return 1.0; });
  EXPECT_EQ(empty.best_index, 0u);
  EXPECT_EQ(empty.best_value, -kInf);
  EXPECT_TRUE(empty.trials.empty());
}

TEST(Tpe, SplitKeepsTrialOrderAndRanksNaNBelowMinusInfinity) {
  const std::vector<TpeTrial> equal = {{{0.1}, 1.0}, {{0.2}, 1.0}, {{0.3}, 1.0}, {{0.4}, 1.0}};
  // 4 * 0.25 = 1 good trial. Ties keep trial order, so the first trial is the good one.
  auto [good, bad] = split_good_bad(equal, 0.25);
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].point, Point{0.1});
  EXPECT_EQ(bad.size(), 3u);

  const std::vector<TpeTrial> mixed = {{{0.1}, kNaN}, {{0.2}, -kInf}, {{0.3}, 2.0}, {{0.4}, kNaN}, {{0.5}, 3.0}};
  std::tie(good, bad) = split_good_bad(mixed, 0.25);  // ceil(1.25) = 2 good
  ASSERT_EQ(good.size(), 2u);
  // Good trials are sorted from high to low. In the bad list -inf ranks above NaN, and the NaNs
  // keep their trial order.
  EXPECT_EQ(good[0].point, Point{0.5});
  EXPECT_EQ(good[1].point, Point{0.3});
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0].point, Point{0.2});
  EXPECT_EQ(bad[1].point, Point{0.1});
  EXPECT_EQ(bad[2].point, Point{0.4});
}

TEST(Tpe, ScoreIsTheRatioOfKernelDensities) {
  const double root2pi = 2.5066282746310002;
  // An empty point has no coordinates, so the product of ratios is 1.0.
  EXPECT_EQ(score_candidate({}, {{{0.2}, 1.0}}, {}), 1.0);
  // One good trial (bandwidth 0.15), no bad trials (density 1).
  EXPECT_DOUBLE_EQ(score_candidate({0.5}, {{{0.5}, 1.0}}, {}), 1.0 / (0.15 * root2pi));
  // Two values 0 and 1: sd 0.5, h = 1.06 * 0.5 * 2^-0.2, within [0.03, 0.6].
  const double h = 1.06 * 0.5 * std::pow(2.0, -0.2);
  // The good density averages two Gaussian kernels at distances 0.25 and 0.75, which is why it
  // divides by 2 trials. The single bad trial at distance 0 gets the one-trial bandwidth of 0.15.
  const double g = (std::exp(-0.5 * std::pow(0.25 / h, 2)) + std::exp(-0.5 * std::pow(0.75 / h, 2))) / (h * 2 * root2pi);
  EXPECT_DOUBLE_EQ(score_candidate({0.25}, {{{0.0}, 1.0}, {{1.0}, 1.0}}, {{{0.25}, 0.0}}), g / (1.0 / (0.15 * root2pi)));
  // Equal values: the bandwidth floor 0.03; far away the density floor 1e-9.
  EXPECT_DOUBLE_EQ(score_candidate({1.0}, {{{0.0}, 1.0}, {{0.0}, 1.0}}, {}), 1e-9);
  // Coordinates multiply.
  EXPECT_DOUBLE_EQ(score_candidate({0.5, 0.5}, {{{0.5, 0.5}, 1.0}}, {}), std::pow(1.0 / (0.15 * root2pi), 2));
}
