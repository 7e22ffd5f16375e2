// The window kernels that run their sums (O(1) per row) against the same
// quantities added up afresh over the window on every row, written here as
// plain two-pass definitions: on long ordinary streams (past several
// periodic re-sums), at a high price level, across a spike, a flat stretch
// of a non-dyadic value, a stretch of zeros and an infinity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/indicators/average_differences.hpp"
#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rolling.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "core/indicators/smoothing.hpp"

using namespace norvalis::indicators;
using incremental::kNaN;

namespace {

using Window = std::vector<double>;  // oldest first

// Reference read-outs of one window (NaN where the kernel has none).
double ref_wma(const Window& w) {
  double s = 0.0, ws = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) s += w[i] * static_cast<double>(i + 1), ws += static_cast<double>(i + 1);
  return s / ws;
}
struct Line {
  double slope, intercept;
};
Line ref_line(const Window& w) {
  const double m = static_cast<double>(w.size()), mi = (m - 1.0) / 2.0;
  double my = 0.0;
  for (double v : w) my += v;
  my /= m;
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    num += (static_cast<double>(i) - mi) * (w[i] - my);
    den += (static_cast<double>(i) - mi) * (static_cast<double>(i) - mi);
  }
  const double slope = num / den;
  return {slope, my - slope * mi};
}
bool flat(const Window& w);
double ref_var(const Window& w) {
  if (flat(w)) return 0.0;
  double m = 0.0, s = 0.0;
  for (double v : w) m += v;
  m /= static_cast<double>(w.size());
  for (double v : w) s += (v - m) * (v - m);
  return s / static_cast<double>(w.size());
}
bool flat(const Window& w) {
  for (double v : w)
    if (v != w.front()) return false;
  return true;
}
double ref_correl(const Window& x, const Window& y) {
  if (flat(x) || flat(y)) return kNaN;
  double mx = 0.0, my = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) mx += x[i], my += y[i];
  mx /= static_cast<double>(x.size());
  my /= static_cast<double>(y.size());
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// KAMA with its volatility added up afresh on every row.
struct RefKama {
  std::uint64_t n;
  std::vector<double> seen;
  double value = 0.0;
  double next(double x) {
    seen.push_back(x);
    const std::size_t c = seen.size() - 1;
    if (c < n) return kNaN;
    const std::size_t from = seen.size() - (n + 1);
    if (c == n) value = seen[seen.size() - 2];
    double vol = 0.0;
    for (std::size_t i = from + 1; i < seen.size(); ++i) vol += std::fabs(seen[i] - seen[i - 1]);
    const double er = vol == 0.0 ? 0.0 : std::fabs(seen.back() - seen[from]) / vol;
    const double sc = er * (2.0 / 3.0 - 2.0 / 31.0) + 2.0 / 31.0;
    value = value + (x - value) * (sc * sc);
    return value;
  }
};

struct Stream {
  std::string name;
  std::vector<double> x, y;
};

// A random walk at `level` (the second series a noisy image of the first);
// with `hostile`, a spike, a flat stretch of 100.7, zeros and an infinity.
Stream walk(double level, bool hostile, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  Stream s{"level " + std::to_string(level) + (hostile ? " hostile" : ""), {}, {}};
  double x = level;
  for (int i = 0; i < 20000; ++i) {
    x += g(rng);
    s.x.push_back(x);
    s.y.push_back(0.5 * x + 3.0 * g(rng));
  }
  if (hostile) {
    s.x[9000] = level + 1e6;
    for (int i = 10000; i < 11000; ++i) s.x[i] = 100.7;
    for (int i = 12000; i < 12500; ++i) s.x[i] = 0.0;
    s.x[14000] = HUGE_VAL;
  }
  return s;
}

// Compares a kernel's outputs with the reference over windows of the
// stream: equal within `rel` of the reference's scale once both are
// numbers, NaN where the reference is NaN (or the window holds a
// non-finite value).
void expect_close(const std::string& what, const std::vector<double>& got, const std::vector<double>& want,
                  const std::vector<double>& scale, const std::vector<std::size_t>& rows, double rel) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      ASSERT_FALSE(std::isfinite(got[i])) << what << " row " << rows[i] << " got " << got[i];
    } else {
      ASSERT_NEAR(got[i], want[i], rel * scale[i]) << what << " row " << rows[i];
    }
  }
}

bool finite_window(const Window& w) {
  for (double v : w)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

TEST(RunningSums, AgreeWithSumsAddedAfresh) {
  const std::vector<Stream> streams{walk(100.0, false, 1), walk(1e6, false, 2), walk(100.0, true, 3)};
  constexpr int kKernels = 13;
  const char* names[kKernels] = {"wma", "classic wma", "linearreg", "slope",     "tsf", "squeeze line", "var",
                                 "correl", "kama", "ema bands", "sma", "sum", "classic sma"};
  for (const Stream& s : streams) {
    for (std::uint64_t n : {3u, 50u, 5000u}) {
      const std::string tag = s.name + " n=" + std::to_string(n);
      smoothing::WMA wma(n);
      incremental::ClassicWma cwma(n);
      incremental::TaLINEARREG line(n);
      incremental::TaLINEARREG_SLOPE slope(n);
      incremental::TaTSF tsf(n);
      statistics::LinearRegression squeeze_line(n);
      incremental::TaVAR var(n, 1.0);
      incremental::TaCORREL correl(n);
      incremental::KAMA kama(n);
      RefKama ref_kama{n, {}};
      incremental::BBANDS bands(n, 1, 1.0, 1.0);
      smoothing::SMA sma(n);
      incremental::SUM sum(n);
      incremental::ClassicSma csma(n);
      std::vector<double> got[kKernels], want[kKernels], scale[kKernels];
      std::vector<std::size_t> rows;
      // Every row of the first window and (thinned for the long window)
      // rows after it.
      const std::size_t step = n > 1000 ? 37 : 3;
      for (std::size_t i = 0; i < s.x.size(); ++i) {
        const double x = s.x[i];
        const double kama_ref = ref_kama.next(x);
        const incremental::BandsOut b = bands.next(x);
        const double outs[kKernels] = {wma.next(x),  cwma.next(x),         line.next(x), slope.next(x),
                                       tsf.next(x),  squeeze_line.next(x), var.next(x),  correl.next(x, s.y[i]),
                                       kama.next(x), b.upper - b.middle,   sma.next(x),  sum.next(x),
                                       csma.next(x)};
        if (i >= n && i % step != 0) continue;
        const std::size_t from = i + 1 > n ? i + 1 - n : 0;
        const Window w(s.x.begin() + from, s.x.begin() + i + 1), v(s.y.begin() + from, s.y.begin() + i + 1);
        const bool full = w.size() == n, ok = finite_window(w);
        // The window's swings and level: what an error is measured against.
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (double a : w) lo = std::fmin(lo, a), hi = std::fmax(hi, a);
        const double swing = hi - lo + 1e-300, level = std::fmax(std::fabs(hi), std::fabs(lo));
        const Line l = full && ok && n > 1 ? ref_line(w) : Line{kNaN, kNaN};
        const Line partial = ok && w.size() > 1 ? ref_line(w) : Line{0.0, x};
        // The plain sums' rounding is that of the magnitudes held: a value far
        // larger than those has been re-summed away once it has left.
        double plain = 0.0, size = 0.0;
        for (double a : w) plain += a, size += std::fabs(a);
        const double mean_size = size / static_cast<double>(w.size());
        const double refs[kKernels] = {ok ? ref_wma(w) : kNaN,
                                full && ok ? ref_wma(w) : kNaN,
                                l.intercept + l.slope * static_cast<double>(n - 1),
                                l.slope,
                                l.intercept + l.slope * static_cast<double>(n),
                                ok ? partial.intercept + partial.slope * static_cast<double>(w.size() - 1) : kNaN,
                                full && ok ? ref_var(w) : kNaN,
                                full && ok ? ref_correl(w, v) : kNaN,
                                kama_ref,
                                // the bands' distance: the RMS distance of the window from the middle
                                [&] {
                                  if (!full || !ok || !std::isfinite(b.middle)) return kNaN;
                                  double ss = 0.0;
                                  for (double a : w) ss += (a - b.middle) * (a - b.middle);
                                  return std::sqrt(ss / static_cast<double>(n));
                                }(),
                                ok ? plain / static_cast<double>(w.size()) : kNaN,
                                full && ok ? plain : kNaN,
                                full && ok ? plain / static_cast<double>(n) : kNaN};
        // (The bands are values at the level: their distance is read to the
        // level's rounding.) The averages' running sums may carry the rounding of the largest
        // value they held since their last re-sum (at most 2·max(n, 64) rows
        // back); KAMA remembers values that have left (a spike's pull
        // lasts): its own size counts too.
        double recent = level;
        for (std::size_t j = i + 1 > 2 * std::max<std::size_t>(n, 64) ? i + 1 - 2 * std::max<std::size_t>(n, 64) : 0; j <= i; ++j)
          if (std::isfinite(s.x[j])) recent = std::fmax(recent, std::fabs(s.x[j]));
        const double scales[kKernels] = {recent, recent, level, level / static_cast<double>(n), level, level, swing * (swing + level), 1.0,
                                         std::fmax(level, std::fabs(kama_ref)), swing + level + std::fabs(b.middle),
                                         mean_size, size, mean_size};
        rows.push_back(i);
        for (int k = 0; k < kKernels; ++k) {
          got[k].push_back(outs[k]);
          want[k].push_back(refs[k]);
          scale[k].push_back(scales[k]);
        }
      }
      for (int k = 0; k < kKernels; ++k) expect_close(tag + " " + names[k], got[k], want[k], scale[k], rows, 1e-12);
    }
  }
}

// A value far larger than the others leaves no rounding behind in the plain
// running sums: on the row it leaves, each sum is the window added afresh,
// oldest first, and the rows after it stay within the rounding of the
// values held, at every level of the spike (a plain running sum would have
// lost the small values to it: 0.0 for [1e308, 1, 2]).
TEST(RunningSums, ASpikeTakesItsRoundingWithIt) {
  const std::vector<double> tail{0.1, 0.2, 0.7, 1.0, 2.0, 0.3};
  for (double level : {1e6, 1e12, 1e17, 1e300, 1e308}) {
    for (std::uint64_t n : {2u, 3u}) {
      smoothing::SMA sma(n);
      incremental::SUM sum(n);
      incremental::ClassicSma csma(n);
      std::vector<double> seen{level};
      sma.next(level);
      sum.next(level);
      csma.next(level);
      for (double x : tail) {
        seen.push_back(x);
        const double s = sum.next(x), a = sma.next(x), c = csma.next(x);
        if (seen.size() <= n) continue;  // the spike is still held
        double fresh = 0.0, size = 0.0;
        for (std::size_t i = seen.size() - n; i < seen.size(); ++i) fresh += seen[i], size += std::fabs(seen[i]);
        const std::string tag = "level " + std::to_string(level) + " n " + std::to_string(n) + " row " +
                                std::to_string(seen.size());
        const double dn = static_cast<double>(n);
        if (seen.size() == n + 1) {
          ASSERT_EQ(s, fresh) << tag;
          ASSERT_EQ(a, fresh / dn) << tag;
          ASSERT_EQ(c, fresh / dn) << tag;
        } else {
          ASSERT_NEAR(s, fresh, 1e-15 * size) << tag;
          ASSERT_NEAR(a, fresh / dn, 1e-15 * size / dn) << tag;
          ASSERT_NEAR(c, fresh / dn, 1e-15 * size / dn) << tag;
        }
      }
    }
  }
}

// A series that holds one value through the window has sums of exactly 0
// about it on every row, re-sums included (a mean of n copies of 100.7 or
// 0.1 rounds away from the value, and sums about it would look too close to
// their rounding on every row after, re-summing the window each time).
TEST(RunningSums, AFlatSeriesHasExactlyZeroSums) {
  for (double level : {100.7, 0.1, -3.3}) {
    for (std::uint64_t n : {3u, 7u, 11u}) {
      windows::PairSums sums(n);
      for (int i = 0; i < 20000; ++i) {
        sums.push(level, std::sin(0.1 * i) + 0.01 * i);
        if (!sums.full()) continue;
        ASSERT_EQ(sums.sx(), 0.0) << level << " n " << n << " row " << i;
        ASSERT_EQ(sums.vx(), 0.0) << level << " n " << n << " row " << i;
        ASSERT_EQ(sums.sxy(), 0.0) << level << " n " << n << " row " << i;
      }
    }
  }
}
