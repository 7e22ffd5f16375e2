/*
 * Checks band, channel and trailing-stop indicators in three ways: first-bar values worked by
 * hand, exact agreement with recomputed parts (EMA, WMA, ATR, LinearRegression), and invariants
 * over seeded random_bars sequences. Triple orders results as upper, middle, lower. SuperTrend and
 * ATRTrailingStop return a value paired with a direction. TTM squeeze is rebuilt from plainly
 * recomputed windows on each bar.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "../incremental/random_bars.hpp"
#include "core/indicators/bands.hpp"
#include "core/indicators/trend_stops.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::Bar;
using norvalis::test::kNaN;
using norvalis::test::random_bars;

namespace {
using Triple = std::tuple<double, double, double>;
}

TEST(UltimateBands, FirstInputsAndWidth) {
  ultimate_bands::UltimateBands u(20, 2.0);
  // The first three inputs give zero-width bands at the input itself.
  for (double x : {5.0, 7.0, 6.0}) EXPECT_EQ(u.next(x), Triple(x, x, x));
  const auto [up, mid, lo] = u.next(9.0);
  EXPECT_GT(up - mid, 0.0);
  EXPECT_EQ(up - mid, mid - lo);
  // Length 0: NaN coefficients, NaN from the fourth input on.
  ultimate_bands::UltimateBands z(0, 2.0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(z.next(1.0), Triple(1, 1, 1));
  EXPECT_TRUE(std::isnan(std::get<1>(z.next(1.0))));
}

TEST(UltimateChannel, FirstBarAndLengths) {
  ultimate_channel::UltimateChannel u(20, 10, 1.5);
  // First bar: the width is the range 12 − 8 = 4 times 1.5, around close 10.
  EXPECT_EQ(u.next(12, 8, 10), Triple(10 + 1.5 * 4, 10, 10 - 1.5 * 4));
  // The range is stretched to the previous close: max(11, 10) − min(10.5, 10).
  EXPECT_EQ(u.next(11, 10.5, 10.8), Triple(10.8 + 1.5 * 1, 10.8, 10.8 - 1.5 * 1));
}

TEST(ExpDevBands, FirstInputAndKinds) {
  for (bool sma : {false, true}) {
    exp_dev_bands::ExpDevBands e(3, 2.0, sma);  // alpha 0.5
    EXPECT_EQ(e.next(10.0), Triple(10, 10, 10));
    // ema 11, |11 − 12| = 1 → dev 0.5; sma 11 likewise.
    EXPECT_EQ(e.next(12.0), Triple(12, 11, 10)) << sma;
  }
}

TEST(SveBands, TrueRangeWindowAndZeroClose) {
  // bands_period 3: ranges of the last 5 bars; deviation 1, no low adjust.
  sve_volatility_bands::SVEVolatilityBands s(3, 1.0, 1.0, 1);
  smoothing::WMA wma(3);
  const double ranges[] = {1, 2, 3, 4, 5, 6, 7};
  double held[7];
  for (int i = 0; i < 7; ++i) {
    const double c = 100.0 + i * 0.1;  // inside every bar: the range is the bar's
    held[i] = ranges[i];
    const auto [up, mid, lo] = s.next(c + ranges[i] / 2, c - ranges[i] / 2, c);
    double sum = 0.0;
    // The reference averages up to five ranges, and fewer during the first four bars.
    const int from = i >= 4 ? i - 4 : 0;
    for (int k = from; k <= i; ++k) sum += held[k];
    const double atr = sum / (i - from + 1), v = wma.next(c);
    // Each band is the WMA(3) of the close widened by the ratio of average range to close: v ±
    // v·atr/c.
    EXPECT_NEAR(up, v + v * (atr / c), 1e-12) << i;
    EXPECT_NEAR(lo, v - v * (atr / c), 1e-12) << i;
    EXPECT_NEAR(mid, c, 1e-12);  // mid_line_length 1: the typical price
  }
  // A zero close makes both outer bands NaN.
  const auto z = s.next(1.0, -1.0, 0.0);
  EXPECT_TRUE(std::isnan(std::get<0>(z)) && std::isnan(std::get<2>(z)));
  // bands_period 0 averages every range so far; the close average is 0.0.
  sve_volatility_bands::SVEVolatilityBands all(0, 1.0, 1.0, 1);
  // With a 0.0 close average, v·(atr/c) is 0 as well, so the upper band stays 0.0 on every bar.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(std::get<0>(all.next(101, 99, 100)), 0.0);
  EXPECT_THROW(sve_volatility_bands::SVEVolatilityBands(std::uint64_t{1} << 63, 1.0, 1.0, 1), std::length_error);
}

TEST(Keltner, FirstBarAndAtr) {
  keltner::KeltnerChannels k(20, 10, 2.0);
  const double tp = (12.0 + 8.0 + 10.0) / 3.0;
  // First bar: typical price 10, with a width of 2·(12 − 8) = 8 on each side.
  EXPECT_EQ(k.next(12, 8, 10), Triple(tp + 2.0 * 4, tp, tp - 2.0 * 4));
  keltner::KeltnerChannels k2(3, 3, 1.0);  // both alphas 0.5
  incremental::ATR atr(3);
  const auto bars = random_bars(30, 8);
  smoothing::EMA mid(3);
  for (const Bar& b : bars) {
    const double m = mid.next((b.h + b.l + b.c) / 3.0), w = atr.next(b.h, b.l, b.c);
    // Exact equality: the middle is EMA(3) of the typical price, and the width is ATR(3) times 1.
    EXPECT_EQ(k2.next(b.h, b.l, b.c), Triple(m + w, m, m - w));
  }
}

TEST(SuperTrend, FirstBarAndFlips) {
  supertrend::SuperTrend s(10, 3.0);
  // Midpoint 10 and first-bar ATR 2 give a lower band of 10 − 3·2 = 4. Close 10 is above it, so
  // the direction is +1 and the lower band is reported.
  EXPECT_EQ(s.next(11, 9, 10), std::make_pair(10.0 - 3.0 * 2.0, std::int8_t{1}));
  // A first close below the lower band: (upper, −1).
  supertrend::SuperTrend d(10, 0.25);
  // Midpoint 10, ATR 2 and mult 0.25 give bands 10.5 and 9.5. Close 9.2 is under 9.5, so the
  // direction is −1 and the upper band is reported.
  EXPECT_EQ(d.next(11, 9, 9.2), std::make_pair(10.5, std::int8_t{-1}));
  // A close above the current upper band flips to +1 and reports this bar's
  // lower band. atr: 2, then 0.5·2 + 0.5·max(1, |11.5 − 9.2|, |10.5 − 9.2|) = 2.15;
  // the upper band stays at the previous 10.5.
  supertrend::SuperTrend f(3, 0.25);
  f.next(11, 9, 9.2);
  const auto up = f.next(11.5, 10.5, 11.4);
  EXPECT_EQ(up.second, 1);
  EXPECT_DOUBLE_EQ(up.first, 11.0 - 0.25 * 2.15);
}

TEST(SuperTrend, BandsOnlyTightenWhileTheCloseStaysInside) {
  const auto bars = random_bars(400, 21);
  supertrend::SuperTrend s(7, 2.0);
  double prev_value = 0.0;
  int prev_dir = 0;
  for (const Bar& b : bars) {
    const auto [value, dir] = s.next(b.h, b.l, b.c);
    // The direction is always +1 or −1. In an uptrend the reported band never falls, and in a
    // downtrend it never rises.
    ASSERT_TRUE(dir == 1 || dir == -1);
    if (dir == prev_dir && dir == 1) {
      EXPECT_GE(value, prev_value);
    }
    if (dir == prev_dir && dir == -1) {
      EXPECT_LE(value, prev_value);
    }
    prev_value = value;
    prev_dir = dir;
  }
}

TEST(AtrTs, FirstBarAndTrailing) {
  atr_ts::ATRTrailingStop t(5, 2.0);
  EXPECT_EQ(t.next(12, 8, 10), std::make_pair(10.0 - 2.0 * 4.0, std::int8_t{1}));
  const auto bars = random_bars(500, 6);
  atr_ts::ATRTrailingStop s(5, 1.0);
  double prev = 0.0;
  int prev_dir = 0, flips = 0;
  for (const Bar& b : bars) {
    const auto [stop, dir] = s.next(b.h, b.l, b.c);
    if (dir == prev_dir) {
      if (dir == 1) {
        EXPECT_GE(stop, prev);
      } else {
        EXPECT_LE(stop, prev);
      }
    } else if (prev_dir != 0) {
      ++flips;
      // Each flip must follow the side of the close against the previous stop: a close below it
      // means −1.
      EXPECT_EQ(dir == -1, b.c < prev);  // the close crossed the old stop
    }
    prev = stop;
    prev_dir = dir;
  }
  // More than five flips show that both directions and the flip branch were exercised.
  EXPECT_GT(flips, 5);
  // A NaN close keeps side and stop.
  const auto before = s.next(101, 99, 100);
  // A NaN close returns the same stop and side as the bar before.
  EXPECT_EQ(s.next(101, 99, kNaN), before);
}

// The squeeze against its definition with plainly recomputed windows.
TEST(TtmSqueeze, MatchesTheDefinition) {
  const std::uint64_t n = 6;
  for (double mult_kc : {1.0, 1.5, 3.0}) {
    const auto bars = random_bars(300, 31);
    ttm_squeeze::TTMSqueeze t(n, 2.0, mult_kc);
    incremental::ATR atr(n);
    statistics::LinearRegression line(n);
    int squeezed = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const Bar& b = bars[i];
      // The window holds the last n bars and is shorter at the start: i = 2 covers bars 0 to 2.
      const std::size_t from = i + 1 >= n ? i + 1 - n : 0;
      double sum = 0.0, sq = 0.0, hi = -1e300, lo = 1e300;
      for (std::size_t k = from; k <= i; ++k) {
        sum += bars[k].c;
        hi = std::max(hi, bars[k].h);
        lo = std::min(lo, bars[k].l);
      }
      const double m = static_cast<double>(i - from + 1), sma = sum / m;
      for (std::size_t k = from; k <= i; ++k) sq += (bars[k].c - sma) * (bars[k].c - sma);
      const double sd = std::sqrt(sq / m), a = atr.next(b.h, b.l, b.c);
      // Momentum is the linear regression of the close minus the mean of the SMA and the high-low
      // midpoint.
      const double mom = line.next(b.c - (sma + (hi + lo) * 0.5) * 0.5);
      const auto [got_mom, got_sq] = t.next(b.h, b.l, b.c);
      EXPECT_NEAR(got_mom, mom, 1e-9) << i;
      // Near ties are skipped because rounding could tip the comparison; otherwise squeezed means
      // 2·SD below mult_kc·ATR.
      if (std::fabs(sd * 2.0 - a * mult_kc) > 1e-9) {
        EXPECT_EQ(got_sq, sd * 2.0 < a * mult_kc) << i;
      }
      squeezed += got_sq;
    }
    // Only the largest Keltner multiplier is required to squeeze at least once.
    if (mult_kc == 3.0) {
      EXPECT_GT(squeezed, 0);
    }
  }
  // Period 0: no deviation, never squeezed.
  ttm_squeeze::TTMSqueeze z(0, 0.0, 100.0);
  // Period 0 never reports a squeeze, even with multiplier 100.
  for (const Bar& b : random_bars(20, 1)) EXPECT_FALSE(z.next(b.h, b.l, b.c).second);
}
