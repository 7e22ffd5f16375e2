/*
 * Tests the correlation-based cycle indicators (Ehlers autocorrelation, correlation cycle, market
 * state, correlation trend), checks that several correlators give the same output when a series is
 * moved to a higher level, and tests the Hurst exponent and its feature extractor. Expected values
 * are either pinned to the bit or derived from simple inputs: constants, a sine of period 20 and
 * random walks with NaN or infinity placed in them. In the level test each correlator is wrapped
 * as a factory plus a reader, so every run starts from a fresh instance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../indicators/filter_support.hpp"
#include "core/indicators/correlation_cycles.hpp"
#include "core/indicators/dsp.hpp"
#include "core/indicators/features/extractors.hpp"
#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/hurst.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "core/indicators/trend_oscillators.hpp"

using namespace norvalis::indicators;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

TEST(EhlersAutocorrelation, StoredSmootherConstants) {
  const dsp::Coeffs3 c = dsp::ultimate_coeffs(20.0);
  // Pinned to the bit, so any change in the coefficient formula or its rounding shows up here.
  EXPECT_EQ(c.c1, 0.8009079966861663);
  EXPECT_EQ(c.c2, 1.562308443157191);
  EXPECT_EQ(c.c3, -0.6413235435874742);
  const dsp::Coeffs3 h = dsp::ultimate_coeffs(40.0);  // the Fourier high-pass
  EXPECT_EQ(h.c1, 0.8948949316383814);
  EXPECT_EQ(h.c2, 1.7787529390473422);
  EXPECT_EQ(h.c3, -0.8008267875061836);
}

// A constant correlates against the initial zeros until it fills the
// window; flat windows of non-dyadic values count as having no variance.
TEST(EhlersAutocorrelation, ConstantInput) {
  for (double c : {5.0, 0.1, 100.7}) {
    ehlers_autocorrelation::EhlersAutocorrelation a(10, 5);
    const std::vector<double> flat{1.0, 0.0, 0.0, 0.0, 0.0};
    for (int call = 1; call <= 40; ++call) {
      const auto r = a.next(c);
      // On call 9 the window still mixes the constant with an initial zero, so the lags correlate
      // only partly. The values are the same for every constant tried.
      if (call == 9) {
        const double want[5] = {1.0, 0.6667, 0.5092, 0.4082, 0.3333};
        for (int k = 0; k < 5; ++k) EXPECT_NEAR(r[k], want[k], 5e-5) << c;
      } else if (call == 1 || call >= 10) {
        ASSERT_EQ(r, flat) << c << " call " << call;
      }
    }
  }
  // Zero lags give an empty result.
  EXPECT_TRUE(ehlers_autocorrelation::EhlersAutocorrelation(10, 0).next(1.0).empty());
  // A window of 0 still gives 1 at lag 0 and 0 at the other lags.
  EXPECT_EQ(ehlers_autocorrelation::EhlersAutocorrelation(0, 3).next(1.0), (std::vector<double>{1.0, 0.0, 0.0}));
  EXPECT_THROW(ehlers_autocorrelation::EhlersAutocorrelation(UINT64_MAX, 2), std::length_error);
}

TEST(EhlersAutocorrelation, BoundedAndNaNForGood) {
  ehlers_autocorrelation::EhlersAutocorrelation a(12, 8);
  for (double x : random_walk(500, 4)) {
    const auto r = a.next(x);
    // Lag 0 is always exactly 1, and every lag stays within [−1, 1].
    ASSERT_EQ(r[0], 1.0);
    for (double v : r) ASSERT_TRUE(v >= -1.0 && v <= 1.0);
  }
  a.next(kNaN);
  // After one NaN every output is NaN, even 50 calls later, long after a 12-value window would
  // have dropped it.
  for (double x : random_walk(50, 5)) {
    for (double v : a.next(x)) ASSERT_TRUE(std::isnan(v));
  }
}

TEST(CorrelationCycle, ConstantAndSine) {
  for (double c : {4.0, 0.1, 100.7}) {
    correlation_cycle::CorrelationCycle cc(20);
    for (int call = 1; call <= 60; ++call) {
      // A constant gives (0, 0, 0) until the window of 20 fills, then an angle of 90 with zero
      // correlations.
      const auto want = call < 20 ? std::tuple{0.0, 0.0, 0.0} : std::tuple{0.0, 0.0, 90.0};
      ASSERT_EQ(cc.next(c), want) << c << " call " << call;
    }
  }
  correlation_cycle::CorrelationCycle cc(20);
  double prev = 0.0;
  for (int i = 0; i < 120; ++i) {
    const auto [re, im, angle] = cc.next(std::sin(2.0 * M_PI * i / 20.0));
    ASSERT_TRUE(re >= -1.0 && re <= 1.0 && im >= -1.0 && im <= 1.0);
    if (i == 19) {
      // At i = 19 the angle is −108; after that it advances 360/20 = 18 degrees per call. A step
      // below −180 is a wrap, so 360 is added back.
      EXPECT_NEAR(angle, -108.0, 1e-9);
    }
    if (i == 20) {
      EXPECT_NEAR(angle, -90.0, 1e-9);
    }
    if (i > 19) {
      const double step = angle - prev;
      EXPECT_NEAR(step < -180.0 ? step + 360.0 : step, 18.0, 1e-9) << i;
    }
    prev = angle;
  }
  correlation_cycle::CorrelationCycle zero(0);
  // Length 0 always gives (0, 0, 90).
  for (int i = 0; i < 5; ++i) EXPECT_EQ(zero.next(i), std::tuple(0.0, 0.0, 90.0));
}

// A NaN makes the correlations and the angle NaN while it is in the window.
TEST(CorrelationCycle, NaNLeavesWithTheWindow) {
  correlation_cycle::CorrelationCycle cc(10);
  const auto xs = random_walk(60, 3);
  // Twenty values, then a NaN. The NaN stays in the window of 10 for the next 9 calls, and the
  // 10th call after it has dropped it.
  for (int i = 0; i < 20; ++i) cc.next(xs[i]);
  cc.next(kNaN);
  for (int i = 20; i < 29; ++i) {
    const auto [re, im, angle] = cc.next(xs[i]);
    ASSERT_TRUE(std::isnan(re) && std::isnan(im) && std::isnan(angle));
  }
  const auto [re, im, angle] = cc.next(xs[29]);
  EXPECT_FALSE(std::isnan(re) || std::isnan(im) || std::isnan(angle));
}

TEST(MarketState, ConstantAndNaN) {
  market_state::MarketState m(20, 9.0);
  // A constant 0.1 gives 1 before call 20, 0 on call 20 and 1 after.
  for (int call = 1; call <= 40; ++call) ASSERT_EQ(m.next(0.1), call < 20 ? 1.0 : (call == 20 ? 0.0 : 1.0));
  market_state::MarketState n(5, 9.0);
  for (double x : random_walk(10, 1)) n.next(x);
  // A NaN input gives state 0.
  EXPECT_EQ(n.next(kNaN), 0.0);
  for (double x : random_walk(200, 9)) {
    const double v = m.next(x);
    ASSERT_TRUE(v == -1.0 || v == 0.0 || v == 1.0);
  }
}

// The same swings at levels 0, 1e3, 1e6 and 1e9 give the same correlations
// (at 1e9 the swings are 1e-6 of the level, where a test relative to the
// mean square took them for rounding). The sine is rounded to 1/64, so every
// level holds exactly the same swings: the correlators of raw inputs agree
// to the bit (the running correlation to the rounding of its window mean),
// those behind a recursive smoother up to the smoother's own rounding of the
// level. A flat window of 100.7 stays flat at every level.
// Outputs are compared once the windows hold only the series.
TEST(CorrelationLevels, SameSwingsGiveTheSameCorrelations) {
  using Outputs = std::vector<double>;
  // A named correlator, a function that runs a fresh instance over a series and collects its
  // outputs, and the allowed difference from the level-0 run.
  struct Core {
    const char* name;
    std::function<Outputs(const std::vector<double>&)> run;
    double tol;
  };
  // make builds a new instance for every run, so runs never share filter state; read appends that
  // call's outputs.
  const auto each = [](auto make, auto read) {
    return [=](const std::vector<double>& xs) {
      auto core = make();
      Outputs out;
      for (double x : xs) read(core, x, out);
      return out;
    };
  };
  const std::vector<Core> cores{
      {"autocorrelation", each([] { return ehlers_autocorrelation::EhlersAutocorrelation(20, 6); },
                               [](auto& c, double x, Outputs& o) { for (double v : c.next(x)) o.push_back(v); }),
       1e-9},
      {"correlation_cycle", each([] { return correlation_cycle::CorrelationCycle(20); },
                                 [](auto& c, double x, Outputs& o) {
                                   const auto [re, im, angle] = c.next(x);
                                   o.insert(o.end(), {re, im, angle});
                                 }),
       0.0},
      {"market_state", each([] { return market_state::MarketState(20, 9.0); },
                            [](auto& c, double x, Outputs& o) { o.push_back(c.next(x)); }),
       0.0},
      {"correlation_trend", each([] { return correlation_trend::CorrelationTrend(20); },
                                 [](auto& c, double x, Outputs& o) { o.push_back(c.next(x)); }),
       0.0},
      {"autotune_cycle", each([] { return autotune::AutoTuneFilter(12, 0.25); },
                              [](auto& c, double x, Outputs& o) {
                                // Only the detected cycle is compared, not the filter output.
                                c.next(x);
                                o.push_back(c.cycle());
                              }),
       0.0},
      {"correl", each([] { return incremental::TaCORREL(20); },
                      [](auto& c, double x, Outputs& o) {
                        // Pairs each input with cos(0.3·k), where k is the number of outputs so
                        // far, i.e. the call index.
                        o.push_back(c.next(x, std::cos(0.3 * static_cast<double>(o.size()))));
                      }),
       1e-12},
  };
  const auto series = [](double level, double amplitude) {
    std::vector<double> xs;
    // At 1e9 the level needs 30 integer bits and the 1/64 grid 6 more, 36 of a double's 53, so
    // every level carries exactly the same swings.
    for (int i = 0; i < 300; ++i) xs.push_back(level + std::round(amplitude * std::sin(i * 0.37) * 64.0) / 64.0);
    return xs;
  };
  for (const Core& core : cores) {
    const Outputs base = core.run(series(0.0, 1024.0));
    const Outputs flat = core.run(std::vector<double>(300, 100.7));
    for (double level : {1e3, 1e6, 1e9}) {
      const Outputs got = core.run(series(level, 1024.0));
      ASSERT_EQ(got.size(), base.size());
      // From the second half on: the autocorrelation's window starts full
      // of zeros, which the level moves.
      for (std::size_t i = got.size() / 2; i < got.size(); ++i)
        ASSERT_NEAR(got[i], base[i], core.tol) << core.name << " " << level << " " << i;
      const Outputs flat_here = core.run(std::vector<double>(300, level + 100.7));
      for (std::size_t i = flat.size() / 2; i < flat.size(); ++i) {
        // NaN never equals NaN, so matching NaNs are accepted separately.
        ASSERT_TRUE(flat_here[i] == flat[i] || (std::isnan(flat_here[i]) && std::isnan(flat[i])))
            << core.name << " flat at " << level << " " << i;
      }
    }
  }
}

TEST(HurstExponent, ExamplesFlatAndNaN) {
  auto run = [](std::uint64_t n, const std::vector<double>& xs) {
    hurst::HurstExponent h(n);
    std::vector<double> out;
    for (double x : xs) out.push_back(h.next(x));
    return out;
  };
  const auto three = run(3, {1, 2, 3});
  EXPECT_TRUE(std::isnan(three[0]) && std::isnan(three[1]));
  // With n = 3 the first two outputs are NaN and the third is pinned to the bit.
  EXPECT_EQ(three[2], 0.18453512321427118);
  EXPECT_EQ(run(4, {1, 2, 3, 4})[3], 0.41951797627815945);
  // Lengths 0, 1 and 2 all behave alike: NaN first, then 0.
  for (std::uint64_t n : {0u, 1u, 2u}) {
    const auto r = run(n, {1, 3});
    EXPECT_TRUE(std::isnan(r[0]));
    EXPECT_EQ(r[1], 0.0);
  }
  for (double c : {4.0, 0.1, 100.7}) {
    const auto r = run(10, std::vector<double>(30, c));
    // A constant gives exactly 0.5 from the 10th call on.
    for (int i = 9; i < 30; ++i) ASSERT_EQ(r[i], 0.5) << c;
  }
  auto xs = random_walk(40, 2);
  xs[10] = kNaN;
  xs[20] = std::numeric_limits<double>::infinity();
  const auto r = run(5, xs);
  for (int i = 4; i < 40; ++i) {
    // The NaN at 10 and the infinity at 20 each make the output NaN for 5 calls, as long as they
    // sit in the window of 5.
    EXPECT_EQ(std::isnan(r[i]), (i >= 10 && i < 15) || (i >= 20 && i < 25)) << i;
  }
}

TEST(HurstFeatureExtractor, LabelsAndValidity) {
  features::hurst::HurstFeatureExtractor f(3);
  const auto a = f.next(1), b = f.next(2), c = f.next(3);
  // Before the exponent exists: NaN persistence, not valid, label 0.
  EXPECT_TRUE(std::isnan(a.persistence) && !a.valid && a.label == 0);
  EXPECT_TRUE(std::isnan(b.persistence) && !b.valid && b.label == 0);
  EXPECT_EQ(c.persistence, 0.18453512321427118);
  EXPECT_TRUE(c.valid);
  // 0.1845 lies below 0.45, so the label is −1.
  EXPECT_EQ(c.label, -1);
  features::hurst::HurstFeatureExtractor flat(4);
  for (int i = 0; i < 6; ++i) flat.next(0.1);
  EXPECT_EQ(flat.next(0.1).label, 0);  // exactly 0.5
  features::hurst::HurstFeatureExtractor any(20);
  for (double x : random_walk(300, 6)) {
    const auto o = any.next(x);
    if (!o.valid) continue;
    // The label is −1 below 0.45, +1 above 0.55, and 0 from 0.45 to 0.55 inclusive.
    ASSERT_EQ(o.label, o.persistence < 0.45 ? -1 : (o.persistence > 0.55 ? 1 : 0));
  }
}
