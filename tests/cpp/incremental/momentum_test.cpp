/*
 * Checks the incremental momentum indicators against hand-worked sequences, including how many
 * leading NaN each one gives while it warms up. Each test builds an indicator, feeds it a series
 * through feed or run_macd, and compares the outputs with expected values. ramp is a deterministic
 * sine-plus-trend series, so the expected warm-up counts do not depend on a seed. MACD-style
 * outputs are triples: first_macd finds where the warm-up ends, and the checks from that row on
 * require a finite signal and hist equal to macd minus signal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/momentum.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {
std::vector<double> ramp(std::size_t n) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(50.0 + 5.0 * std::sin(0.4 * double(i)) + 0.3 * double(i));
  return v;
}
template <class Ind>
std::vector<MacdOut> run_macd(Ind ind, const std::vector<double>& xs) {
  std::vector<MacdOut> out;
  for (double x : xs) out.push_back(ind.next(x));
  return out;
}
// Counts leading rows where both macd and signal are NaN; a number in either ends the count.
// Returns v.size() when every row is NaN.
std::size_t first_macd(const std::vector<MacdOut>& v) {
  std::size_t i = 0;
  while (i < v.size() && std::isnan(v[i].macd) && std::isnan(v[i].signal)) ++i;
  return i;
}
template <class Ind>
std::vector<double> run1(Ind ind, const std::vector<double>& xs) {
  return feed(ind, xs);
}
}  // namespace

TEST(ClassicMomentum, RateFamily) {
  const std::vector<double> xs = {1, 2, 4, 7};
  // Lag 2 compares each input with the one two back: at 4 the gap is 4-1=3, and at 7 it is 7-2=5.
  // ROC gives 3/1*100=300 and 5/2*100=250.
  expect_seq(run1(MOM(2), xs), {NaN, NaN, 3, 5});
  expect_seq(run1(ROC(2), xs), {NaN, NaN, 300, 250});
  expect_seq(run1(ROCP(2), xs), {NaN, NaN, 3, 2.5});
  expect_seq(run1(ROCR(2), xs), {NaN, NaN, 4, 3.5});
  expect_seq(run1(ROCR100(2), xs), {NaN, NaN, 400, 350});
  const std::vector<double> from_zero = {0, 5, 6};
  // A previous value of 0 yields 0 rather than an infinity. The next step is (6-5)/5*100=20.
  expect_seq(run1(ROC(1), from_zero), {NaN, 0, 20});
  expect_seq(run1(ROCP(1), from_zero), {NaN, 0, 0.2});
  expect_seq(run1(ROCR(1), from_zero), {NaN, 0, 1.2});
  expect_seq(run1(ROCR100(1), from_zero), {NaN, 0, 120});
  // Lag 0 compares each input with itself, so every output is 0 and there is no warm-up.
  expect_seq(run1(MOM(0), xs), {0, 0, 0, 0});
}

TEST(ClassicMomentum, OscillatorsUseTheLongerLookback) {
  const auto xs = ramp(30);
  for (std::uint8_t kind : {0, 1, 2}) {
    EXPECT_EQ(leading_nans(run1(APO(3, 5, kind), xs)), 4u);
    // The periods are swapped relative to APO, yet the warm-up still follows the longer one.
    EXPECT_EQ(leading_nans(run1(PPO(5, 3, kind), xs)), 4u);
  }
  // Kind 0 over 1..5 with periods 2 and 4: 4.5 - 3.5 at the fifth input.
  expect_seq(run1(APO(2, 4, 0), {1, 2, 3, 4, 5}), {NaN, NaN, NaN, 1, 1});
  // PPO divides the gap by the slow mean: at the fourth input (3.5-2.5)/2.5*100=40.
  expect_seq(run1(PPO(2, 4, 0), {1, 2, 3, 4, 5}), {NaN, NaN, NaN, 1 / 2.5 * 100, 1 / 3.5 * 100});
}

TEST(ClassicMomentum, MacdFamilyFirstPositions) {
  const auto xs = ramp(60);
  struct Case {
    const char* name;
    std::vector<MacdOut> out;
    std::size_t first;  // 0-based index of the first triple
  };
  // MACD(12, 26, 9) first gives output at index 33, which is (26-1)+(9-1). Likewise MACD(3, 5, 2)
  // gives 4+1=5.
  const Case cases[] = {
      {"macd 12 26 9", run_macd(MACD(12, 26, 9), xs), 33},
      {"macd 3 5 2", run_macd(MACD(3, 5, 2), xs), 5},
      {"macdfix 9", run_macd(MACDFIX(9), xs), 33},
      {"macdext sma", run_macd(MACDEXT(3, 0, 5, 0, 2, 0), xs), 5},
      {"macdext ema", run_macd(MACDEXT(12, 1, 26, 1, 9, 1), xs), 33},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_macd(c.out), c.first) << c.name;
    for (std::size_t i = c.first; i < c.out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(c.out[i].signal)) << c.name << " at " << i;
      EXPECT_EQ(c.out[i].hist, c.out[i].macd - c.out[i].signal);
    }
  }
  EXPECT_EQ(leading_nans(run1(TRIX(2), xs)), 4u);
  // TRIX warm-up is 3(n-1)+1: 4 for n=2 and 13 for n=5.
  EXPECT_EQ(leading_nans(run1(TRIX(5), xs)), 13u);
  for (double y : run1(TRIX(1), xs)) EXPECT_TRUE(std::isnan(y));
}

TEST(ClassicMomentum, MacdOrderSignalOneAndEmaEquivalence) {
  const auto xs = ramp(40);
  // Swapping fast and slow must not change macd, and MACDEXT with all kinds 1 must match MACD's
  // signal.
  const auto a = run_macd(MACD(3, 5, 2), xs), b = run_macd(MACD(5, 3, 2), xs);
  const auto e = run_macd(MACDEXT(3, 1, 5, 1, 2, 1), xs);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_TRUE(a[i].macd == b[i].macd || (std::isnan(a[i].macd) && std::isnan(b[i].macd)));
    EXPECT_TRUE(a[i].signal == e[i].signal || (std::isnan(a[i].signal) && std::isnan(e[i].signal)));
  }
  // Signal period 1: (m, m, 0) from the q-th input; the first m is the mean gap.
  const auto s1 = run_macd(MACD(2, 4, 1), {1, 2, 3, 4, 5});
  EXPECT_EQ(first_macd(s1), 3u);
  // At index 3, the mean of 3 and 4 is 3.5, and the mean of 1 through 4 is 2.5.
  EXPECT_EQ(s1[3].macd, 3.5 - 2.5);
  EXPECT_EQ(s1[3].signal, s1[3].macd);
  EXPECT_EQ(s1[3].hist, 0.0);
  // Slow period 0: nothing ever.
  for (const auto& o : run_macd(MACD(0, 0, 9), xs)) EXPECT_TRUE(std::isnan(o.macd));
}

TEST(ClassicMomentum, Mavp) {
  MAVP mavp(2, 4, 0);
  const std::vector<double> v = {1, 2, 3, 4, 6, 8}, p = {3, 3, 3, 3, 10, 0.4};
  // Period 3 gives (2+3+4)/3=3. Period 10 is clamped to 4, giving 15/4. Period 0.4 rounds to 0 and
  // is raised to 2, giving (6+8)/2=7.
  expect_seq(feed(mavp, v, p), {NaN, NaN, NaN, 3, 15.0 / 4, 7});
  MAVP ties(1, 4, 0);
  // 2.5 rounds away from zero to 3; NaN and negative periods give 0, raised to the minimum.
  expect_seq(feed(ties, v, std::vector<double>{1, 1, 1, 2.5, NaN, -7}), {NaN, NaN, NaN, 3, 6, 8});
  MAVP inverted(5, 3, 0);
  for (double y : feed(inverted, v, p)) EXPECT_TRUE(std::isnan(y)) << "minperiod above maxperiod";
  MAVP neg_zero(1, 2, 0);
  // -0.0 + -0.0 stays negative, whereas a sum started at +0.0 would end at +0.0.
  EXPECT_TRUE(std::signbit(feed(neg_zero, {-0.0, -0.0}, std::vector<double>{2, 2})[1])) << "sum starts from -0.0";
  MAVP none(0, 0, 0);
  for (double y : feed(none, v, p)) EXPECT_TRUE(std::isnan(y));
}
