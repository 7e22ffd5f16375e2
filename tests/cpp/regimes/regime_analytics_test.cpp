#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/regimes/analytics.hpp"

using namespace norvalis::regimes;
using Labels = std::vector<std::uint32_t>;
using Rows = std::vector<std::vector<double>>;

TEST(DurationStats, RunsPerStateInStateOrder) {
  const Labels labels = {0, 0, 1, 1, 1, 0};
  const auto stats = RegimeAnalytics::duration_stats(labels, 2);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0], (DurationStats{0, 1.5, 2.0, 0.5, 2, 3}));  // runs [2, 1]: upper median 2
  EXPECT_EQ(stats[1], (DurationStats{1, 3.0, 3.0, 0.0, 3, 3}));

  // Absent states give no record, labels at or above num_states none either.
  const Labels gappy = {3, 3, 5, 3, 9};
  const auto s = RegimeAnalytics::duration_stats(gappy, 6);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], (DurationStats{3, 1.5, 2.0, 0.5, 2, 3}));
  EXPECT_EQ(s[1].regime_id, 5u);
  // Only the states seen are visited, however many there could be.
  EXPECT_EQ(RegimeAnalytics::duration_stats(gappy, std::numeric_limits<std::uint32_t>::max()).size(), 3u);
  // A count of 2^32 is not 0 (its low 32 bits): the top label is a state too.
  const Labels top = {0xffffffffu, 0xffffffffu};
  ASSERT_EQ(RegimeAnalytics::duration_stats(top, std::uint64_t{1} << 32).size(), 1u);
  EXPECT_TRUE(RegimeAnalytics::duration_stats(top, 0xffffffffu).empty());
  EXPECT_TRUE(RegimeAnalytics::duration_stats(Labels{}, 4).empty());
}

TEST(StabilityScore, ShareOfBarsWithoutAChange) {
  EXPECT_EQ(RegimeAnalytics::stability_score(Labels{}), 1.0);
  EXPECT_EQ(RegimeAnalytics::stability_score(Labels{5}), 1.0);
  EXPECT_EQ(RegimeAnalytics::stability_score(Labels{1, 2, 1, 2}), 0.0);
  EXPECT_DOUBLE_EQ(RegimeAnalytics::stability_score(Labels{1, 1, 2, 2}), 1.0 - 1.0 / 3.0);
}

TEST(TransitionMatrix, RowNormalisedPairCounts) {
  // The label 2 (= num_states) drops both pairs that touch it.
  EXPECT_EQ(RegimeAnalytics::transition_matrix(Labels{0, 0, 1, 0, 2, 1}, 2), (Rows{{0.5, 0.5}, {1.0, 0.0}}));
  // A state never left, or never seen, has a zero row, not a unit row.
  EXPECT_EQ(RegimeAnalytics::transition_matrix(Labels{0, 1, 1}, 3), (Rows{{0, 1, 0}, {0, 1, 0}, {0, 0, 0}}));
  EXPECT_TRUE(RegimeAnalytics::transition_matrix(Labels{0, 1}, 0).empty());
  // num_states squared beyond what memory sizes can hold is refused up front.
  EXPECT_THROW(RegimeAnalytics::transition_matrix(Labels{0, 1}, std::uint64_t{1} << 31), std::length_error);
  EXPECT_THROW(RegimeAnalytics::transition_matrix(Labels{0, 1}, std::uint64_t{1} << 33), std::length_error);
}

TEST(ForecastState, RowOfTheMatrixPower) {
  const Rows m = {{0.9, 0.1}, {0.2, 0.8}};
  EXPECT_EQ(RegimeAnalytics::forecast_state(m, 1, 0), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(RegimeAnalytics::forecast_state(m, 0, 1), (std::vector<double>{0.9, 0.1}));
  const auto two = RegimeAnalytics::forecast_state(m, 0, 2);
  EXPECT_NEAR(two[0], 0.83, 1e-15);
  EXPECT_NEAR(two[1], 0.17, 1e-15);
  // Many steps reach the stationary distribution [2/3, 1/3].
  const auto far = RegimeAnalytics::forecast_state(m, 1, 1000);
  EXPECT_NEAR(far[0], 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(far[1], 1.0 / 3.0, 1e-12);
  EXPECT_EQ(RegimeAnalytics::forecast_state(m, 2, 3), (std::vector<double>{0.0, 0.0}));
  EXPECT_TRUE(RegimeAnalytics::forecast_state(Rows{}, 0, 3).empty());
  EXPECT_THROW(RegimeAnalytics::forecast_state(Rows{{1.0, 0.0}}, 0, 1), std::invalid_argument);
}
