#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/indicators/average_differences.hpp"
#include "core/indicators/lag_averages.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/indicators/window_filters.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::expect_same;
using norvalis::test::feed;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
}

TEST(ZeroLag, FirstInputAndSmallLimits) {
  zero_lag::ZeroLag z(9, 50.0);
  EXPECT_EQ(z.next(7.0), std::make_pair(7.0, 7.0));
  // Limit 0.9 truncates to 0: only gain 0, ec = e1·(1 − α) + α·ema.
  for (double limit : {0.9, -3.0, kNaN, -1e300}) {
    zero_lag::ZeroLag g(3, limit);  // alpha 0.5
    g.next(10.0);
    const auto [ec, ema] = g.next(14.0);
    EXPECT_EQ(ema, 12.0);
    EXPECT_EQ(ec, 10.0 * 0.5 + 0.5 * 12.0) << limit;
  }
}

TEST(ZeroLag, DefaultLimitCorrectsTowardTheInput) {
  // Gains −5 … 5: ec = 5 + 0.5·(12 + g·4) is 14 exactly at g = 2.
  zero_lag::ZeroLag z(3, 50.0);
  z.next(10.0);
  EXPECT_EQ(z.next(14.0).first, 14.0);
}

// The search against every trial, over inputs whose errors tie, cross zero
// between trials, overflow far out and are non-finite.
TEST(ZeroLag, SearchKeepsTheTrialsGain) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const double specials[] = {0.0, -0.0, 1e300, -1e300, kInf, -kInf, kNaN, 5e-324, 0.1, 0.3};
  const std::int64_t limits[] = {129, 200, 1000, 4097};
  for (int k = 0; k < 4000; ++k) {
    double x, e1, ema;
    switch (k % 4) {
      case 0:  // smooth values
        x = 100 + u(rng), e1 = 100 + u(rng), ema = 100 + u(rng);
        break;
      case 1:  // coarse values: many exact ties
        x = std::round(u(rng) * 8) / 4, e1 = std::round(u(rng) * 8) / 4, ema = std::round(u(rng) * 8) / 4;
        break;
      case 2:  // nearly equal input and state
        x = 50.0, e1 = 50.0 + u(rng) * 1e-13, ema = 50.0 + u(rng);
        break;
      default:
        x = specials[rng() % 10], e1 = specials[rng() % 10], ema = (k & 8) ? specials[rng() % 10] : u(rng);
    }
    const double alpha = 2.0 / (static_cast<double>(rng() % 40) + 1.0);
    const std::int64_t g = limits[(k / 4) % 4];
    ASSERT_EQ(zero_lag::best_gain_index(x, e1, ema, alpha, g), zero_lag::best_gain_index_by_trials(x, e1, ema, alpha, g))
        << x << " " << e1 << " " << ema << " " << alpha << " " << g;
  }
}

TEST(ZeroLag, StreamRunsTheTrials) {
  for (double limit : {50.0, 3.0, 128.0, 129.0, 700.0}) {
    zero_lag::ZeroLag z(7, limit);
    smoothing::EMA ema(7);
    double ec = 0.0;
    const auto xs = random_walk(300, 9);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double x = xs[i], e = ema.next(x), a = ema.alpha();
      if (i == 0) {
        ec = x;
      } else {
        const auto g = static_cast<double>(zero_lag::best_gain_index_by_trials(x, ec, e, a, std::int64_t(limit))) / 10.0;
        ec = ec * (1.0 - a) + a * (e + g * (x - ec));
      }
      ASSERT_EQ(z.next(x), std::make_pair(ec, e)) << limit << " " << i;
    }
  }
}

TEST(ZeroLag, HugeLimitsStayCheap) {
  // 2^32 trials per bar by the loop; the search answers at once. Both huge
  // limits reach the same optimum. A limit at −2^31 (negating it overflows
  // 32 bits) tries nothing.
  const auto xs = random_walk(200, 7);
  zero_lag::ZeroLag sat(5, 1e12), big(5, 1e9), neg(5, -2147483648.0), zero(5, 0.0);
  for (double x : xs) {
    EXPECT_EQ(sat.next(x), big.next(x));
    EXPECT_EQ(neg.next(x), zero.next(x));
  }
}

TEST(ProjectedMovingAverage, Examples) {
  pma::ProjectedMovingAverage p(3);
  EXPECT_EQ(p.next(1.0), std::make_pair(1.0, 1.0));
  EXPECT_EQ(p.next(2.0), std::make_pair(2.0, 2.0));
  EXPECT_EQ(p.next(3.0), std::make_pair(3.5, 5.0));
  // A straight line keeps slope 1: predict adds nothing once three are held.
  p.next(4.0);
  EXPECT_EQ(p.next(5.0), std::make_pair(5.5, 5.5));
  const auto z = pma::ProjectedMovingAverage(0).next(4.0);
  EXPECT_TRUE(std::isnan(z.first) && std::isnan(z.second));
  pma::ProjectedMovingAverage one(1);
  EXPECT_EQ(one.next(4.0), std::make_pair(4.0, 4.0));
  EXPECT_EQ(one.next(9.0), std::make_pair(9.0, 9.0));
}

TEST(UndersampledDoubleMa, HoldsEverySampPerthInput) {
  just_ignore_them::UndersampledDoubleMA u(2, 4, 3);
  hann::HannFilter f(2), s(4);
  const double xs[] = {1, 2, 3, 4, 5, 6, 7, 8}, held[] = {1, 1, 3, 3, 3, 6, 6, 6};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u.next(xs[i]), std::make_pair(f.next(held[i]), s.next(held[i])));
  just_ignore_them::UndersampledDoubleMA once(1, 1, 0);  // samp_per 0: the first input only
  once.next(5.0);
  EXPECT_EQ(once.next(9.0), std::make_pair(5.0, 5.0));
}

TEST(Alligator, WarmUpsAndLines) {
  alligator::Alligator a;
  std::vector<double> xs;
  for (int i = 1; i <= 25; ++i) xs.push_back(i * 1.5);
  for (int bar = 1; bar <= 25; ++bar) {
    const auto [jaw, teeth, lips] = a.next(xs[bar - 1]);
    EXPECT_EQ(std::isnan(jaw), bar < 21) << bar;
    EXPECT_EQ(std::isnan(teeth), bar < 13) << bar;
    EXPECT_EQ(std::isnan(lips), bar < 8) << bar;
    if (bar == 8) {
      EXPECT_EQ(lips, xs[4]);  // seeded with the fifth input itself
    } else if (bar == 9) {
      EXPECT_EQ(lips, (xs[5] + xs[4] * 4.0) / 5.0);
    } else if (bar == 21) {
      EXPECT_EQ(jaw, xs[12]);
    }
  }
}

TEST(Mad, Examples) {
  const auto got = feed(mad::MAD(2, 4), {1, 2, 3, 4, 5});
  expect_same({got[0], got[1], got[2], got[3]}, {0, 0, 25, 40});
  EXPECT_NEAR(got[4], 100.0 / 3.5, 1e-12);
  expect_same(feed(mad::MAD(1, 2), {-1, 1, 3}), {0, 0, 50});  // long mean exactly 0
}

TEST(Mad, WindowsForgetNaNAndRoundingCrumbs) {
  // A NaN counts only while it is in a window.
  const auto got = feed(mad::MAD(1, 2), {1, kNaN, 2, 4, 6});
  expect_same({got[0], got[1], got[2]}, {0, kNaN, kNaN});
  EXPECT_EQ(got[3], (4.0 - 3.0) * 100.0 / 3.0);
  // Zeros after non-dyadic values: the long sum is exactly 0, so 0.0 and not
  // a huge percentage of a rounding crumb.
  const auto z = feed(mad::MAD(1, 3), {0.1, 0.2, 0.7, 0, 0, 0, 0});
  EXPECT_EQ(z[5], 0.0);
  EXPECT_EQ(z[6], 0.0);
}

TEST(Madh, ZeroWhileTheFiltersPassThrough) {
  const auto got = feed(madh::MADH(4, 6), random_walk(10, 3));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i], 0.0);
  EXPECT_NE(got[3], 0.0);  // the short filter (4) runs, the long one (7) still passes through
}

// Infinities of both signs held make the long average NaN: the percentage
// is NaN while the long window (7) holds them, never a flat 0.0.
TEST(Madh, NaNWhileInfinitiesOfBothSignsAreHeld) {
  auto xs = random_walk(30, 3);
  xs[20] = std::numeric_limits<double>::infinity();
  xs[21] = -std::numeric_limits<double>::infinity();
  const auto got = feed(madh::MADH(4, 6), xs);
  for (int i = 21; i <= 26; ++i) EXPECT_TRUE(std::isnan(got[i])) << i;
  EXPECT_TRUE(std::isfinite(got[29]));
}

// The averages' rounding decides nothing, at any scale: the same prices
// scaled by 1e-12 or 1e6 give the same percentages; flat windows of
// non-dyadic values give 0; a ramp through 0 gives 0 (not a percentage of a
// rounding crumb) where the long window is centred on 0; and the difference
// of the averages (the percentage times the level) reads the same at
// levels 1e3 to 1e9, so a 0.5 swing at 1e6 is no flat window.
TEST(Madh, RoundingDecidesNothingAtAnyScale) {
  const auto xs = random_walk(200, 5);
  const auto base = feed(madh::MADH(4, 6), xs);
  for (double scale : {1e-12, 1e6}) {
    std::vector<double> scaled;
    for (double x : xs) scaled.push_back(scale * x);
    const auto got = feed(madh::MADH(4, 6), scaled);
    for (std::size_t i = 0; i < xs.size(); ++i) ASSERT_NEAR(got[i], base[i], 1e-9) << scale << " at " << i;
  }
  for (double c : {0.1, 100.7, -3.3, 1e9 + 0.1}) {
    for (double v : feed(madh::MADH(4, 6), std::vector<double>(60, c))) ASSERT_EQ(v, 0.0) << c;
  }
  // Long window 7 = 3 + 8/2; at bar 13 it holds bars 7 … 13, centred on bar 10.
  for (double step : {0.1, 3.7e8}) {
    std::vector<double> ramp;
    for (int i = 0; i < 20; ++i) ramp.push_back(step * (i - 10));
    const auto got = feed(madh::MADH(3, 8), ramp);
    EXPECT_EQ(got[13], 0.0) << step;
    EXPECT_LT(std::fabs(got[14]), 1e3) << step;
  }
  const auto sw = norvalis::test::swings(200, 1e3);
  const auto at1e3 = feed(madh::MADH(4, 6), sw);
  bool moved = false;
  for (double level : {1e6, 1e9}) {
    const auto got = feed(madh::MADH(4, 6), norvalis::test::swings(200, level));
    for (std::size_t i = 0; i < sw.size(); ++i) {
      ASSERT_NEAR(got[i] * level, at1e3[i] * 1e3, 1e-3 * 100.0) << level << " at " << i;
      moved = moved || got[i] != 0.0;
    }
  }
  EXPECT_TRUE(moved);
}

TEST(LinearRegression, Examples) {
  expect_same(feed(statistics::LinearRegression(3), {1, 2, 4}), {1, 2, 23.0 / 6.0});
  expect_same(feed(statistics::LinearRegression(1), {5, 2, kNaN, 3}), {5, 2, kNaN, 3});
  expect_same(feed(statistics::LinearRegression(0), {5, 2}), {5, 2});
  // A straight line is reproduced; a NaN leaves with its window.
  expect_same(feed(statistics::LinearRegression(3), {1, 3, 5, 7, kNaN, 11, 13, 15, 17}),
              {1, 3, 5, 7, kNaN, kNaN, kNaN, 15, 17});
}
