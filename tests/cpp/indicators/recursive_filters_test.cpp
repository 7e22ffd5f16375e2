/*
 * Tests for the recursive filters, checked against hand-derived values. A table of exact cases
 * gives each filter, built through `with`, a short input and the exact output expected:
 * pass-through or zero warm-ups, and the NaN that a period or gain of zero produces after warm-up.
 * The plain tests then check that the smoothers hold a constant and that the high-pass removes a
 * ramp. They also rebuild the first outputs of the band-pass, Kalman, one-euro and roofing filters
 * from the coefficient functions in `dsp`.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::expect_same;
using norvalis::test::feed;
using norvalis::test::with;
using norvalis::test::kNaN;


// Exact warm-up values and degenerate parameters.
using ExactCase = norvalis::test::SeqCase;
// Parameterised over the table below: each case carries a name, a runner, its input and the wanted
// output.
class RecursiveExact : public ::testing::TestWithParam<ExactCase> {};
TEST_P(RecursiveExact, Sequence) { expect_same(GetParam().run(GetParam().in), GetParam().want); }

// The last argument names each instance after its case, so the names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecursiveExact,
    ::testing::Values(
        ExactCase{"highpass_constant", with<high_pass::HighPass>(10u), {100.7, 100.7, 100.7, 100.7, 100.7, 100.7},
                  {0, 0, 0, 0, 0, 0}},
        ExactCase{"highpass_warmup", with<high_pass::HighPass>(10u), {5, 6, 7}, {0, 0, 0}},
        ExactCase{"highpass_period0", with<high_pass::HighPass>(0u), {1, 2, 3, 4}, {0, 0, 0, kNaN}},
        ExactCase{"supersmoother_warmup", with<super_smoother::SuperSmoother>(10u), {5, 6, 7}, {5, 6, 7}},
        ExactCase{"supersmoother_period0", with<super_smoother::SuperSmoother>(0u), {1, 2, 3, 4}, {1, 2, 3, kNaN}},
        ExactCase{"ultimate_warmup", with<ultimate_smoother::UltimateSmoother>(10u), {5, 6, 7}, {5, 6, 7}},
        ExactCase{"ultimate_period0", with<ultimate_smoother::UltimateSmoother>(0u), {1, 2, 3, 4}, {1, 2, 3, kNaN}},
        ExactCase{"butterworth2_warmup", with<butterworth::Butterworth2>(10u), {5, 6}, {5, 6}},
        ExactCase{"butterworth2_period0", with<butterworth::Butterworth2>(0u), {1, 2, 3}, {1, 2, kNaN}},
        ExactCase{"butterworth3_warmup", with<butterworth::Butterworth3>(10u), {5, 6, 7}, {5, 6, 7}},
        ExactCase{"butterworth3_period0", with<butterworth::Butterworth3>(0u), {1, 2, 3, 4}, {1, 2, 3, kNaN}},
        ExactCase{"roofing_warmup", with<roofing_filter::RoofingFilter>(48u, 10u), {1e6, -3}, {0, 0}},
        ExactCase{"roofing_hp0", with<roofing_filter::RoofingFilter>(0u, 10u), {1, 2, 3}, {0, 0, kNaN}},
        ExactCase{"roofing_ss0", with<roofing_filter::RoofingFilter>(48u, 0u), {1, 2, 3}, {0, 0, kNaN}},
        ExactCase{"bandpass_period0", with<bandpass::BandPass>(0u, 0.1), {1, 2}, {kNaN, kNaN}},
        ExactCase{"kalman_g0_n1", with<kalman::KalmanFilter>(0.0, 1.0), {2, 4}, {2, 3}},
        ExactCase{"kalman_zero_gain_zero_noise", with<kalman::KalmanFilter>(0.0, 0.0), {2, 4, 6, 8}, {2, 4, kNaN, kNaN}},
        ExactCase{"kalman_nan_sticks", with<kalman::KalmanFilter>(0.1, 1.0), {2, kNaN, 6}, {2, kNaN, kNaN}},
        ExactCase{"oneeuro_first", with<one_euro_filter::OneEuroFilter>(10u, 0.0), {7}, {7}}),
    [](const auto& info) { return std::string(info.param.name); });

// Zero-frequency gain 1 and a warm-up that returns the input: a constant
// stays put within rounding, with non-dyadic values and long periods.
TEST(RecursiveFilters, SmoothersHoldAConstant) {
  // 0.1, 100.7 and −3.3 have no exact binary form, so the coefficients' rounding shows up on them.
  for (double c : {0.1, 100.7, -3.3}) {
    for (std::uint64_t p : {2u, 10u, 200u}) {
      // 3000 bars keeps the recursion running long after the warm-up, even at period 200.
      const std::vector<double> xs(3000, c);
      const std::vector<std::vector<double>> outs = {
          feed(super_smoother::SuperSmoother(p), xs), feed(ultimate_smoother::UltimateSmoother(p), xs),
          feed(butterworth::Butterworth2(p), xs), feed(butterworth::Butterworth3(p), xs)};
      for (const auto& out : outs) {
        // The first two outputs must equal the input exactly, as the warm-up passes it through.
        EXPECT_EQ(out[0], c);
        EXPECT_EQ(out[1], c);
        // The tolerance is relative to the level, so it allows for rounding but not for a drift or
        // an offset.
        for (double y : out) ASSERT_NEAR(y, c, 1e-10 * std::fabs(c)) << "c " << c << " p " << p;
      }
    }
  }
}

// The high-pass has a double zero at DC: a ramp dies out too.
TEST(RecursiveFilters, HighPassRemovesRamps) {
  high_pass::HighPass hp(20);
  double y = 0.0;
  // Every value 3 + 0.5·i is exact in binary, so every second difference is exactly 0 and the
  // output can be compared with ==.
  for (int i = 0; i < 500; ++i) y = hp.next(3.0 + 0.5 * i);
  EXPECT_EQ(y, 0.0);
}

TEST(RecursiveFilters, BandPassStartsFromZeroHistory) {
  const dsp::BandPassCoeffs c = dsp::band_pass_coeffs(20.0, 0.1);
  bandpass::BandPass bp(20, 0.1);
  const double first = bp.next(3.0);
  // The first output has no feedback term, so the filter starts from a zero history.
  EXPECT_EQ(first, (1.0 - c.alpha) * 0.5 * 3.0);
  // On the second bar only the feedback from the first output appears, scaled by (alpha + 1)·beta.
  EXPECT_EQ(bp.next(5.0), (1.0 - c.alpha) * 0.5 * 5.0 + (c.alpha + 1.0) * c.beta * first);
  // With these parameters the band is open: alpha within (0, 1).
  EXPECT_GT(c.alpha, 0.0);
  EXPECT_LT(c.alpha, 1.0);
}

TEST(RecursiveFilters, KalmanMovesOneThirdOfTheWay) {
  kalman::KalmanFilter k(0.0, 1.0);
  // The first value is returned as is; then each step closes half, then a third, of the gap: 3 to
  // 5 gives 4, then 4 + 6/3.
  EXPECT_EQ(k.next(3.0), 3.0);
  EXPECT_EQ(k.next(5.0), 4.0);
  EXPECT_DOUBLE_EQ(k.next(10.0), 4.0 + (10.0 - 4.0) / 3.0);
}

TEST(RecursiveFilters, OneEuroSecondSample) {
  // d is the same 2π/(4π + 10) that the last line of this test checks.
  const double d = 0.2784313620720889;
  for (double beta : {0.0, 0.5}) {
    one_euro_filter::OneEuroFilter f(10, beta);
    EXPECT_EQ(f.next(2.0), 2.0);
    // With beta 0 this alpha is d itself; the 3 matches the move from 2 to 5.
    const double alpha = dsp::kTwoPi / (10.0 + beta * (d * 3.0) + dsp::kFourPi);
    EXPECT_DOUBLE_EQ(f.next(5.0), 5.0 * alpha + 2.0 * (1.0 - alpha));
  }
  EXPECT_DOUBLE_EQ(d, 2.0 * M_PI / (4.0 * M_PI + 10.0));
}

// Roofing = roofing high-pass (zeros for two samples) then a super smoother
// of the high-passed values from zero history.
TEST(RecursiveFilters, RoofingChainsItsTwoStages) {
  const dsp::Coeffs3 h = dsp::roofing_coeffs(48.0);
  const dsp::Coeffs3 s = dsp::super_smoother_coeffs(10.0);
  const std::vector<double> xs = {10.0, 11.5, 9.25, 12.0, 13.5};
  roofing_filter::RoofingFilter f(48, 10);
  const std::vector<double> out = feed(f, xs);
  // The high-pass is zero on the first two bars, so its first value is the bare second difference
  // of the first three inputs.
  const double hp3 = h.c1 * (xs[2] - 2.0 * xs[1] + xs[0]);
  // Only the feedback from hp3 appears here, because the output two bars back is zero.
  const double hp4 = h.c1 * (xs[3] - 2.0 * xs[2] + xs[1]) + h.c2 * hp3;
  // The smoother averages hp3 with a zero previous high-pass value, and has no feedback yet.
  const double ss3 = s.c1 * (hp3 + 0.0) * 0.5;
  EXPECT_EQ(out[2], ss3);
  // The second feedback term is missing because the smoother's output two bars back is zero.
  EXPECT_EQ(out[3], s.c2 * ss3 + s.c1 * (hp4 + hp3) * 0.5);
}
