/*
 * Tests the stochastic-family indicators (STOCH, STOCHF, STOCHRSI, WILLR, CCI, ULTOSC, AROON,
 * AROONOSC) on bars built from high, low and close. A parameterised suite checks the first output
 * index per period set on random bars. Hand-worked bars pin exact values, zero-range windows,
 * Aroon tie rules and CCI level invariance. ULTOSC is checked against sums rebuilt from scratch,
 * and long random streams with NaN and oversized periods check that nothing crashes and that
 * windows too large to allocate throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/indicators/incremental/stochastic.hpp"
#include "random_bars.hpp"

using namespace norvalis::indicators::incremental;
using aroon::AROON;
using aroon::AROONOSC;
using cci::CCI;
using stoch::STOCH;
using stoch::STOCHF;
using stoch::STOCHRSI;
using ultosc::ULTOSC;
using willr::WILLR;
using namespace norvalis::test;

namespace {

// Each FirstCase carries a name, a bound run over bars giving one flag per bar, and the expected
// first index.
class StochasticFirstValue : public ::testing::TestWithParam<FirstCase> {};

}  // namespace

TEST_P(StochasticFirstValue, NaNUntilLookback) {
  const FirstCase& c = GetParam();
  // The same 120 bars from seed 4 are used for every case, so only the indicator and its periods
  // vary.
  const std::vector<bool> ok = c.run(random_bars(120, 4));
  expect_first_value(ok, c.first, c.name);
}

// Periods below each indicator's minimum expect 0. Reversed ULTOSC periods expect the same first
// index as the ordered ones, because the longest period sets it. The lambda turns each case name
// into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(Periods, StochasticFirstValue,
                         ::testing::Values(FirstCase{"stoch_sma", flags(STOCH(5, 3, 0, 3, 0)), 9},
                                           FirstCase{"stoch_ema", flags(STOCH(5, 3, 1, 3, 1)), 9},
                                           FirstCase{"stoch_periods_below_3", flags(STOCH(0, 1, 0, 1, 0)), 0},
                                           FirstCase{"stochf_periods_below_2", flags(STOCHF(1, 0, 7)), 0},
                                           FirstCase{"stoch_fastk1", flags(STOCH(1, 1, 0, 1, 0)), 1},
                                           FirstCase{"stochf", flags(STOCHF(5, 3, 0)), 7},
                                           FirstCase{"stochrsi", flags(STOCHRSI(14, 5, 3, 0)), 21},
                                           FirstCase{"stochrsi_fastk0", flags(STOCHRSI(14, 0, 3, 0)), 0},
                                           FirstCase{"stochrsi_t1", flags(STOCHRSI(1, 5, 3, 0)), 0},
                                           FirstCase{"willr14", flags(WILLR(14)), 14},
                                           FirstCase{"willr1", flags(WILLR(1)), 0},
                                           FirstCase{"cci14", flags(CCI(14)), 14},
                                           FirstCase{"cci1", flags(CCI(1)), 0},
                                           FirstCase{"ultosc", flags(ULTOSC(7, 14, 28)), 29},
                                           FirstCase{"ultosc_reversed", flags(ULTOSC(28, 14, 7)), 29},
                                           FirstCase{"aroon14", flags(AROON(14)), 15},
                                           FirstCase{"aroonosc14", flags(AROONOSC(14)), 15},
                                           FirstCase{"aroon1", flags(AROON(1)), 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stochastic, FlatRangeGivesFastK50) {
  // High, low and close are all 5, so every window's highest minus lowest is 0 and fast %K falls
  // back to 50.
  const std::vector<Bar> flat(12, Bar{5, 5, 5});
  EXPECT_EQ(run_bars(STOCH(5, 3, 0, 3, 0), flat).back(), std::make_pair(50.0, 50.0));
  EXPECT_EQ(run_bars(STOCHF(5, 3, 0), flat).back(), std::make_pair(50.0, 50.0));
  // A strictly rising series keeps the RSI at 100: no spread, fast %K 50.
  std::vector<Bar> rising;
  for (int i = 0; i < 30; ++i) rising.push_back({0, 0, 1.0 + i});
  EXPECT_EQ(run_bars(STOCHRSI(14, 5, 3, 0), rising).back(), std::make_pair(50.0, 50.0));
}

TEST(Stochastic, FastKPlacesCloseInRange) {
  // Window of 3: highest 12, lowest 8; close 11 sits at 75 %.
  const auto out = run_bars(STOCHF(3, 1, 0), {{10, 8, 9}, {11, 9, 10}, {12, 10, 11}});
  EXPECT_DOUBLE_EQ(out[2].first, 75.0);
  // With a %D period of 1, %D is fast %K itself.
  EXPECT_DOUBLE_EQ(out[2].second, 75.0);
  // RSI(2) over 1, 2, 1, 3, 2 is 50, 83.3, 50 from the third input; the
  // newest of the last two RSI values sits at the top, then at the bottom.
  std::vector<Bar> closes;
  for (double c : {1.0, 2.0, 1.0, 3.0, 2.0}) closes.push_back({0, 0, c});
  const auto rsi = run_bars(STOCHRSI(2, 2, 1, 0), closes);
  // At input 2 only one RSI value exists, so the fast-%K window of 2 is not yet full.
  EXPECT_TRUE(std::isnan(rsi[2].first));
  EXPECT_EQ(rsi[3], std::make_pair(100.0, 100.0));
  EXPECT_EQ(rsi[4], std::make_pair(0.0, 0.0));
}

TEST(Stochastic, WillrAndCci) {
  const auto w = run_bars(WILLR(3), {{10, 8, 9}, {11, 9, 10}, {12, 10, 10}, {12, 10, 9}});
  EXPECT_TRUE(std::isnan(w[0]) && std::isnan(w[1]));
  // The window has highest 12 and lowest 8, and close 10 lies halfway: -100 * (12 - 10) / 4 = -50.
  EXPECT_DOUBLE_EQ(w[2], -50.0);
  EXPECT_DOUBLE_EQ(w[3], -100.0);  // close at the lowest low
  const auto c = run_bars(CCI(2), {{3, 1, 2}, {4, 0, 2}});
  EXPECT_TRUE(std::isnan(c[0]));
  // Both typical prices are (3+1+2)/3 = (4+0+2)/3 = 2, so the mean deviation is 0 and CCI gives 0
  // rather than dividing.
  EXPECT_DOUBLE_EQ(c[1], 0.0);
}

// Bars whose typical prices are equal but for the rounding of forming them
// (one ulp apart at 1e6) have no mean deviation: 0 at every level. Real
// swings give the same values at every level, and a NaN bar gives NaN while
// the window holds it.
TEST(Stochastic, CciDeviationIsLevelInvariant) {
  // Each bar holds the same three prices in a different order, so its typical prices differ only
  // by summation rounding.
  const std::vector<Bar> tick{{1.1, 1.0, 1.05}, {1.05, 1.0, 1.1}, {1.1, 1.05, 1.0}, {1.05, 1.1, 1.0}};
  const auto at = [](const std::vector<Bar>& bars, double level) {
    std::vector<Bar> out;
    for (const Bar& b : bars) out.push_back({b.h + level, b.l + level, b.c + level});
    return out;
  };
  std::vector<Bar> flat, swing;
  for (int i = 0; i < 40; ++i) flat.push_back(tick[i % 4]);
  for (int i = 0; i < 40; ++i) {
    // Closes are multiples of 1/64, so adding a level up to 1e9 stays exact and only the
    // indicator's own rounding can differ.
    const double c = std::round(std::sin(i * 0.4) * 64.0) / 64.0;
    swing.push_back({c + 0.5, c - 0.25, c});
  }
  const auto base = run_bars(CCI(5), swing);
  for (double level : {0.0, 100.0, 1e3, 1e6, 1e9}) {
    const auto f = run_bars(CCI(5), at(flat, level));
    // CCI(5) first gives a value at index 4, once the window holds five bars.
    for (std::size_t i = 4; i < f.size(); ++i) ASSERT_EQ(f[i], 0.0) << level << " " << i;
    const auto s = run_bars(CCI(5), at(swing, level));
    for (std::size_t i = 4; i < s.size(); ++i) ASSERT_NEAR(s[i], base[i], 1e-6 * (1.0 + std::fabs(base[i]))) << level;
  }
  std::vector<Bar> holed = swing;
  holed[20].c = NAN;
  const auto h = run_bars(CCI(5), holed);
  // Bar 20 lies in the windows ending at indexes 20 to 24, so exactly those five outputs are NaN.
  for (std::size_t i = 4; i < h.size(); ++i) EXPECT_EQ(std::isnan(h[i]), i >= 20 && i < 25) << i;
  // By index 30 the NaN bar has long left the window, so the value matches the untouched run bit
  // for bit.
  EXPECT_EQ(h[30], base[30]);
}

TEST(Stochastic, AroonDatesExtremesWithTiesToNewerBar) {
  // The window spans three bars. High 3 and low 0 both sit at bar 1, one bar back, so each line
  // reads 100 * (2 - 1) / 2 = 50.
  const auto a = run_bars(AROON(2), {{1, 1, 0}, {3, 0, 0}, {2, 0.5, 0}});
  EXPECT_TRUE(std::isnan(a[1].first));
  EXPECT_DOUBLE_EQ(a[2].first, 50.0);
  EXPECT_DOUBLE_EQ(a[2].second, 50.0);
  // Two equal lows: the newer one dates aroon_down. After the rescan (the
  // lowest of the first bars left the window) ties go to the newer bar too.
  const std::vector<Bar> bars{{5, 0, 0}, {5, 2, 0}, {5, 2, 0}, {6, 3, 0}, {6, 4, 0}};
  const auto b = run_bars(AROON(2), bars);
  EXPECT_DOUBLE_EQ(b[2].first, 0.0);  // low 0 of bar 1, two bars back
  EXPECT_DOUBLE_EQ(b[3].first, 50.0 * (2 - 1));       // rescan: lows 2, 2, 3 -> newer 2
  EXPECT_DOUBLE_EQ(b[3].second, 100.0);
  const auto osc = run_bars(AROONOSC(2), bars);
  // The oscillator is aroon up (second) minus aroon down (first).
  for (std::size_t i = 2; i < bars.size(); ++i) EXPECT_DOUBLE_EQ(osc[i], b[i].second - b[i].first);
}

TEST(Stochastic, UltoscRollingSumsMatchRecomputedSums) {
  const std::vector<Bar> bars = random_bars(300, 21);
  for (const auto& periods : {std::array<std::uint64_t, 3>{7, 14, 28}, {28, 14, 7}, {3, 3, 1}}) {
    const auto out = run_bars(ULTOSC(periods[0], periods[1], periods[2]), bars);
    const std::uint64_t m = *std::max_element(periods.begin(), periods.end());
    // Bar 0 has no previous close, so its buying pressure and true range are NaN placeholders that
    // no checked window reaches.
    std::vector<double> bp{NAN}, tr{NAN};
    for (std::size_t i = 1; i < bars.size(); ++i) {
      const double pc = bars[i - 1].c;
      const double tl = std::fmin(bars[i].l, pc);
      bp.push_back(bars[i].c - tl);
      tr.push_back(std::fmax(bars[i].h, pc) - tl);
    }
    // At index m - 1 the longest window would need bar 0, so the output is still NaN.
    EXPECT_TRUE(std::isnan(out[m - 1]));
    for (std::size_t i = m; i < bars.size(); ++i) {
      double a[3];
      for (int j = 0; j < 3; ++j) {
        double b = 0, t = 0;
        for (std::size_t q = i + 1 - periods[j]; q <= i; ++q) b += bp[q], t += tr[q];
        // A window with zero total true range counts as ratio 0.
        a[j] = t > 0 ? b / t : 0;
      }
      // Weights 4, 2 and 1 follow argument order, not period size, and their sum 7 normalises to
      // 0..100.
      EXPECT_NEAR(out[i], (a[2] + (4 * a[0] + 2 * a[1])) * 100 / 7, 1e-9) << i;
    }
  }
  // The first period weighs 4: reversing the order changes the oscillator.
  EXPECT_NE(run_bars(ULTOSC(7, 14, 28), bars).back(), run_bars(ULTOSC(28, 14, 7), bars).back());
}

TEST(Stochastic, RandomStreamWithNaNNeverCrashes) {
  // Outputs are not checked here; the loop over smoother kinds 0 to 8 and the all-zero periods
  // only need to run through NaN bars.
  const std::vector<Bar> bars = random_bars(5000, 17, 0.01);
  for (std::uint8_t kind = 0; kind <= 8; ++kind) {
    run_bars(STOCH(5, 3, kind, 3, kind), bars);
    run_bars(STOCHF(5, 3, kind), bars);
    run_bars(STOCHRSI(14, 5, 3, kind), bars);
  }
  run_bars(STOCHRSI(14, 0, 3, 0), bars);
  run_bars(STOCH(0, 0, 0, 0, 0), bars);
  run_bars(WILLR(14), bars);
  run_bars(CCI(20), bars);
  run_bars(ULTOSC(7, 14, 28), bars);
  run_bars(ULTOSC(0, 0, 0), bars);
  run_bars(AROON(25), bars);
  run_bars(AROONOSC(25), bars);
  // A period near the uint64 maximum makes construction throw std::length_error instead of
  // allocating the window.
  EXPECT_THROW(ULTOSC(1, ~std::uint64_t{0}, 1), std::length_error);
  EXPECT_THROW(AROON(~std::uint64_t{0}), std::length_error);
  EXPECT_THROW(STOCHRSI(14, std::uint64_t{1} << 63, 3, 0), std::length_error);
}
