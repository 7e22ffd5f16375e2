/*
 * Tests the Laguerre-family filters and oscillators by feeding inputs through each one's next and
 * checking exact values, bounds or NaN. The feed, expect_same and random_walk helpers come from
 * filter_support.hpp. Each filter keeps state between calls, so every check builds a fresh object
 * and depends on the order of its inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/indicators/laguerre.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::expect_same;
using norvalis::test::feed;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

TEST(Laguerre, ClassicPassesTheFirstInputAndHoldsAConstant) {
  for (double gamma : {0.2, 0.8}) {
    classic_laguerre::ClassicLaguerre f(gamma);
    EXPECT_EQ(f.next(100.7), 100.7);
    // The tolerance of 1e-11 absorbs rounding between the stages, whereas the RSI and oscillator
    // below must give exactly 0.0 on constants.
    for (int i = 0; i < 500; ++i) ASSERT_NEAR(f.next(100.7), 100.7, 1e-11);
  }
}

// Constants of non-dyadic values leave rounding crumbs between the stages;
// they count as no move, so the RSI stays 0.0 and the oscillator 0.0.
TEST(Laguerre, ConstantsGiveZero) {
  for (double c : {0.1, 100.7, 7.77, -3.3}) {
    for (double gamma : {0.2, 0.5, 0.8, 0.95}) {
      const std::vector<double> xs(800, c);
      for (double y : feed(laguerre_rsi::LaguerreRSI(gamma), xs)) ASSERT_EQ(y, 0.0) << c << " " << gamma;
      for (std::uint64_t len : {3u, 20u, 300u}) {
        for (std::uint64_t rms : {1u, 10u}) {
          for (double y : feed(laguerre_oscillator::LaguerreOscillator(len, gamma, rms), xs)) {
            ASSERT_EQ(y, 0.0) << c << " " << gamma << " " << len;
          }
        }
      }
    }
  }
}

TEST(Laguerre, RsiStaysWithinZeroAndOne) {
  const auto xs = random_walk(3000, 2);
  laguerre_rsi::LaguerreRSI f(0.5);
  EXPECT_EQ(f.next(xs[0]), 0.0);
  bool moved = false;
  for (std::size_t i = 1; i < xs.size(); ++i) {
    const double r = f.next(xs[i]);
    ASSERT_GE(r, 0.0);
    ASSERT_LE(r, 1.0);
    moved = moved || (r > 0.0 && r < 1.0);
  }
  // Without this, an RSI stuck at 0 or 1 would pass the bounds checks above.
  EXPECT_TRUE(moved);
  // inf/inf: a NaN ratio passes through unclamped.
  EXPECT_TRUE(std::isnan(f.next(INFINITY)));
}

// With damping 0 the second output must be (32 + 15·16)/16 = 272/16 = 17, a one-sixteenth step
// from the first input toward the new one.
TEST(Laguerre, FilterWithoutDampingTakesTheLowerStage) {
  laguerre_filter::LaguerreFilter f(10, 0.0);
  EXPECT_EQ(f.next(16.0), 16.0);
  EXPECT_EQ(f.next(32.0), (32.0 + 15.0 * 16.0) / 16.0);
}

TEST(Laguerre, OscillatorFirstSamplesAndUnitRms) {
  laguerre_oscillator::LaguerreOscillator f(10, 0.5, 1);
  EXPECT_EQ(f.next(3.0), 0.0);
  // Against an RMS window of one sample, any nonzero output is divided by its own size, so only 0
  // or ±1 (within 1e-6) may appear.
  EXPECT_EQ(std::fabs(f.next(5.0)), 1.0);
  const auto xs = random_walk(400, 6);
  laguerre_oscillator::LaguerreOscillator g(10, 0.5, 1);
  for (double x : xs) {
    const double y = g.next(x);
    ASSERT_TRUE(y == 0.0 || std::fabs(std::fabs(y) - 1.0) < 1e-6) << y;
  }
  // rms_period 0 keeps an empty window: 0.0 throughout.
  for (double y : feed(laguerre_oscillator::LaguerreOscillator(10, 0.5, 0), xs)) ASSERT_EQ(y, 0.0);
}

// The embedded smoother keeps a NaN for good, so the oscillator does too.
TEST(Laguerre, OscillatorKeepsANaN) {
  laguerre_oscillator::LaguerreOscillator f(10, 0.5, 3);
  // Five finite inputs come first so the NaN arrives on a warmed-up filter; the ten finite inputs
  // after it must still give NaN.
  for (double x : {1.0, 2.0, 3.0, 4.0, 5.0}) f.next(x);
  EXPECT_TRUE(std::isnan(f.next(kNaN)));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isnan(f.next(6.0 + i)));
}

// Order 0 is expected to act as order 1, and order 20 exactly as order 10.
TEST(Laguerre, GeneralizedOrderOneIsTheUltimateSmoother) {
  const auto xs = random_walk(300, 9);
  expect_same(feed(generalized_laguerre::GeneralizedLaguerre(12, 0.6, 1), xs),
              feed(ultimate_smoother::UltimateSmoother(12), xs));
  expect_same(feed(generalized_laguerre::GeneralizedLaguerre(12, 0.6, 0), xs),
              feed(generalized_laguerre::GeneralizedLaguerre(12, 0.6, 1), xs));
  expect_same(feed(generalized_laguerre::GeneralizedLaguerre(12, 0.6, 20), xs),
              feed(generalized_laguerre::GeneralizedLaguerre(12, 0.6, 10), xs));
}

// Length 0 must still give finite values for the first three samples before NaN appears.
TEST(Laguerre, LengthZeroGivesNaNFromTheFourthSample) {
  const std::vector<double> xs = {1, 2, 3, 4, 5};
  const auto f = feed(laguerre_filter::LaguerreFilter(0, 0.5), xs);
  EXPECT_FALSE(std::isnan(f[2]));
  EXPECT_TRUE(std::isnan(f[3]));
  const auto g = feed(generalized_laguerre::GeneralizedLaguerre(0, 0.5, 3), xs);
  EXPECT_FALSE(std::isnan(g[2]));
  EXPECT_TRUE(std::isnan(g[3]));
}
