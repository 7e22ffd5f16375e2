// Long random OHLCV streams with NaN, zeros and price gaps through every
// function of the first half of the classic set: nothing throws, nothing
// reads out of bounds, and the bounded oscillators stay in their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rolling.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/statistics.hpp"

using namespace norvalis::indicators::incremental;

namespace {

// One OHLCV bar; any field may be NaN and the close may be zero.
struct Bar {
  double open, high, low, close, volume;
};

// Seeded, so every run replays the same bars. Each step moves the price by a factor between
// e^-0.01 and e^0.01, with a 1% chance of a 30% drop or a 40% jump. The open lies within half a
// percent of the price, and high and low widen the body by up to 1%.
std::vector<Bar> random_bars(std::uint32_t seed, std::size_t n, bool with_nan) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Bar> bars;
  double price = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    price *= std::exp(0.02 * (u(rng) - 0.5));
    if (u(rng) < 0.01) price *= u(rng) < 0.5 ? 0.7 : 1.4;  // gap
    double o = price * (1 + 0.01 * (u(rng) - 0.5)), c = price;
    double h = std::fmax(o, c) * (1 + 0.01 * u(rng)), l = std::fmin(o, c) * (1 - 0.01 * u(rng));
    // Volume is a whole number from 0 to 999.
    double v = std::floor(1000 * u(rng));
    if (u(rng) < 0.01) h = l = o = c;  // flat bar
    if (u(rng) < 0.005) c = 0.0;       // zero close
    // NaN closes, highs and volumes are drawn only in the NaN pass; lows and opens stay finite.
    if (with_nan) {
      const double nan = std::numeric_limits<double>::quiet_NaN();
      if (u(rng) < 0.01) c = nan;
      if (u(rng) < 0.01) h = nan;
      if (u(rng) < 0.005) v = nan;
    }
    bars.push_back({o, h, l, c, v});
  }
  return bars;
}

using Probe = std::function<void(const Bar&)>;

// Fails when a finite output leaves [lo, hi] by more than rounding.
auto in_range(double lo, double hi, std::string name) {
  // NaN and infinite outputs are not range-checked. An ASSERT inside this void lambda only ends
  // that one call.
  return [=](double y) { if (std::isfinite(y)) ASSERT_TRUE(y >= lo - 1e-9 && y <= hi + 1e-9) << name << " " << y; };
}

// Returns factories rather than probes, so each pass builds fresh indicators and no state carries
// from the clean run into the NaN run.
std::vector<std::pair<std::string, std::function<Probe()>>> probes() {
  std::vector<std::pair<std::string, std::function<Probe()>>> p;
  // Covers every average kind from 0 to 9 at windows that include the edge cases 0 and 1.
  for (std::uint8_t kind = 0; kind <= 9; ++kind)
    for (std::uint64_t n : {0, 1, 2, 7, 30})
      p.push_back({"ma" + std::to_string(kind) + "/" + std::to_string(n),
                   [=] { return [ma = MaStream(n, kind)](const Bar& b) mutable { ma.next(b.close); }; }});
  for (std::uint64_t n : {0, 1, 2, 14}) {
    const auto s = std::to_string(n);
    p.push_back({"rsi" + s, [=] {
                   return [r = RSI(n), chk = in_range(0, 100, "rsi")](const Bar& b) mutable { chk(r.next(b.close)); };
                 }});
    p.push_back({"cmo" + s, [=] {
                   return [r = CMO(n), chk = in_range(-100, 100, "cmo")](const Bar& b) mutable { chk(r.next(b.close)); };
                 }});
    p.push_back({"mfi" + s, [=] {
                   return [r = MFI(n), chk = in_range(0, 100, "mfi")](const Bar& b) mutable {
                     chk(r.next(b.high, b.low, b.close, b.volume));
                   };
                 }});
    p.push_back({"atr" + s, [=] {
                   return [a = ATR(n), t = TaATR(n), na = TaNATR(n), tr = TRANGE()](const Bar& b) mutable {
                     a.next(b.high, b.low, b.close);
                     t.next(b.high, b.low, b.close);
                     na.next(b.high, b.low, b.close);
                     tr.next(b.high, b.low, b.close);
                   };
                 }});
    p.push_back({"rolling" + s, [=] {
                   return [mx = MAX(n), mn = MIN(n), sm = SUM(n), xi = MAXINDEX(n), ni = MININDEX(n), mp = MIDPOINT(n),
                           mpr = MIDPRICE(n), k = std::uint64_t{0}](const Bar& b) mutable {
                     const double hi = mx.next(b.close), lo = mn.next(b.close);
                     if (std::isfinite(hi) && std::isfinite(lo)) ASSERT_GE(hi, lo);  // all-NaN: -inf, +inf
                     sm.next(b.close);
                     const double ix = xi.next(b.close), in = ni.next(b.close);
                     // MAXINDEX and MININDEX return an absolute bar index, so a non-NaN result
                     // must lie between 0 and k, the count of earlier bars.
                     if (!std::isnan(ix)) ASSERT_TRUE(ix >= 0 && ix <= double(k)) << ix;
                     if (!std::isnan(in)) ASSERT_TRUE(in >= 0 && in <= double(k)) << in;
                     mp.next(b.close);
                     mpr.next(b.high, b.low);
                     ++k;
                   };
                 }});
    p.push_back({"stats" + s, [=] {
                   return [v = TaVAR(n, 1), sd = TaSTDDEV(n, 2), lr = TaLINEARREG(n), ls = TaLINEARREG_SLOPE(n),
                           li = TaLINEARREG_INTERCEPT(n), la = TaLINEARREG_ANGLE(n), tsf = TaTSF(n), co = TaCORREL(n),
                           be = TaBETA(n), chk = in_range(-1, 1, "angle")](const Bar& b) mutable {
                     const double var = v.next(b.close);
                     if (std::isfinite(var)) ASSERT_GE(var, 0.0);
                     sd.next(b.close), lr.next(b.close), ls.next(b.close), li.next(b.close);
                     // Dividing the angle by 90 checks that it lies within ±90 degrees.
                     chk(la.next(b.close) / 90.0);
                     tsf.next(b.close);
                     // The textbook correlation formula may pass +-1 by cancellation
                     // on nearly constant windows, so it is only run here.
                     co.next(b.high, b.low);
                     be.next(b.close, b.open);
                   };
                 }});
    p.push_back({"momentum" + s, [=] {
                   return [m = MOM(n), r = ROC(n), rp = ROCP(n), rr = ROCR(n), r1 = ROCR100(n), t = TRIX(n),
                           mv = MAVP(2, n, 0), mvi = MAVP(n + 3, n, 0)](const Bar& b) mutable {
                     m.next(b.close), r.next(b.close), rp.next(b.close), rr.next(b.close), r1.next(b.close);
                     t.next(b.close);
                     // Periods of volume/50 - 3 span -3 to about 17, outside the limits 2..n for
                     // many bars, and NaN volumes pass through as well.
                     mv.next(b.close, b.volume / 50.0 - 3.0);
                     // mvi has a minimum period of n + 3, above its maximum n, so every output
                     // must be NaN.
                     ASSERT_TRUE(std::isnan(mvi.next(b.close, b.volume)));
                   };
                 }});
  }
  for (std::uint8_t kind : {0, 1, 3, 7, 8})
    for (std::uint64_t n : {0, 1, 5}) {
      p.push_back({"osc" + std::to_string(kind) + "/" + std::to_string(n), [=] {
                     // APO and PPO get the same two windows in opposite argument order, and
                     // MACDEXT mixes three windows of the same kind.
                     return [a = APO(n, n + 3, kind), q = PPO(n + 3, n, kind), e = MACDEXT(n, kind, n + 4, kind, n, kind),
                             bb = BBANDS(n, kind, 2.0, 1.5)](const Bar& b) mutable {
                       a.next(b.close), q.next(b.close), e.next(b.close);
                       const BandsOut o = bb.next(b.close);
                       // Band order is checked only once middle and upper are finite.
                       if (std::isfinite(o.middle) && std::isfinite(o.upper)) {
                         ASSERT_GE(o.upper, o.middle);
                         ASSERT_LE(o.lower, o.middle);
                       }
                     };
                   }});
    }
  for (std::uint64_t n : {0, 1, 2, 9})
    p.push_back({"macd" + std::to_string(n), [=] {
                   // n also fills the slow and signal windows of a second MACD, so 0 and 1 reach
                   // every slot.
                   return [m = MACD(12, n, 9), f = MACDFIX(n), s = MACD(n, 26, n), ad = ADOSC(n, 10),
                           o = OBV(), a = AD()](const Bar& b) mutable {
                     m.next(b.close), f.next(b.close), s.next(b.close);
                     ad.next(b.high, b.low, b.close, b.volume);
                     o.next(b.close, b.volume), a.next(b.high, b.low, b.close, b.volume);
                   };
                 }});
  return p;
}

}  // namespace

TEST(ClassicRandomStreams, NoFailureAndBoundedOscillators) {
  for (bool with_nan : {false, true}) {
    // The clean and NaN passes use different seeds, with 5000 bars each.
    const auto bars = random_bars(with_nan ? 7 : 11, 5000, with_nan);
    for (const auto& [name, make] : probes()) {
      Probe probe = make();
      for (const Bar& b : bars) {
        ASSERT_NO_THROW(probe(b)) << name;
        // A failed ASSERT inside the probe returns only from the lambda, so this check stops the
        // test instead of letting the loop run on.
        if (::testing::Test::HasFatalFailure()) FAIL() << name;
      }
    }
  }
}

// The skipping kinds never stay NaN after a NaN input once warmed up.
TEST(ClassicRandomStreams, SkippingKindsRecoverFromNaN) {
  const auto bars = random_bars(3, 3000, true);
  // Kinds 1, 3, 4 and 8 with window 5. The last of 3000 outputs must be finite despite the NaN
  // closes along the way.
  for (std::uint8_t kind : {1, 3, 4, 8}) {
    MaStream ma(5, kind);
    double last = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) last = ma.next(bars[i].close);
    EXPECT_TRUE(std::isfinite(last)) << int(kind);
  }
}

// A window too large to allocate is refused by exception at construction,
// never wrapped to a small ring that later reads out of bounds.
TEST(ClassicRandomStreams, HugeWindowsFailAtConstruction) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  // This is 2^63. ROC is given one less and MAXINDEX exactly this value, while the rest use the
  // full maximum.
  const std::uint64_t half = std::uint64_t{1} << 63;
  const std::vector<std::pair<std::string, std::function<void()>>> builds = {
      {"wma", [&] { ClassicWma{huge}; }},          {"trima", [&] { TRIMA{huge}; }},
      {"mom", [&] { MOM{huge}; }},                 {"roc", [&] { ROC{half - 1}; }},
      {"mavp", [&] { MAVP(2, huge, 0); }},         {"mfi", [&] { MFI{huge}; }},
      {"sum", [&] { SUM{huge}; }},                 {"maxindex", [&] { MAXINDEX{half}; }},
      {"midprice", [&] { MIDPRICE{huge}; }},       {"var", [&] { TaVAR(huge, 1.0); }},
      {"linearreg", [&] { TaLINEARREG{huge}; }},   {"correl", [&] { TaCORREL{huge}; }},
      {"beta", [&] { TaBETA{huge}; }},             {"bbands", [&] { BBANDS(huge, 1, 2.0, 2.0); }},
      {"apo", [&] { APO(3, huge, 0); }},           {"macdext", [&] { MACDEXT(3, 2, 5, 2, huge, 0); }},
  };
  // Each lambda only constructs a temporary, so the throw must come from the constructor.
  for (const auto& [name, build] : builds) EXPECT_ANY_THROW(build()) << name;
}
