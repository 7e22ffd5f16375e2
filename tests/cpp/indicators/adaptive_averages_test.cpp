/*
 * Checks the adaptive averages against hand-worked values and against simpler filters they should
 * reduce to. It covers ALMA weights and partial windows, adaptive and true-range adjusted EMAs
 * that collapse to a plain EMA, and DSMA's first bars. FRAMA is compared bar by bar for exact
 * equality with FramaReference, a slow rescan of the whole window, over several lengths and NaN
 * rates.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../incremental/random_bars.hpp"
#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/smoothing.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::Bar;
using norvalis::test::expect_same;
using norvalis::test::feed;
using norvalis::test::kNaN;
using norvalis::test::random_bars;

TEST(Alma, WeightsAndPartialWindow) {
  // Period 3, offset 0.85, sigma 6: weights ∝ exp(−(i − 1.7)²/0.5).
  double w[3], sum = 0.0;
  // The exponents follow 1.7 = 0.85·(3 − 1) and 0.5 = 2·(3/6)²; sum holds the full-window
  // normaliser.
  for (int i = 0; i < 3; ++i) sum += (w[i] = std::exp(-(i - 1.7) * (i - 1.7) / 0.5));
  alma::ALMA a(3, 0.85, 6.0);
  EXPECT_EQ(a.next(4.0), 4.0);  // one value, renormalised
  // With two values only the two newest weights apply, renormalised by their own sum.
  EXPECT_NEAR(a.next(8.0), (w[1] * 4.0 + w[2] * 8.0) / (w[1] + w[2]), 1e-12);
  EXPECT_NEAR(a.next(2.0), (w[0] * 4.0 + w[1] * 8.0 + w[2] * 2.0) / sum, 1e-12);
  EXPECT_NEAR(a.next(6.0), (w[0] * 8.0 + w[1] * 2.0 + w[2] * 6.0) / sum, 1e-12);
}

TEST(Alma, DegenerateParameters) {
  // Running means: (1+2)/2 = 1.5, (1+2+3)/3 = 2, then (2+3+4)/3 = 3.
  expect_same(feed(alma::ALMA(3, 0.85, 0.0), {1, 2, 3, 4}), {1, 1.5, 2, 3});  // sigma 0: equal weights
  expect_same(feed(alma::ALMA(0, 0.85, 6.0), {1, 2}), {0, 0});
  // Period 2 with offset 0.5 weighs both slots equally, so once the NaN leaves the output is (3 +
  // 5)/2 = 4.
  expect_same(feed(alma::ALMA(2, 0.5, 1.0), {1, kNaN, 3, 5}), {1, kNaN, kNaN, 4});  // NaN only while held
  EXPECT_THROW(alma::ALMA(std::uint64_t{1} << 62, 0.85, 6.0), std::length_error);
}

TEST(AdaptiveEma, FactorFollowsTheCloseInItsRange) {
  // alpha 1: a close at the top of a non-flat range moves twice the distance.
  adaptive_ema::AdaptiveEMA a(1, 3);
  EXPECT_EQ(a.next(10, 8, 9), 9.0);
  // Period 1 gives alpha 1; the range is 8 to 12 and close 12 sits at the top, so the factor is 2:
  // 9 + 2·(12 − 9) = 15.
  EXPECT_EQ(a.next(12, 8, 12), 9.0 + 2.0 * 3.0);
  // A close mid-range: factor 1.
  adaptive_ema::AdaptiveEMA b(3, 3);  // alpha 0.5
  b.next(10, 8, 9);
  EXPECT_EQ(b.next(10, 8, 9 + 0.0), 9.0);
  // Close 10 is the midpoint of 8 to 12, so the factor is 1: 9 + 0.5·(10 − 9) = 9.5.
  EXPECT_EQ(b.next(12, 8, 10), 9.0 + 0.5 * 1.0);
}

TEST(AdaptiveEma, EmptyWindowIsAPlainEma) {
  const auto bars = random_bars(200, 3);
  // A window of 0 keeps the factor at 1, so every output tracks EMA(7).
  adaptive_ema::AdaptiveEMA a(7, 0);
  smoothing::EMA e(7);
  for (const Bar& b : bars) EXPECT_NEAR(a.next(b.h, b.l, b.c), e.next(b.c), 1e-12);
}

TEST(TrAdjEma, EqualRangesGiveAPlainEma) {
  // Every bar spans 10 and the closes move by at most 1, so the true range always equals the
  // ranges it is compared with and no adjustment applies.
  tradj_ema::TRAdjEMA t(4, 5, 3.0);
  smoothing::EMA e(4);
  const double closes[] = {10, 11, 10.5, 11.5, 11, 12};
  for (double c : closes) EXPECT_NEAR(t.next(c + 5.0, c - 5.0, c), e.next(c), 1e-12);  // range 10 whatever the close
}

TEST(TrAdjEma, AdjustsByTheRangePosition) {
  tradj_ema::TRAdjEMA t(3, 2, 2.0);  // alpha 0.5
  EXPECT_EQ(t.next(11, 9, 10), 10.0);
  // True range 4 against the last two (2, 4): adj 1, alpha·(1·2 + 1) = 1.5.
  EXPECT_EQ(t.next(12, 8, 12), 10.0 + 2.0 * 1.5);
}

// The window rescanned as written: newest-first rings, extremes from
// ∓DBL_MAX passing over NaN.
struct FramaReference {
  std::uint64_t length, half;
  std::vector<double> hs, ls;  // newest first
  double filter = 0.0;
  bool init = false;
  // Odd lengths round up to even so the window splits into two halves: n = 3 gives length 4, half
  // 2.
  explicit FramaReference(std::uint64_t n) : length(n + n % 2), half(length / 2) {}
  // Max high minus min low over newest-first slots [from, to). NaN compares false and is skipped.
  // An all-NaN span gives a non-positive result, which leaves the factor at 1.
  double range(std::uint64_t from, std::uint64_t to) const {
    double hi = -DBL_MAX, lo = DBL_MAX;
    for (std::uint64_t i = from; i < to; ++i) {
      if (hs[i] > hi) hi = hs[i];
      if (ls[i] < lo) lo = ls[i];
    }
    return hi - lo;
  }
  double next(double h, double l, double c) {
    if (length == 0) return c;
    if (hs.size() == length) {
      hs.pop_back();
      ls.pop_back();
    }
    hs.insert(hs.begin(), h);
    ls.insert(ls.begin(), l);
    if (hs.size() < length) return filter = c;
    // Each half's range is averaged per bar over half, and the whole window's range over length.
    const double n1 = range(0, half) / half, n2 = range(half, length) / half, n3 = range(0, length) / length;
    double factor = 1.0;
    // The factor is exp(−4.6·(log2((n1 + n2)/n3) − 1)). It is computed only when all three are
    // positive; a flat or NaN-only span keeps 1.
    if (n1 > 0 && n2 > 0 && n3 > 0) factor = std::exp(-4.6 * ((std::log(n1 + n2) - std::log(n3)) / 0.6931471805599453 - 1.0));
    if (!init) {
      init = true;
      // The first full window seeds the filter with the close rather than blending.
      return filter = c;
    }
    const double a = factor < 0.01 ? 0.01 : (factor > 1.0 ? 1.0 : factor);
    return filter = c * a + (1.0 - a) * filter;
  }
};

TEST(Frama, MatchesTheRescannedWindow) {
  for (std::uint64_t n : {0u, 1u, 2u, 3u, 4u, 7u, 16u, 33u}) {
    for (double nan_rate : {0.0, 0.05, 0.5}) {
      const auto bars = random_bars(400, 11 + n, nan_rate);
      frama::FRAMA f(n);
      FramaReference r(n);
      for (std::size_t i = 0; i < bars.size(); ++i) {
        const double got = f.next(bars[i].h, bars[i].l, bars[i].c), want = r.next(bars[i].h, bars[i].l, bars[i].c);
        // NaN never equals itself, so NaN is matched with isnan; every other output must equal the
        // reference exactly.
        if (std::isnan(want)) {
          ASSERT_TRUE(std::isnan(got)) << n << " bar " << i;
        } else {
          ASSERT_EQ(got, want) << n << " bar " << i;
        }
      }
    }
  }
}

TEST(Frama, WarmUpAndLengths) {
  EXPECT_EQ(frama::FRAMA(3).length(), 4u);
  frama::FRAMA f(4);
  const double h[] = {10, 12, 11, 13, 14, 12}, l[] = {9, 10, 9, 11, 12, 10}, c[] = {9.5, 11, 10, 12, 13, 11};
  // With length 4, the three warm-up bars and the seeding bar on the first full window all return
  // the close; the fifth bar blends.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.next(h[i], l[i], c[i]), c[i]);
  EXPECT_NE(f.next(h[4], l[4], c[4]), c[4]);
  // A flat newest half (N1 = 0) keeps factor 1, alpha 1: the close.
  frama::FRAMA g(4);
  g.next(11, 9, 10);
  g.next(13, 11, 12);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.next(11, 11, 11), 11.0);
  frama::FRAMA z(0);
  EXPECT_EQ(z.next(5, 1, 3), 3.0);
  EXPECT_EQ(z.next(kNaN, 1, 4), 4.0);
  // Rounding the largest odd length up does not wrap to 0.
  EXPECT_THROW(frama::FRAMA(std::numeric_limits<std::uint64_t>::max()), std::length_error);
}

TEST(Dsma, FirstBarsAndPeriods) {
  // Second bar: alpha 5/√period, capped at 1 for period ≤ 25.
  dsma::DSMA a(20);
  EXPECT_EQ(a.next(10.0), 10.0);
  EXPECT_EQ(a.next(12.0), 12.0);
  dsma::DSMA b(100);  // alpha 0.5
  b.next(10.0);
  // 5/√100 = 0.5, so 10 + 0.5·(12 − 10) = 11.
  EXPECT_NEAR(b.next(12.0), 11.0, 1e-12);
  // Period 0 passes the first input, then gives NaN.
  expect_same(feed(dsma::DSMA(0), {3, 4, 5}), {3, kNaN, kNaN});
  // A constant input stays put.
  for (double y : feed(dsma::DSMA(10), std::vector<double>(50, 100.7))) EXPECT_NEAR(y, 100.7, 1e-12);
}
