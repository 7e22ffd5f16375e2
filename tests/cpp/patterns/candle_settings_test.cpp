#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/indicators/patterns/candle_settings.hpp"
#include "support.hpp"

using namespace norvalis::indicators::patterns;

namespace {

// A candle with the given body, upper and lower shadow (white, opening at 100).
Candle shaped(double body, double upper, double lower) { return {100.0, 100.0 + body + upper, 100.0 - lower, 100.0 + body}; }

struct AvgCase {
  const char* name;
  CandleSetting setting;
  std::vector<Candle> candles;
  // average(0) after each update
  std::vector<double> want;
};

std::vector<Candle> bodies(std::vector<double> b) {
  std::vector<Candle> out;
  for (double x : b) out.push_back(shaped(x, 0.5, 0.25));
  return out;
}

const AvgCase kAvgCases[] = {
    // The partial sum is divided by the full period during warm-up.
    {"partial sum over full period", CandleSetting::BODY_LONG, bodies({1, 1, 1, 1}), {0.0, 0.1, 0.2, 0.3}},
    // The average as of a candle covers the ten before it, not the candle.
    {"window slides",
     CandleSetting::BODY_SHORT,
     bodies({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
     {0.0, 0.1, 0.3, 0.6, 1.0, 1.5, 2.1, 2.8, 3.6, 4.5, 5.5, 6.5}},
    {"period 0 judges the candle itself", CandleSetting::SHADOW_LONG, bodies({3, 0, 1.5}), {3.0, 0.0, 1.5}},
    {"very long is twice the own body", CandleSetting::SHADOW_VERY_LONG, bodies({3, 0.25}), {6.0, 0.5}},
    // Shadows range: half the mean of upper + lower over the previous ten.
    {"shadow short halves the shadow sum",
     CandleSetting::SHADOW_SHORT,
     std::vector<Candle>(11, shaped(1.0, 1.5, 2.5)),
     {0.0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.2, 1.4, 1.6, 1.8, 2.0}},
    {"near: 0.2 of the five-candle range",
     CandleSetting::NEAR,
     std::vector<Candle>(7, shaped(1.0, 2.0, 2.0)),
     {0.0, 0.2, 0.4, 0.6, 0.8, 1.0, 1.0}},
    {"equal: 0.05 of the five-candle range",
     CandleSetting::EQUAL,
     std::vector<Candle>(6, shaped(1.0, 2.0, 2.0)),
     {0.0, 0.05, 0.1, 0.15, 0.2, 0.25}},
};

}  // namespace

class RollingCandleAvgCases : public ::testing::TestWithParam<AvgCase> {};

TEST_P(RollingCandleAvgCases, AverageAsOfEachCandle) {
  const AvgCase& c = GetParam();
  RollingCandleAvg avg(c.setting);
  ASSERT_EQ(c.candles.size(), c.want.size());
  for (std::size_t i = 0; i < c.candles.size(); ++i) {
    avg.update(c.candles[i]);
    EXPECT_NEAR(avg.average(0), c.want[i], 1e-12) << c.name << " at candle " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, RollingCandleAvgCases, ::testing::ValuesIn(kAvgCases));

TEST(RollingCandleAvg, KeepsFifteenAveragesAndReadsBack) {
  RollingCandleAvg avg(CandleSetting::SHADOW_LONG);  // average = own body: easy to trace
  EXPECT_EQ(avg.average(0), 0.0);                     // nothing seen yet
  for (int i = 1; i <= 20; ++i) avg.update(shaped(i, 0.0, 0.0));
  EXPECT_EQ(avg.averages().len(), 15u);
  EXPECT_EQ(avg.averages().capacity(), 16u);
  EXPECT_EQ(avg.average(0), 20.0);
  EXPECT_EQ(avg.average(14), 6.0);  // the candle 14 bars back
  EXPECT_EQ(avg.average(15), 0.0);  // beyond what is kept
  EXPECT_EQ(avg.window().capacity(), 2u);
}

TEST(RollingCandleAvg, WindowCapacityAndRunningSum) {
  RollingCandleAvg ten(CandleSetting::BODY_LONG), five(CandleSetting::FAR);
  EXPECT_EQ(ten.window().capacity(), 16u);
  EXPECT_EQ(five.window().capacity(), 8u);
  for (int i = 0; i < 12; ++i) {
    ten.update(shaped(2.0, 1.0, 1.0));
    five.update(shaped(2.0, 1.0, 1.0));
  }
  EXPECT_EQ(ten.window().len(), 10u);
  EXPECT_EQ(ten.sum(), 20.0);
  EXPECT_EQ(five.window().len(), 5u);
  EXPECT_EQ(five.sum(), 20.0);         // five ranges of 4
  EXPECT_DOUBLE_EQ(five.average(0), 0.6 * 4.0);
}

// A NaN or infinite measure shows in the averages while it is in the window
// and leaves no trace once it is out: the averages are then those of a
// window that never held it.
TEST(RollingCandleAvg, NonFiniteMeasuresLeaveTheWindow) {
  const double inf = std::numeric_limits<double>::infinity();
  const Candle bad[] = {
      {100.0, 101.0, 99.0, inf},  // infinite body
      {inf, inf, 99.0, inf},      // body inf - inf: NaN
      {100.0, 101.0, 99.0, -inf},
  };
  for (const Candle& b : bad) {
    RollingCandleAvg avg(CandleSetting::BODY_LONG);
    for (int i = 0; i < 12; ++i) avg.update(shaped(0.1, 0.0, 0.0));
    avg.update(b);
    for (int i = 0; i < 10; ++i) {
      avg.update(shaped(0.1, 0.0, 0.0));
      EXPECT_FALSE(std::isfinite(avg.average(0))) << "while held, bar " << i;
    }
    // Ten bodies of 0.1 once more: the same bits as a fresh window of them.
    RollingCandleAvg fresh(CandleSetting::BODY_LONG);
    for (int i = 0; i < 12; ++i) {
      avg.update(shaped(0.1, 0.0, 0.0));
      fresh.update(shaped(0.1, 0.0, 0.0));
    }
    EXPECT_EQ(avg.average(0), fresh.average(0));
    EXPECT_EQ(avg.sum(), fresh.sum());
  }
}

TEST(Candle, MeasuresAndColour) {
  const Candle black{105.0, 108.0, 101.0, 102.0};
  EXPECT_EQ(black.body(), 3.0);
  EXPECT_EQ(black.top(), 105.0);
  EXPECT_EQ(black.bottom(), 102.0);
  EXPECT_EQ(black.upper_shadow(), 3.0);
  EXPECT_EQ(black.lower_shadow(), 1.0);
  EXPECT_TRUE(black.black());
  EXPECT_EQ(measure(CandleRange::RealBody, black), 3.0);
  EXPECT_EQ(measure(CandleRange::HighLow, black), 7.0);
  EXPECT_EQ(measure(CandleRange::Shadows, black), 4.0);
  const Candle flat{100.0, 100.0, 100.0, 100.0};
  EXPECT_TRUE(flat.white());  // open == close counts as white
  EXPECT_FALSE(flat.black());
}
