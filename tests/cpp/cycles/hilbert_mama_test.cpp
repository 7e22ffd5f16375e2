/*
 * Drives each cycle indicator's next() with scripted or seeded random-walk inputs and checks exact
 * warm-up outputs, the clamping of the period, output bounds, and how non-finite values spread or
 * are skipped. Every test builds fresh objects, because each next() call advances internal state
 * and every result depends on the whole call history. The MAMA tests rebuild the expected outputs
 * by hand from the same recurrence, so they compare with exact equality rather than a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../indicators/filter_support.hpp"
#include "core/indicators/hilbert_transform.hpp"
#include "core/indicators/mama.hpp"

using namespace norvalis::indicators;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

TEST(HilbertPieces, Wma4AndFirTaps) {
  hilbert_transform::EhlersWma4 w;
  // Weights 4, 3, 2, 1 over 10, with earlier samples taken as zero: 4·1/10 = 0.4, (4·2+3·1)/10 =
  // 1.1 and (4·3+3·2+2·1)/10 = 2.0; the full windows then give 3.0 and 4.0.
  const std::vector<double> want{0.4, 1.1, 2.0, 3.0, 4.0};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(w.next(i + 1.0), want[i]);

  hilbert_transform::HilbertFIR fir;
  const std::vector<double> taps{0.0962, 0.0, 0.5769, 0.0, -0.5769, 0.0, -0.0962, 0.0};
  for (std::size_t i = 0; i < taps.size(); ++i) {
    // A unit impulse followed by zeros reads the taps back in order. Each tap is scaled by the
    // factor the filter applies at period 6, which the test fixes at 0.99.
    EXPECT_DOUBLE_EQ(fir.next(i == 0 ? 1.0 : 0.0, 6.0), taps[i] * 0.99) << i;
  }
}

TEST(Phasor, WarmUpAndPeriodClamp) {
  phasor::Phasor p;
  for (int i = 1; i <= 9; ++i) {
    // The input runs 101, 104, 109 and so on. In-phase stays exactly 0 for all nine calls and
    // quadrature for the first six, so callers see zeros until the internal windows fill.
    const auto [in_phase, quad] = p.next(100.0 + i * i);
    EXPECT_EQ(in_phase, 0.0) << i;
    if (i <= 6) {
      EXPECT_EQ(quad, 0.0) << i;
    }
  }
  // The period only acts through the gain: feed two phasors the same stream,
  // one with period 3 (stored as 6) and one with 80 (stored as 50).
  const auto xs = random_walk(40, 5);
  phasor::Phasor low, six, high, fifty;
  for (double x : xs) {
    EXPECT_EQ(low.next_with_period(x, 3.0), six.next_with_period(x, 6.0));
    EXPECT_EQ(high.next_with_period(x, 80.0), fifty.next_with_period(x, 50.0));
  }
  // Once stored, next() keeps using the clamped period.
  EXPECT_EQ(low.next(101.0), six.next(101.0));
  EXPECT_EQ(high.next(101.0), fifty.next(101.0));
}

TEST(SineWave, PhaseZeroWhileInPhaseIsSmall) {
  sine_wave::SineWave s;
  for (int i = 1; i <= 9; ++i) {
    const auto [sine, lead] = s.next(50.0 + i);
    if (i <= 6) {
      EXPECT_EQ(sine, 0.0);
      EXPECT_EQ(lead, 0.0);
    } else {  // i1 is still the initial zero three calls back
      EXPECT_EQ(sine, 0.0);
      // The phase is still 0 here, so the lead output is sin(45°), with the degrees converted to
      // radians.
      EXPECT_EQ(lead, std::sin(45.0 * 0.017453292519943295));
    }
  }
  // The same object continues for 300 random-walk steps, and both outputs must stay within ±1 as
  // sines do.
  for (double x : random_walk(300, 8)) {
    const auto [sine, lead] = s.next(x);
    ASSERT_LE(std::fabs(sine), 1.0);
    ASSERT_LE(std::fabs(lead), 1.0);
  }
}

TEST(HomodyneDiscriminator, ConstantSineAndNonFinite) {
  homodyne_discriminator::HomodyneDiscriminator h;
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(h.next(4.0), 0.0);
  // On the seventh constant input the period is pinned to the exact double just above 6, rounding
  // included.
  EXPECT_EQ(h.next(4.0), 6.000000000000001);

  homodyne_discriminator::HomodyneDiscriminator sine;
  double p = 0.0;
  for (int i = 0; i < 300; ++i) {
    // A sinusoid of 20 samples per cycle around 10. From the seventh call the period must stay in
    // [6, 50], and after 300 samples it must have settled within 0.1 of 20.
    p = sine.next(10.0 + std::sin(2.0 * M_PI * i / 20.0));
    if (i >= 6) {
      ASSERT_TRUE(p >= 6.0 && p <= 50.0) << i;
    }
  }
  EXPECT_NEAR(p, 20.0, 0.1);

  homodyne_discriminator::HomodyneDiscriminator bad;
  for (double x : random_walk(20, 2)) bad.next(x);
  // One infinity after warm-up makes the output NaN, and the NaN persists for every later finite
  // input.
  EXPECT_TRUE(std::isnan(bad.next(std::numeric_limits<double>::infinity())));
  for (double x : random_walk(20, 3)) EXPECT_TRUE(std::isnan(bad.next(x)));
}

TEST(InstantaneousTrendline, ConstantWarmUpAndNaNDecay) {
  instantaneous_trendline::InstantaneousTrendline t;
  for (int i = 0; i < 200; ++i) ASSERT_EQ(t.next(4.0), 4.0) << i;
  for (double c : {0.1, 100.7}) {
    instantaneous_trendline::InstantaneousTrendline u;
    // Constants such as 0.1 and 100.7 come back only within a relative 1e-12 because of rounding,
    // while 4.0 above comes back exactly.
    for (int i = 0; i < 200; ++i) ASSERT_NEAR(u.next(c), c, 1e-12 * c);
  }
  const auto xs = random_walk(60, 4);
  instantaneous_trendline::InstantaneousTrendline w;
  // The first eleven outputs pass the input through unchanged; at least one of the following 49
  // must differ.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(w.next(xs[i]), xs[i]);
  bool differs = false;
  for (int i = 11; i < 60; ++i) differs = differs || w.next(xs[i]) != xs[i];
  EXPECT_TRUE(differs);
  // A NaN leaves the period NaN: the mean is taken over no price and the
  // line decays to 0.0 within four calls.
  w.next(kNaN);
  std::vector<double> after;
  for (int i = 0; i < 6; ++i) after.push_back(w.next(100.0));
  EXPECT_EQ(after[4], 0.0);
  EXPECT_EQ(after[5], 0.0);
}

TEST(Mama, WarmUpConstantAndEqualLimits) {
  mama::MAMA m(0.5, 0.05);
  for (int i = 0; i < 5; ++i) {
    const double x = 100.0 + 3 * i;
    // MAMA and FAMA both echo the input for the first five calls.
    EXPECT_EQ(m.next(x), std::make_pair(x, x));
  }
  mama::MAMA c(0.5, 0.05);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(c.next(4.0), std::make_pair(4.0, 4.0)) << i;

  const auto xs = random_walk(200, 11);
  const double a = 0.3;
  // With equal limits the outputs follow a fixed recurrence, which the loop recomputes. With a =
  // 0.3 each step is mm = 0.3·x + 0.7·mm and ff = 0.15·mm + 0.85·ff.
  mama::MAMA eq(a, a);
  double mm = 0.0, ff = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const auto [got_m, got_f] = eq.next(xs[i]);
    if (i < 5) {
      mm = ff = xs[i];
    } else {
      mm = a * xs[i] + (1.0 - a) * mm;
      ff = 0.5 * a * mm + (1.0 - 0.5 * a) * ff;
    }
    ASSERT_EQ(got_m, mm) << i;
    ASSERT_EQ(got_f, ff) << i;
  }
}

// A NaN or ±inf between numbers returns (NaN, NaN) and changes nothing.
TEST(Mama, NonFiniteInputsAreSkipped) {
  const auto xs = random_walk(120, 21);
  // The gappy stream gets an extra bad value before rows 3, 40, 41 and 90, including +inf and -inf
  // back to back. Exact equality afterwards shows the skipped values touch no state.
  mama::MAMA clean(0.5, 0.05), gappy(0.5, 0.05);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i == 3 || i == 40 || i == 41 || i == 90) {
      const double bad = i == 40 ? std::numeric_limits<double>::infinity()
                                 : (i == 41 ? -std::numeric_limits<double>::infinity() : kNaN);
      const auto [m, f] = gappy.next(bad);
      ASSERT_TRUE(std::isnan(m) && std::isnan(f));
    }
    ASSERT_EQ(gappy.next(xs[i]), clean.next(xs[i])) << i;
  }
}

// Limits that cannot bound the factor give NaN from call 6 on.
TEST(Mama, ImpossibleLimitsGiveNaN) {
  const auto xs = random_walk(30, 6);
  // Three limit pairs: fast below slow, and NaN in either limit. The first five calls still echo
  // the input.
  for (auto [fast, slow] : {std::pair{0.05, 0.5}, std::pair{kNaN, 0.05}, std::pair{0.5, kNaN}}) {
    mama::MAMA m(fast, slow);
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto [mm, ff] = m.next(xs[i]);
      if (i < 5) {
        EXPECT_EQ(mm, xs[i]);
      } else {
        EXPECT_TRUE(std::isnan(mm) && std::isnan(ff)) << i;
      }
    }
  }
}

// The averages stay between the running extremes of the input.
TEST(Mama, FollowsTheInput) {
  const auto xs = random_walk(2000, 9);
  mama::MAMA m(0.5, 0.05);
  double lo = xs[0], hi = xs[0];
  for (double x : xs) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    const auto [mm, ff] = m.next(x);
    // The 1e-9 margin absorbs rounding in the weighted averages.
    ASSERT_TRUE(mm >= lo - 1e-9 && mm <= hi + 1e-9);
    ASSERT_TRUE(ff >= lo - 1e-9 && ff <= hi + 1e-9);
  }
}
