#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../indicators/filter_support.hpp"
#include "core/indicators/dsp.hpp"
#include "core/indicators/fourier.hpp"
#include "core/indicators/griffiths.hpp"
#include "core/indicators/recursive_filters.hpp"

using namespace norvalis::indicators;
using norvalis::test::kNaN;
using norvalis::test::random_walk;

namespace {
std::vector<double> sine(std::size_t n, double period, double mid, double amp) {
  std::vector<double> xs;
  for (std::size_t i = 0; i < n; ++i) xs.push_back(mid + amp * std::sin(2.0 * M_PI * i / period));
  return xs;
}
// A ramp of values exact at every level up to 1e9: its second differences
// are exactly 0. (Decimal ramps: see
// PriceResolution.DecimalRampsReadAsExactOnes.)
std::vector<double> ramp(std::size_t n, double level) {
  std::vector<double> xs;
  for (std::size_t i = 0; i < n; ++i) xs.push_back(level + 0.75 + 0.125 * static_cast<double>(i));
  return xs;
}
constexpr double kLevels[] = {0.0, 1e3, 1e6, 1e9};
}  // namespace

TEST(GriffithsSpectrum, WarmUpNormalisationAndPeak) {
  griffiths_spectrum::GriffithsSpectrum s(18, 40, 40);
  const auto xs = sine(600, 25.0, 100.0, 5.0);
  std::vector<double> last;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    last = s.next(xs[i]);
    ASSERT_EQ(last.size(), 23u);
    double max = 0.0;
    for (double v : last) {
      ASSERT_TRUE(v >= 0.0 && v <= 1.0);
      max = std::max(max, v);
    }
    ASSERT_EQ(max, i < 39 ? 0.0 : 1.0) << i;
  }
  EXPECT_EQ(last[7], 1.0);

  griffiths_dominant_cycle::GriffithsDominantCycle d(18, 40, 40);
  double cycle = 0.0;
  for (double x : xs) cycle = d.next(x);
  EXPECT_EQ(cycle, 25.0);
}

TEST(GriffithsSpectrum, EmptyAndDegenerateBands) {
  EXPECT_TRUE(griffiths_spectrum::GriffithsSpectrum(11, 10, 5).next(1.0).empty());
  // upper more than one below lower: empty rather than a wrapped length.
  griffiths_spectrum::GriffithsSpectrum wrapped(40, 10, 5);
  for (double x : random_walk(20, 1)) EXPECT_TRUE(wrapped.next(x).empty());
  griffiths_dominant_cycle::GriffithsDominantCycle none(40, 10, 5);
  for (double x : random_walk(20, 1)) EXPECT_EQ(none.next(x), 25.0);
  // Length 0: every power is 0.1, so every normalised power is one.
  for (double v : griffiths_spectrum::GriffithsSpectrum(5, 8, 0).next(1.0)) EXPECT_EQ(v, 1.0);
  EXPECT_THROW(griffiths_spectrum::GriffithsSpectrum(0, UINT64_MAX, 4), std::length_error);
  EXPECT_THROW(griffiths_spectrum::GriffithsSpectrum(0, 1u << 20, 1ull << 62), std::length_error);
}

// The tabulated cosines and sines give the very powers of the direct sums.
TEST(GriffithsCore, TablesMatchDirectSums) {
  griffiths::GriffithsCore core(7, 19, 12, griffiths::Use::Spectrum);
  for (double x : random_walk(200, 3)) core.push(x);
  const auto& c = core.coefficients();
  const std::vector<double> powers = core.powers();
  ASSERT_EQ(powers.size(), 13u);
  for (std::uint64_t i = 0; i < core.band(); ++i) {
    const double p = static_cast<double>(7 + i);
    double re = 0.0, im = 0.0;
    for (std::uint64_t k = 1; k <= 12; ++k) {
      re += c[k] * std::cos(static_cast<double>(k) * dsp::kTwoPi / p);
      im += c[k] * std::sin(static_cast<double>(k) * dsp::kTwoPi / p);
    }
    EXPECT_EQ(powers[i], 0.1 / (im * im + (1.0 - re) * (1.0 - re))) << i;
  }
  EXPECT_EQ(core.laid_out()[0], 0.0);
  EXPECT_EQ(c[12], 0.0);  // weighs XX[0], which is always 0.0
}

TEST(GriffithsDominantCycle, StartsMidBandAndMovesAtMostTwo) {
  griffiths_dominant_cycle::GriffithsDominantCycle d(10, 48, 40);
  const auto xs = random_walk(400, 12);
  double prev = 29.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double c = d.next(xs[i]);
    if (i < 39) {
      ASSERT_EQ(c, 29.0);
    }
    ASSERT_LE(std::fabs(c - prev), 2.0);
    ASSERT_TRUE(c >= 10.0 && c <= 48.0);
    prev = c;
  }
}

TEST(GriffithsPredictor, ZeroStepsWarmUpAndForecast) {
  const auto xs = random_walk(300, 4);
  griffiths_predictor::GriffithsPredictor none(10, 48, 20, 0), empty(10, 48, 0, 5);
  for (double x : xs) {
    ASSERT_EQ(none.next(x), 0.0);
    ASSERT_EQ(empty.next(x), 0.0);
  }
  // One step ahead is the model's prediction from the newest values.
  griffiths::GriffithsCore core(10, 48, 20, griffiths::Use::Forecast);
  griffiths_predictor::GriffithsPredictor one(10, 48, 20, 1);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double got = one.next(xs[i]);
    if (!core.push(xs[i])) {
      ASSERT_EQ(got, 0.0);
      continue;
    }
    const auto& xx = core.laid_out();
    const auto& c = core.coefficients();
    double want = 0.0;
    for (std::uint64_t k = 1; k <= 20; ++k) want += xx[21 - k] * c[k];
    ASSERT_EQ(got, want) << i;
  }
  // A sine is forecast ahead: the prediction leads the normalised signal.
  griffiths_predictor::GriffithsPredictor ahead(18, 40, 40, 5);
  double p = 0.0;
  for (double x : sine(800, 25.0, 100.0, 5.0)) p = ahead.next(x);
  EXPECT_TRUE(std::isfinite(p));
  EXPECT_LE(std::fabs(p), 2.0);
}

// A straight series leaves nothing after the high-pass (at most crumbs of
// its own rounding), at every level: no signal (the model stays flat, every period equally strong,
// the cycle walks to lower_bound), not as a signal scaled up to ±1.
TEST(Griffiths, StraightSeriesCarryNoSignal) {
  for (double level : kLevels) {
    griffiths_spectrum::GriffithsSpectrum s(10, 30, 20);
    griffiths_dominant_cycle::GriffithsDominantCycle d(10, 30, 20);
    const auto xs = ramp(6000, level);
    double cycle = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto powers = s.next(xs[i]);
      for (double v : powers) ASSERT_EQ(v, i < 19 ? 0.0 : 1.0) << level << " " << i;
      cycle = d.next(xs[i]);
    }
    EXPECT_EQ(cycle, 10.0) << level;
  }
}

TEST(Griffiths, NaNInputEndsTheModel) {
  griffiths_spectrum::GriffithsSpectrum s(10, 30, 20);
  griffiths_dominant_cycle::GriffithsDominantCycle d(10, 30, 20);
  griffiths_predictor::GriffithsPredictor p(10, 30, 20, 3);
  const auto xs = random_walk(100, 7);
  double held = 0.0;
  for (double x : xs) {
    s.next(x);
    held = d.next(x);
    p.next(x);
  }
  s.next(kNaN);
  d.next(kNaN);
  p.next(kNaN);
  for (int i = 0; i < 50; ++i) {
    for (double v : s.next(100.0)) ASSERT_EQ(v, 0.0);
    ASSERT_EQ(d.next(100.0), held);
    ASSERT_TRUE(std::isnan(p.next(100.0)));
  }
}

TEST(FourierDominantCycle, WarmUpAndSine) {
  fourier_transform::FourierDominantCycle f(50);
  const auto xs = sine(600, 20.0, 100.0, 5.0);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double p = f.next(xs[i]);
    if (i < 49) {
      ASSERT_EQ(p, 0.0);
    }
    if (i >= 400) {
      ASSERT_NEAR(p, 20.0, 1.0) << i;
    }
  }
  fourier_transform::FourierDominantCycle zero(0);
  for (double x : xs) ASSERT_EQ(zero.next(x), 0.0);
  EXPECT_THROW(fourier_transform::FourierDominantCycle(1ull << 60), std::length_error);
}

// Flat and straight series give 0.0 at every level: the high-pass leaves
// nothing of them. A series gone flat gives 0.0 once the high-pass's tail
// of the last move has died out (the move's at any level, read until it
// underflows: a few thousand bars). NaN gives 0.0 for good.
TEST(FourierDominantCycle, NoCycleInRoundingCrumbs) {
  fourier_transform::FourierDominantCycle flat(30), settled(30), bad(30);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(flat.next(100.7), 0.0);
  for (double level : kLevels) {
    fourier_transform::FourierDominantCycle straight(30);
    for (double x : ramp(500, level)) ASSERT_EQ(straight.next(x), 0.0) << level;
  }
  std::vector<double> xs = random_walk(100, 5);
  xs.insert(xs.end(), 20000, 100.7);
  double last = -1.0;
  for (double x : xs) last = settled.next(x);
  EXPECT_EQ(last, 0.0);
  for (double x : random_walk(60, 1)) bad.next(x);
  bad.next(kNaN);
  for (double x : random_walk(100, 2)) ASSERT_EQ(bad.next(x), 0.0);
}

// The model is the three band-passes (periods f, f/2, f/3 in whole numbers)
// recombined by the square roots of their mean powers.
TEST(FourierSeriesModel, MatchesItsBandPasses) {
  const auto xs = random_walk(300, 17);
  for (std::uint64_t f : {20u, 7u}) {
    fourier_series::FourierSeriesModel m(f);
    bandpass::BandPass b1(f, 0.1), b2(f / 2, 0.1), b3(f / 3, 0.1);
    std::vector<std::vector<double>> terms(3);
    double prev[3] = {0.0, 0.0, 0.0};
    const double scale = static_cast<double>(f) / dsp::kTwoPi;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double bp[3] = {b1.next(xs[i]), b2.next(xs[i]), b3.next(xs[i])};
      double pw[3];
      for (int k = 0; k < 3; ++k) {
        const double q = scale * (bp[k] - prev[k]);
        terms[k].push_back(bp[k] * bp[k] + q * q);
        prev[k] = bp[k];
        const std::size_t held = std::min<std::size_t>(terms[k].size(), f);
        double sum = 0.0;
        for (std::size_t j = terms[k].size() - held; j < terms[k].size(); ++j) sum += terms[k][j];
        pw[k] = sum / static_cast<double>(held) * static_cast<double>(f);
      }
      const double want = bp[0] + std::sqrt(pw[1] / pw[0]) * bp[1] + std::sqrt(pw[2] / pw[0]) * bp[2];
      ASSERT_NEAR(m.next(xs[i]), want, 1e-9 * (1.0 + std::fabs(want))) << f << " at " << i;
    }
  }
  fourier_series::FourierSeriesModel zeros(20);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeros.next(0.0), 0.0);
  fourier_series::FourierSeriesModel small(2);
  small.next(1.0);
  EXPECT_TRUE(std::isnan(small.next(2.0)));
}
