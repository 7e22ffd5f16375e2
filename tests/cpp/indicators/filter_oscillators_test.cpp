#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/indicators/filter_oscillators.hpp"
#include "filter_support.hpp"

using namespace norvalis::indicators;
using norvalis::test::feed;
using norvalis::test::kNaN;
using norvalis::test::random_walk;
using norvalis::test::with;

TEST(Flex, ZeroUntilTheWindowIsFullThenPlusOrMinusFive) {
  const auto xs = random_walk(40, 13);
  for (std::uint64_t L : {2u, 5u, 10u}) {
    const auto t = feed(trendflex::Trendflex(L), xs);
    const auto r = feed(reflex::Reflex(L), xs);
    for (std::uint64_t i = 0; i < L; ++i) {
      EXPECT_EQ(t[i], 0.0);
      EXPECT_EQ(r[i], 0.0);
    }
    EXPECT_NEAR(std::fabs(t[L]), 5.0, 1e-12);
    EXPECT_NEAR(std::fabs(r[L]), 5.0, 1e-12);
  }
}

// A constant gives 0.0 for ever: the smoother drifts by rounding crumbs that
// grow with the period, and they count as no difference.
TEST(Flex, ConstantsGiveZeroForEver) {
  for (double c : {5.0, 0.1, 100.7, 12345.678, -3.3}) {
    for (std::uint64_t L : {1u, 2u, 7u, 20u, 100u, 600u, 2000u}) {
      const std::vector<double> xs(4 * L + 500, c);
      for (double y : feed(trendflex::Trendflex(L), xs)) ASSERT_EQ(y, 0.0) << c << " L " << L;
      for (double y : feed(reflex::Reflex(L), xs)) ASSERT_EQ(y, 0.0) << c << " L " << L;
    }
  }
}

// After a move the series goes flat: the oscillators settle at 0.0 instead
// of dividing rounding crumbs by their own vanishing RMS.
TEST(Flex, FlatAfterAMoveSettlesAtZero) {
  std::vector<double> xs = random_walk(100, 17);
  xs.insert(xs.end(), 6000, 100.7);
  const auto t = feed(trendflex::Trendflex(20), xs);
  const auto r = feed(reflex::Reflex(20), xs);
  for (std::size_t i = xs.size() - 1000; i < xs.size(); ++i) {
    ASSERT_EQ(t[i], 0.0);
    ASSERT_EQ(r[i], 0.0);
  }
}

// Length 0 averages over no values; length 1 halves to a period-0 smoother
// whose NaN from sample 4 on ends in 0.0 as well.
TEST(Flex, DegenerateLengthsGiveZero) {
  const auto xs = random_walk(30, 1);
  for (double y : feed(trendflex::Trendflex(0), xs)) EXPECT_EQ(y, 0.0);
  for (double y : feed(reflex::Reflex(0), xs)) EXPECT_EQ(y, 0.0);
  const auto t = feed(trendflex::Trendflex(1), xs), r = feed(reflex::Reflex(1), xs);
  for (std::size_t i = 3; i < xs.size(); ++i) {
    EXPECT_EQ(t[i], 0.0);
    EXPECT_EQ(r[i], 0.0);
  }
}

TEST(FisherHighPass, BoundedFlatAndStraight) {
  const double bound = 0.5 * std::log(1.999 / 0.001);
  for (double y : feed(fisher_high_pass::FisherHighPass(10, 8), random_walk(3000, 3))) {
    ASSERT_LE(std::fabs(y), bound + 1e-12);
  }
  for (double y : feed(fisher_high_pass::FisherHighPass(10, 8), std::vector<double>(200, 100.7))) ASSERT_EQ(y, 0.0);
  // A ramp, which the high-pass removes, at every level (decimal ramps: see
  // PriceResolution.DecimalRampsReadAsExactOnes).
  for (double level : {0.0, 1e3, 1e6, 1e9}) {
    std::vector<double> ramp;
    for (int i = 0; i < 500; ++i) ramp.push_back(level + 0.75 + 0.125 * i);
    for (double y : feed(fisher_high_pass::FisherHighPass(10, 8), ramp)) ASSERT_EQ(y, 0.0) << level;
  }
  const auto first = feed(fisher_high_pass::FisherHighPass(10, 8), random_walk(8, 3));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(first[i], 0.0);
}

TEST(FisherHighPass, DegenerateLengths) {
  for (double y : feed(fisher_high_pass::FisherHighPass(10, 0), {1.0, 2.0})) EXPECT_TRUE(std::isnan(y));
  const auto hp0 = feed(fisher_high_pass::FisherHighPass(0, 2), {1.0, 2.0, 3.0, 4.0, 5.0});
  EXPECT_EQ(hp0[1], 0.0);
  EXPECT_TRUE(std::isnan(hp0[4]));
}

TEST(AutoTune, CycleMovesByAtMostTwoAndNeverBelowTwo) {
  autotune::AutoTuneFilter f(12, 0.25);
  EXPECT_EQ(f.cycle(), 12.0);
  double prev = f.cycle();
  const auto xs = random_walk(1500, 23);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double y = f.next(xs[i]);
    if (i < 23) {
      EXPECT_EQ(y, 0.0);
    }
    ASSERT_LE(std::fabs(f.cycle() - prev), 2.0);
    ASSERT_GE(f.cycle(), 2.0);
    ASSERT_TRUE(std::isfinite(y));
    prev = f.cycle();
  }
}

TEST(AutoTune, FlatInputKeepsTheCycle) {
  autotune::AutoTuneFilter f(10, 0.25);
  for (int i = 0; i < 300; ++i) f.next(100.7);
  EXPECT_EQ(f.cycle(), 10.0);
  autotune::AutoTuneFilter w0(0, 0.25);
  w0.next(3.0);
  EXPECT_EQ(w0.cycle(), 2.0);
}

TEST(Usi, ZeroAtFirstForConstantsAndWithoutFalls) {
  for (double y : feed(usi::USI(10), std::vector<double>(100, 100.7))) EXPECT_EQ(y, 0.0);
  std::vector<double> rising;
  for (int i = 0; i < 100; ++i) rising.push_back(1.0 + 0.1 * i + (i % 3 == 0 ? 0.0 : 0.05));
  for (double y : feed(usi::USI(10), rising)) EXPECT_EQ(y, 0.0);
  const auto out = feed(usi::USI(10), random_walk(500, 12));
  EXPECT_EQ(out[0], 0.0);
  for (double y : out) ASSERT_TRUE(std::isfinite(y));
}

// Neither rounding noise nor the price level or scale decides: the same
// swings at levels 0 … 1e9 and scaled by 1e-12 give the same values; flat
// windows give 0.
TEST(FilterOscillators, NoiseRule) {
  struct Row {
    const char* name;
    norvalis::test::Run run;
    double tol;
  };
  const Row rows[] = {
      {"USI", with<usi::USI>(20u), 1e-5},
      {"Trendflex", with<trendflex::Trendflex>(20u), 1e-4},
      {"Reflex", with<reflex::Reflex>(20u), 1e-4},
      {"FisherHighPass", with<fisher_high_pass::FisherHighPass>(20u, 10u), 1e-4},
  };
  for (const Row& r : rows) norvalis::test::expect_noise_rule(r.name, r.run, r.tol, 0.0);
}

// USI holds its last value while a smoothed move is negligible against the
// moves seen: after a move the series goes flat, and the value is held once
// the smoothers' tails have died out, at any scale of the moves.
TEST(Usi, HoldsOnceTheMovesHaveDiedOut) {
  for (double scale : {1e-12, 1.0, 1e6}) {
    std::vector<double> xs;
    for (double x : random_walk(60, 4)) xs.push_back(scale * x);
    xs.insert(xs.end(), 400, xs.back());
    const auto out = feed(usi::USI(10), xs);
    for (std::size_t i = 300; i < out.size(); ++i) ASSERT_EQ(out[i], out[299]) << scale;
  }
}
