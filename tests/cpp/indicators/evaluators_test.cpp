/*
 * Checks the trade statistics that SystemEvaluator gives after a run of trade results, and the
 * score RobustnessEvaluator derives from a set of test results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/indicators/evaluators.hpp"

using namespace norvalis::indicators;
using robustness::RobustnessEvaluator;
using system_evaluator::SystemEvaluator;
using system_evaluator::SystemStats;

namespace {
// Returns the stats of the last trade fed in; an empty list returns value-initialised stats.
SystemStats after(std::initializer_list<double> trades) {
  SystemEvaluator e;
  SystemStats s{};
  for (double t : trades) s = e.next(t);
  return s;
}
double score(std::initializer_list<double> results) {
  RobustnessEvaluator r;
  for (double v : results) r.add_test_result(v);
  return r.calculate_score();
}
}  // namespace

TEST(SystemEvaluator, OneWinOneLoss) {
  const SystemStats s = after({2.0, -1.0});
  EXPECT_EQ(s.percent_winners, 0.5);
  // Gross win 2 over gross loss 1.
  EXPECT_EQ(s.profit_factor, 2.0);
  EXPECT_EQ(s.average_win_loss_ratio, 2.0);
  EXPECT_EQ(s.average_trade, 0.5);
  // With half the trades winning, a profit factor of (1 − 0.5) / 0.5 = 1 breaks even.
  EXPECT_EQ(s.breakeven_profit_factor, 1.0);
  EXPECT_EQ(s.weighted_average_trade, 1.0);
  // Log of 0.0027 over the log of the 0.5 loss rate.
  EXPECT_EQ(s.theoretical_consecutive_losers, std::log(0.0027) / std::log(0.5));
  EXPECT_NEAR(s.theoretical_consecutive_losers, 8.53, 0.01);
}

TEST(SystemEvaluator, OneSidedAndEmptyRecords) {
  const SystemStats losers = after({-1.0, -3.0});
  EXPECT_EQ(losers.percent_winners, 0.0);
  EXPECT_EQ(losers.profit_factor, 0.0);
  // With no winner, both factors are capped: the profit factor reads 0 and the breakeven factor
  // reads 100.
  EXPECT_EQ(losers.breakeven_profit_factor, 100.0);
  // No winner ever: the expected run of losers has no end.
  EXPECT_EQ(losers.theoretical_consecutive_losers, std::numeric_limits<double>::infinity());
  EXPECT_EQ(losers.average_trade, -2.0);
  const SystemStats winners = after({1.0, 3.0});
  EXPECT_EQ(winners.profit_factor, 100.0);
  EXPECT_EQ(winners.average_win_loss_ratio, 0.0);
  EXPECT_EQ(winners.theoretical_consecutive_losers, 0.0);
  const SystemStats flat = after({0.0, std::nan(""), 0.0});
  for (double v : {flat.average_win_loss_ratio, flat.average_trade, flat.profit_factor, flat.percent_winners,
                   flat.breakeven_profit_factor, flat.weighted_average_trade, flat.theoretical_consecutive_losers})
    EXPECT_EQ(v, 0.0);
  // Zero trades count but change no statistic.
  const SystemStats with_zero = after({2.0, 0.0, -1.0, 0.0});
  EXPECT_EQ(with_zero.average_trade, 0.5);
  EXPECT_EQ(with_zero.percent_winners, 0.5);
}

TEST(RobustnessEvaluator, MiddleOverBest) {
  EXPECT_EQ(score({}), 0.0);
  // Sorted best first: 10, 8, 6, 4. The entry at index n/2 (6) over the best (10) gives 0.6; the
  // next line shows input order does not matter.
  EXPECT_EQ(score({10, 8, 6, 4}), 0.6);
  EXPECT_EQ(score({4, 10, 6, 8}), 0.6);
  EXPECT_EQ(score({10, 5, 8}), 0.8);
  EXPECT_EQ(score({7}), 1.0);
  // A best result that is not positive gives a score of 0.
  EXPECT_EQ(score({-3, -1}), 0.0);
  EXPECT_EQ(score({0, 0}), 0.0);
  EXPECT_EQ(score({10, -5}), -0.5);
  // NaN has no place in a ranking: the score is undefined.
  EXPECT_TRUE(std::isnan(score({10, std::nan(""), 8})));
  RobustnessEvaluator r;
  r.add_test_result(3);
  r.add_test_result(9);
  // Sorted 9, 3: index 1 holds 3, and 3 / 9 = 1/3.
  EXPECT_EQ(r.calculate_score(), 1.0 / 3.0);
  EXPECT_EQ(r.results(), (std::vector<double>{3, 9}));  // insertion order kept
}
