// The rules every windowed function of the classic set shares: window
// extremes by monotonic deque give exactly what a rescan of the window gives
// (ties and NaN included), rounding leftovers never decide a flat window, and
// a non-finite value stops counting once it has left the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rolling.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "core/indicators/incremental/stochastic.hpp"
#include "classic_test_util.hpp"
#include "random_bars.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Small integers (many ties), some NaN and infinities.
std::vector<double> tied_values(std::size_t n, std::uint64_t seed, double nan_rate) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> v(0, 5);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> xs;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = u(rng);
    xs.push_back(r < nan_rate ? NaN : r < nan_rate * 1.2 ? (v(rng) < 3 ? kInf : -kInf) : v(rng));
  }
  return xs;
}

bool same_value(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// The window rescanned on every input: oldest first, strict comparison
// from -inf (+inf), so ties go to the oldest and NaN never wins.
template <bool Greater>
std::pair<double, std::uint64_t> scan(const std::vector<double>& xs, std::uint64_t from, std::uint64_t to) {
  std::pair<double, std::uint64_t> r{Greater ? -kInf : kInf, from};
  for (std::uint64_t i = from; i <= to; ++i)
    if (Greater ? xs[i] > r.first : xs[i] < r.first) r = {xs[i], i};
  return r;
}

// The tracker that rescans only when its extreme leaves the window: ties go
// to the newer bar, a NaN never takes over but stays the extreme when it is
// the first bar or the oldest bar of a rescan.
template <bool High>
struct RescanTracker {
  std::uint64_t w;
  std::vector<double> seen;
  double best = 0.0;
  std::uint64_t at = 0;
  static bool takes_over(double v, double b) { return High ? v >= b : v <= b; }
  void push(double v, std::uint64_t i) {
    seen.push_back(v);
    if (i == 0) {
      best = v;
      at = 0;
      return;
    }
    if (at + w <= i) {
      const std::uint64_t start = i + 1 - std::min<std::uint64_t>(i + 1, w);
      best = seen[start];
      at = start;
      for (std::uint64_t p = start + 1; p <= i; ++p)
        if (takes_over(seen[p], best)) best = seen[p], at = p;
      return;
    }
    if (takes_over(v, best)) best = v, at = i;
  }
};

}  // namespace

TEST(WindowExtremes, RollingMaxMinAndIndexesMatchTheRescan) {
  for (std::uint64_t n : {0, 1, 2, 3, 5, 17}) {
    for (std::uint64_t seed : {1, 2, 3}) {
      const auto xs = tied_values(400, seed, 0.1);
      MAX mx(n);
      MIN mn(n);
      MAXINDEX mxi(n);
      MININDEX mni(n);
      const std::uint64_t w = n == 0 ? 1 : n;
      for (std::uint64_t k = 0; k < xs.size(); ++k) {
        const double a = mx.next(xs[k]), b = mn.next(xs[k]), c = mxi.next(xs[k]), d = mni.next(xs[k]);
        if (k + 1 < n) {
          ASSERT_TRUE(std::isnan(a) && std::isnan(b) && std::isnan(c) && std::isnan(d));
          continue;
        }
        const std::uint64_t from = k + 1 >= w ? k + 1 - w : 0;
        const auto hi = scan<true>(xs, from, k), lo = scan<false>(xs, from, k);
        ASSERT_EQ(a, hi.first) << n << " " << k;
        ASSERT_EQ(b, lo.first) << n << " " << k;
        ASSERT_EQ(c, double(hi.second)) << n << " " << k;
        ASSERT_EQ(d, double(lo.second)) << n << " " << k;
      }
    }
  }
}

TEST(WindowExtremes, ManyInputsAtOnceGiveWhatOneAtATimeGives) {
  std::mt19937_64 rng(9);
  std::uniform_int_distribution<int> cut(0, 70);
  for (std::uint64_t n : {0, 1, 2, 3, 5, 20, 64}) {
    const auto bars = random_bars(3000, 12 + n);
    std::vector<double> h, l;
    for (const auto& b : bars) h.push_back(b.h), l.push_back(b.l);
    MAX a(n), a_many(n);
    MIN b(n), b_many(n);
    MIDPRICE c(n), c_many(n);
    MIDPOINT d(n), d_many(n);
    std::vector<double> got(h.size()), got_b(h.size()), got_c(h.size()), got_d(h.size());
    // Stretches of random lengths, empty ones included.
    for (std::size_t k = 0; k < h.size();) {
      const std::size_t m = std::min<std::size_t>(h.size() - k, cut(rng));
      a_many.next_many(h.data() + k, got.data() + k, m);
      b_many.next_many(l.data() + k, got_b.data() + k, m);
      c_many.next_many(h.data() + k, l.data() + k, got_c.data() + k, m);
      d_many.next_many(h.data() + k, got_d.data() + k, m);
      k += m;
    }
    for (std::size_t k = 0; k < h.size(); ++k) {
      ASSERT_TRUE(same_value(got[k], a.next(h[k]))) << n << " " << k;
      ASSERT_TRUE(same_value(got_b[k], b.next(l[k]))) << n << " " << k;
      ASSERT_TRUE(same_value(got_c[k], c.next(h[k], l[k]))) << n << " " << k;
      ASSERT_TRUE(same_value(got_d[k], d.next(h[k]))) << n << " " << k;
    }
  }
}

TEST(WindowExtremes, ShortWindowsScannedFromTheInputsGiveTheBlocksBitForBit) {
  // Zeros of both signs tie: pushed one at a time, the blocks keep what a
  // rescan of the window keeps (of equal values the oldest, the newest with
  // Newest; the sign of a zero goes with it), and every other way through a
  // window the same value and bar.
  std::mt19937_64 rng(21);
  const double pool[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, 2.5, kInf, -kInf};
  std::uniform_int_distribution<int> pick(0, 8), cut(0, 700);
  std::vector<double> xs(3000);
  for (double& v : xs) v = pool[pick(rng)];
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  // Values (their bits) or, Indexed, the positions with either rule for
  // equal values.
  const auto check = [&]<bool Greater, bool Indexed, bool Newest>(std::uint64_t w) {
    BlockExtreme<Greater, Indexed, Newest> one(w), many(w);
    using Out = std::conditional_t<Indexed, std::uint64_t, double>;
    const auto key = [&](Out v) { return Indexed ? std::uint64_t(v) : bits(double(v)); };
    std::vector<Out> want(xs.size()), got(xs.size()), wide(xs.size()), narrow(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
      one.push(xs[k]);
      if constexpr (Indexed) want[k] = one.index();
      else want[k] = one.value();
      // The rescan, oldest first from the worst value.
      double best = Greater ? -kInf : kInf;
      std::uint64_t at = k + 1 >= w ? k + 1 - w : 0;
      for (std::uint64_t i = at; i <= k; ++i) {
        const bool better = Greater ? xs[i] > best : xs[i] < best;
        if (better || (Newest && xs[i] == best)) best = xs[i], at = i;
      }
      if constexpr (Indexed) ASSERT_EQ(want[k], at) << Greater << Newest << " " << w << " " << k;
      else ASSERT_EQ(bits(want[k]), bits(best)) << Greater << Newest << " " << w << " " << k;
    }
    for (std::size_t k = 0; k < xs.size();) {
      const std::size_t m = std::min<std::size_t>(xs.size() - k, cut(rng));
      if constexpr (Indexed) {
        // Input numbers written from 7 on, the state's own from 0.
        many.push_many_at(xs.data() + k, got.data() + k, m, 7);
        for (std::size_t t = k; t < k + m; ++t) got[t] -= 7;
        if (m > 0) ASSERT_EQ(many.index(), got[k + m - 1]);
        if (m > 0) ASSERT_EQ(bits(many.value()), bits(xs[got[k + m - 1]]));
      } else {
        many.push_many(xs.data() + k, got.data() + k, m);
      }
      k += m;
    }
    const bool scanned = w <= extremes_detail::kScanWindow;
    for (const bool vectors : {true, false}) {
      if (!scanned) break;
      auto& to = vectors ? wide : narrow;
      if constexpr (Indexed)
        extremes_detail::window_scan_at<Greater, Newest>(xs.data(), to.data(), 0, w - 1, xs.size(), w, vectors);
      else extremes_detail::window_scan<Greater, Newest>(xs.data(), to.data(), w - 1, xs.size(), w, vectors);
    }
    for (std::size_t k = 0; k < xs.size(); ++k) {
      ASSERT_EQ(key(got[k]), key(want[k])) << Greater << Indexed << Newest << " " << w << " " << k;
      if (!scanned || k + 1 < w) continue;
      ASSERT_EQ(key(wide[k]), key(want[k])) << Greater << Indexed << Newest << " " << w << " " << k;
      ASSERT_EQ(key(narrow[k]), key(want[k])) << Greater << Indexed << Newest << " " << w << " " << k;
    }
  };
  std::vector<std::uint64_t> windows{100, 257, 1000};
  for (std::uint64_t w = 1; w <= extremes_detail::kScanWindow + 3; ++w) windows.push_back(w);
  for (const std::uint64_t w : windows) {
    check.operator()<true, false, false>(w);
    check.operator()<false, false, false>(w);
    check.operator()<true, false, true>(w);
    check.operator()<false, false, true>(w);
    check.operator()<true, true, false>(w);
    check.operator()<false, true, false>(w);
    check.operator()<true, true, true>(w);
    check.operator()<false, true, true>(w);
  }
}

TEST(WindowExtremes, TrackersWithTiesToTheNewerBarMatchTheRescanningTracker) {
  // Rare NaN in long windows: the windows keep clearing of NaN and taking
  // one in again.
  for (std::uint64_t w : {1, 2, 3, 6, 15, 60}) {
    for (std::uint64_t seed : {4, 5, 6}) {
      for (double nan_rate : {0.0, 0.01, 0.15, 0.6}) {
        const auto xs = tied_values(1500, seed, nan_rate);
        detail::WindowExtreme<true, true> high(w, 0);
        detail::WindowExtreme<false, true> low(w - 1, 1);
        RescanTracker<true> rh{w};
        RescanTracker<false> rl{w};
        for (std::uint64_t i = 0; i < xs.size(); ++i) {
          high.push(xs[i], i);
          low.push(xs[i], i);
          rh.push(xs[i], i);
          rl.push(xs[i], i);
          ASSERT_TRUE(same_value(high.value(), rh.best) && high.at() == rh.at) << w << " " << i;
          ASSERT_TRUE(same_value(low.value(), rl.best) && low.at() == rl.at) << w << " " << i;
        }
      }
    }
  }
}

TEST(WindowExtremes, StochasticRangesMatchTheRescan) {
  for (std::uint64_t n : {0, 1, 4, 9}) {
    const auto bars = random_bars(300, 7 + n, 0.05);
    stoch::HlWindow window(n);
    const std::uint64_t w = n == 0 ? 1 : n;
    for (std::uint64_t k = 0; k < bars.size(); ++k) {
      stoch::HlRange r{};
      const bool ready = window.push(bars[k].h, bars[k].l, r);
      ASSERT_EQ(ready, k + 1 >= n);
      if (!ready) continue;
      double hi = -kInf, lo = kInf;
      for (std::uint64_t i = k + 1 - std::min(w, k + 1); i <= k; ++i) {
        if (bars[i].h > hi) hi = bars[i].h;
        if (bars[i].l < lo) lo = bars[i].l;
      }
      ASSERT_EQ(r.highest, hi);
      ASSERT_EQ(r.lowest, lo);
    }
  }
  // STOCHRSI: the range of the last fastk RSI values, scanned.
  const auto bars = random_bars(400, 11, 0.02);
  for (std::uint64_t a : {1, 3, 8}) {
    stoch::STOCHRSI s(5, a, 1, 0);
    RSI rsi(5);
    std::vector<double> rsis;
    for (std::uint64_t k = 0; k < bars.size(); ++k) {
      const auto got = s.next(bars[k].c);
      const double r = rsi.next(bars[k].c);
      if (!std::isnan(r)) rsis.push_back(r);
      if (k < 5 + a - 1 || rsis.size() < a) continue;
      double lo = kInf, hi = -kInf;
      for (std::size_t i = rsis.size() - a; i < rsis.size(); ++i) lo = std::fmin(lo, rsis[i]), hi = std::fmax(hi, rsis[i]);
      const double want = hi - lo > 0.0 ? std::fmin((rsis.back() - lo) * 100.0 / (hi - lo), 100.0) : 50.0;
      ASSERT_EQ(got.first, want) << a << " " << k;
    }
  }
}

TEST(RoundingNoise, FlatWindowsGiveTheZeroDivisorValues) {
  // Varying bars, then a long flat stretch at a non-dyadic price.
  std::vector<Bar> bars = random_bars(60, 21);
  for (int i = 0; i < 40; ++i) bars.push_back({100.7, 100.7, 100.7});
  MFI mfi(14);
  cci::CCI cci(14);
  ultosc::ULTOSC ult(3, 5, 9);
  willr::WILLR wr(5);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& b = bars[i];
    const double m = mfi.next(b.h, b.l, b.c, 1000.0 + double(i % 7));
    const double c = cci.next(b.h, b.l, b.c);
    const double u = ult.next(b.h, b.l, b.c);
    const double w = wr.next(b.h, b.l, b.c);
    if (i >= 20) {
      ASSERT_TRUE(m >= 0.0 && m <= 100.0) << i << " " << m;
      ASSERT_TRUE(u >= 0.0 && u <= 100.0) << i << " " << u;
      ASSERT_TRUE(w >= -100.0 && w <= 0.0) << i << " " << w;
    }
    if (i >= 60 + 15) {
      EXPECT_EQ(m, 100.0) << i;  // no flow at all on a flat window
      EXPECT_EQ(c, 0.0) << i;
      EXPECT_EQ(u, 0.0) << i;
    }
  }
  // Beta: the first series' returns become exactly zero; correlation: a
  // constant window of a non-dyadic value.
  TaBETA beta(5);
  TaCORREL correl(5);
  std::mt19937_64 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  for (int i = 0; i < 80; ++i) {
    const double x = i < 40 ? 100.0 + g(rng) : 100.7;
    const double y = 50.0 + g(rng);
    const double bt = beta.next(x, y), cr = correl.next(x, y);
    if (i >= 46) {
      EXPECT_EQ(bt, 0.0) << i;
      EXPECT_TRUE(std::isnan(cr)) << i;
    }
    if (!std::isnan(cr)) EXPECT_TRUE(cr >= -1.0 && cr <= 1.0) << cr;
  }
  // Values one ulp apart are data, not noise: their swing correlates as the
  // same swing does at level 0.
  TaCORREL near(3), at_zero(3);
  const double a = 100.7, b = std::nextafter(100.7, 200.0);
  const double xs[] = {a, b, a, a, b, b};
  for (int i = 0; i < 6; ++i) {
    const double y = (i * 7) % 5;
    const double got = near.next(xs[i], y), want = at_zero.next(xs[i] - a, y);
    if (i < 2) EXPECT_TRUE(std::isnan(got) && std::isnan(want)) << i;
    else EXPECT_EQ(got, want) << i;
  }
}

TEST(RoundingNoise, BoundedOscillatorsStayInRangeOnOrdinaryData) {
  const auto bars = random_bars(3000, 31);
  stoch::STOCH st(5, 3, 0, 3, 0);
  stoch::STOCHF sf(3, 1, 0);
  stoch::STOCHRSI sr(14, 5, 3, 0);
  willr::WILLR wr(7);
  for (const auto& b : bars) {
    const double c = std::fmin(std::fmax(b.c, b.l), b.h);
    const auto s = st.next(b.h, b.l, c), f = sf.next(b.h, b.l, c), r = sr.next(c);
    const double w = wr.next(b.h, b.l, c);
    for (double v : {s.first, s.second, f.first, f.second, r.first, r.second})
      if (!std::isnan(v)) ASSERT_TRUE(v >= 0.0 && v <= 100.0) << v;
    if (!std::isnan(w)) ASSERT_TRUE(w >= -100.0 && w <= 0.0) << w;
  }
  // %D still warming up after the lookback stays NaN (a DEMA smoother).
  stoch::STOCHRSI slow(3, 2, 3, 3);
  std::vector<std::pair<double, double>> out;
  for (int i = 0; i < 12; ++i) out.push_back(slow.next(100.0 + (i % 3)));
  EXPECT_TRUE(std::isnan(out[5].first));  // the lookback
  EXPECT_FALSE(std::isnan(out[6].first));
  EXPECT_TRUE(std::isnan(out[6].second) && std::isnan(out[7].second));
  EXPECT_FALSE(std::isnan(out[8].second));
}

namespace {

// Outputs of a core fed `xs` with one value replaced by `bad`, against the
// same core fed the original: equal (to rounding) once `settle` inputs
// after the replaced one have passed.
void expect_recovers(const std::string& name, const std::function<std::function<double(double, int)>()>& make,
                     double bad, std::size_t settle) {
  const auto bars = random_bars(200, 41);
  auto plain = make(), poisoned = make();
  const std::size_t at = 50;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const double x = bars[i].c;
    const double want = plain(x, int(i));
    const double got = poisoned(i == at ? bad : x, int(i));
    if (i > at + settle) {
      ASSERT_FALSE(std::isnan(got)) << name << " " << bad << " at " << i;
      ASSERT_NEAR(got, want, 1e-9 * (1.0 + std::fabs(want))) << name << " " << bad << " at " << i;
    }
  }
}

}  // namespace

TEST(NonFinite, ValuesStopCountingOnceTheyLeaveTheWindow) {
  for (double bad : {kInf, -kInf, NaN}) {
    expect_recovers("trima", [] { return [s = TRIMA(7)](double x, int) mutable { return s.next(x); }; }, bad, 7);
    expect_recovers("sma", [] { return [s = ClassicSma(5)](double x, int) mutable { return s.next(x); }; }, bad, 5);
    expect_recovers("wma", [] { return [s = ClassicWma(5)](double x, int) mutable { return s.next(x); }; }, bad, 5);
    expect_recovers("sum", [] { return [s = SUM(6)](double x, int) mutable { return s.next(x); }; }, bad, 6);
    expect_recovers("var", [] { return [s = TaVAR(9, 1.0)](double x, int) mutable { return s.next(x); }; }, bad, 9);
    expect_recovers("cci", [] {
      return [s = cci::CCI(6)](double x, int) mutable { return s.next(x + 1.0, x - 1.0, x); };
    }, bad, 6);
    expect_recovers("ultosc", [] {
      return [s = ultosc::ULTOSC(3, 0, 8)](double x, int) mutable { return s.next(x + 1.0, x - 1.0, x); };
    }, bad, 10);
    expect_recovers("mfi", [] {
      return [s = MFI(4)](double x, int i) mutable { return s.next(x + 1.0, x - 1.0, x, 100.0 + i % 5); };
    }, bad, 5);
    expect_recovers("beta", [] {
      return [s = TaBETA(5)](double x, int i) mutable { return s.next(x, 2.0 * x + std::sin(i)); };
    }, bad, 6);
  }
}
