/*
 * Runs SMA, WMA, EMA, TEMA and HMA over short sequences in a parameterised table. The table covers
 * periods 0 and 1 and whether a NaN leaves the output or stays. HMA and TEMA are then checked
 * against the WMA and EMA stages they are built from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "core/indicators/hma.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/indicators/tema.hpp"

using namespace norvalis::indicators;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Takes the indicator by value, so each call starts from the freshly built one passed in.
template <class Ind>
std::vector<double> run(Ind ind, const std::vector<double>& xs) {
  std::vector<double> out;
  for (double x : xs) out.push_back(ind.next(x));
  return out;
}

// A NaN in want demands NaN at that position; other values compare with EXPECT_DOUBLE_EQ's few-ulp
// tolerance.
void expect_seq(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i;
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << "at " << i;
  }
}
}  // namespace

struct AvgCase {
  const char* name;
  std::function<std::vector<double>(const std::vector<double>&)> run;
  std::vector<double> in, want;
};

class Averages : public ::testing::TestWithParam<AvgCase> {};

TEST_P(Averages, Sequence) {
  const AvgCase& c = GetParam();
  expect_seq(c.run(c.in), c.want);
}

// Builds a new Ind(p) on every call, so cases never share indicator state.
template <class Ind>
std::function<std::vector<double>(const std::vector<double>&)> with(std::uint64_t p) {
  return [p](const std::vector<double>& xs) { return run(Ind(p), xs); };
}

// Worked values: wma3 gives (1·1 + 2·2 + 3·3)/6 = 14/6 on the third input. ema0 uses alpha 2, so
// each output is 2x minus the previous: 2·3 − 1 = 5, then 2·2 − 5 = −1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Averages,
    ::testing::Values(
        AvgCase{"sma3", with<smoothing::SMA>(3), {1, 2, 3, 4}, {1, 1.5, 2, 3}},
        AvgCase{"sma0", with<smoothing::SMA>(0), {1, 2, 3}, {NaN, NaN, NaN}},
        AvgCase{"sma1", with<smoothing::SMA>(1), {1, 5, 2}, {1, 5, 2}},
        AvgCase{"sma_nan_leaves", with<smoothing::SMA>(2), {1, NaN, 3, 4, 5}, {1, NaN, NaN, 3.5, 4.5}},
        AvgCase{"wma3", with<smoothing::WMA>(3), {1, 2, 3, 4}, {1, 5.0 / 3, 14.0 / 6, 20.0 / 6}},
        AvgCase{"wma0", with<smoothing::WMA>(0), {1, 2}, {0, 0}},
        AvgCase{"wma1", with<smoothing::WMA>(1), {4, 7}, {4, 7}},
        AvgCase{"wma_nan_leaves", with<smoothing::WMA>(2), {1, NaN, 3, 4}, {1, NaN, NaN, 11.0 / 3}},
        AvgCase{"ema3", with<smoothing::EMA>(3), {2, 4, 6}, {2, 3, 4.5}},
        AvgCase{"ema_nan_sticks", with<smoothing::EMA>(3), {2, NaN, 6}, {2, NaN, NaN}},
        AvgCase{"ema0", with<smoothing::EMA>(0), {1, 3, 2}, {1, 5, -1}},  // alpha 2: 2x - prev
        AvgCase{"ema1", with<smoothing::EMA>(1), {1, 3, 2}, {1, 3, 2}},
        AvgCase{"tema_first", with<tema::TEMA>(5), {7}, {7}},
        AvgCase{"tema1", with<tema::TEMA>(1), {7, 3}, {7, 3}},
        AvgCase{"hma1", with<hma::HMA>(1), {3, -2}, {-3, 2}},
        AvgCase{"hma0", with<hma::HMA>(0), {3, 4}, {0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Hma, SubPeriods) {
  // The expected values agree with a rounded-down square root: √10 ≈ 3.16 gives 3.
  EXPECT_EQ(hma::HMA::root_period(4), 2u);
  EXPECT_EQ(hma::HMA::root_period(10), 3u);
  // Period 4 equals the composition WMA2(2*WMA2 - WMA4).
  hma::HMA h(4);
  smoothing::WMA half(2), full(4), root(2);
  for (double x : {1.0, 4.0, 2.0, 8.0, 5.0, 7.0}) {
    // The reference stages are fed in step with h, so both see the same history.
    const double want = root.next(2 * half.next(x) - full.next(x));
    EXPECT_DOUBLE_EQ(h.next(x), want);
  }
}

TEST(Tema, MatchesThreeStagesOfEma) {
  tema::TEMA t(4);
  smoothing::EMA a(4), b(4), c(4);
  for (double x : {1.0, 4.0, 2.0, 8.0, 5.0}) {
    const double e1 = a.next(x), e2 = b.next(e1), e3 = c.next(e2);
    // Each EMA stage consumes the previous stage's output, and TEMA must equal 3e1 − 3e2 + e3.
    EXPECT_DOUBLE_EQ(t.next(x), (3 * e1 - 3 * e2) + e3);
  }
}
