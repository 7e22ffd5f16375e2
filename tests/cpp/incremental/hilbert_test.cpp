#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/indicators/incremental/hilbert.hpp"

using namespace norvalis::indicators::incremental::hilbert_ta;

namespace {

std::vector<double> wave(std::size_t n) {
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i)
    xs[i] = 100.0 + 5.0 * std::sin(static_cast<double>(i) * 0.3) + 0.05 * static_cast<double>(i);
  return xs;
}

// Runs a measure over xs and reports whether each output is a number
// (both members for pairs).
template <class Ind>
std::vector<bool> finite_flags(const std::vector<double>& xs) {
  Ind ind;
  std::vector<bool> out;
  for (double x : xs) {
    const auto v = ind.next(x);
    if constexpr (std::is_same_v<decltype(v), const double>)
      out.push_back(!std::isnan(v));
    else
      out.push_back(!std::isnan(v.first) && !std::isnan(v.second));
  }
  return out;
}

struct FirstCase {
  const char* name;
  std::function<std::vector<bool>(const std::vector<double>&)> run;
  std::size_t first;  // 1-based input of the first value
};

class HilbertFirstValue : public ::testing::TestWithParam<FirstCase> {};

}  // namespace

TEST_P(HilbertFirstValue, NaNUntilLookbackThenNumbers) {
  const FirstCase& c = GetParam();
  const std::vector<bool> ok = c.run(wave(200));
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(ok[i], i + 1 >= c.first) << c.name << " input " << i + 1;
}

INSTANTIATE_TEST_SUITE_P(
    Measures, HilbertFirstValue,
    ::testing::Values(FirstCase{"dcperiod", finite_flags<HT_DCPERIOD>, 33},
                      FirstCase{"phasor", finite_flags<HT_PHASOR>, 33},
                      FirstCase{"mama", finite_flags<ClassicMama>, 33},
                      FirstCase{"dcphase", finite_flags<HT_DCPHASE>, 64},
                      FirstCase{"sine", finite_flags<HT_SINE>, 64},
                      FirstCase{"trendline", finite_flags<HT_TRENDLINE>, 64},
                      FirstCase{"trendmode", finite_flags<HT_TRENDMODE>, 64}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HilbertEngine, SmoothingReadyAt13And38AndFirstPeriodIs1_2) {
  HtEngine32 e32;
  HtEngine63 e63;
  const std::vector<double> xs = wave(40);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const bool r32 = e32.step(xs[i]).has_value();
    const bool r63 = e63.step(xs[i]);
    EXPECT_EQ(r32, i + 1 >= 13) << i;
    EXPECT_EQ(r63, i + 1 >= 38) << i;
    if (i + 1 == 13) EXPECT_DOUBLE_EQ(e32.state().period(), 1.2);
    if (i + 1 == 38) EXPECT_DOUBLE_EQ(e63.state().period(), 1.2);
  }
}

TEST(HilbertMeasures, RangesOnTrendingAndCyclingPrices) {
  HT_TRENDMODE mode;
  HT_DCPHASE phase;
  HT_DCPERIOD period;
  ClassicMama mama;
  std::vector<double> xs = wave(400);
  for (std::size_t i = 0; i < 200; ++i) xs.push_back(xs.back() * 1.01);  // strong trend
  double last_mode = NAN;
  for (double x : xs) {
    const double m = mode.next(x);
    if (!std::isnan(m)) EXPECT_TRUE(m == 0.0 || m == 1.0);
    last_mode = m;
    const double ph = phase.next(x);
    if (!std::isnan(ph)) EXPECT_LE(ph, 315.0);
    const double p = period.next(x);
    if (!std::isnan(p)) {
      EXPECT_GE(p, 0.0);
      EXPECT_LE(p, 50.0);
    }
    mama.next(x);
  }
  EXPECT_EQ(last_mode, 1.0);  // far from the trendline
}

TEST(HilbertMeasures, TrendlineOfConstantPriceIsThePrice) {
  // The mean of the last k raw prices is the price, and by input 64 the
  // three earlier trend values have caught up with it.
  HT_TRENDLINE line;
  for (int i = 1; i <= 80; ++i) {
    const double t = line.next(10.0);
    if (i >= 64) EXPECT_EQ(t, 10.0) << i;
  }
}

TEST(HilbertMeasures, MamaAlphaStaysWithinLimits) {
  // mama = alpha x + (1 - alpha) mama, so each step reveals alpha.
  ClassicMama mama;
  const std::vector<double> xs = wave(300);
  double prev = NAN, lo = 1.0, hi = 0.0;
  for (double x : xs) {
    const double m = mama.next(x).first;
    if (!std::isnan(prev) && std::fabs(x - prev) > 1e-3) {
      const double alpha = (m - prev) / (x - prev);
      lo = std::fmin(lo, alpha);
      hi = std::fmax(hi, alpha);
    }
    prev = m;
  }
  EXPECT_NEAR(lo, 0.05, 1e-6);
  EXPECT_NEAR(hi, 0.5, 1e-6);
}

TEST(HilbertMeasures, RandomStreamWithNaNNeverCrashes) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  HT_DCPERIOD a;
  HT_PHASOR b;
  ClassicMama c;
  HT_DCPHASE d;
  HT_SINE e;
  HT_TRENDLINE f;
  HT_TRENDMODE g;
  double px = 100.0;
  for (int i = 0; i < 5000; ++i) {
    px += step(rng);
    const double x = u(rng) < 0.01 ? NAN : (u(rng) < 0.005 ? INFINITY : px);
    a.next(x);
    b.next(x);
    c.next(x);
    d.next(x);
    e.next(x);
    f.next(x);
    const double m = g.next(x);
    EXPECT_TRUE(std::isnan(m) || m == 0.0 || m == 1.0);
  }
}
