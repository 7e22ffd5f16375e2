// The geometric (flag, head-and-shoulders) and harmonic pattern scanners:
// hand-built bar sequences whose pivots and poles are known, the score
// terms, and the bounded state over long random streams.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/indicators/geometric_patterns.hpp"
#include "core/indicators/harmonic.hpp"
#include "../incremental/random_bars.hpp"

using namespace norvalis::indicators;
using geometric_patterns::GeometricPatternConfig;
using geometric_patterns::GeometricPatternScanner;
using harmonic::HarmonicConfig;
using harmonic::HarmonicPattern;
using harmonic::HarmonicPatternScanner;
using harmonic::PatternKind;

namespace {

struct Bar {
  double high, low;
};

// Bars of half-width w around a path of midpoints.
std::vector<Bar> around(const std::vector<double>& mids, double w) {
  std::vector<Bar> bars;
  for (double m : mids) bars.push_back({m + w, m - w});
  return bars;
}

std::vector<geometric_patterns::GeometricNext> scan(GeometricPatternScanner& g, const std::vector<Bar>& bars) {
  std::vector<geometric_patterns::GeometricNext> out;
  for (const Bar& b : bars) out.push_back(g.next(b.high, b.low));
  return out;
}

// Ten quiet bars, a three-bar pole from 96.2 to 106 (bars 10-12, the only
// bullish three-bar move: its first two bars stay below the quiet highs),
// then the given consolidation and a breakout bar above the pole.
std::vector<Bar> flag_bars(const std::vector<Bar>& consolidation) {
  std::vector<Bar> bars(10, Bar{100.5, 99.5});
  for (Bar b : {Bar{100.2, 96.2}, Bar{100.4, 96.4}, Bar{106, 100}}) bars.push_back(b);
  for (Bar b : consolidation) bars.push_back(b);
  bars.push_back({107, 105});
  return bars;
}

// A head-and-shoulders top, swing strength 1: shoulders at bars 3 and 15
// (110.1), head at 9 (116.1), troughs at 6 (103.9) and 12 (104.1); then a
// fall through the neckline.
std::vector<double> hs_top_mids(double right_shoulder = 110.0) {
  const double rs = right_shoulder;
  return {101, 104, 107, 110, 108, 106, 104, 108, 112, 116, 112, 108, 104.2,
          (104.2 + rs) / 2 - 1, (104.2 + rs) / 2 + 1, rs, 108, 106, 104, 102, 100, 98};
}

}  // namespace

TEST(GeometricPatterns, ScoreTermsAndZeroConfigValues) {
  GeometricPatternScanner g(3);
  // Symmetric, flat neckline, height 1.5 ATR (ATR 1 at creation): 30 + 10 + 20 + 30.
  EXPECT_EQ(g.compute_hs_score(0, 10, 20, 10, 10, 12, 0.0, 1.5).score, 90.0);
  GeometricPatternConfig full;
  full.time_symmetry_weight_pct = 0;
  EXPECT_EQ(GeometricPatternScanner(3, full).compute_hs_score(0, 10, 20, 10, 10, 12, 0.0, 1.5).score, 100.0);
  // Shoulders 1 % of the head apart with the 2 % tolerance: half the points.
  EXPECT_NEAR(g.compute_hs_score(0, 10, 20, 10, 9.9, 10, 0.0, 1.5).shoulder_symmetry, 0.5, 1e-12);
  // A neckline at 15 degrees gets half its 20 points; lopsided timing 1/3.
  const auto s = g.compute_hs_score(0, 5, 20, 10, 10, 12, std::tan(15.0 * 3.141592653589793 / 180.0), 3.0);
  EXPECT_NEAR(s.score, 30 + 10.0 / 3.0 + 10 + 30, 1e-9);
  EXPECT_NEAR(s.time_symmetry, 1.0 / 3.0, 1e-15);
  GeometricPatternConfig zero;
  zero.shoulder_tolerance = 0;
  zero.max_neckline_angle_deg = 0;
  zero.min_hs_height_atr = 0;
  const GeometricPatternScanner z(3, zero);
  EXPECT_EQ(z.compute_hs_score(0, 10, 20, 10, 10, 12, 0.0, 0.0).score, 90.0);
  const auto uneven = z.compute_hs_score(0, 10, 20, 10, 9, 12, 0.1, 0.0);
  EXPECT_EQ(uneven.shoulder_symmetry, 0.0);
  EXPECT_EQ(uneven.score, 40.0);
}

TEST(GeometricPatterns, BullFlagFromPoleToBreakout) {
  GeometricPatternScanner g(3);
  const auto out = scan(g, flag_bars({{105.5, 104.5}, {105.2, 104.2}, {104.9, 103.9}, {104.6, 103.6}, {104.3, 103.3}}));
  for (std::size_t i = 0; i + 1 < out.size(); ++i) EXPECT_FALSE(out[i].flag) << i;
  ASSERT_TRUE(out.back().flag);
  const auto& f = *out.back().flag;
  EXPECT_EQ(f.id, 1u);
  EXPECT_TRUE(f.is_bull && f.breakout_confirmed);
  EXPECT_EQ(f.pole_start_bar, 10u);
  EXPECT_EQ(f.pole_end_bar, 12u);
  EXPECT_EQ(f.flag_start_bar, 13u);
  EXPECT_EQ(f.flag_end_bar, 19u);  // the bar count at the breakout
  EXPECT_EQ(f.flag_bars, 6u);
  EXPECT_NEAR(f.pole_length, 9.8, 1e-12);
  EXPECT_NEAR(f.retracement_pct, (106 - 103.3) / (106 - 96.2) * 100.0, 1e-12);
  EXPECT_EQ(f.breakout_price, 106.0);
  // Lower highs over bars 14-16 at promotion (bar 16), bar 16 counted again
  // on its promotion bar, then bar 17: five; no higher low.
  EXPECT_EQ(f.against_count, 5u);
  EXPECT_EQ(f.with_count, 0u);
  EXPECT_NEAR(f.pole_length_atr, f.pole_length / g.atr(), 1e-12);
  EXPECT_FALSE(out.back().hs);
  EXPECT_EQ(out.back().market_structure.bar_index, 19u);
}

TEST(GeometricPatterns, FlagsThatAreTooDeepOrDriftUpAreNeverReported) {
  // Retraces below 106 − 61.8 % of the 9.8-point pole.
  GeometricPatternScanner deep(3);
  for (const auto& r : scan(deep, flag_bars({{105, 104}, {103, 102}, {101, 100}, {100, 99}, {100.5, 99.5}})))
    EXPECT_FALSE(r.flag);
  // More higher lows than lower highs.
  GeometricPatternScanner rising(3);
  for (const auto& r : scan(rising, flag_bars({{105.5, 104}, {105.6, 104.2}, {105.7, 104.4}, {105.8, 104.6},
                                               {105.9, 104.8}})))
    EXPECT_FALSE(r.flag);
  // Too few bars after the pole: the breakout comes before any promotion.
  GeometricPatternScanner early(3);
  for (const auto& r : scan(early, flag_bars({{105.5, 104.5}, {105.2, 104.2}}))) EXPECT_FALSE(r.flag);
}

TEST(GeometricPatterns, HeadAndShouldersTopBreaksAtTheNecklineOfTheBarCount) {
  GeometricPatternScanner g(1);
  const auto out = scan(g, around(hs_top_mids(), 0.1));
  std::size_t reported = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].hs) continue;
    ++reported;
    const auto& h = *out[i].hs;
    EXPECT_TRUE(h.is_bearish && h.breakout_confirmed);
    EXPECT_EQ(h.id, 1u);
    EXPECT_EQ(h.left_shoulder_bar, 3u);
    EXPECT_EQ(h.head_bar, 9u);
    EXPECT_EQ(h.right_shoulder_bar, 15u);
    EXPECT_EQ(h.left_trough_bar, 6u);
    EXPECT_EQ(h.right_trough_bar, 12u);
    const double slope = (104.1 - 103.9) / 6.0, intercept = 103.9 - slope * 6.0;
    EXPECT_NEAR(h.neckline_slope, slope, 1e-12);
    EXPECT_NEAR(h.height, 116.1 - (slope * 9.0 + intercept), 1e-9);
    EXPECT_EQ(h.breakout_bar, i + 1);
    // The first bar (after the detection bar 16) whose midpoint is below
    // the neckline at x = the bar count.
    EXPECT_LT(h.breakout_price, slope * static_cast<double>(i + 1) + intercept);
    EXPECT_GE(hs_top_mids()[i - 1], slope * static_cast<double>(i) + intercept);
    EXPECT_GT(i, 16u);
    EXPECT_GE(h.score, 60.0);
    EXPECT_EQ(h.shoulder_symmetry, 1.0);
    EXPECT_EQ(h.time_symmetry, 1.0);
  }
  EXPECT_EQ(reported, 1u);
}

TEST(GeometricPatterns, HeadAndShouldersRejections) {
  // Right shoulder 3 points (2.6 % of the head) off the left one.
  GeometricPatternScanner uneven(1);
  for (const auto& r : scan(uneven, around(hs_top_mids(113.0), 0.1))) EXPECT_FALSE(r.hs);
  // A score threshold above what the shape earns.
  GeometricPatternConfig strict;
  strict.min_hs_score = 95.0;
  GeometricPatternScanner picky(1, strict);
  for (const auto& r : scan(picky, around(hs_top_mids(), 0.1))) EXPECT_FALSE(r.hs);
  // A span of 12 bars under a 13-bar minimum.
  GeometricPatternConfig wide;
  wide.min_hs_span_bars = 13;
  GeometricPatternScanner narrow(1, wide);
  for (const auto& r : scan(narrow, around(hs_top_mids(), 0.1))) EXPECT_FALSE(r.hs);
}

// Detected but holding above the neckline for more than 60 bars after the
// right shoulder: dropped silently, its id used up.
TEST(GeometricPatterns, HeadAndShouldersExpires) {
  GeometricPatternScanner g(1);
  auto mids = hs_top_mids();
  mids.resize(17);
  for (int i = 0; i < 70; ++i) mids.push_back(109.0 + 0.5 * (i % 2));
  for (int i = 0; i < 10; ++i) mids.push_back(100.0 - i);
  for (const auto& r : scan(g, around(mids, 0.1))) EXPECT_FALSE(r.hs);
}

TEST(GeometricPatterns, FewerThanThreeBarsAndTheFirstBar) {
  GeometricPatternScanner g(3);
  const auto r = g.next(1.0, 0.5);
  EXPECT_FALSE(r.flag);
  EXPECT_FALSE(r.hs);
  EXPECT_EQ(r.market_structure.bar_index, 1u);
  EXPECT_EQ(g.atr(), 0.5);
}

// ---- harmonic -------------------------------------------------------------------

namespace {

// Swing strength 1: pivots at the turning points of a zigzag through the
// given prices, every turning point three bars after the last. Highs and
// lows are the path itself at the turns (so pivot prices are exact) and
// 0.01 around it elsewhere.
std::vector<Bar> zigzag(const std::vector<double>& turns, double start) {
  std::vector<double> path = {start};
  for (double t : turns) {
    const double from = path.back();
    for (int k = 1; k <= 3; ++k) path.push_back(from + (t - from) * k / 3.0);
  }
  // Carry on one more leg so the last turn is confirmed.
  const double last = turns.back(), before = turns[turns.size() - 2];
  for (int k = 1; k <= 3; ++k) path.push_back(last + (before - last) * k / 6.0);
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < path.size(); ++i) {
    bars.push_back({path[i] + 0.01, path[i] - 0.01});
  }
  for (std::size_t j = 0; j < turns.size(); ++j) {
    const std::size_t i = 3 * (j + 1);
    const bool top = (j + 1 < turns.size() ? turns[j] > turns[j + 1] : turns[j] > before);
    bars[i] = top ? Bar{turns[j], turns[j] - 0.02} : Bar{turns[j] + 0.02, turns[j]};
  }
  return bars;
}

std::vector<HarmonicPattern> harmonic_scan(const std::vector<Bar>& bars, const HarmonicConfig& c = {}) {
  std::vector<std::pair<double, double>> pairs;
  for (const Bar& b : bars) pairs.push_back({b.high, b.low});
  return harmonic::harmonic_patterns_batch(pairs, 1, c);
}

}  // namespace

TEST(Harmonic, GartleyScoresOneWithItsReversalZone) {
  // X 0, A 1, B 0.382, C 0.691, D 0.214 (AB/XA 0.618, BC/AB 0.5, AD/XA 0.786).
  const auto found = harmonic_scan(zigzag({0.0, 1.0, 0.382, 0.691, 0.214}, 0.5));
  const HarmonicPattern* g = nullptr;
  for (const auto& p : found) {
    EXPECT_NE(p.kind, PatternKind::Bat);
    if (p.kind == PatternKind::Gartley) g = &p;
  }
  ASSERT_NE(g, nullptr);
  EXPECT_NEAR(g->score, 1.0, 1e-9);
  EXPECT_TRUE(g->is_bull);
  EXPECT_EQ(*g->x_bar, 3u);
  EXPECT_EQ(g->d_bar, 15u);
  EXPECT_EQ(*g->x_price, 0.0);
  EXPECT_EQ(g->d_price, 0.214);
  EXPECT_NEAR(*g->xa_ext, 0.618, 1e-12);
  EXPECT_NEAR(*g->d_xa, 0.786, 1e-12);
  EXPECT_NEAR(g->bc_ab, 0.5, 1e-12);
  EXPECT_NEAR(g->prz_low, 1.0 - 0.786 - 0.1, 1e-12);
  EXPECT_NEAR(g->prz_high, 1.0 - 0.786 + 0.1, 1e-12);
  // Nothing is reported twice, and ids count reports in order.
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].id, i + 1);
}

TEST(Harmonic, AbcdAndAlternateAbcd) {
  // A 10, B 5, C 8, D 3: CD = AB, BC/AB 0.6.
  const auto equal = harmonic_scan(zigzag({10, 5, 8, 3}, 7));
  ASSERT_EQ(equal.size(), 1u);
  EXPECT_EQ(equal[0].kind, PatternKind::Abcd);
  EXPECT_EQ(equal[0].score, 1.0);
  EXPECT_FALSE(equal[0].x_bar || equal[0].x_price || equal[0].xa_ext || equal[0].d_xa);
  EXPECT_NEAR(equal[0].prz_low, 8 - 5 - 0.5, 1e-12);
  EXPECT_NEAR(equal[0].prz_high, 8 - 5 + 0.5, 1e-12);
  // CD/AB = 1.27: alternate with score 1, found only because plain AB=CD fails.
  const auto alt = harmonic_scan(zigzag({10, 5, 8, 8 - 1.27 * 5}, 7));
  ASSERT_EQ(alt.size(), 1u);
  EXPECT_EQ(alt[0].kind, PatternKind::AlternateAbcd);
  EXPECT_NEAR(alt[0].score, 1.0, 1e-12);
  // CD/AB = 1.08 fits both rules with a tolerance of 0.2: reported as
  // plain AB=CD only, unless that detector is off.
  HarmonicConfig wide;
  wide.ratio_tolerance = 0.2;
  wide.min_score = 0.2;
  const auto both = zigzag({10, 5, 8, 2.6}, 7);
  const auto plain = harmonic_scan(both, wide);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].kind, PatternKind::Abcd);
  EXPECT_NEAR(plain[0].score, 0.6, 1e-9);
  HarmonicConfig no_plain = wide;
  no_plain.detect_abcd = false;
  const auto alt_only = harmonic_scan(both, no_plain);
  ASSERT_EQ(alt_only.size(), 1u);
  EXPECT_EQ(alt_only[0].kind, PatternKind::AlternateAbcd);
}

TEST(Harmonic, SwitchesToleranceAndFewPivots) {
  const auto bars = zigzag({0.0, 1.0, 0.382, 0.691, 0.214}, 0.5);
  HarmonicConfig off;
  off.ratio_tolerance = 0.0;
  EXPECT_TRUE(harmonic_scan(bars, off).empty());
  HarmonicConfig no_xabcd;
  no_xabcd.detect_xabcd = false;
  for (const auto& p : harmonic_scan(bars, no_xabcd)) EXPECT_LT(static_cast<int>(p.kind), 3);
  // Three turning points: no pattern at all.
  EXPECT_TRUE(harmonic_scan(zigzag({10, 5, 8}, 7)).empty());
}

// ---- bounded state ---------------------------------------------------------------

// The held items reach their ceiling early and never grow past it; the
// scanners keep reporting all along.
TEST(ChartPatterns, StateStaysBoundedOnLongRandomStreams) {
  const auto bars = norvalis::test::random_bars(300000, 7);
  for (std::uint64_t s : {1u, 3u}) {
    GeometricPatternScanner g(s);
    HarmonicPatternScanner h(s, HarmonicConfig{});
    std::size_t g_first = 0, g_rest = 0, h_first = 0, h_rest = 0, flags = 0, hs = 0, harmonics = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      const auto r = g.next(bars[i].h, bars[i].l);
      flags += r.flag.has_value();
      hs += r.hs.has_value();
      harmonics += h.next(bars[i].h, bars[i].l).size();
      std::size_t& gm = i < 30000 ? g_first : g_rest;
      std::size_t& hm = i < 30000 ? h_first : h_rest;
      gm = std::max(gm, g.held_items());
      hm = std::max(hm, h.held_items());
    }
    EXPECT_LE(g_rest, g_first + 20) << s;
    EXPECT_LE(h_rest, h_first + 4) << s;
    EXPECT_LT(g_rest, 400u);
    EXPECT_LT(h_rest, 100u);
    EXPECT_GT(flags, 0u);
    EXPECT_GT(hs, 0u);
    EXPECT_GT(harmonics, 0u);
  }
}
