/*
 * Checks the Donchian channel, Ichimoku cloud, choppiness index and vortex indicator against
 * hand-worked bar sequences and against brute-force rescans of seeded random bars. The rescans
 * compare exactly, NaN bars included.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "../incremental/random_bars.hpp"
#include "core/indicators/channels.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::Bar;
using norvalis::test::kNaN;
using norvalis::test::random_bars;

namespace {
using Triple = std::tuple<double, double, double>;

// Highest high and lowest low of the newest n bars, rescanned from ∓DBL_MAX.
std::pair<double, double> rescan(const std::vector<Bar>& bars, std::size_t end, std::uint64_t n) {
  double hi = -DBL_MAX, lo = DBL_MAX;
  // Starts at end minus n, or at 0 while fewer than n bars exist; n of 0 scans nothing and returns
  // the start values.
  for (std::size_t i = end - std::min<std::size_t>(n, end); i < end; ++i) {
    // A NaN high or low fails both comparisons, so it is passed over, as the deque is expected to
    // do.
    if (bars[i].h > hi) hi = bars[i].h;
    if (bars[i].l < lo) lo = bars[i].l;
  }
  return {hi, lo};
}
}  // namespace

TEST(Donchian, Examples) {
  donchian::DonchianChannels d(2);
  EXPECT_EQ(d.next(10, 8), Triple(10, 9, 8));
  EXPECT_EQ(d.next(12, 9), Triple(12, 10, 8));
  // With period 2 the window holds (12, 9) and (11, 7): high 12, low 7, middle (12 + 7) / 2 = 9.5.
  EXPECT_EQ(d.next(11, 7), Triple(12, 9.5, 7));
  EXPECT_EQ(d.next(kNaN, 8), Triple(11, 9, 7));  // a NaN high is passed over
  // Window holds (NaN, 8) and (NaN, NaN): no high survives, so the high stays at its start value
  // −DBL_MAX while the low is 8.
  EXPECT_EQ(d.next(kNaN, kNaN), Triple(-DBL_MAX, (8 - DBL_MAX) * 0.5, 8));
  EXPECT_EQ(d.next(kNaN, kNaN), Triple(-DBL_MAX, 0.0, DBL_MAX));  // an all-NaN window gives the start values
  // Period 0 holds no bar, so even a real bar gives the start values.
  EXPECT_EQ(donchian::DonchianChannels(0).next(5, 4), Triple(-DBL_MAX, 0.0, DBL_MAX));
}

TEST(Donchian, DequeMatchesTheRescan) {
  for (std::uint64_t n : {1u, 2u, 5u, 20u}) {
    const auto bars = random_bars(500, n, 0.1);
    donchian::DonchianChannels d(n);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const auto [hi, lo] = rescan(bars, i + 1, n);
      // Equality is exact: the middle must be computed as (hi + lo) * 0.5, the same as here.
      ASSERT_EQ(d.next(bars[i].h, bars[i].l), Triple(hi, (hi + lo) * 0.5, lo)) << n << " bar " << i;
    }
  }
}

TEST(Ichimoku, LinesAreDonchianMiddles) {
  const auto bars = random_bars(100, 4);
  ichimoku::IchimokuCloud ic(3, 5, 8);
  donchian::DonchianChannels t(3), k(5), s(8);
  for (const Bar& b : bars) {
    const auto [tenkan, kijun, senkou_a, senkou_b] = ic.next(b.h, b.l);
    EXPECT_EQ(tenkan, std::get<1>(t.next(b.h, b.l)));
    EXPECT_EQ(kijun, std::get<1>(k.next(b.h, b.l)));
    EXPECT_EQ(senkou_b, std::get<1>(s.next(b.h, b.l)));
    // Senkou A is the mean of the tenkan and kijun lines, with no shift applied in this output.
    EXPECT_EQ(senkou_a, (tenkan + kijun) * 0.5);
  }
}

TEST(Choppiness, WarmUpFlatAndDegeneratePeriods) {
  choppiness_index::ChoppinessIndex c(14);
  const auto bars = random_bars(20, 2);
  // Period 14 returns 50 for each of the first 13 bars; the 14th bar fills the window.
  for (int i = 0; i < 13; ++i) EXPECT_EQ(c.next(bars[i].h, bars[i].l, bars[i].c), 50.0);
  EXPECT_NE(c.next(bars[13].h, bars[13].l, bars[13].c), 50.0);
  choppiness_index::ChoppinessIndex flat(3);
  // Period 3: bars 0 and 1 are warm-up (50); from bar 2 the high-low range is zero, which gives
  // 100.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(flat.next(100.7, 100.7, 100.7), i < 2 ? 50.0 : 100.0);
  for (std::uint64_t p : {0u, 1u}) {
    choppiness_index::ChoppinessIndex d(p);
    for (const Bar& b : bars) EXPECT_TRUE(std::isnan(d.next(b.h, b.l, b.c))) << p;
  }
}

TEST(Choppiness, MatchesTheFormula) {
  for (double nan_rate : {0.0, 0.1}) {
    const auto bars = random_bars(300, 9, nan_rate);
    choppiness_index::ChoppinessIndex c(6);
    std::vector<double> trs;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const Bar& b = bars[i];
      // The first bar has no previous close, so its true range is its own high minus low.
      trs.push_back(i == 0 ? b.h - b.l : incremental::true_range(b.h, b.l, bars[i - 1].c));
      const double got = c.next(b.h, b.l, b.c);
      // From i = 5 the window holds six bars.
      if (i < 5) continue;
      double sum = 0.0;
      for (std::size_t k = 0; k < 6; ++k) sum += trs[i - k];
      const auto [hi, lo] = rescan(bars, i + 1, 6);
      // log10 of summed true range over the high-low range, scaled by 100 / log10(period); a zero
      // range gives 100.
      const double want = hi - lo == 0 ? 100.0 : std::log10(sum / (hi - lo)) * 100.0 / std::log10(6.0);
      if (std::isnan(want)) {
        ASSERT_TRUE(std::isnan(got)) << i;
      } else {
        ASSERT_EQ(got, want) << i;
      }
    }
  }
}

TEST(Vortex, FirstBarsAndWindows) {
  vortex::VortexIndicator v(14);
  EXPECT_EQ(v.next(10, 8, 9), std::make_pair(1.0, 1.0));
  // tr2 = max(12 − 9, |12 − 9|, |9 − 9|) = 3.
  EXPECT_EQ(v.next(12, 9, 11), std::make_pair(std::fabs(12.0 - 8.0) / 3.0, std::fabs(9.0 - 10.0) / 3.0));
  // Flat bars after moving ones: once only zero ranges are held, the
  // true-range sum is exactly 0 and the ratios are (1, 1).
  vortex::VortexIndicator f(2);
  for (double x : {0.1, 0.3, 0.7}) f.next(x, x, x);
  f.next(0.7, 0.7, 0.7);
  EXPECT_EQ(f.next(0.7, 0.7, 0.7), std::make_pair(1.0, 1.0));
  // A NaN counts only while it is in the window: bar 3's VM- is NaN
  // (|9 - NaN|), and bar 5 no longer holds it.
  vortex::VortexIndicator n(2);
  n.next(10, 8, 9);
  n.next(kNaN, 8, 9);
  n.next(11, 9, 10);
  const auto held = n.next(12, 10, 11);
  EXPECT_EQ(held.first, 1.5);
  EXPECT_TRUE(std::isnan(held.second));
  // Window of bars 4 and 5: VM+ 3 + 3, VM- 1 + 1, true range 2 + 2, so 6/4 = 1.5 and 2/4 = 0.5.
  EXPECT_EQ(n.next(13, 11, 12), std::make_pair(1.5, 0.5));
}
