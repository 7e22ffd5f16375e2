// Fractional differencing, fractals, Heikin-Ashi and pivot points.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/indicators/frac_diff.hpp"
#include "core/indicators/fractals.hpp"
#include "core/indicators/heikin_ashi.hpp"
#include "core/indicators/pivot_points.hpp"

using namespace norvalis::indicators;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(FracDiff, Weights) {
  using frac_diff::frac_diff_weights;
  EXPECT_EQ(frac_diff_weights(0.0, 1e-4), std::vector<double>{1.0});  // w_1 is exactly 0
  EXPECT_EQ(frac_diff_weights(1.0, 1e-4), (std::vector<double>{1.0, -1.0}));
  const auto w = frac_diff_weights(0.5, 0.01);
  ASSERT_EQ(w.size(), 10u);  // w_10 = -0.00927... is below the threshold
  const std::vector<double> head{1.0, -0.5, -0.125, -0.0625, -0.0390625};
  EXPECT_EQ(std::vector<double>(w.begin(), w.begin() + 5), head);
  EXPECT_EQ(frac_diff_weights(0.5, 0.0).size(), 10001u);  // the list ends after w_10000
  EXPECT_EQ(frac_diff::FracDiff(0.5, NaN).weights(), frac_diff_weights(0.5, 1e-12));
}

TEST(FracDiff, OutputsAndClamping) {
  frac_diff::FracDiff f(0.5, 0.01);
  const auto& w = f.weights();
  std::vector<double> xs;
  for (int i = 0; i < 12; ++i) xs.push_back(100.0 + i * i * 0.1);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double got = f.next(xs[i]);
    if (i + 1 < w.size()) {
      EXPECT_TRUE(std::isnan(got)) << i;
      continue;
    }
    double want = 0.0;
    for (std::size_t k = 0; k < w.size(); ++k) want += w[k] * xs[i - k];
    EXPECT_EQ(got, want) << i;
    // A NaN input gives NaN and leaves the window alone.
    EXPECT_TRUE(std::isnan(f.next(NaN)));
  }
  frac_diff::FracDiff two(2.0, 1e-4), minus(-0.3, 1e-4);
  EXPECT_EQ(two.d(), 1.0);
  EXPECT_EQ(minus.d(), 0.0);
  EXPECT_TRUE(std::isnan(two.next(5.0)));
  EXPECT_EQ(two.next(7.5), 2.5);  // first differences
  EXPECT_EQ(minus.next(3.25), 3.25);  // the input itself
  EXPECT_EQ(minus.next(Inf), Inf);    // infinities are accepted
  EXPECT_TRUE(std::isnan(frac_diff::FracDiff(NaN, 0.1).d()));
}

TEST(Fractals, FiveBarFlags) {
  struct Case {
    std::vector<double> highs, lows;
    bool bearish, bullish;  // after the last bar
  };
  const std::vector<Case> cases{
      {{1, 2, 5, 2, 1}, {3, 2, 1, 2, 3}, true, true},
      {{1, 5, 5, 2, 1}, {3, 1, 1, 2, 3}, false, false},  // equal neighbours: no flag
      {{1, 2, 5, 2, 5}, {3, 2, 1, 2, 1}, false, false},
      {{9, 1, 2, 5, 2, 1}, {0, 3, 2, 1, 2, 3}, true, true},  // the window drops its oldest bar
      {{1, 2, NaN, 2, 1}, {3, 2, NaN, 2, 3}, false, false},
  };
  for (const Case& c : cases) {
    fractals::BillWilliamsFractals f;
    fractals::FractalFlags out{};
    for (std::size_t i = 0; i < c.highs.size(); ++i) {
      out = f.next(c.highs[i], c.lows[i]);
      if (i < 4) {
        EXPECT_FALSE(out.bearish || out.bullish);
      }
    }
    EXPECT_EQ(out.bearish, c.bearish);
    EXPECT_EQ(out.bullish, c.bullish);
  }
}

using Candle = std::array<double, 4>;  // open, high, low, close
Candle candle(const heikin_ashi::HeikinAshiCandle& c) { return {c.open, c.high, c.low, c.close}; }

TEST(HeikinAshi, Candles) {
  heikin_ashi::HeikinAshi ha;
  EXPECT_EQ(candle(ha.next(10, 12, 9, 11)), (Candle{10.5, 12, 9, 10.5}));
  // Opens at the last candle's mid-body and stretches down to that open.
  EXPECT_EQ(candle(ha.next(11, 11.2, 10.9, 11.1)), (Candle{10.5, 11.2, 10.5, (11 + 11.2 + 10.9 + 11.1) / 4}));
  EXPECT_EQ(candle(heikin_ashi::HeikinAshi().next(1, 4, 0.5, 3)), (Candle{2, 4, 0.5, 2.125}));
  // The extremes pass over a NaN high and low.
  const Candle gap = candle(heikin_ashi::HeikinAshi().next(10, NaN, NaN, 11));
  EXPECT_EQ(gap[0], 10.5);
  EXPECT_EQ(gap[1], 10.5);
  EXPECT_EQ(gap[2], 10.5);
  EXPECT_TRUE(std::isnan(gap[3]));
}

using Levels = std::array<double, 5>;  // p, r1, s1, r2, s2
Levels levels(const pivot_points::PivotLevels& l) { return {l.p, l.r1, l.s1, l.r2, l.s2}; }

TEST(PivotPoints, FromThePreviousBar) {
  pivot_points::PivotPoints pp;
  EXPECT_EQ(levels(pp.next(10, 8, 9)), (Levels{0, 0, 0, 0, 0}));
  EXPECT_EQ(levels(pp.next(11, 9, 10)), (Levels{9, 10, 8, 11, 7}));
  EXPECT_EQ(levels(pp.next(0, 0, 0)), (Levels{10, 11, 9, 12, 8}));
}
