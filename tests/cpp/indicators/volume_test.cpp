#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/vfi.hpp"
#include "core/indicators/volume_profile.hpp"
#include "core/indicators/vpn.hpp"
#include "core/indicators/vwap.hpp"
#include "core/parameter_error.hpp"
#include "../incremental/random_bars.hpp"

using namespace norvalis::indicators;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();

struct Bar {
  double high, low, close, volume;
};
}  // namespace

TEST(Vfi, FirstBarsByHand) {
  vfi::Vfi v(3, 3, 0.2, 2.5);
  EXPECT_EQ(v.next(10, 8, 9, 100), 0.0);  // no change yet: flow 0
  // tp 9 -> 10 beats the cutoff: inflow 200 over the average 100 of the
  // window [100, 100] (the first volume counted twice); EMA alpha 0.5.
  EXPECT_EQ(v.next(11, 9, 10, 200), 1.0);
  // Flows [0, 200, 300] over the average of [100, 100, 200].
  EXPECT_NEAR(v.next(12, 10, 11, 300), 0.5 * (500.0 / (400.0 / 3.0)) + 0.5, 1e-12);
}

TEST(Vfi, ZeroVolumes) {
  vfi::Vfi all_zero(5, 3, 0.2, 2.5);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(all_zero.next(10 + i, 8 + i, 9 + i, 0.0), 0.0);
  // After a window of zero volumes the average is exactly 0 again: the raw
  // value is 0 and the output only decays (no division by rounding noise).
  vfi::Vfi v(3, 3, 0.2, 2.5);
  const std::vector<Bar> bars{{10, 8, 9, 0.1}, {11, 9, 10, 0.7}, {12, 10, 11, 0.2},
                              {13, 11, 12, 0.0}, {14, 12, 13, 0.0}, {15, 13, 14, 0.0}};
  double prev = 0.0;
  for (const Bar& b : bars) prev = v.next(b.high, b.low, b.close, b.volume);
  EXPECT_EQ(v.next(16, 14, 15, 0.0), 0.5 * prev);
}

TEST(Vpn, WarmUpAndSmoothing) {
  vpn::VPNIndicator v(3, 5);
  EXPECT_EQ(v.next(10, 8, 9, 100), 0.0);
  // tp rises by 7/6 > 0.1 * ATR 2: positive volume 200; means 100 and 150.
  const double raw2 = 100.0 * (100.0 - 0.0) / 150.0;
  EXPECT_DOUBLE_EQ(v.next(11, 9, 10.5, 200), raw2);
  // tp falls: negative volume 300.
  const double raw3 = 100.0 * (200.0 / 3 - 100.0) / 200.0;
  EXPECT_DOUBLE_EQ(v.next(10, 8, 9, 300), raw3);
  // From the fourth bar on, the ultimate smoother over the raw values.
  const double raw4 = 100.0 * (200.0 / 3 - 100.0) / (900.0 / 3);  // flat tp: neither
  const double a1 = std::exp(-4.442212012175967 / 5), c2 = 2 * a1 * std::cos(4.442212012175967 / 5),
               c3 = -a1 * a1, c1 = (1 + c2 - c3) / 4;
  const double want = (1 - c1) * raw4 + (2 * c1 - c2) * raw3 - (c1 + c3) * raw2 + c2 * raw3 + c3 * raw2;
  EXPECT_NEAR(v.next(10, 8, 9, 400), want, 1e-12);
}

TEST(Vpn, ZeroVolumeWindowGivesZero) {
  vpn::VPNIndicator v(3, 5);
  const std::vector<Bar> bars{{10, 8, 9, 0.1}, {11, 9, 10, 0.7}, {12, 10, 11, 0.2}};
  for (const Bar& b : bars) v.next(b.high, b.low, b.close, b.volume);
  double out = 0.0;
  for (int i = 0; i < 40; ++i) out = v.next(12 + i, 10 + i, 11 + i, 0.0);
  EXPECT_LT(std::fabs(out), 1e-9);  // decays towards 0; no blow-up from a residue
}

// A typical price equal in decimal to the previous one has not moved,
// though rounding leaves their doubles a few ulps apart: a long run of such
// bars gives no flow (0.0 on every row), and then a real move of one tick of
// the typical price (three ticks of the high or the low) counts, at every
// level. (At level 0 VFI's cutoff takes the sign of the close.)
TEST(VfiAndVpn, TypicalPricesEqualInDecimalHaveNotMoved) {
  for (double level : {1.0, 1e3, 1e6, 1e9}) {
    for (int move : {3, -3}) {
      std::vector<int> sums(40, 0);
      sums.insert(sums.end(), 3, move);
      const auto bars = norvalis::test::decimal_plateaus(level, sums);
      vfi::Vfi v(20, 3, 0.2, 2.5);
      vpn::VPNIndicator p(10, 3);
      for (std::size_t i = 0; i < bars.size(); ++i) {
        const auto& b = bars[i];
        const double volume = 1000.0 + double(i % 7);
        const double got[2] = {v.next(b.h, b.l, b.c, volume), p.next(b.h, b.l, b.c, volume)};
        for (double g : got) {
          if (i < 40) EXPECT_EQ(g, 0.0) << level << " row " << i;
          else EXPECT_GT(g * move, 0.0) << level << " " << move << " row " << i;
        }
      }
    }
  }
}

TEST(VolumeProfile, PointOfControl) {
  struct Case {
    std::uint64_t period, bins;
    std::vector<std::pair<double, double>> pairs;
    double want;  // output after the last pair
  };
  const std::vector<Case> cases{
      {4, 2, {{1, 10}, {2, 5}, {3, 1}, {4, 20}}, 3.25},       // bins [15, 21]; the top price clamps to the last bin
      {4, 2, {{1, 10}, {4, 10}}, 1.75},                       // tie: the lowest bin
      {2, 2, {{9, 99}, {1, 10}, {4, 10}}, 1.75},              // the first pair has left the window
      {3, 10, {{5, 1}, {5, 7}, {5, 2}}, 5.0},                  // one price
      {3, 1, {{1, 1}, {3, 100}}, 2.0},                        // one bin: the midpoint
      {3, 2, {{NaN, 50}, {1, 1}, {3, 2}}, 1.5},               // a NaN price counts in bin 0
      {3, 2, {{1, -5}, {3, -5}}, 1.5},                        // no total above -1: bin 0
  };
  for (const Case& c : cases) {
    volume_profile::VolumeProfile vp(c.period, c.bins);
    double out = 0;
    for (auto [p, v] : c.pairs) out = vp.next(p, v);
    EXPECT_EQ(out, c.want) << c.period << "/" << c.bins;
  }
  EXPECT_TRUE(std::isnan(volume_profile::VolumeProfile(0, 10).next(100, 5)));
  EXPECT_EQ(volume_profile::VolumeProfile(3, 10).next(100, 5), 100.0);
  EXPECT_THROW(volume_profile::VolumeProfile(3, std::uint64_t{1} << 62), std::length_error);
  // Bins 0 leaves two different prices no bin: refused when built, even for
  // a window too large to fit, so no step can fail on it.
  for (const std::uint64_t period : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{1} << 62}) {
    try {
      volume_profile::VolumeProfile(period, 0);
      ADD_FAILURE() << "bins 0 accepted with period " << period;
    } catch (const norvalis::ParameterRefused& e) {
      EXPECT_STREQ(e.what(), "bins must be at least 1, got 0");
    }
  }
}

TEST(AnchoredVwap, RestartsOnAnchor) {
  vwap::AnchoredVWAP v;
  EXPECT_EQ(v.next(10, 0, false), 0.0);
  EXPECT_EQ(v.next(10, 2, false), 10.0);
  EXPECT_EQ(v.next(20, 2, true), 20.0);
  EXPECT_EQ(v.next(30, 2, false), 25.0);
  EXPECT_EQ(v.next(50, 0, true), 0.0);  // anchored on a bar without volume
  EXPECT_EQ(v.next(60, 0, false), 0.0);
  EXPECT_EQ(v.next(40, 1, false), 40.0);
  EXPECT_TRUE(std::isnan(v.next(40, NaN, false)));
  EXPECT_EQ(v.next(7, 1, true), 7.0);
}
