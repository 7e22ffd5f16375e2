/*
 * Tests the fixed-window and median filters. A parameterised table of exact sequences is built
 * with with<> factories and SeqCase runs. Other tests rebuild single outputs by hand, feed flat
 * input, and check that Gaussian pole counts are clamped. The last test compares the Ehlers filter
 * and the noise-elimination score, at every step, with the direct whole-window definitions written
 * here. Expected values use alpha_of for one-pole coefficients given in degrees.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/window_filters.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::expect_same;
using norvalis::test::feed;
using norvalis::test::with;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

namespace {
// Converts degrees to radians, then forms the one-pole alpha (cos + sin − 1)/cos; for 36° this is
// about 0.4905.
double alpha_of(double degrees) {
  const double t = degrees * dsp::kDegToRad;
  return (std::cos(t) + std::sin(t) - 1.0) / std::cos(t);
}
}  // namespace

using WindowCase = norvalis::test::SeqCase;
class WindowExact : public ::testing::TestWithParam<WindowCase> {};
TEST_P(WindowExact, Sequence) { expect_same(GetParam().run(GetParam().in), GetParam().want); }

// 360/10 = 36°, which is the alpha for a period of 10 used in the recursive-median expectations.
const double kAlpha10 = alpha_of(36.0);

// Worked examples: triangle5 weighs {1,2,3,4,5} by 1,2,3,2,1, giving 27/9 = 3, and triangle4 by
// 1,2,2,1, giving 15/6 = 2.5. noise3_nan scores one rising pair out of 3·2/2 = 3 pairs, giving
// 1/3. For sizes 1 and 0 that pair count is 0, so the noise score is NaN. The median case takes
// the median 3 of {5,1,4,2,3} and blends it with the previous output 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowExact,
    ::testing::Values(
        WindowCase{"triangle5", with<triangle::TriangleFilter>(5u), {1, 2, 3, 4, 5}, {1, 2, 3, 4, 3}},
        WindowCase{"triangle4", with<triangle::TriangleFilter>(4u), {1, 2, 3, 4}, {1, 2, 3, 2.5}},
        WindowCase{"size0_passes_input", with<hann::HannFilter>(0u), {3, kNaN, 4}, {3, kNaN, 4}},
        WindowCase{"hamming0", with<hamming::HammingFilter>(0u, 10.0), {3, 4}, {3, 4}},
        WindowCase{"triangle0", with<triangle::TriangleFilter>(0u), {3, 4}, {3, 4}},
        WindowCase{"ehlers3_warmup", with<ehlers_filter::EhlersFilter>(3u), {1, 5, 2, 8}, {1, 5, 2, 8}},
        WindowCase{"ehlers_flat", with<ehlers_filter::EhlersFilter>(3u), std::vector<double>(8, 100.7),
                   std::vector<double>(8, 100.7)},
        WindowCase{"ehlers0", with<ehlers_filter::EhlersFilter>(0u), {1, 2}, {1, 2}},
        WindowCase{"ehlers1", with<ehlers_filter::EhlersFilter>(1u), {1, 2, 3}, {1, 2, 3}},
        WindowCase{"noise3_rising", with<noise_elimination::NoiseElimination>(3u), {0.1, 0.2, 0.3, 0.4, 0.5},
                   {0, 0, 1, 1, 1}},
        WindowCase{"noise3_falling", with<noise_elimination::NoiseElimination>(3u), {5, 4, 3, 2}, {0, 0, -1, -1}},
        WindowCase{"noise3_flat", with<noise_elimination::NoiseElimination>(3u), {0.1, 0.1, 0.1, 0.1}, {0, 0, 0, 0}},
        // A NaN counts neither up nor down: the other pair decides.
        WindowCase{"noise3_nan", with<noise_elimination::NoiseElimination>(3u), {1, kNaN, 2, 3}, {0, 0, 1.0 / 3, 1.0 / 3}},
        WindowCase{"noise1", with<noise_elimination::NoiseElimination>(1u), {1, 2}, {kNaN, kNaN}},
        WindowCase{"noise0", with<noise_elimination::NoiseElimination>(0u), {1, 2}, {kNaN, kNaN}},
        WindowCase{"truncated_len0", with<truncated_bandpass::TruncatedBandpass>(20u, 0.1, 0u), {1, 2, 3}, {0, 0, 0}},
        WindowCase{"gaussian3_warmup", with<gaussian::GaussianFilter>(10u, 3u), {4, 5, 6}, {4, 5, 6}},
        WindowCase{"gaussian_period0", with<gaussian::GaussianFilter>(0u, 1u), {4, 5}, {4, kNaN}},
        WindowCase{"median", with<recursive_median::RecursiveMedian>(10u), {5, 1, 4, 2, 3},
                   {5, 1, 4, 2, 3 * kAlpha10 + (1 - kAlpha10) * 2}},
        WindowCase{"median_period0", with<recursive_median::RecursiveMedian>(0u), {5, 1, 4, 2, 3},
                   {5, 1, 4, 2, kNaN}}),
    [](const auto& info) { return std::string(info.param.name); });

// out[0] and out[2] equal their inputs because the window has not yet filled. The reference puts
// weight 1 − cos(2πj/5) on the j-th newest of the four samples.
TEST(WindowFilters, HannIsTheWeightedMean) {
  hann::HannFilter h(4);
  const std::vector<double> xs = {3.0, 1.0, 4.0, 1.5};
  const std::vector<double> out = feed(h, xs);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[2], 4.0);
  double num = 0.0, den = 0.0;
  for (int j = 1; j <= 4; ++j) {
    const double w = 1.0 - std::cos(2.0 * M_PI * j / 5.0);
    num += xs[4 - j] * w;  // weight 1 on the newest
    den += w;
  }
  EXPECT_NEAR(out[3], num / den, 1e-14);
}

// 15 is the mean of 10 and 20, so with a zero pedestal the two end taps get no weight and the two
// middle taps weigh the same.
TEST(WindowFilters, HammingWithoutPedestalAveragesTheMiddle) {
  hamming::HammingFilter h(4, 0.0);
  const std::vector<double> out = feed(h, {2.0, 10.0, 20.0, 7.0});
  EXPECT_NEAR(out[3], 15.0, 1e-14);
}

// 100.7 is not a dyadic fraction, so weighted sums round. The smoothers must stay within 1e-9,
// while the noise score and the band-pass, which see no change, must be exactly 0.
TEST(WindowFilters, FlatWindowsOfNonDyadicValues) {
  const std::vector<double> flat(40, 100.7);
  for (const auto& out : {feed(hann::HannFilter(7), flat), feed(hamming::HammingFilter(7, 10.0), flat),
                          feed(triangle::TriangleFilter(7), flat), feed(gaussian::GaussianFilter(10, 4), flat),
                          feed(recursive_median::RecursiveMedian(10), flat)}) {
    for (double y : out) EXPECT_NEAR(y, 100.7, 1e-9);
  }
  for (double y : feed(noise_elimination::NoiseElimination(5), flat)) EXPECT_EQ(y, 0.0);
  for (double y : feed(truncated_bandpass::TruncatedBandpass(20, 0.1, 6), flat)) EXPECT_EQ(y, 0.0);
}

// Length 1: the first two outputs are 0, then each output is 0.5·(1 − s1) times the change over
// two samples, for example (9 − 1) = 8 at the third sample.
TEST(WindowFilters, TruncatedBandpassOfLengthOne) {
  const double g1 = std::cos(0.1 * 360.0 / 20.0 * dsp::kDegToRad);
  const double s1 = 1.0 / g1 - std::sqrt(1.0 / (g1 * g1) - 1.0);
  const std::vector<double> out = feed(truncated_bandpass::TruncatedBandpass(20, 0.1, 1), {1.0, 4.0, 9.0, 2.0});
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_DOUBLE_EQ(out[2], 0.5 * (1.0 - s1) * (9.0 - 1.0));
  EXPECT_DOUBLE_EQ(out[3], 0.5 * (1.0 - s1) * (2.0 - 4.0));
}

// Pole counts below 1 act as 1 and counts above 4 act as 4, over the same 300-sample walk.
TEST(WindowFilters, GaussianPolesAreClamped) {
  const auto xs = random_walk(300, 11);
  expect_same(feed(gaussian::GaussianFilter(10, 0), xs), feed(gaussian::GaussianFilter(10, 1), xs));
  expect_same(feed(gaussian::GaussianFilter(10, 9), xs), feed(gaussian::GaussianFilter(10, 4), xs));
}

// On a fresh oscillator, the first output is the input scaled by (1 − a2/2)².
TEST(WindowFilters, MedianOscillatorFirstSample) {
  const double a2 = alpha_of(254.51999999999998 / 30.0);
  recursive_median::RecursiveMedianOscillator o(10, 30);
  EXPECT_EQ(o.next(7.0), (1.0 - a2 / 2.0) * (1.0 - a2 / 2.0) * 7.0);
}

// NaN in the median window: no crash, and windows without NaN still give the
// true median once it has left.
TEST(WindowFilters, MedianWithNaN) {
  recursive_median::RecursiveMedian m(10);
  for (double x : {1.0, kNaN, 3.0, 2.0, kNaN, 5.0, 4.0}) m.next(x);
  recursive_median::RecursiveMedian ref(10);
  const std::vector<double> xs = {9.0, 8.0, 7.0, 6.0, 5.0, 1.0, 2.0, 3.0};
  const std::vector<double> out = feed(ref, xs);
  const double a = kAlpha10;
  // Sample 5: median of 9 8 7 6 5 = 7; sample 6: of 8 7 6 5 1 = 6.
  const double y5 = 7.0 * a + (1.0 - a) * 6.0;
  // The earlier output is 6 because the fourth sample still passes through unchanged.
  EXPECT_DOUBLE_EQ(out[4], y5);
  EXPECT_DOUBLE_EQ(out[5], 6.0 * a + (1.0 - a) * y5);
}

// The O(L) Ehlers filter and the O(N) noise score against their direct
// whole-window definitions, bit for bit, on random data with NaN.
namespace {
// Returns the newest value until 2L − 1 samples are seen, since each of the L items needs L − 1
// older ones (L = 2 needs 3). Each item is weighted by the sum of its squared differences from
// those older items. If every weight is 0, as on a flat window, the newest value is returned.
double ehlers_direct(const std::vector<double>& seen, std::uint64_t L) {
  const double x = seen.back();
  if (L <= 1 || seen.size() < 2 * L - 1) return x;
  auto item = [&](std::size_t k) { return seen[seen.size() - 1 - k]; };
  double num = 0.0, den = 0.0;
  for (std::size_t k = 0; k < L; ++k) {
    double w = 0.0;
    for (std::size_t j = 1; j < L; ++j) {
      const double d = item(k) - item(k + j);
      w += d * d;
    }
    num += item(k) * w;
    den += w;
  }
  return den == 0.0 ? x : num / den;
}
// Compares every pair in the last N samples, with h the newer item. An older value above a newer
// one counts −1 and below counts +1; NaN counts neither way. Dividing by the N(N − 1)/2 pairs
// keeps the score in [−1, 1].
double noise_direct(const std::vector<double>& seen, std::uint64_t N) {
  if (seen.size() < N) return 0.0;
  auto item = [&](std::size_t k) { return seen[seen.size() - 1 - k]; };
  double score = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t h = 0; h < i; ++h) {
      const double d = item(i) - item(h);
      score += d > 0 ? -1.0 : (d < 0 ? 1.0 : 0.0);
    }
  }
  return score / (static_cast<double>(N) * 0.5 * (static_cast<double>(N) - 1.0));
}
}  // namespace

TEST(WindowFilters, FastFormsEqualTheDirectDefinitions) {
  auto xs = random_walk(600, 21, 0.03);
  // Every 37th sample copies the one before it, to force ties; sample 0 copies itself.
  for (std::size_t i = 0; i < xs.size(); i += 37) xs[i] = xs[i - (i ? 1 : 0)];  // ties
  for (std::uint64_t n : {2u, 3u, 5u, 16u}) {
    ehlers_filter::EhlersFilter e(n);
    noise_elimination::NoiseElimination ne(n);
    std::vector<double> seen;
    for (double x : xs) {
      seen.push_back(x);
      const double want_e = ehlers_direct(seen, n), got_e = e.next(x);
      const double want_n = noise_direct(seen, n), got_n = ne.next(x);
      ASSERT_TRUE(got_e == want_e || (std::isnan(got_e) && std::isnan(want_e))) << n << " at " << seen.size();
      // The noise score is compared with plain equality: NaN counts neither up nor down, so for n
      // ≥ 2 the score stays a finite number.
      ASSERT_EQ(got_n, want_n) << n << " at " << seen.size();
    }
  }
}
