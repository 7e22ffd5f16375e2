// The RSI-style, stochastic, RMS-normalised, predictive, trend and momentum
// oscillators: worked values, the degenerate parameters and the rounding
// and non-finite cases where a naive form goes wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "core/indicators/average_differences.hpp"
#include "core/indicators/correlation_cycles.hpp"
#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/fourier.hpp"
#include "core/indicators/griffiths.hpp"
#include "core/indicators/momentum_oscillators.hpp"
#include "core/indicators/predictive_oscillators.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/rms_oscillators.hpp"
#include "core/indicators/rsi_oscillators.hpp"
#include "core/indicators/stochastic_oscillators.hpp"
#include "core/indicators/trend_oscillators.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::feed;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

namespace {

std::vector<double> constant(double v, std::size_t n) { return std::vector<double>(n, v); }

// start, start + step, ... computed by multiplication (no drift of its own).
std::vector<double> ramp(double start, double step, std::size_t n) {
  std::vector<double> xs;
  for (std::size_t i = 0; i < n; ++i) xs.push_back(start + step * static_cast<double>(i));
  return xs;
}

template <class F>
std::vector<double> feed2(F f, const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(f.next(a[i], b[i]));
  return out;
}

void expect_all(const std::vector<double>& xs, double v, std::size_t from = 0) {
  for (std::size_t i = from; i < xs.size(); ++i) EXPECT_EQ(xs[i], v) << "at " << i;
}

}  // namespace

// ---- RSI-style -------------------------------------------------------------

TEST(RsiOscillators, WorkedValues) {
  // Changes +2, −1 over a window of two: (2 − 1)/(2 + 1).
  EXPECT_EQ(feed(my_rsi::MyRSI(2), {1, 3, 2}), (std::vector<double>{0, 0, 1.0 / 3.0}));
  // Hann weights of length 2 are 1.5 and 1.5: CU 3, CD 1.5.
  EXPECT_DOUBLE_EQ(feed(rsih::RSIH(2), {1, 3, 2})[2], 1.0 / 3.0);
  // Midpoints 1, 2, 1, 2 with period 2: Wilder's 50 then 75.
  const auto oc = feed2(oc_price_rsi::OCPriceRSI(2), {1, 1, 1, 1}, {1, 3, 1, 3});
  EXPECT_TRUE(std::isnan(oc[0]) && std::isnan(oc[1]));
  EXPECT_EQ(oc[2], 50.0);
  EXPECT_EQ(oc[3], 75.0);
}

TEST(RsiOscillators, ConstantSeries) {
  const auto xs = constant(100.7, 80);
  expect_all(feed(my_rsi::MyRSI(5), xs), 0.0);
  expect_all(feed(rsih::RSIH(6), xs), 0.0);
  expect_all(feed(rocket_rsi::RocketRSI(8, 10), xs), 0.0);
  expect_all(feed2(oc_price_rsi::OCPriceRSI(3), xs, xs), 100.0, 3);
}

// Midpoints equal in decimal have not changed, though rounding leaves their
// doubles a few ulps apart: tick-rounded closes and opens (n·0.05) whose sum
// is the same in decimal, split differently from bar to bar. A run of them
// has no loss (100), and after a real fall of one tick of the close no gain
// (0), at every level.
TEST(RsiOscillators, OcPriceRsiMidpointsEqualInDecimalHaveNotChanged) {
  constexpr int kSplits[] = {0, 1, -1, 2, -3, 3, 5, -4, 6, -2, 4};
  struct Case {
    int first, then;  // the sum of close and open in ticks, on the first bar and after
    double want;
  };
  for (double level : {0.0, 1.0, 1e3, 1e6, 1e9}) {
    SCOPED_TRACE(level);
    const double n0 = std::round(level / 0.05);
    for (const Case& k : {Case{1, 1, 100.0}, Case{0, -1, 0.0}, Case{0, 1, 100.0}}) {
      std::vector<double> close, open;
      for (int i = 0; i < 14; ++i) {
        const int split = kSplits[i % 11];
        close.push_back((n0 + split + (i == 0 ? k.first : k.then)) * 0.05);
        open.push_back((n0 - split) * 0.05);
      }
      expect_all(feed2(oc_price_rsi::OCPriceRSI(3), close, open), k.want, 3);
    }
  }
}

// A straight ramp has a constant momentum: its smoothed changes are rounding
// noise only, and RocketRSI must say 0 whatever the step and price level.
// (Decimal ramps, whose momentum moves by ulps of the level: see
// PriceResolution.DecimalRampsReadAsExactOnes.)
TEST(RsiOscillators, RocketRsiRampIsZeroAndAccelerationHitsTheClamp) {
  const std::pair<double, double> ramps[] = {{0.25, 0.125}, {0.75, -0.375}, {0.75, 0x1p-10},
                                              {0.5, 7.75},   {0.5, -7.75},   {0.25, 0.015625}};
  for (double level : {0.0, 1e3, 1e6, 1e9}) {
    for (auto [start, step] : ramps) {
      for (auto [len, smooth] : {std::pair{4, 3}, std::pair{10, 10}, std::pair{14, 25}}) {
        const auto out = feed(rocket_rsi::RocketRSI(len, smooth), ramp(level + start, step, 150));
        for (double v : out) ASSERT_EQ(v, 0.0) << level << " " << start << " " << step << " " << len;
      }
    }
  }
  std::vector<double> accel;
  for (int i = 0; i < 60; ++i) accel.push_back(100.0 + 0.05 * i * i);
  const auto out = feed(rocket_rsi::RocketRSI(5, 3), accel);
  EXPECT_NEAR(out.back(), 0.5 * std::log(1.999 / 0.001), 1e-12);
  // 0 until input 2·L (the momentum window, then MyRSI's).
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], 0.0);
  EXPECT_NE(out[9], 0.0);
}

TEST(RsiOscillators, DegenerateLengths) {
  const auto xs = random_walk(50, 3);
  expect_all(feed(rsih::RSIH(0), xs), 0.0);
  expect_all(feed(rocket_rsi::RocketRSI(0, 10), xs), 0.0);
  for (std::uint64_t p : {0u, 1u}) {
    for (double v : feed2(oc_price_rsi::OCPriceRSI(p), xs, xs)) EXPECT_TRUE(std::isnan(v));
  }
  // Only the midpoint matters.
  const auto ys = random_walk(50, 4);
  norvalis::test::expect_same(feed2(oc_price_rsi::OCPriceRSI(5), xs, ys), feed2(oc_price_rsi::OCPriceRSI(5), ys, xs));
}

// ---- stochastics -------------------------------------------------------------

TEST(Stochastics, ConstantInput) {
  const auto xs = constant(100.7, 120);
  expect_all(feed(ehlers_stochastic::EhlersStochastic(48, 10, 20), xs), 50.0);
  expect_all(feed(mesa_stochastic::MESAStochastic(20, 48, 10), xs), 0.0);
  expect_all(feed(stc::SchaffTrendCycle(10, 23, 50), xs), 0.0);
  for (double c : {0.1, 3.3, 98765.4321}) expect_all(feed(stc::SchaffTrendCycle(10, 12, 26), constant(c, 200)), 0.0);
}

TEST(Stochastics, EmptyWindowsGiveNaN) {
  const auto xs = random_walk(30, 5);
  for (double v : feed(ehlers_stochastic::EhlersStochastic(48, 10, 0), xs)) EXPECT_TRUE(std::isnan(v));
  for (double v : feed(mesa_stochastic::MESAStochastic(0, 48, 10), xs)) EXPECT_TRUE(std::isnan(v));
  // A cycle period of 0 acts as 1: every one-value window is flat.
  EXPECT_EQ(feed(stc::SchaffTrendCycle(0, 3, 6), xs), feed(stc::SchaffTrendCycle(1, 3, 6), xs));
  expect_all(feed(stc::SchaffTrendCycle(0, 3, 6), xs), 0.0);
}

TEST(Stochastics, StochasticEmaStartsAtHalfTheStochastic) {
  stc::StochasticEma s(3);
  EXPECT_EQ(s.next(1.0), 0.0);
  EXPECT_EQ(s.next(5.0), 0.0);
  // Window 1, 5, 3: stochastic 50, the stored output 0.
  EXPECT_EQ(s.next(3.0), 25.0);
  // Window 5, 3, 7: 100; 0.5·100 + 0.5·25.
  EXPECT_EQ(s.next(7.0), 62.5);
  stc::StochasticEma one(1);
  EXPECT_EQ(one.next(4.0), 0.0);
}

TEST(Stochastics, StochasticsStayInRange) {
  const auto xs = random_walk(2000, 8);
  for (double v : feed(ehlers_stochastic::EhlersStochastic(48, 10, 20), xs)) ASSERT_TRUE(v >= 0.0 && v <= 100.0);
  for (double v : feed(stc::SchaffTrendCycle(10, 23, 50), xs)) ASSERT_TRUE(v >= 0.0 && v <= 100.0);
}

// Neither rounding noise nor the price level decides a flat window: the
// same swings at any level or scale give the same values, flat windows the
// flat value.
TEST(RsiAndStochastics, NoiseRule) {
  using norvalis::test::with;
  struct Row {
    const char* name;
    norvalis::test::Run run;
    double tol, flat;
  };
  const Row rows[] = {
      {"MyRSI", with<my_rsi::MyRSI>(14u), 1e-5, 0.0},
      {"RSIH", with<rsih::RSIH>(14u), 1e-5, 0.0},
      {"RocketRSI", with<rocket_rsi::RocketRSI>(10u, 8u), 1e-5, 0.0},
      {"EhlersStochastic", with<ehlers_stochastic::EhlersStochastic>(48u, 10u, 20u), 1e-4, 50.0},
      {"MESAStochastic", with<mesa_stochastic::MESAStochastic>(20u, 48u, 10u), 1e-4, 0.0},
      {"SchaffTrendCycle", with<stc::SchaffTrendCycle>(10u, 23u, 50u), 1e-2, 0.0},
  };
  for (const Row& r : rows) norvalis::test::expect_noise_rule(r.name, r.run, r.tol, r.flat);
}

// The roofing filter removes a straight ramp, and the two EMAs of a ramp
// differ by a constant: what rounding leaves of either is a flat window at
// every level, not a stochastic of crumbs. (Decimal ramps: see
// PriceResolution.DecimalRampsReadAsExactOnes.)
TEST(Stochastics, RampsAreFlatAtEveryLevel) {
  for (double level : {0.0, 1e3, 1e6, 1e9}) {
    for (double step : {0.125, -0.375, 0.015625}) {
      const auto xs = ramp(level + 0.25, step, 400);
      expect_all(feed(ehlers_stochastic::EhlersStochastic(48, 10, 20), xs), 50.0);
      expect_all(feed(mesa_stochastic::MESAStochastic(20, 48, 10), xs), 0.0);
    }
    for (double step : {0.1, -0.37, 0.013}) {
      const auto xs = ramp(level + 0.3, step, 400);
      // The MACD settles within some 60 bars; the output then halves to 0.
      const auto stc_out = feed(stc::SchaffTrendCycle(10, 23, 50), xs);
      for (std::size_t i = 300; i < xs.size(); ++i) ASSERT_LT(stc_out[i], 1e-20) << level << " " << step << " " << i;
    }
  }
}

TEST(WaveTrend, FirstBarWindowAndConstantBars) {
  const auto hs = random_walk(100, 9), ls = random_walk(100, 10), cs = random_walk(100, 11);
  wavetrend::WaveTrend one(10, 21, 1), four(10, 21, 4);
  std::vector<double> wt1;
  for (std::size_t i = 0; i < hs.size(); ++i) {
    const auto a = one.next(hs[i], ls[i], cs[i]);
    const auto b = four.next(hs[i], ls[i], cs[i]);
    if (i == 0) {
      EXPECT_EQ(a, (std::pair{0.0, 0.0}));
    }
    // A running sum of one value: the value, up to the rounding of + x − x.
    EXPECT_NEAR(a.first, a.second, 1e-12 * std::fabs(a.first));
    EXPECT_EQ(a.first, b.first);
    wt1.push_back(b.first);
    const std::size_t k = i + 1 < 4 ? i + 1 : 4;
    double mean = 0.0;
    for (std::size_t j = i + 1 - k; j <= i; ++j) mean += wt1[j];
    EXPECT_NEAR(b.second, mean / static_cast<double>(k), 1e-9);
  }
  wavetrend::WaveTrend flat(10, 21, 4);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(flat.next(100.7, 99.9, 100.3), (std::pair{0.0, 0.0}));
}

// ---- RMS-normalised ------------------------------------------------------------

TEST(RmsOscillators, ConstantInputGivesZero) {
  const auto xs = constant(100.7, 150);
  expect_all(feed(cybernetic_oscillator::CyberneticOscillator(30, 20, 10), xs), 0.0);
  expect_all(feed(ehlers_ultimate_oscillator::EhlersUltimateOscillator(20, 1.5), xs), 0.0);
  expect_all(feed(universal_oscillator::UniversalOscillator(20), xs), 0.0);
  ehlers_loops::EhlersLoops loops(20, 125);
  pairs_rotation::PairsRotation pairs(125, 20);
  for (double x : xs) {
    ASSERT_EQ(loops.next(x, 1e6), (std::pair{0.0, 0.0}));
    ASSERT_EQ(pairs.next(x, x), (std::pair{0.0, 0.0}));
  }
}

// The high-passes' rounding decides nothing at any level or scale (see
// expect_noise_rule); a ramp, which both high-passes remove, gives 0 at
// every level (decimal ramps: see PriceResolution.DecimalRampsReadAsExactOnes).
TEST(RmsOscillators, UltimateOscillatorNoiseRule) {
  norvalis::test::expect_noise_rule("EhlersUltimateOscillator",
                                    norvalis::test::with<ehlers_ultimate_oscillator::EhlersUltimateOscillator>(20u, 1.5),
                                    1e-4, 0.0);
  for (double level : {0.0, 1e6, 1e9}) {
    expect_all(feed(ehlers_ultimate_oscillator::EhlersUltimateOscillator(20, 1.5), ramp(level + 0.25, 0.125, 400)), 0.0);
  }
}

TEST(RmsOscillators, DegenerateParameters) {
  const auto xs = random_walk(200, 12);
  for (double v : feed(cybernetic_oscillator::CyberneticOscillator(30, 20, 0), xs)) EXPECT_TRUE(std::isnan(v));
  // bandwidth·band_edge below 1: a high-pass of period 0 (NaN coefficients).
  expect_all(feed(ehlers_ultimate_oscillator::EhlersUltimateOscillator(20, 0.01), xs), 0.0);
  expect_all(feed(ehlers_ultimate_oscillator::EhlersUltimateOscillator(0, 1.5), xs), 0.0);
}

TEST(RmsOscillators, UniversalStartsAtZeroThenFullScale) {
  const auto xs = random_walk(300, 13);
  const auto out = feed(universal_oscillator::UniversalOscillator(20), xs);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  // The peak starts at 1e-7, so the first filter value already sets it.
  EXPECT_EQ(std::fabs(out[2]), 1.0);
  for (double v : out) ASSERT_TRUE(v >= -1.0 && v <= 1.0);
}

TEST(RmsOscillators, FirstNonZeroValueOfTheMeanSquares) {
  const double bound = std::sqrt(1.0 / 0.0242);
  ehlers_loops::EhlersLoops loops(10, 20);
  pairs_rotation::PairsRotation pairs(20, 10);
  const auto ps = random_walk(20, 14), vs = random_walk(20, 15);
  bool seen_loops = false, seen_pairs = false;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const auto l = loops.next(ps[i], vs[i]);
    const auto p = pairs.next(ps[i], vs[i]);
    if (!seen_loops && l.first != 0.0) {
      EXPECT_NEAR(std::fabs(l.first), bound, 1e-12);
      EXPECT_NEAR(std::fabs(l.second), bound, 1e-12);
      seen_loops = true;
    }
    if (!seen_pairs && p.first != 0.0) {
      EXPECT_NEAR(std::fabs(p.first), bound, 1e-12);
      seen_pairs = true;
    }
  }
  EXPECT_TRUE(seen_loops && seen_pairs);
}

// ---- predictive and transforms ---------------------------------------------------

TEST(Transforms, FisherClampAndInverse) {
  const fisher::FisherTransform f;
  EXPECT_EQ(f.next(5.0), f.next(0.999));
  EXPECT_NEAR(f.next(0.999), 0.5 * std::log(1999.0), 1e-9);
  EXPECT_EQ(f.next(0.0), 0.0);
  EXPECT_EQ(f.next(-7.0), -f.next(7.0));
  EXPECT_TRUE(std::isnan(f.next(kNaN)));
  EXPECT_EQ(inverse_fisher::InverseFisherTransform().next(0.0), 0.0);
}

TEST(Predictive, SimplePredictorWithQZeroIsTheSmoothedValue) {
  const auto xs = random_walk(100, 16);
  high_pass::HighPass hp(20);
  super_smoother::SuperSmoother ss(10);
  simple_predictor::SimplePredictor pred(20, 10, 0.0);
  for (double x : xs) ASSERT_EQ(pred.next(x), ss.next(hp.next(x)));
}

TEST(Predictive, PrecisionTrendEqualLengthsAndWarmUp) {
  const auto xs = random_walk(100, 17);
  precision_trend::PrecisionTrendAnalysis same(20, 20), diff(10, 40);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    ASSERT_EQ(same.next(xs[i]), (std::pair{0.0, 0.0}));
    const auto d = diff.next(xs[i]);
    if (i < 3) {
      EXPECT_EQ(d, (std::pair{0.0, 0.0}));
    }
  }
}

TEST(Predictive, ReversionIndexRisingConstantAndExactReset) {
  reversion_index::ReversionIndex rising(10);
  std::pair<double, double> last;
  for (double x : ramp(100.0, 0.1, 300)) last = rising.next(x);
  EXPECT_NEAR(last.first, 1.0, 1e-9);
  EXPECT_NEAR(last.second, 1.0, 1e-9);
  reversion_index::ReversionIndex flat(10);
  for (double x : constant(100.7, 50)) ASSERT_EQ(flat.next(x), (std::pair{0.0, 0.0}));
  // Moves of 0.1, 0.2 and −0.3, then nothing: once they have left the window
  // the ratio is exactly 0 (rounding crumbs of the sums would make it an
  // arbitrary number for ever) and both smoothers decay towards it.
  reversion_index::ReversionIndex reset(3);
  for (double x : {1.0, 1.1, 1.3, 1.0}) reset.next(x);
  for (int i = 0; i < 300; ++i) last = reset.next(1.0);
  EXPECT_LT(std::fabs(last.first), 1e-9);
  EXPECT_LT(std::fabs(last.second), 1e-9);
}

TEST(Predictive, SyntheticOscillatorFollowsTheClampedPeriod) {
  // A zero input never crosses zero and measures no period: the phase
  // advances by 2π/lower_bound every bar.
  for (auto [lo, hi] : {std::pair{10, 40}, std::pair{40, 10}}) {
    synthetic_oscillator::SyntheticOscillator osc(lo, hi);
    double phase = 0.0, prev = 0.0;
    for (int i = 0; i < 40; ++i) {
      // With the bounds reversed the upper one wins the two comparisons.
      phase += 2.0 * 3.141592653589793 / 10.0;
      const double s = std::sin(phase), q = std::fmod(phase, 2.0 * 3.141592653589793);
      const bool hold = (q > 0 && q < 1.5707963267948966 && s < prev) || (q > 3.141592653589793 && q < 4.71238898038469 && s > prev);
      const double want = hold ? prev : s;
      ASSERT_EQ(osc.next(0.0), want) << lo << " " << i;
      prev = want;
    }
  }
}

// The same swings give the same sine at every level and scale, and a
// constant at any level is what a zero input gives: the filters' rounding
// on a constant neither measures a period nor crosses zero.
TEST(Predictive, SyntheticOscillatorNoiseRule) {
  using norvalis::test::swings;
  const auto run = norvalis::test::with<synthetic_oscillator::SyntheticOscillator>(10u, 40u);
  const auto base = run(swings(400));
  const std::pair<double, double> shifts[] = {{1e3, 1.0}, {1e6, 1.0}, {1e9, 1.0}, {0.0, 1e-12}};
  for (auto [level, scale] : shifts) {
    const auto got = run(swings(400, level, scale));
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], base[i], 1e-4) << level << " " << scale << " " << i;
  }
  const auto zero = run(constant(0.0, 300));
  for (double c : {0.1, 100.7, 1e6 + 0.1, 1e9 + 100.7}) EXPECT_EQ(run(constant(c, 300)), zero) << c;
}

// ---- the noise rule at every price level ----------------------------------------

// A value computed from prices is judged against the prices' resolution,
// half an ulp of their level through the filter's gain: at 1e9 that is some
// 1e-7 times the gain, far below the swing and its scaled copy, so both
// read the same at every level until a tail falls under it. MADH's
// averages, the synthetic oscillator's Hann average, the Schaff cycle's
// MACD and the autocorrelation's smoothed prices are filters of the prices
// themselves, whose rounding grows with the level: those hold to 1e-6 up to
// the level their filters allow.
TEST(OscillatorNoiseRule, SameValuesAtEveryLevel) {
  using norvalis::test::Run;
  using norvalis::test::with;
  // MADH is a percentage of the long average: the difference of the two
  // averages, percentage times average, is what the level leaves alone.
  const Run madh_difference = [](const std::vector<double>& xs) {
    madh::MADH m(8, 20);
    hann::HannFilter l(18);
    std::vector<double> out;
    for (double x : xs) out.push_back(m.next(x) * l.next(x) / 100.0);
    return out;
  };
  // Every entry of every row: every lag (the window starts as zeros, not as
  // prices, so its rows are compared once those have left it: 20 + 10
  // rows), every period of the spectrum.
  const auto rows_of = [](auto make) -> Run {
    return [make](const std::vector<double>& xs) {
      auto f = make();
      std::vector<double> out;
      for (double x : xs)
        for (double v : f.next(x)) out.push_back(v);
      return out;
    };
  };
  const Run autocorrelation = rows_of([] { return ehlers_autocorrelation::EhlersAutocorrelation(20, 10); });
  const Run spectrum = rows_of([] { return griffiths_spectrum::GriffithsSpectrum(10, 30, 20); });
  struct Row {
    const char* name;
    Run run;
    norvalis::test::Reach reach;
    std::size_t from;
    std::size_t flat_bars = 60;  // of the swing's flat stretch, read alike at every level
  };
  using norvalis::test::kEveryLevel;
  const Row rows[] = {
      {"RSIH", with<rsih::RSIH>(14u), kEveryLevel, 0},
      {"RocketRSI", with<rocket_rsi::RocketRSI>(10u, 8u), kEveryLevel, 0, 16},
      {"USI", with<usi::USI>(14u), kEveryLevel, 0},
      {"EhlersStochastic", with<ehlers_stochastic::EhlersStochastic>(48u, 10u, 20u), kEveryLevel, 0},
      {"MESAStochastic", with<mesa_stochastic::MESAStochastic>(20u, 48u, 10u), kEveryLevel, 0},
      {"EhlersUltimateOscillator", with<ehlers_ultimate_oscillator::EhlersUltimateOscillator>(20u, 1.5), kEveryLevel,
       0, 24},
      {"SyntheticOscillator", with<synthetic_oscillator::SyntheticOscillator>(10u, 40u), {1e9, 1e6, 1e6}, 0},
      {"SchaffTrendCycle", with<stc::SchaffTrendCycle>(10u, 23u, 50u), {1e6, 1e3, 1e3}, 0},
      {"MADH", madh_difference, {1e9, 1e6, 1e9}, 17},
      {"EhlersAutocorrelation", autocorrelation, {1e3, 0.0, 1e6}, 30 * 10},
      {"FisherHighPass", with<fisher_high_pass::FisherHighPass>(20u, 10u), kEveryLevel, 0, 32},
      {"AutoTuneFilter", with<autotune::AutoTuneFilter>(12u, 0.25), kEveryLevel, 0, 22},
      {"FourierDominantCycle", with<fourier_transform::FourierDominantCycle>(30u), kEveryLevel, 0, 32},
      {"GriffithsSpectrum", spectrum, kEveryLevel, 0},
  };
  for (const Row& r : rows) norvalis::test::expect_level_invariant(r.name, r.run, r.reach, 1e-6, r.from, r.flat_bars);
}

// The swing whose band values' tail was once taken for rounding at 1e9:
// the tail is far above the Hann average's rounding at every level.
TEST(OscillatorNoiseRule, SyntheticOscillatorSwingAtEveryLevel) {
  for (double level : {0.0, 1e3, 1e6, 1e9}) {
    const auto got = feed(synthetic_oscillator::SyntheticOscillator(10, 40), norvalis::test::swing_then_flat(level));
    EXPECT_NEAR(got[100], -0.9151, 5e-5) << level;
  }
}

// ---- the prices' resolution ------------------------------------------------------

namespace {
// The nearest double to units·10^-scale, as a price feed gives a decimal.
double decimal(long long units, int scale) {
  char text[48];
  std::snprintf(text, sizeof text, "%lldE-%d", units, scale);
  return std::strtod(text, nullptr);
}

// Every oscillator that takes a value computed from prices within the
// prices' resolution as 0, fed one series (two-series ones take it twice);
// records and spectra flattened.
struct ResolutionRow {
  const char* name;
  norvalis::test::Run run;
  bool adapts = false;  // keeps what its inputs taught it (adapted coefficients)
};
std::vector<ResolutionRow> resolution_rows() {
  using norvalis::test::with;
  const auto each = [](auto make) -> norvalis::test::Run {
    return [make](const std::vector<double>& xs) {
      auto f = make();
      std::vector<double> out;
      for (double x : xs) {
        if constexpr (requires { f.next(x, x).first; }) {
          const auto [a, b] = f.next(x, x);
          out.push_back(a);
          out.push_back(b);
        } else {
          for (double v : f.next(x)) out.push_back(v);
        }
      }
      return out;
    };
  };
  return {
      {"EhlersStochastic", with<ehlers_stochastic::EhlersStochastic>(48u, 10u, 20u)},
      {"MESAStochastic", with<mesa_stochastic::MESAStochastic>(20u, 48u, 10u)},
      {"SchaffTrendCycle", with<stc::SchaffTrendCycle>(10u, 23u, 50u)},
      {"RocketRSI", with<rocket_rsi::RocketRSI>(10u, 8u)},
      {"EhlersUltimateOscillator", with<ehlers_ultimate_oscillator::EhlersUltimateOscillator>(20u, 1.5)},
      {"CyberneticOscillator", with<cybernetic_oscillator::CyberneticOscillator>(30u, 20u, 100u)},
      {"EhlersLoops", each([] { return ehlers_loops::EhlersLoops(10, 125); })},
      {"PairsRotation", each([] { return pairs_rotation::PairsRotation(125, 20); })},
      {"FisherHighPass", with<fisher_high_pass::FisherHighPass>(20u, 10u)},
      {"FourierDominantCycle", with<fourier_transform::FourierDominantCycle>(30u)},
      {"GriffithsDominantCycle", with<griffiths_dominant_cycle::GriffithsDominantCycle>(10u, 40u, 20u), true},
      {"GriffithsSpectrum", each([] { return griffiths_spectrum::GriffithsSpectrum(10, 40, 20); }), true},
  };
}
}  // namespace

// A decimal ramp is a ramp: the nearest doubles to 0.3 + 0.1·i, 100 + 0.01·i
// and 1e6 + 0.01·i, and to falling ramps through a power of two (10 −
// 0.01·i passes 8) and through 0 (1 − 0.005·i), give after the warm-up what
// exact ramps of the same shape give, though their second differences are
// ulps of the level and their momentum moves by ulps. (The synthetic
// oscillator is left out: its phase runs free, and where the tail of its
// warm-up, proportional to the slope, falls under the resolution moves it.)
TEST(PriceResolution, DecimalRampsReadAsExactOnes) {
  struct Ramp {
    long long start, step;
    int scale;
    double exact_start, exact_step;
  };
  const Ramp ramps[] = {{3, 1, 1, 0.25, 0.125},
                        {10000, 1, 2, 100.0, 0.0078125},
                        {100000000, 1, 2, 1e6, 0.0078125},
                        {1000, -1, 2, 10.0, -0.0078125},
                        {1000, -5, 3, 1.0, -0.00390625}};
  for (const ResolutionRow& r : resolution_rows()) {
    for (const Ramp& p : ramps) {
      std::vector<double> dec;
      for (long long i = 0; i < 600; ++i) dec.push_back(decimal(p.start + p.step * i, p.scale));
      const std::vector<double> exact = ramp(p.exact_start, p.exact_step, 600);
      const auto got = r.run(dec), want = r.run(exact);
      const std::size_t from = got.size() / 6;  // from row 100 on
      for (std::size_t i = from; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << r.name << " on the ramp from " << dec[0] << " by " << dec[1] - dec[0] << ", output "
                                   << i;
      }
    }
  }
}

// A move then a long flat stretch (forward-filled prices: a halt, the
// nights of minute bars): [L]·100, a rise of 10 over 41 bars, then L + 10 for
// 5,859 bars. The filters' tail ends where it falls under the prices'
// resolution, within some 1,000 bars here, and every output is then what
// the constant L + 10 gives. (The Griffiths indicators are left out: their
// adapted coefficients keep what the move taught them, by design.)
TEST(PriceResolution, TailsEndUnderThePricesResolution) {
  std::vector<ResolutionRow> rows;
  for (ResolutionRow& r : resolution_rows())
    if (!r.adapts) rows.push_back(std::move(r));
  rows.push_back({"AutoTuneFilter", norvalis::test::with<autotune::AutoTuneFilter>(12u, 0.25)});
  for (double level : {100.0, 1e6}) {
    std::vector<double> xs(100, level);
    for (int k = 1; k <= 41; ++k) xs.push_back(level + 10.0 * k / 41.0);
    xs.resize(6000, level + 10.0);
    for (const ResolutionRow& r : rows) {
      const auto got = r.run(xs), want = r.run(std::vector<double>(xs.size(), level + 10.0));
      const std::size_t width = got.size() / xs.size();
      for (std::size_t i = 1500 * width; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], 1e-12) << r.name << " at level " << level << ", output " << i;
      }
    }
  }
}

// ---- directional and trend -------------------------------------------------------

TEST(TrendOscillators, CorrelationTrendLinesAndFlatWindows) {
  const auto up = feed(correlation_trend::CorrelationTrend(10), ramp(100.7, 0.1, 40));
  const auto down = feed(correlation_trend::CorrelationTrend(10), ramp(100.7, -0.3, 40));
  for (std::size_t i = 9; i < up.size(); ++i) {
    EXPECT_NEAR(up[i], 1.0, 1e-9);
    EXPECT_NEAR(down[i], -1.0, 1e-9);
  }
  for (double c : {0.1, 100.7, 1e-3}) expect_all(feed(correlation_trend::CorrelationTrend(10), constant(c, 40)), 0.0);
  expect_all(feed(correlation_trend::CorrelationTrend(1), random_walk(20, 18)), 0.0);
  expect_all(feed(correlation_trend::CorrelationTrend(10), ramp(1, 1, 9)), 0.0);
}

TEST(TrendOscillators, HarringtonAdxSign) {
  harrington_adx::HarringtonADXOscillator up(14, 5), down(14, 5), none(0, 5);
  EXPECT_EQ(up.next(10, 9, 9.5), 0.0);
  down.next(10, 9, 9.5);
  for (int i = 1; i < 30; ++i) {
    const double k = static_cast<double>(i);
    const double u = up.next(10 + k, 9 + k, 9.5 + k), d = down.next(10 - k, 9 - k, 9.5 - k);
    EXPECT_GT(u, 0.0);
    EXPECT_LT(d, 0.0);
  }
  none.next(10, 9, 9.5);
  EXPECT_TRUE(std::isnan(none.next(11, 10, 10.5)));
}

TEST(TrendOscillators, DmhEqualMovesCountNeither) {
  dmh::DMH d(4);
  EXPECT_EQ(d.next(10, 8), 0.0);
  // High up by 1, low down by 1: no plus, no minus movement.
  EXPECT_EQ(d.next(11, 7), 0.0);
  // High up by 2, low up: plus 2. s = 0.25·2 + 0.75·0 = 0.5; the partial
  // Hann window (weights w1, w2, w3) gives w1·0.5/(w1 + w2 + w3).
  const double w1 = 1 - std::cos(2 * 3.141592653589793 / 5), w2 = 1 - std::cos(2 * 2 * 3.141592653589793 / 5),
               w3 = 1 - std::cos(3 * 2 * 3.141592653589793 / 5);
  EXPECT_NEAR(d.next(13, 8), w1 * 0.5 / (w1 + w2 + w3), 1e-15);
  expect_all(feed2(dmh::DMH(0), random_walk(10, 19), random_walk(10, 20)), 0.0);
}

TEST(TrendOscillators, ContinuationIndexConstantIsZero) {
  for (double c : {0.1, 100.7, 4321.9}) {
    expect_all(feed(continuation_index::ContinuationIndex(0.8, 2, 20), constant(c, 200)), 0.0);
  }
  for (double v : feed(continuation_index::ContinuationIndex(0.8, 3, 20), random_walk(500, 21)))
    ASSERT_TRUE(v >= -1.0 && v <= 1.0);
}

// ---- momentum of the plugin set ----------------------------------------------------

TEST(MomentumOscillators, SdoSteadyRiseAndWarmUp) {
  const auto out = feed(sdo::SDO(10, 3, 5), ramp(100, 1, 40));
  expect_all(out, 0.0);
  const auto walk = feed(sdo::SDO(10, 3, 5), random_walk(200, 22));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(walk[i], 0.0);
  for (double v : walk) ASSERT_TRUE(v >= -100.0 && v <= 100.0);
}

TEST(MomentumOscillators, RodcTurns) {
  // A rising window: one count, 100/5.
  expect_all(feed(rodc::RODC(5, 1, 1.0), ramp(100, 1, 20)), 100.0 / 5.0, 5);
  // Falling by at least the threshold below the oldest value: a turn.
  expect_all(feed(rodc::RODC(5, 1, 1.0), ramp(100, -1, 20)), 200.0 / 5.0, 5);
  // A threshold beyond every move: no turn.
  expect_all(feed(rodc::RODC(5, 1, 100.0), random_walk(30, 23)), 100.0 / 5.0, 5);
  expect_all(feed(rodc::RODC(5, 1, 1.0), ramp(100, 1, 5)), 0.0);
  for (double v : feed(rodc::RODC(0, 3, 1.0), random_walk(10, 24))) EXPECT_TRUE(std::isnan(v));
}

TEST(MomentumOscillators, RsmkSkipsNonPositiveBars) {
  const auto ps = random_walk(60, 25), bs = random_walk(60, 26);
  rsmk::RSMK with_gaps(5, 3), plain(5, 3);
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (i % 7 == 3) {
      EXPECT_EQ(with_gaps.next(0.0, bs[i]), 0.0);
      EXPECT_EQ(with_gaps.next(ps[i], -1.0), 0.0);
    }
    ASSERT_EQ(with_gaps.next(ps[i], bs[i]), plain.next(ps[i], bs[i]));
  }
  const auto out = feed2(rsmk::RSMK(5, 3), ps, bs);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0.0);
  EXPECT_NE(out[5], 0.0);
}

TEST(MomentumOscillators, GapMomentumRatioAndExactReset) {
  gap_momentum::GapMomentum g(3, 2);
  EXPECT_EQ(g.next(10, 10), (std::pair{1.0, 1.0}));
  // Up gaps only: ratio 1, never infinite.
  EXPECT_EQ(g.next(11, 11), (std::pair{1.0, 1.0}));
  // Down gap 0.5 with up gap 1 held: 100·1/0.5.
  EXPECT_EQ(g.next(10.5, 10.5).first, 200.0);
  // Non-dyadic gaps, then none: once they have left, the down-gap sum is
  // exactly 0 again and the ratio is 1.
  gap_momentum::GapMomentum r(3, 1);
  for (auto [o, c] : {std::pair{1.0, 1.1}, std::pair{1.3, 1.3}, std::pair{1.0, 1.0}, std::pair{0.7, 0.7}}) r.next(o, c);
  for (int i = 0; i < 2; ++i) r.next(0.7, 0.7);
  EXPECT_EQ(r.next(0.7, 0.7), (std::pair{1.0, 1.0}));
}
