#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/windows.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::kNaN;

TEST(Windows, SizesThatDoNotFitAreRefused) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THROW(windows::checked_add(kMax, 1), std::length_error);
  EXPECT_THROW(windows::checked_mul(2, kMax / 2 + 1), std::length_error);
  EXPECT_EQ(windows::checked_mul(0, kMax), 0u);
  EXPECT_EQ(windows::checked_add(kMax - 2, 2), kMax);
  EXPECT_THROW(windows::window_ring(kMax, 1), std::length_error);
  EXPECT_THROW(windows::window_ring(std::uint64_t{1} << 63), std::length_error);
  EXPECT_EQ(windows::window_ring(4, 2).capacity(), 8u);
}

TEST(Windows, RangePassesOverNaNAndKeepsStartValuesWhenEmpty) {
  auto ring = windows::window_ring(4);
  const windows::Range empty = windows::window_range(ring, 1e308, -1e308);
  EXPECT_EQ(empty.lo, 1e308);
  EXPECT_EQ(empty.hi, -1e308);
  for (double v : {kNaN, 3.0, kNaN, -2.0}) ring.push_back(v);
  const windows::Range r = windows::window_range(ring, INFINITY, -INFINITY);
  EXPECT_EQ(r.lo, -2.0);
  EXPECT_EQ(r.hi, 3.0);
  ring = windows::window_ring(2);
  ring.push_back(kNaN);
  const windows::Range all_nan = windows::window_range(ring, 7.0, -7.0);
  EXPECT_EQ(all_nan.lo, 7.0);
  EXPECT_EQ(all_nan.hi, -7.0);
}

// The monotonic deques give exactly the range of a full scan of the same
// window, NaN and repeated values included, for windows of every size.
TEST(Windows, RollingRangeEqualsAScanOfTheWindow) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> level(0, 6);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double big = std::numeric_limits<double>::max();
  for (std::uint64_t n : {0, 1, 2, 3, 7, 20}) {
    windows::RollingRange rolling(n, big, -big);
    auto ring = windows::window_ring(n);
    for (int i = 0; i < 3000; ++i) {
      double x = 0.1 * level(rng);
      if (u(rng) < 0.1) x = kNaN;
      if (u(rng) < 0.01) x = -INFINITY;
      rolling.push(x);
      ring.push_front(x);
      if (ring.len() > n) ring.pop_back();
      ASSERT_EQ(rolling.len(), ring.len());
      const windows::Range want = windows::window_range(ring, big, -big);
      const windows::Range got = rolling.range();
      ASSERT_EQ(got.lo, want.lo) << "n " << n << " at " << i;
      ASSERT_EQ(got.hi, want.hi) << "n " << n << " at " << i;
    }
  }
}

TEST(Windows, NewestFirstIsContiguousAcrossTheWrap) {
  windows::NewestFirst w(3);
  w.push(1.0);
  EXPECT_EQ(w.len(), 1u);
  EXPECT_EQ(w[0], 1.0);
  for (double v : {2.0, 3.0, 4.0, 5.0, 6.0, 7.0}) w.push(v);
  ASSERT_TRUE(w.full());
  EXPECT_EQ(std::vector<double>(w.data(), w.data() + 3), (std::vector<double>{7.0, 6.0, 5.0}));
  windows::NewestFirst none(0);
  none.push(1.0);
  EXPECT_EQ(none.len(), 0u);
  EXPECT_THROW(windows::NewestFirst(std::uint64_t{1} << 63), std::length_error);
}

TEST(Windows, SumOfZerosIsExactlyZero) {
  // 0.1 + 0.2 + 0.7 - 0.1 - 0.2 - 0.7 leaves a crumb in a plain running sum.
  windows::WindowSum s(3);
  for (double v : {0.1, 0.2, 0.7, 0.0, 0.0}) s.push(v);
  EXPECT_NE(s.sum(), 0.0);
  s.push(0.0);
  EXPECT_EQ(s.sum(), 0.0);
  s.push(100.7);
  EXPECT_EQ(s.sum(), 100.7);
}

TEST(Windows, SumRecoversOnceNonFiniteValuesHaveLeft) {
  for (double bad : {kNaN, double(INFINITY), -double(INFINITY)}) {
    windows::WindowSum s(2);
    s.push(1.0);
    s.push(bad);
    EXPECT_FALSE(std::isfinite(s.sum()));
    s.push(2.0);
    EXPECT_FALSE(std::isfinite(s.sum()));
    s.push(3.0);
    EXPECT_EQ(s.sum(), 5.0);
  }
  // Finite values whose sum overflowed: whole again once they have left.
  windows::WindowSum big(2);
  for (double v : {1e308, 1e308}) big.push(v);
  EXPECT_TRUE(std::isinf(big.sum()));
  big.push(-1e308);
  EXPECT_EQ(big.sum(), 0.0);
  windows::WindowSum none(0);
  none.push(INFINITY);
  EXPECT_EQ(none.sum(), 0.0);
  EXPECT_EQ(none.len(), 0u);
}

// Between its re-sums the running sum is `sum += x; sum -= left`: on
// ordinary data it stays within rounding of the window added afresh.
TEST(Windows, SumAgreesWithTheWindowAddedAfresh) {
  const auto xs = norvalis::test::random_walk(2000, 3);
  windows::WindowSum s(9);
  std::vector<double> held;
  for (double x : xs) {
    s.push(x);
    held.push_back(x);
    double fresh = 0.0, size = 0.0;
    for (std::size_t i = held.size() > 9 ? held.size() - 9 : 0; i < held.size(); ++i) {
      fresh += held[i];
      size += std::fabs(held[i]);
    }
    ASSERT_NEAR(s.sum(), fresh, 1e-12 * size);
  }
}

TEST(Windows, FloorAndClampKeepNaN) {
  EXPECT_EQ(windows::floor_zero(-1e-18), 0.0);
  EXPECT_EQ(windows::floor_zero(2.5), 2.5);
  EXPECT_TRUE(std::isnan(windows::floor_zero(kNaN)));
  EXPECT_EQ(windows::clamp_unit(1.0000000000000002), 1.0);
  EXPECT_EQ(windows::clamp_unit(-3.0), -1.0);
  EXPECT_TRUE(std::isnan(windows::clamp_unit(kNaN)));
}

// n·Σd² − (Σd)² of values d taken relative to the window's newest: equal
// values give 0; the smallest real swing at a level of 1e9 (one ulp) is a
// variance; swings within the `noise` the values carry are not.
TEST(Windows, NoiseVarianceOfShiftedSums) {
  const auto test = [](std::vector<double> xs, double noise) {
    const double ref = xs.front(), n = static_cast<double>(xs.size());
    double s = 0.0, ss = 0.0;
    for (double x : xs) s += x - ref, ss += (x - ref) * (x - ref);
    return windows::is_noise_variance(n, n * ss - s * s, n * ss, noise);
  };
  const double ulp = std::nextafter(1e9, 2e9) - 1e9;
  EXPECT_TRUE(test({100.7, 100.7, 100.7}, 0.0));
  EXPECT_FALSE(test({1e9, 1e9 + ulp, 1e9}, 0.0));
  EXPECT_TRUE(test({1e9, 1e9 + ulp, 1e9}, 2.0 * ulp));
  EXPECT_FALSE(test({1e9, 1e9 + 0.5, 1e9 - 0.5}, 1e-6));
}

// Reference values of the coefficient sets: the high-pass set for period 40
// and the ultimate-smoother set for period 20.
TEST(Dsp, CoefficientSets) {
  const dsp::Coeffs3 hp = dsp::ultimate_coeffs(40.0);
  EXPECT_EQ(hp.c1, 0.8948949316383814);
  EXPECT_EQ(hp.c2, 1.7787529390473422);
  EXPECT_EQ(hp.c3, -0.8008267875061836);
  const dsp::Coeffs3 us = dsp::ultimate_coeffs(20.0);
  EXPECT_EQ(us.c1, 0.8009079966861663);
  EXPECT_EQ(us.c2, 1.562308443157191);
  EXPECT_EQ(us.c3, -0.6413235435874742);
  const dsp::Coeffs3 ss = dsp::super_smoother_coeffs(10.0);
  EXPECT_NEAR(ss.c1 + ss.c2 + ss.c3, 1.0, 1e-15);
  EXPECT_TRUE(std::isnan(dsp::super_smoother_coeffs(0.0).c2));
}

TEST(Dsp, HannWeights) {
  const std::vector<double> w = dsp::hann_weights(4);
  ASSERT_EQ(w.size(), 4u);
  for (int j = 1; j <= 4; ++j) EXPECT_DOUBLE_EQ(w[j - 1], 1.0 - std::cos(2.0 * M_PI * j / 5.0));
  EXPECT_TRUE(dsp::hann_weights(0).empty());
}

// Warm-ups are the caller's: the same step with different warm-ups, and the
// warm-up value entering the history.
TEST(Dsp, StepWarmUps) {
  const dsp::Coeffs3 c = dsp::super_smoother_coeffs(10.0);
  dsp::SuperSmootherStep zeros(c, dsp::WarmUp::zeros(2)), inputs(c, dsp::WarmUp::input(2)), none(c, dsp::WarmUp::none());
  EXPECT_EQ(zeros.next(4.0), 0.0);
  EXPECT_EQ(zeros.next(6.0), 0.0);
  EXPECT_EQ(zeros.next(8.0), c.c1 * (8.0 + 6.0) * 0.5);
  EXPECT_EQ(inputs.next(4.0), 4.0);
  EXPECT_EQ(inputs.next(6.0), 6.0);
  EXPECT_EQ(inputs.next(8.0), c.c2 * 6.0 + c.c1 * (8.0 + 6.0) * 0.5 + c.c3 * 4.0);
  EXPECT_EQ(none.next(4.0), c.c1 * 4.0 * 0.5);
}

// Typical prices of bars equal in decimal: no change, also where the bars
// straddle 0 and the typical price is near 0 while its inputs are not; a
// move of one tick of one price is a change of its own sign at any level;
// NaN and infinities are never "no change".
TEST(Dsp, DerivedPriceChange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const auto typical = [](double h, double l, double c) { return dsp::bar_price((c + (l + h)) / 3.0, h, l, c); };
  struct Case {
    dsp::BarPrice now, before;
    double want;  // NaN: NaN; otherwise the sign of the change (or 0)
  };
  const Case cases[] = {
      {typical(109.80000000000001, 108.65, 109.2), typical(110.5, 108.4, 108.75), 0.0},
      {typical(0.15, -0.2, 0.05), typical(0.05, -0.1, 0.05), 0.0},  // -4.6e-18 and 0.0
      {typical(0.15, -0.2, 0.1), typical(0.05, -0.1, 0.05), 1.0},
      {typical(1.1, 1.0, 1.05), typical(1.1, 1.0, 1.1), -1.0},
      {typical(1e9 + 0.1, 1e9, 1e9 + 0.05), typical(1e9 + 0.1, 1e9, 1e9), 1.0},
      {dsp::bar_price((1.1 + 1.3) / 2.0, 1.1, 1.3), dsp::bar_price((1.2 + 1.2) / 2.0, 1.2, 1.2), 0.0},
      {typical(kNaN, 1.0, 1.0), typical(1.0, 1.0, 1.0), kNaN},
      {typical(kInf, 1.0, 1.0), typical(kInf, 1.0, 1.0), kNaN},
      {typical(kInf, 1.0, 1.0), typical(1.0, 1.0, 1.0), 1.0},
  };
  for (const Case& c : cases) {
    const double d = dsp::derived_price_change(c.now, c.before);
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(d)) << d;
    else EXPECT_EQ((d > 0.0) - (d < 0.0), c.want) << c.now.value << " " << c.before.value << " " << d;
  }
}

TEST(Dsp, RoundingNoiseScalesWithTheGain) {
  const double g = dsp::noise_gain(1000.0);
  EXPECT_GT(g, 1e4);
  EXPECT_TRUE(dsp::is_rounding_noise(1e-11, 5.0, g));
  EXPECT_FALSE(dsp::is_rounding_noise(1e-8, 5.0, g));
  EXPECT_FALSE(dsp::is_rounding_noise(kNaN, 5.0, g));
  EXPECT_EQ(dsp::stage_noise_gain(0.5), 2.0);
  EXPECT_EQ(dsp::stage_noise_gain(1.0), 1e6);
}

// The gains of the prices' resolution: an average's impulse response sums to
// 1; a high-pass's warm-up inputs, which enter undifferenced, weigh more
// than its running response for a while; NaN coefficients resolve nothing.
// The second difference's rounding is found exactly: none within a binade,
// half an ulp of 4 where x falls below 4 and 2·x1 does not resolve it.
TEST(Dsp, PriceResolutionGains) {
  const auto ema = [] { return [y = 0.0](double x) mutable { return y = 0.25 * x + 0.75 * y; }; };
  EXPECT_NEAR(dsp::impulse_gain(ema).steady, 1.0, 1e-12);
  const dsp::Coeffs3 c = dsp::ultimate_coeffs(48.0);
  const dsp::FilterGain hp = dsp::impulse_gain(
      [c] { return dsp::chain(dsp::HighPassStep(c, dsp::WarmUp::zeros(3))); }, 3, std::sqrt(dsp::pole_radius(c)));
  EXPECT_GT(hp.steady, 2.0);
  EXPECT_LT(hp.steady, 2.5);
  EXPECT_GT(hp.early, 2.0 * hp.steady);
  EXPECT_GT(hp.early_samples, 48u);
  EXPECT_GT(hp.difference, 2.0 * hp.steady);
  const dsp::Coeffs3 none = dsp::ultimate_coeffs(0.0);
  dsp::PriceResolution nan_gain(dsp::impulse_gain([none] { return dsp::chain(dsp::HighPassStep(none, {})); }), 0.5);
  EXPECT_FALSE(dsp::unresolved(0.0, nan_gain.push(100.0)));

  dsp::SecondDifferenceRounding same, across;
  for (double x : {100.03, 100.02, 100.01}) EXPECT_EQ(same.push(x), 0.0);
  across.push(4.0 + 0x1p-49);
  across.push(4.0 + 0x1p-50);
  EXPECT_EQ(across.push(4.0 - 0x1p-51), 0x1p-51);
}
