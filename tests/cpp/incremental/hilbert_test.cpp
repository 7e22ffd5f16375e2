/*
 * Tests the incremental Hilbert measures on synthetic prices. wave() supplies a cycling, slowly
 * rising series, and finite_flags turns any measure's outputs into per-input "is a number" flags,
 * so the parameterized suite can check where each FirstCase's NaN warm-up ends. HilbertModel
 * recomputes every measure from full histories; the bit-for-bit test steps it beside the
 * ring-based measures and compares them with same(), which counts two NaNs as equal. Other tests
 * check engine readiness, output ranges, the MAMA alpha limits and that NaN or infinite input
 * never crashes.
 */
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
    // v is declared const auto, so a scalar measure gives const double, and anything else is read
    // as a pair.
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
  // Readiness must switch exactly once: with first 33, inputs 1 to 32 are NaN and every later one
  // is a number.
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
    // Both engines' first ready step gives 1.2 because the period starts at 0, the quadrature
    // products are still 0, and the clamps lift 0 to 6, giving 0.2 * 6 + 0.8 * 0.
    if (i + 1 == 13) {
      EXPECT_DOUBLE_EQ(e32.state().period(), 1.2);
    }
    if (i + 1 == 38) {
      EXPECT_DOUBLE_EQ(e63.state().period(), 1.2);
    }
  }
}

TEST(HilbertMeasures, RangesOnTrendingAndCyclingPrices) {
  HT_TRENDMODE mode;
  HT_DCPHASE phase;
  HT_DCPERIOD period;
  ClassicMama mama;
  std::vector<double> xs = wave(400);
  // Each appended input is 1% above the last, so the smoothed price pulls away from the trendline
  // by 1.5% or more, which forces trend mode 1.
  for (std::size_t i = 0; i < 200; ++i) xs.push_back(xs.back() * 1.01);  // strong trend
  double last_mode = NAN;
  for (double x : xs) {
    const double m = mode.next(x);
    EXPECT_TRUE(std::isnan(m) || m == 0.0 || m == 1.0);
    last_mode = m;
    const double ph = phase.next(x);
    // EXPECT_FALSE rather than a range check lets the NaN warm-up pass too.
    EXPECT_FALSE(ph > 315.0);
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
    if (i >= 64) {
      EXPECT_EQ(t, 10.0) << i;
    }
  }
}

TEST(HilbertMeasures, MamaAlphaStaysWithinLimits) {
  // mama = alpha x + (1 - alpha) mama, so each step reveals alpha.
  ClassicMama mama;
  const std::vector<double> xs = wave(300);
  // lo starts at 1 and hi at 0 so the first measured alpha replaces both; steps where x barely
  // differs from the previous MAMA are skipped to avoid dividing by almost zero.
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

namespace {

// The Hilbert measures modelled over whole histories rather than rings: each
// quadrature filter is its four-tap formula over the values of the same
// parity (2, 4 and 6 inputs back), the in-phase value is the detrender three
// inputs back, and the phase sum and trendline read the stored histories.
// The engines keep only small rings and must agree with it bit for bit.
struct HilbertModel {
  // discard counts engine steps dropped after the smoother is ready: smoothing starts at input 4,
  // so 9 puts the first step at input 13 and 34 at input 38, matching the two engines.
  explicit HilbertModel(int discard) : discard(discard) {}

  struct Out {
    bool ready = false;
    double i1 = 0, q1 = 0, sp = 0, mama = 0, fama = 0;
    double phase = 0, sine = 0, lead = 0, trendline = 0, trend = 0;
  };

  // Positions before the start of a history read as 0, as if the filters had been fed zeros.
  static double at(const std::vector<double>& v, std::ptrdiff_t t) { return t < 0 ? 0.0 : v[t]; }
  // Taps sit 0, 2, 4 and 6 steps back, so each filter only mixes values of the same parity.
  static double fir(const std::vector<double>& v, std::ptrdiff_t t, double adj) {
    return (0.0962 * at(v, t) - 0.0962 * at(v, t - 6) - 0.5769 * at(v, t - 4) + 0.5769 * at(v, t - 2)) * adj;
  }

  Out next(double p) {
    px.push_back(p);
    const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(px.size()) - 1;
    Out o;
    // The first three prices only seed the running sums: sub is their plain sum and sum weights
    // them 1, 2, 3.
    if (t < 2) return o;
    if (t == 2) {
      sub = px[0] + px[1] + px[2];
      sum = px[0] + 2.0 * px[1] + 3.0 * px[2];
      return o;
    }
    // Sliding 4-3-2-1 weighted average over the last four prices: at t = 3, sum becomes 4p3 + 3p2
    // + 2p1 + p0, smoothed is that over 10, and subtracting sub leaves 3p3 + 2p2 + p1 ready for
    // the next price.
    sub = p + sub - trailing;
    sum = 4.0 * p + sum;
    trailing = px[trail++];
    const double smoothed = sum * 0.1;
    sum = sum - sub;
    if (discard > 0) {
      --discard;
      return o;
    }
    // Histories indexed by engine step; filter taps are whole steps back.
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(sm.size());
    // adj uses the period from the previous step; it is updated only further down.
    const double adj = 0.075 * period + 0.54;
    sm.push_back(smoothed);
    det.push_back(fir(sm, j, adj));
    q1.push_back(fir(det, j, adj));
    // The in-phase value is the detrender three steps back, 0 until that many exist.
    i1.push_back(at(det, j - 3));
    const double ji = fir(i1, j, adj), jq = fir(q1, j, adj);
    const double q2 = 0.2 * (q1[j] + ji) + 0.8 * pq2;
    const double i2 = 0.2 * (i1[j] - jq) + 0.8 * pi2;
    re = 0.2 * (i2 * pi2 + q2 * pq2) + 0.8 * re;
    im = 0.2 * (i2 * pq2 - q2 * pi2) + 0.8 * im;
    pi2 = i2;
    pq2 = q2;
    // 57.29... converts radians to degrees. When im or re is zero the previous period is kept, and
    // the result is held within 0.67 to 1.5 times the previous period, then within 6 to 50.
    double per = (im != 0.0 && re != 0.0) ? 360.0 / (std::atan(im / re) * 57.29577951308232) : period;
    per = std::fmin(per, 1.5 * period);
    per = std::fmax(per, 0.67 * period);
    per = std::fmax(per, 6.0);
    per = std::fmin(per, 50.0);
    period = 0.2 * per + 0.8 * period;
    sp = 0.33 * period + 0.67 * sp;

    const double ph = i1[j] != 0.0 ? std::atan(q1[j] / i1[j]) * 57.29577951308232 : 0.0;
    // A bigger drop in phase gives a smaller alpha: a drop of 5 degrees gives 0.1. Drops under 1
    // degree give 0.5, and drops over 10 give 0.05.
    const double alpha = std::fmin(0.5, std::fmax(0.05, 0.5 / std::fmax(prev_ph - ph, 1.0)));
    prev_ph = ph;
    mama = alpha * p + (1.0 - alpha) * mama;
    fama = fama * (1.0 - 0.5 * alpha) + 0.5 * alpha * mama;

    // k is the smoothed period rounded to the nearest whole number of steps.
    const int k = static_cast<int>(sp + 0.5);
    const double prev_phase = phase;
    double real = 0.0, imag = 0.0;
    // One-cycle discrete Fourier sums over the last k smoothed values, with zeros before the
    // history starts.
    for (int i = 0; i < k; ++i) {
      real += std::sin(i * 6.283185307179586 / k) * at(sm, j - i);
      imag += std::cos(i * 6.283185307179586 / k) * at(sm, j - i);
    }
    if (std::fabs(imag) > 0.0) {
      phase = std::atan(real / imag) * 57.29577951308232 + 90.0 + 360.0 / sp + (imag < 0.0 ? 180.0 : 0.0);
    } else {
      // With imag exactly 0 the phase advances from its previous value by ±90 for the sign of
      // real. A NaN imag keeps the previous phase before the shared offset is added.
      const double turn = real < 0.0 ? -90.0 : (real > 0.0 ? 90.0 : 0.0);
      phase = (std::isnan(imag) ? prev_phase : prev_phase + turn) + 90.0 + 360.0 / sp;
    }
    if (phase > 315.0) phase -= 360.0;
    const double ps = sine, pl = lead;
    sine = std::sin(phase * 0.017453292519943295);
    lead = std::sin((phase + 45.0) * 0.017453292519943295);
    double m = 0.0;
    if (k >= 1) {
      // Mean of the last k raw prices; early on fewer prices exist, but the sum is still divided
      // by k.
      for (int i = 0; i < k && t - i >= 0; ++i) m += px[t - i];
      m /= k;
    }
    const double line = (4.0 * m + 3.0 * it1 + 2.0 * it2 + it3) / 10.0;
    it3 = it2;
    it2 = it1;
    it1 = m;
    // A crossing of sine and lead restarts the count of days since the last crossing and proposes
    // cycle mode.
    const bool crossed = (ps <= pl && sine > lead) || (ps >= pl && sine < lead);
    days = crossed ? 1 : days + 1;
    double trend = crossed ? 0.0 : 1.0;
    const double adv = phase - prev_phase;
    // Too few days since the crossing, or a phase advance near one cycle per period, means cycle
    // mode; a price 1.5% or more off the trendline overrides this and means trend mode.
    if (days < 0.5 * sp || (sp != 0.0 && 241.20000000000002 / sp < adv && adv < 540.0 / sp)) trend = 0.0;
    if (line != 0.0 && std::fabs((smoothed - line) / line) >= 0.015) trend = 1.0;
    return {true, i1[j], q1[j], sp, mama, fama, phase, sine, lead, line, trend};
  }

  int discard;
  // Full histories of raw prices, smoothed prices, detrender, quadrature and in-phase values,
  // indexed by input (px) or engine step (the rest).
  std::vector<double> px, sm, det, q1, i1;
  double sub = 0, sum = 0, trailing = 0;
  std::size_t trail = 0;
  double pi2 = 0, pq2 = 0, re = 0, im = 0, period = 0, sp = 0;
  double prev_ph = 0, mama = 0, fama = 0;
  double phase = 0, sine = 0, lead = 0, it1 = 0, it2 = 0, it3 = 0;
  unsigned days = 0;
};

// NaN matches NaN, so the warm-up NaNs of both sides compare equal.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

TEST(HilbertMeasures, MatchWholeHistoryModelBitForBit) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<double> walk = wave(150);
  for (int i = 0; i < 450; ++i) walk.push_back(walk.back() + step(rng));
  // Forty repeats of the last price give an exactly flat stretch.
  walk.insert(walk.end(), 40, walk.back());  // a flat stretch
  // Zero prices leave the phase sum exactly 0: the phase then only advances.
  std::vector<double> zeros(120, 0.0);
  zeros.insert(zeros.end(), walk.begin(), walk.begin() + 100);
  for (const std::vector<double>& xs : {walk, zeros}) {
    // One model per engine, with discard set so their first steps land at inputs 13 and 38.
    HilbertModel m32(9), m63(34);
    HT_DCPERIOD dcperiod;
    HT_PHASOR phasor;
    ClassicMama mama;
    HT_DCPHASE dcphase;
    HT_SINE sine;
    HT_TRENDLINE trendline;
    HT_TRENDMODE trendmode;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const auto a = m32.next(xs[i]);
      const auto b = m63.next(xs[i]);
      // Measures on the shorter engine report from input 33 and those on the longer one from input
      // 64; before that each must be NaN.
      const bool v32 = i + 1 >= 33, v63 = i + 1 >= 64;
      ASSERT_TRUE(same(dcperiod.next(xs[i]), v32 ? a.sp : NAN)) << i;
      const auto ph = phasor.next(xs[i]);
      ASSERT_TRUE(same(ph.first, v32 ? a.i1 : NAN) && same(ph.second, v32 ? a.q1 : NAN)) << i;
      const auto mf = mama.next(xs[i]);
      ASSERT_TRUE(same(mf.first, v32 ? a.mama : NAN) && same(mf.second, v32 ? a.fama : NAN)) << i;
      ASSERT_TRUE(same(dcphase.next(xs[i]), v63 ? b.phase : NAN)) << i;
      const auto sl = sine.next(xs[i]);
      ASSERT_TRUE(same(sl.first, v63 ? b.sine : NAN) && same(sl.second, v63 ? b.lead : NAN)) << i;
      ASSERT_TRUE(same(trendline.next(xs[i]), v63 ? b.trendline : NAN)) << i;
      ASSERT_TRUE(same(trendmode.next(xs[i]), v63 ? b.trend : NAN)) << i;
    }
  }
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
    // About 1% of inputs are NaN and about 0.5% of the rest are infinite, while the walk itself
    // keeps moving.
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
