#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/market_structure.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators::market_structure;
using norvalis::test::kNaN;

namespace {

std::vector<MarketStructureState> run(std::uint64_t s, const std::vector<double>& highs,
                                      const std::vector<double>& lows) {
  MarketStructure ms(s);
  std::vector<MarketStructureState> out;
  for (std::size_t i = 0; i < highs.size(); ++i) out.push_back(ms.next(highs[i], lows[i]));
  return out;
}

std::vector<double> minus(const std::vector<double>& xs, double d) {
  std::vector<double> out;
  for (double x : xs) out.push_back(x - d);
  return out;
}

// Swing highs at bars 1 (10), 4 (11), 7 (12) and a lower one at 10 (11.5).
const std::vector<double> kHighs = {9, 10, 9, 9.5, 11, 9.5, 10, 12, 10, 10.5, 11.5, 10, 10.2, 9.8, 10.1};

}  // namespace

TEST(MarketStructure, StrengthZeroActsAsOne) {
  const auto hs = norvalis::test::random_walk(300, 1), ls = minus(norvalis::test::random_walk(300, 1), 1.0);
  const auto a = run(0, hs, ls), b = run(1, hs, ls);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].swing_depth_used, 1u);
    ASSERT_EQ(a[i].bias, b[i].bias);
    ASSERT_EQ(a[i].last_swing_high.has_value(), b[i].last_swing_high.has_value());
    if (a[i].last_swing_high) {
      ASSERT_EQ(a[i].last_swing_high->bar, b[i].last_swing_high->bar);
    }
    ASSERT_EQ(a[i].current_flip.has_value(), b[i].current_flip.has_value());
  }
}

TEST(MarketStructure, FirstPivotIsConfirmedStrengthBarsLater) {
  const auto out = run(2, {1, 2, 5, 3, 2, 1}, {0, 0, 0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(out[i].last_swing_high);
    EXPECT_EQ(out[i].bias, StructureBias::Neutral);
    EXPECT_EQ(out[i].bar_index, static_cast<std::uint64_t>(i + 1));
  }
  ASSERT_TRUE(out[4].last_swing_high);
  EXPECT_EQ(out[4].last_swing_high->bar, 2u);
  EXPECT_EQ(out[4].last_swing_high->price, 5.0);
  EXPECT_TRUE(out[4].last_swing_high->is_high);
  EXPECT_EQ(out[4].bar_index, 5u);
  // Equal lows everywhere: the first full window's middle low is a swing low.
  ASSERT_TRUE(out[4].last_swing_low);
  EXPECT_EQ(out[4].last_swing_low->bar, 2u);
}

TEST(MarketStructure, EqualHighsStillPivotAndCloseSwingsAreDropped) {
  const auto eq = run(1, {1, 3, 3, 1}, {0, 0, 0, 0});
  ASSERT_TRUE(eq[2].last_swing_high);
  EXPECT_EQ(eq[2].last_swing_high->bar, 1u);
  // With s = 2 a higher swing high three bars after the first (spacing 4)
  // is dropped.
  const auto close = run(2, {1, 2, 5, 3, 2, 6, 2, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_TRUE(close[7].last_swing_high);
  EXPECT_EQ(close[7].last_swing_high->bar, 2u);
  EXPECT_EQ(close[7].last_swing_high->price, 5.0);
}

TEST(MarketStructure, HigherHighsThenALowerHighFlipBearishOnce) {
  const auto out = run(1, kHighs, minus(kHighs, 5.0));
  // H3 (bar 7) is confirmed on bar 9: the second higher high, bullish.
  EXPECT_NE(out[7].bias, StructureBias::Bullish);
  EXPECT_EQ(out[8].bias, StructureBias::Bullish);
  EXPECT_EQ(out[8].last_swing_high->bar, 7u);
  // The lower high at bar 10, confirmed on bar 12.
  ASSERT_TRUE(out[11].current_flip);
  const FlipEvent& f = *out[11].current_flip;
  EXPECT_TRUE(f.is_bearish);
  EXPECT_EQ(f.price, 11.5);
  EXPECT_EQ(f.bar, 10u);
  EXPECT_EQ(f.structure_strength, 2u);
  EXPECT_EQ(out[11].bias, StructureBias::Bearish);
  EXPECT_EQ(out[11].last_swing_high->bar, 7u);
  EXPECT_EQ(out[11].last_swing_high->price, 12.0);
  EXPECT_FALSE(out[12].current_flip);
  for (std::size_t i = 0; i < 11; ++i) EXPECT_FALSE(out[i].current_flip);
}

// One outside bar confirms a lower high and a lower low: the high comes
// first (bearish flip, one lower low), then the low makes it two, which a
// later higher low shows as the strength of the bullish flip.
TEST(MarketStructure, HighIsProcessedBeforeLowOnTheSameBar) {
  std::vector<double> hs = {9, 10, 9, 9.5, 11, 9.5, 10, 12, 10, 10.5, 11.5, 10, 10.2, 10.8, 10.5, 10.6};
  std::vector<double> ls = minus(hs, 5.0);
  ls[10] = 0.0;  // bar 10: highest high and lowest low of its window
  ls[13] = 3.0;  // a higher low three bars later
  ls[12] = 4.0;
  ls[14] = 4.0;
  const auto out = run(1, hs, ls);
  ASSERT_TRUE(out[11].current_flip);
  EXPECT_TRUE(out[11].current_flip->is_bearish);
  EXPECT_EQ(out[11].last_swing_low->price, 0.0);
  EXPECT_EQ(out[11].bias, StructureBias::Bearish);
  ASSERT_TRUE(out[14].current_flip);
  EXPECT_FALSE(out[14].current_flip->is_bearish);
  EXPECT_EQ(out[14].current_flip->structure_strength, 2u);
  EXPECT_EQ(out[14].current_flip->bar, 13u);
  EXPECT_EQ(out[14].bias, StructureBias::Bullish);
  EXPECT_EQ(out[14].last_swing_low->price, 0.0);
}

// A NaN bar is never a pivot, and it does not stop the side for good.
TEST(MarketStructure, NaNMiddleIsNoPivot) {
  const auto out = run(1, {1, kNaN, 1, 2, 5, 2, 1, 6, 1}, {0, kNaN, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(out[2].last_swing_high);
  ASSERT_TRUE(out[5].last_swing_high);
  EXPECT_EQ(out[5].last_swing_high->bar, 4u);
  ASSERT_TRUE(out[8].last_swing_high);
  EXPECT_EQ(out[8].last_swing_high->bar, 7u);
  EXPECT_EQ(out[8].last_swing_high->price, 6.0);
}

TEST(MarketStructure, HugeStrengthIsRefused) {
  EXPECT_THROW(MarketStructure(std::numeric_limits<std::uint64_t>::max() / 2), std::length_error);
}
