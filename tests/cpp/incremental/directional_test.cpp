#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/indicators/incremental/directional.hpp"
#include "classic_test_util.hpp"
#include "random_bars.hpp"

using namespace norvalis::indicators::incremental;
using dmi::ADX;
using dmi::ADXR;
using dmi::DX;
using dmi::MINUS_DI;
using dmi::PLUS_DI;
using dm::MINUS_DM;
using dm::PLUS_DM;
using sar::SAR;
using sar::SAREXT;
using namespace norvalis::test;

namespace {

class DirectionalFirstValue : public ::testing::TestWithParam<FirstCase> {};

}  // namespace

TEST_P(DirectionalFirstValue, NaNUntilLookback) {
  const FirstCase& c = GetParam();
  const std::vector<bool> ok = c.run(random_bars(120, 3));
  expect_first_value(ok, c.first, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, DirectionalFirstValue,
    ::testing::Values(
        FirstCase{"plus_di14", flags(PLUS_DI(14)), 15},
        FirstCase{"minus_di14", flags(MINUS_DI(14)), 15},
        FirstCase{"dx14", flags(DX(14)), 15},
        FirstCase{"dx0", flags(DX(0)), 0},
        FirstCase{"adx14", flags(ADX(14)), 28},
        FirstCase{"adx2", flags(ADX(2)), 4},
        FirstCase{"adx1", flags(ADX(1)), 0},
        FirstCase{"adxr14", flags(ADXR(14)), 41},
        FirstCase{"adxr1", flags(ADXR(1)), 0},
        FirstCase{"plus_dm14", flags(PLUS_DM(14)), 14},
        FirstCase{"minus_dm1", flags(MINUS_DM(1)), 2},
        FirstCase{"minus_dm0", flags(MINUS_DM(0)), 0},
        FirstCase{"sar", flags(SAR(0.02, 0.2)), 2},
        FirstCase{"sarext", flags(SAREXT(0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2)),
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Directional, FlatBarsKeepEveryDmiOutputNaN) {
  const std::vector<Bar> flat(60, Bar{5, 5, 5});
  for (double v : run_bars(PLUS_DI(5), flat)) EXPECT_TRUE(std::isnan(v));
  for (double v : run_bars(DX(5), flat)) EXPECT_TRUE(std::isnan(v));
  for (double v : run_bars(ADX(5), flat)) EXPECT_TRUE(std::isnan(v));
}

TEST(Directional, DmiByHandWithPeriod2) {
  // Bar 2 seeds the sums (tr 3, +DM 2); bar 3 (tr 3, +DM 1) is the first
  // smoothed bar; bar 4 (tr 5.5, -DM 2) completes the ADX seed.
  const std::vector<Bar> bars{{10, 8, 9}, {12, 9, 11}, {13, 10, 12}, {13.5, 8, 9}};
  const double tr3 = 3.0 + (3.0 - 3.0 / 2.0), p3 = 1.0 + (2.0 - 2.0 / 2.0);
  const double tr4 = 5.5 + (tr3 - tr3 / 2.0), p4 = 0.0 + (p3 - p3 / 2.0), m4 = 2.0;
  const double pdi4 = p4 * 100.0 / tr4, mdi4 = m4 * 100.0 / tr4;
  const double dx4 = std::fabs(pdi4 - mdi4) * 100.0 / (pdi4 + mdi4);
  expect_seq(run_bars(PLUS_DI(2), bars), {NaN, NaN, p3 * 100.0 / tr3, pdi4}, "plus_di");
  expect_seq(run_bars(MINUS_DI(2), bars), {NaN, NaN, 0.0, mdi4}, "minus_di");
  expect_seq(run_bars(DX(2), bars), {NaN, NaN, 100.0, dx4}, "dx");
  expect_seq(run_bars(ADX(2), bars), {NaN, NaN, NaN, (100.0 + dx4) / 2.0}, "adx");
}

TEST(Directional, AdxrIsMeanOfAdxAndAdxNMinus1BarsEarlier) {
  const std::vector<Bar> bars = random_bars(200, 11);
  const std::vector<double> adx = run_bars(ADX(5), bars);
  const std::vector<double> adxr = run_bars(ADXR(5), bars);
  for (std::size_t i = 13; i < bars.size(); ++i) EXPECT_DOUBLE_EQ(adxr[i], (adx[i] + adx[i - 4]) * 0.5) << i;
}

TEST(Directional, SmoothedMovements) {
  // +DM: 2, 3, 0; -DM: 0, 0, 3. Equal up and down moves count for neither.
  const std::vector<Bar> bars{{10, 5, 0}, {12, 6, 0}, {15, 7, 0}, {15, 4, 0}, {17, 2, 0}};
  const std::vector<double> plus = run_bars(PLUS_DM(3), bars);
  const std::vector<double> minus = run_bars(MINUS_DM(3), bars);
  EXPECT_TRUE(std::isnan(plus[0]) && std::isnan(plus[1]));
  EXPECT_DOUBLE_EQ(plus[2], 5.0);
  EXPECT_DOUBLE_EQ(plus[3], 0.0 + (5.0 - 5.0 / 3.0));
  EXPECT_DOUBLE_EQ(minus[2], 0.0);
  EXPECT_DOUBLE_EQ(minus[3], 3.0);
  const double m3 = minus[3];
  EXPECT_DOUBLE_EQ(minus[4], 0.0 + (m3 - m3 / 3.0));  // up 2 == down 2
  EXPECT_DOUBLE_EQ(run_bars(PLUS_DM(1), bars)[4], 0.0);
}

TEST(Directional, SarOnRisingBarsStaysLongWithGrowingFactor) {
  std::vector<Bar> bars;
  for (int i = 0; i < 40; ++i) bars.push_back({10.0 + i, 9.0 + i, 0});
  const std::vector<double> out = run_bars(SAR(0.02, 0.2), bars);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_DOUBLE_EQ(out[1], 9.0);  // first low
  EXPECT_DOUBLE_EQ(out[2], 9.04);
  // Bar t (1-based, t >= 3) makes a new high, raising the factor to
  // min(0.02 (t - 1), 0.2); the next SAR moves that share toward the high.
  for (std::size_t i = 2; i + 1 < out.size(); ++i) {
    const double af = std::fmin(0.02 * static_cast<double>(i), 0.2);
    EXPECT_NEAR(out[i + 1], out[i] + af * (bars[i].h - out[i]), 1e-12) << i;
    EXPECT_LT(out[i + 1], bars[i + 1].l);
  }
}

TEST(Directional, SarReversalOutputsExtremePoint) {
  std::vector<Bar> bars;
  for (int i = 0; i < 6; ++i) bars.push_back({10.0 + i, 9.0 + i, 0});
  bars.push_back({12, 1, 0});  // falls through the SAR
  bars.push_back({11, 0.5, 0});
  const std::vector<double> out = run_bars(SAR(0.02, 0.2), bars);
  EXPECT_DOUBLE_EQ(out[6], 15.0);  // the long position's highest high
  // The stop prepared on the reversal bar is max(15 + 0.02 (1 - 15), hp, h):
  // the previous bar's high 15 holds it up.
  EXPECT_DOUBLE_EQ(out[7], 15.0);
  // On bar 2 a move down that beats the move up starts short at the first high.
  const std::vector<double> s = run_bars(SAR(0.02, 0.2), {{10, 9, 0}, {9.5, 7, 0}});
  EXPECT_DOUBLE_EQ(s[1], 10.0);
}

TEST(Directional, SarextMatchesSarWithShortSideNegated) {
  const std::vector<Bar> bars = random_bars(500, 5);
  const std::vector<double> a = run_bars(SAR(0.02, 0.2), bars);
  const std::vector<double> b = run_bars(SAREXT(0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), bars);
  int shorts = 0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    EXPECT_EQ(std::fabs(b[i]), a[i]) << i;
    shorts += b[i] < 0;
  }
  EXPECT_GT(shorts, 10);
}

TEST(Directional, SarextStartValueAndOffset) {
  const std::vector<Bar> bars{{10, 9, 0}, {50, 40, 0}};
  // Negative start: short at its absolute value, the bar stays below it.
  EXPECT_DOUBLE_EQ(run_bars(SAREXT(-100, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), bars)[1], -100.0);
  // Positive start: long at that SAR.
  EXPECT_DOUBLE_EQ(run_bars(SAREXT(5, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), bars)[1], 5.0);
  // Long start above the bar: reverses to short at the high plus the offset.
  EXPECT_DOUBLE_EQ(run_bars(SAREXT(100, 0.1, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), bars)[1], -50.0 * 1.1);
}

TEST(Directional, RandomStreamWithNaNNeverCrashes) {
  const std::vector<Bar> bars = random_bars(5000, 9, 0.01);
  run_bars(PLUS_DI(7), bars);
  run_bars(MINUS_DI(7), bars);
  run_bars(DX(7), bars);
  run_bars(ADX(7), bars);
  run_bars(ADXR(7), bars);
  run_bars(PLUS_DM(7), bars);
  run_bars(MINUS_DM(7), bars);
  run_bars(SAR(0.02, 0.2), bars);
  run_bars(SAREXT(NAN, 0.01, 0.02, 0.02, 0.2, 0.03, 0.03, 0.3), bars);
  EXPECT_THROW(ADXR(std::uint64_t{1} << 63), std::length_error);
}
