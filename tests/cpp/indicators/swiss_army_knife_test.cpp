/*
 * Feeds input sequences through SwissArmyKnife filters with the shared feed helper and checks the
 * outputs. A parameterised table pins short exact sequences for each mode, including warm-up
 * outputs and period 0. The named tests rebuild single outputs from the closed forms of the
 * high-pass and band-pass recursions, show that modes 9 and 255 give the same outputs as mode 8,
 * compare the SMA mode with a full-history reference over a long random walk, and check that modes
 * 0 to 4 hold a constant input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/swiss_army_knife.hpp"
#include "filter_support.hpp"

using norvalis::indicators::swiss_army_knife::SwissArmyKnife;
using norvalis::test::expect_same;
using norvalis::test::feed;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

// One exact sequence: the filter is built from mode and period with the third constructor argument
// fixed at 0.1, and name becomes the instance's test name.
struct SwissCase {
  const char* name;
  std::uint8_t mode;
  std::uint64_t period;
  std::vector<double> in, want;
};
class SwissExact : public ::testing::TestWithParam<SwissCase> {};
TEST_P(SwissExact, Sequence) {
  const SwissCase& c = GetParam();
  expect_same(feed(SwissArmyKnife(c.mode, c.period, 0.1), c.in), c.want);
}

// Worked example for sma2: the first two inputs pass through, then 0.5·3 + 5 − 0.5·1 = 6.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwissExact,
    ::testing::Values(SwissCase{"sma3", 1, 3, {3, 6, 9, 12, 15}, {3, 6, 9, 12, 15}},
                      SwissCase{"sma2", 1, 2, {1, 5, 3}, {1, 5, 6}},
                      SwissCase{"smooth4", 4, 4, {4, 8, 12, 16, 20}, {4, 8, 12, 16, 16}},
                      SwissCase{"smooth_period0", 4, 0, {4, 8, 12}, {1, 4, 8}},
                      SwissCase{"ema_period0", 0, 0, {4, 8}, {kNaN, kNaN}},
                      SwissCase{"sma_period0", 1, 0, {4, 8}, {kNaN, kNaN}},
                      SwissCase{"highpass_warmup", 5, 3, {4, 8, 12}, {0, 0, 0}},
                      SwissCase{"two_pole_highpass_warmup", 6, 2, {4, 8}, {0, 0}},
                      SwissCase{"bandpass_warmup", 7, 3, {4, 8, 12}, {4, 8, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

// With 11 inputs 1.5·i², the first ten outputs are 0, and the eleventh is the first recursion
// step: (1 − ae/2)·(xs[10] − xs[9]) = (1 − ae/2)·31.5.
TEST(SwissArmyKnife, HighPassFirstRecursion) {
  const double theta = 6.283185307179586 / 10.0;
  const double ae = (std::cos(theta) + std::sin(theta) - 1.0) / std::cos(theta);
  SwissArmyKnife f(5, 10, 0.0);
  std::vector<double> xs;
  for (int i = 1; i <= 11; ++i) xs.push_back(1.5 * i * i);
  const std::vector<double> out = feed(f, xs);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0);
  EXPECT_DOUBLE_EQ(out[10], (1.0 - ae / 2.0) * (xs[10] - xs[9]));
}

// The expected ninth output puts xs[7] and xs[6] where the two earlier outputs would go, so the
// recursion starts from the raw inputs rather than from zeros.
TEST(SwissArmyKnife, BandPassSeededWithTheRawInputs) {
  const double p = 8.0, delta = 0.3;
  const double beta = std::cos(6.283185307179586 / p);
  const double gamma = std::cos(delta * 12.566370614359172 / p);
  const double ab = 1.0 / gamma - std::sqrt(1.0 / (gamma * gamma) - 1.0);
  SwissArmyKnife f(7, 8, delta);
  std::vector<double> xs = {3, 1, 4, 1, 5, 9, 2, 6, 5};
  const std::vector<double> out = feed(f, xs);
  const double want = (1.0 - ab) * 0.5 * (xs[8] - xs[6]) + beta * (1.0 + ab) * xs[7] - ab * xs[6];
  EXPECT_DOUBLE_EQ(out[8], want);
}

TEST(SwissArmyKnife, ModesAboveEightAreBandStop) {
  const auto xs = random_walk(200, 4);
  expect_same(feed(SwissArmyKnife(9, 12, 0.2), xs), feed(SwissArmyKnife(8, 12, 0.2), xs));
  expect_same(feed(SwissArmyKnife(255, 12, 0.2), xs), feed(SwissArmyKnife(8, 12, 0.2), xs));
}

// The SMA mode keeps only period + 1 inputs: the same outputs as keeping the
// whole history, over a stream much longer than the period, for periods
// around the ring's growth steps.
TEST(SwissArmyKnife, SmaModeWithABoundedHistory) {
  // The reference is the recursion with SMA coefficients, plus the input from p bars back. It
  // reads xs[i − p] from the whole stream, while the filter keeps only its bounded history.
  const auto xs = random_walk(5000, 8);
  for (std::uint64_t p : {1u, 2u, 15u, 16u, 17u, 100u}) {
    SwissArmyKnife f(1, p, 0.0);
    const double c = 1.0 / static_cast<double>(p);
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double x = xs[i];
      const double want =
          i + 1 > p ? 1.0 * (c * x + 0.0 * x1 + 0.0 * x2) + 1.0 * y1 + 0.0 * y2 - xs[i - p] * c : x;
      const double got = f.next(x);
      // The match must be exact; the only other case that passes is NaN on both sides.
      ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want))) << "p " << p << " at " << i;
      x2 = x1;
      x1 = x;
      y2 = y1;
      // y1 feeds the reference's own output back, not the filter's, so a drift in the filter
      // cannot carry into the expected values.
      y1 = want;
    }
  }
}

// 500 samples of a constant must stay within 1e-9 of it at every output, warm-up included.
TEST(SwissArmyKnife, GaussAndButterworthHoldAConstant) {
  for (std::uint8_t mode : {0, 1, 2, 3, 4}) {
    const auto out = feed(SwissArmyKnife(mode, 10, 0.1), std::vector<double>(500, 100.7));
    for (double y : out) EXPECT_NEAR(y, 100.7, 1e-9) << int(mode);
  }
}
