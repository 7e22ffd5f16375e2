/*
 * Tests for the band-pass cycle indicators (channel cycle, EMD, Voss predictor), the cyber cycle,
 * the feature extractors wrapping indicators, the AM and FM detectors, the centre of gravity and
 * the cycle trend analytics. Most tests rebuild the expected output call by call from a plain
 * reference fed the same random walk, such as a dsp::BandPassStep, an SMA or a direct scan of the
 * window, and compare it to the bit or within 1e-9. Other tests pin warm-up values, constant
 * inputs, NaN handling, zero lengths and a length_error for absurd lengths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../indicators/filter_support.hpp"
#include "core/indicators/band_pass_cycles.hpp"
#include "core/indicators/cycle_analytics.hpp"
#include "core/indicators/dsp.hpp"
#include "core/indicators/features/extractors.hpp"
#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/griffiths.hpp"
#include "core/indicators/smoothing.hpp"

using namespace norvalis::indicators;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

namespace {
// Seeds the running minimum and maximum, so the first finite value in a window replaces them.
constexpr double kInf = std::numeric_limits<double>::infinity();
}

TEST(ChannelCycle, WarmUpConstantAndChannel) {
  channel_cycle::ChannelCycle flat(20);
  // A flat input gives (0, 0) on every call, both during warm-up and after it.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(flat.next(100.7), std::pair(0.0, 0.0));
  // Against the channel read off the window directly, NaN passed over.
  auto xs = random_walk(300, 2);
  xs[50] = kNaN;
  channel_cycle::ChannelCycle cc(20);
  dsp::BandPassStep bp(dsp::band_pass_coeffs(20.0, 0.2));
  double prev = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const auto [cycle, rate] = cc.next(xs[i]);
    // The reference band-pass is fed only from call 20 on, so the indicator must also start its
    // filter only once the 20-value window is full.
    if (i < 19) {
      ASSERT_EQ(cycle, 0.0);
      ASSERT_EQ(rate, 0.0);
      continue;
    }
    // A NaN fails both comparisons, so it never becomes the low or the high.
    double lo = kInf, hi = -kInf;
    for (std::size_t j = i - 19; j <= i; ++j) {
      if (xs[j] < lo) lo = xs[j];
      if (xs[j] > hi) hi = xs[j];
    }
    // The input's place in the channel, centred on zero: with lo 10, hi 14 and x 13 this is 0.75 −
    // 0.5 = 0.25. A flat window gives 0 rather than 0/0.
    const double b = bp.next(lo == hi ? 0.0 : (xs[i] - lo) / (hi - lo) - 0.5);
    // Once the NaN reaches the band-pass, only the cycle's NaN is checked; the rate is left
    // unchecked.
    if (std::isnan(b)) {
      ASSERT_TRUE(std::isnan(cycle));
    } else {
      ASSERT_EQ(cycle, b) << i;
      // The rate is the one-call change divided by 2π/20, about 0.314.
      ASSERT_EQ(rate, (b - prev) / (dsp::kTwoPi / 20.0));
    }
    prev = b;
  }
}

TEST(Emd, FirstCallAndWindows) {
  // The reference bandwidth is twice the EMD's second argument: 0.3 becomes 0.6 here, and 0.5
  // becomes 1.0 below.
  const double alpha = dsp::band_pass_coeffs(20.0, 0.6).alpha;
  emd::EMD e(20, 0.3, 0.1);
  // On the first call the trend is already 0.5·(1 − alpha)·50 and both bands are 0.
  EXPECT_EQ(e.next(50.0), std::tuple(0.5 * (1.0 - alpha) * 50.0, 0.0, 0.0));
  // The trend is the band-pass averaged over 2·period values; the bands
  // average the last peak and valley over 50 calls.
  emd::EMD f(10, 0.5, 0.25);
  dsp::BandPassStep bp(dsp::band_pass_coeffs(10.0, 1.0));
  std::vector<double> b, peaks, valleys;
  double peak = 0.0, valley = 0.0;
  for (double x : random_walk(200, 8)) {
    b.push_back(bp.next(x));
    const std::size_t n = b.size();
    if (n > 2) {
      // The middle of the last three values counts only if it is strictly above both neighbours;
      // otherwise the old peak is held, starting from 0.
      if (b[n - 2] > b[n - 1] && b[n - 2] > b[n - 3]) peak = b[n - 2];
      if (b[n - 2] < b[n - 1] && b[n - 2] < b[n - 3]) valley = b[n - 2];
    }
    peaks.push_back(peak);
    valleys.push_back(valley);
    // Averages the last k entries, or every entry while there are fewer than k.
    auto mean = [](const std::vector<double>& v, std::size_t k) {
      const std::size_t from = v.size() > k ? v.size() - k : 0;
      double s = 0.0;
      for (std::size_t j = from; j < v.size(); ++j) s += v[j];
      return s / static_cast<double>(v.size() - from);
    };
    const auto [trend, upper, lower] = f.next(x);
    ASSERT_NEAR(trend, mean(b, 20), 1e-9);
    // The third constructor argument, 0.25, scales the averaged peaks and valleys.
    ASSERT_NEAR(upper, mean(peaks, 50) * 0.25, 1e-9);
    ASSERT_NEAR(lower, mean(valleys, 50) * 0.25, 1e-9);
  }
  // A period of UINT64_MAX must throw instead of trying to build its window.
  EXPECT_THROW(emd::EMD(UINT64_MAX, 0.5, 0.1), std::length_error);
}

TEST(VossPredictor, OrderZeroAndWeights) {
  voss_predictor::VossPredictor zero(20, 0);
  for (double x : random_walk(50, 1)) {
    const auto [filt, voss] = zero.next(x);
    // With order 0 the gain is (3 + 0)/2 = 1.5 and nothing is subtracted.
    ASSERT_EQ(voss, 1.5 * filt);
  }
  voss_predictor::VossPredictor v(20, 2);  // order 6
  dsp::BandPassStep bp(dsp::band_pass_coeffs(20.0, 0.25));
  std::vector<double> past;  // newest last
  for (double x : random_walk(100, 3)) {
    const double filt = bp.next(x);
    double sumc = 0.0;
    // The k-th most recent output weighs (6 − k + 1)/6: 1 for k = 1 and 1/6 for k = 6. Early calls
    // sum over only the outputs that exist.
    for (std::size_t k = 1; k <= 6 && k <= past.size(); ++k) {
      sumc += static_cast<double>(6 - k + 1) / 6.0 * past[past.size() - k];
    }
    // The gain (3 + 6)/2 = 4.5 follows the same rule as the 1.5 of order 0.
    const double want = filt * 4.5 - sumc;
    ASSERT_EQ(v.next(x), std::pair(filt, want));
    // The history holds the predictor's own outputs, so the model feeds back on itself.
    past.push_back(want);
  }
}

TEST(CyberCycle, ConstantAndFeatures) {
  cyber_cycle::CyberCycle cc(10);
  const double cycles[] = {1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  // The trigger is the cycle delayed by one call.
  const double triggers[] = {0.0, 1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < 8; ++i) ASSERT_EQ(cc.next(4.0), std::pair(cycles[i], triggers[i])) << i;

  features::cyber_cycle::CyberCycleFeatureExtractor f(10);
  // Momentum is the one-call change of the cycle: −1 − 1 = −2, then 0 − (−1) = 1. On the first
  // call it is 0.
  const double momentum[] = {0.0, -2.0, 1.0, 0.0};
  // The signal is the sign of cycle − trigger. On the fourth call 0 − 0 gives +1, so ties count as
  // +1.
  const double signal[] = {1.0, -1.0, 1.0, 1.0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(f.next(4.0), std::tuple(cycles[i], triggers[i], momentum[i], signal[i])) << i;
  }
  // The extractor's cycle and trigger are the cyber cycle's.
  cyber_cycle::CyberCycle plain(7);
  features::cyber_cycle::CyberCycleFeatureExtractor ext(7);
  for (double x : random_walk(100, 4)) {
    const auto [c, t] = plain.next(x);
    const auto [ec, et, em, es] = ext.next(x);
    ASSERT_EQ(c, ec);
    ASSERT_EQ(t, et);
    ASSERT_EQ(es, c - t >= 0.0 ? 1.0 : -1.0);
  }
  // A NaN input gives a NaN signal rather than ±1.
  EXPECT_TRUE(std::isnan(std::get<3>(ext.next(kNaN))));
}

TEST(FeatureExtractors, WrapTheirIndicators) {
  const auto xs = random_walk(300, 5);
  trendflex::Trendflex t(12);
  features::trendflex::TrendflexFeatureExtractor ft(12);
  griffiths_dominant_cycle::GriffithsDominantCycle g(10, 40, 20);
  features::griffiths_dominant_cycle::GriffithsDominantCycleFeatureExtractor fg(10, 40, 20);
  instantaneous_trendline::InstantaneousTrendline it;
  features::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor fi;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(ft.next(xs[i]), t.next(xs[i]));
    ASSERT_EQ(fg.next(xs[i]), g.next(xs[i]));
    const double trend = it.next(xs[i]);
    const auto [ftrend, strength] = fi.next(xs[i]);
    ASSERT_EQ(ftrend, trend);
    // During the first 11 calls the trend strength is exactly 0.
    if (i < 11) {
      ASSERT_EQ(strength, 0.0);
    }
    ASSERT_TRUE(strength >= 0.0 && strength <= 1.0);
  }
  features::instantaneous_trendline::InstantaneousTrendlineFeatureExtractor big;
  // Mixes tiny values and exact zeros, where a ratio could blow up, and requires the strength to
  // stay within [0, 1].
  for (double x : {1e-9, -1e-9, 0.0, 5.0, 1e-9, 3.0, 2.0, 1.0, 0.0, 4.0, 1e-12, 0.0, 1e-12}) {
    const auto [trend, strength] = big.next(x);
    ASSERT_TRUE(strength >= 0.0 && strength <= 1.0);
  }
  EXPECT_TRUE(std::isnan(big.next(kNaN).second));
}

TEST(AmDetector, EnvelopeAverage) {
  amfm::AMDetector am(4, 8);
  // The close minus the open is always 2, so the envelope and its average are 2 from the first
  // call.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(am.next(10.0 + i, 8.0 + i), 2.0);
  // Windows of 32 envelopes and more average exactly that many.
  for (std::uint64_t avg : {5u, 31u, 32u, 40u}) {
    amfm::AMDetector d(6, avg);
    const auto c = random_walk(200, 7), o = random_walk(200, 8);
    std::vector<double> env;
    for (std::size_t i = 0; i < c.size(); ++i) {
      double e = -kInf;
      // The envelope is the largest |close − open| over the last 6 calls, where 6 is the first
      // constructor argument.
      for (std::size_t j = i >= 5 ? i - 5 : 0; j <= i; ++j) e = std::max(e, std::fabs(c[j] - o[j]));
      env.push_back(e);
      const std::size_t from = env.size() > avg ? env.size() - avg : 0;
      double s = 0.0;
      for (std::size_t j = from; j < env.size(); ++j) s += env[j];
      ASSERT_NEAR(d.next(c[i], o[i]), s / static_cast<double>(env.size() - from), 1e-9) << avg << " at " << i;
    }
  }
}

// No body in the window means no envelope: NaN, which leaves the average
// once it is avg_len calls old; never −DBL_MAX in the running sum.
TEST(AmDetector, NoBodyGivesNaN) {
  amfm::AMDetector none(0, 3);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isnan(none.next(2.0, 1.0)));
  amfm::AMDetector d(2, 3);
  d.next(2.0, 1.0);
  // The NaN body gets no envelope, but the window of 2 still holds the body 1. The average of
  // envelopes 1 and 1 is 1.
  EXPECT_EQ(d.next(kNaN, 1.0), 1.0);  // the window still holds a body
  EXPECT_TRUE(std::isnan(d.next(kNaN, 1.0)));
  // From here on the NaN envelope stays in the 3-call average: {1, NaN, 2}, then {NaN, 2, 2}, and
  // only {2, 2, 2} gives 2.
  EXPECT_TRUE(std::isnan(d.next(3.0, 1.0)));
  EXPECT_TRUE(std::isnan(d.next(3.0, 1.0)));
  EXPECT_EQ(d.next(3.0, 1.0), 2.0);
  // An averaging length of 0 averages nothing and gives NaN.
  EXPECT_TRUE(std::isnan(amfm::AMDetector(3, 0).next(2.0, 1.0)));
}

TEST(FmDemodulator, RawBodiesThenSmoothedLimits) {
  amfm::FMDemodulator fm(30);
  // The first two calls return the raw body, close minus open.
  EXPECT_EQ(fm.next(10.0, 8.0), 2.0);
  EXPECT_EQ(fm.next(10.5, 10.0), 0.5);
  const dsp::Coeffs3 c = dsp::super_smoother_coeffs(30.0);
  // Bodies 2 and 0.5 both limit to 1.
  EXPECT_EQ(fm.next(10.5, 10.0), c.c1 * (1.0 + 1.0) * 0.5 + c.c2 * 0.5 + c.c3 * 2.0);
  amfm::FMDemodulator zero(0);
  zero.next(1.0, 0.0);
  zero.next(1.0, 0.0);
  // A period of 0 gives NaN once the smoother starts, on the third call.
  EXPECT_TRUE(std::isnan(zero.next(1.0, 0.0)));
}

TEST(CenterOfGravity, ConstantAndEmpty) {
  cg::CenterOfGravity g(10);
  // For equal values the output is −(n + 1)/2 while the window fills, e.g. −2 after 3 calls, and
  // −5.5 once 10 values are held.
  for (int n = 1; n <= 30; ++n) ASSERT_EQ(g.next(1.0), n < 10 ? -(n + 1) / 2.0 : -5.5);
  cg::CenterOfGravity z(0);
  // Length 0 gives 0.
  EXPECT_EQ(z.next(3.0), 0.0);
  cg::CenterOfGravity s(2);
  s.next(1.0);
  // A window summing to zero, 1 + (−1), gives 0 instead of dividing by zero.
  EXPECT_EQ(s.next(-1.0), 0.0);
}

// Every entry is the input minus the simple average of its length, to the
// bit; NaN and ±inf stop counting once they have left a window.
TEST(CycleTrendAnalytics, EntriesAreInputMinusAverages) {
  const auto xs = random_walk(400, 10);
  // Lengths 3 through 9 give 7 entries. Entry j belongs to length 3 + j, so it pairs with smas[j].
  cycle_trend_analytics::CycleTrendAnalytics cta(3, 9);
  std::vector<smoothing::SMA> smas;
  for (std::uint64_t L = 3; L <= 9; ++L) smas.emplace_back(L);
  for (double x : xs) {
    const auto got = cta.next(x);
    ASSERT_EQ(got.size(), 7u);
    for (std::size_t j = 0; j < 7; ++j) ASSERT_EQ(got[j], x - smas[j].next(x));
  }
  cycle_trend_analytics::CycleTrendAnalytics flat(3, 5);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(flat.next(4.0), (std::vector<double>{0.0, 0.0, 0.0}));
  // A lower length above the upper one gives no entries.
  EXPECT_TRUE(cycle_trend_analytics::CycleTrendAnalytics(5, 4).next(1.0).empty());
  // The span 0..UINT64_MAX cannot be allocated and must throw.
  EXPECT_THROW(cycle_trend_analytics::CycleTrendAnalytics(0, UINT64_MAX), std::length_error);

  cycle_trend_analytics::CycleTrendAnalytics gaps(0, 4);
  auto ys = random_walk(30, 11);
  ys[10] = kNaN;
  ys[11] = kInf;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    const auto got = gaps.next(ys[i]);
    EXPECT_TRUE(std::isnan(got[0]));  // length 0 averages no value
    for (std::uint64_t L = 1; L <= 4; ++L) {
      // The NaN at call 10 stays in a length-L window for calls 10 to 10 + L − 1, and the infinity
      // at call 11 likewise. For L = 2 that marks calls 10 to 12.
      const bool held = (i >= 10 && i < 10 + L) || (i >= 11 && i < 11 + L);
      EXPECT_EQ(std::isnan(got[L]) || std::isinf(got[L]), held) << i << " L " << L;
    }
  }
}
