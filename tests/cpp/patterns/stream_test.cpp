// Every registered pattern over one long pseudo-random OHLC stream, and the
// registry's own contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/indicators/patterns/patterns.hpp"
#include "core/indicators/traits.hpp"
#include "support.hpp"

using namespace norvalis::indicators::patterns;
using pattern_test::run_stream;

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();

// Prices on a 0.25 grid so that equal opens, closes and extremes (the
// boundary cases of the rules) occur often; dojis, gaps and long shadows are
// all common.
std::vector<Candle> random_stream(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<std::uint64_t>(hi - lo + 1)); };
  std::vector<Candle> out;
  double last = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    const int gap = pick(0, 5) == 0 ? pick(-40, 40) : pick(-2, 2);
    const double open = last + 0.25 * gap;
    const int move = pick(0, 4) == 0 ? 0 : pick(-24, 24);
    const double close = open + 0.25 * move;
    const double upper = pick(0, 1) == 0 ? 0.0 : 0.25 * pick(0, 16);
    const double lower = pick(0, 1) == 0 ? 0.0 : 0.25 * pick(0, 16);
    out.push_back({open, std::fmax(open, close) + upper, std::fmin(open, close) - lower, close});
    last = close;
  }
  return out;
}

const std::set<std::string> kRare{"CDL3STARSINSOUTH",    "CDLBREAKAWAY",    "CDLCONCEALBABYSWALL", "CDLMATHOLD",
                                  "CDLRISEFALL3METHODS", "CDLUNIQUE3RIVER", "CDLUPSIDEGAP2CROWS"};

std::set<double> allowed_codes(const CandlePatternEntry& e) {
  std::set<double> s{0.0};
  if (e.codes & kBullish) s.insert(100.0);
  if (e.codes & kBearish) s.insert(-100.0);
  if (e.codes & kConfirmed) s.insert({200.0, -200.0});
  return s;
}

// The bars as four price columns.
struct Columns {
  std::vector<double> o, h, l, c;
  explicit Columns(const std::vector<Candle>& bars) {
    for (const Candle& k : bars) {
      o.push_back(k.open);
      h.push_back(k.high);
      l.push_back(k.low);
      c.push_back(k.close);
    }
  }
  // Rows [at, at + n).
  CandleColumns rows(std::size_t at, std::size_t n, const std::uint8_t* skip = nullptr) const {
    return {o.data() + at, h.data() + at, l.data() + at, c.data() + at, n, skip};
  }
};

std::vector<double> run_columns(const CandlePatternEntry& e, const std::vector<Candle>& bars,
                                const std::vector<std::uint8_t>* skip = nullptr) {
  std::vector<double> out(bars.size(), -1.0);
  e.run(Columns(bars).rows(0, bars.size(), skip ? skip->data() : nullptr), out.data());
  return out;
}

}  // namespace

TEST(RandomStream, EveryPatternGivesOnlyItsCodes) {
  const auto bars = random_stream(30000, 20261213);
  for (const CandlePatternEntry& e : candle_patterns()) {
    SCOPED_TRACE(std::string(e.name));
    const auto out = run_stream(std::string(e.name), bars);
    const auto allowed = allowed_codes(e);
    std::map<double, int> hits;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(allowed.count(out[i])) << "code " << out[i] << " at bar " << i + 1;
      if (i + 1 < e.first_signal) {
        ASSERT_EQ(out[i], 0.0) << "bar " << i + 1 << " is before the first signal bar";
      }
      ++hits[out[i]];
    }
    // Every code the pattern can give shows up: the rules are all reachable.
    // The longest and most specific patterns are too rare on random bars;
    // their fixtures in patterns_test reach every code instead.
    if (!kRare.count(std::string(e.name))) {
      for (double code : allowed) EXPECT_GT(hits[code], 0) << "code " << code << " never seen";
    }
    EXPECT_EQ(run_stream(std::string(e.name), bars), out) << "a second run differs";
    EXPECT_EQ(run_columns(e, bars), out) << "the column loop differs from the stream";
  }
}

// A NaN candle is ignored: 0.0 from the stream, NaN from the column loop,
// and the other bars give what they give without it. Skipped rows give 0.0
// and are not fed either.
TEST(RandomStream, NanCandlesAreIgnored) {
  const auto clean = random_stream(400, 7);
  std::vector<Candle> dirty;
  std::vector<std::uint8_t> skip;
  std::vector<std::size_t> origin;  // index into clean, or npos
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (i % 37 == 5) {
      Candle bad = clean[i];
      (i % 2 ? bad.close : bad.high) = NaN;
      dirty.push_back(bad);
      skip.push_back(0);
      origin.push_back(npos);
    }
    if (i % 53 == 11) {
      dirty.push_back({1e9, 1e9, -1e9, 0.0});  // would disturb every average
      skip.push_back(1);
      origin.push_back(npos);
    }
    dirty.push_back(clean[i]);
    skip.push_back(0);
    origin.push_back(i);
  }
  for (const CandlePatternEntry& e : candle_patterns()) {
    SCOPED_TRACE(std::string(e.name));
    const auto want = run_stream(std::string(e.name), clean);
    const auto cols = run_columns(e, dirty, &skip);
    auto p = e.make();
    for (std::size_t j = 0; j < dirty.size(); ++j) {
      if (origin[j] != npos) {
        ASSERT_EQ(cols[j], want[origin[j]]) << "row " << j;
      } else if (skip[j]) {
        ASSERT_EQ(cols[j], 0.0) << "skipped row " << j;
        continue;  // the stream is not fed skipped rows
      } else {
        ASSERT_TRUE(std::isnan(cols[j])) << "NaN row " << j;
      }
      const Candle& k = dirty[j];
      const double s = p->next(k.open, k.high, k.low, k.close);
      ASSERT_EQ(s, origin[j] != npos ? want[origin[j]] : 0.0) << "stream row " << j;
    }
  }
}

// The column kernels in each of their forms give the stream's codes: 4-bar
// and 2-bar lanes; the exact form, taken while infinite prices or overflowing
// measures sit in a window; and columns fed in uneven pieces (blocks gathered
// into the kernel's own arrays, odd tails, rows read in place).
TEST(RandomStream, EveryColumnFormGivesTheStreamsCodes) {
  const double inf = std::numeric_limits<double>::infinity();
  auto bars = random_stream(7001, 31);
  for (std::size_t i = 600; i + 500 < bars.size(); i += 1200) {
    bars[i].high = inf;                                  // infinite range and shadows
    bars[i + 300] = {1e308, 1.7e308, -1.7e308, -1e308};  // finite prices, overflowing measures
    bars[i + 500] = {-inf, 100.0, -inf, 100.0};          // infinite body
  }
  const Columns cols(bars);
#define NORVALIS_DEF_POINTER(TYPE, ...) &defs::TYPE,
  const PatternDef* all[] = {NORVALIS_CANDLE_PATTERNS(NORVALIS_DEF_POINTER)};
#undef NORVALIS_DEF_POINTER
  const std::size_t pieces[] = {1, 3, 17, 600, 2, 1030, 4096};
  for (const bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide lanes" : "narrow lanes");
    set_candle_wide_lanes(wide);
    for (const PatternDef* d : all) {
      SCOPED_TRACE(d->name);
      const auto want = run_stream(d->name, bars);
      ASSERT_EQ(run_columns(*find_candle_pattern(d->name), bars), want);
      CandleColumnRun run(*d);
      std::vector<double> out(bars.size(), -1.0);
      for (std::size_t at = 0, k = 0; at < bars.size(); ++k) {
        const std::size_t n = std::min(pieces[k % std::size(pieces)], bars.size() - at);
        run.feed(cols.rows(at, n), out.data() + at);
        at += n;
      }
      ASSERT_EQ(out, want);
    }
  }
  set_candle_wide_lanes(true);
}

TEST(Registry, NamesAndLookup) {
  const auto all = candle_patterns();
  EXPECT_EQ(all.size(), 61u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].plugin, all[i].plugin);
  for (const CandlePatternEntry& e : all) {
    // The plugin name is "cdl_" and the type's name without CDL, lower case.
    std::string want = "cdl_";
    for (char ch : e.name.substr(3)) want += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(e.plugin, want);
    EXPECT_EQ(e.name.substr(0, 3), "CDL");
  }
  const CandlePatternEntry* hammer = find_candle_pattern("CDLHAMMER");
  ASSERT_NE(hammer, nullptr);
  EXPECT_EQ(hammer->plugin, "cdl_hammer");
  EXPECT_EQ(find_candle_pattern("cdl_hammer"), hammer);
  EXPECT_EQ(find_candle_pattern("cdl_2crows")->name, "CDL2CROWS");
  EXPECT_EQ(find_candle_pattern("CDLHIKKAKEMOD")->plugin, "cdl_hikkakemod");
  EXPECT_EQ(find_candle_pattern("hammer"), nullptr);
  EXPECT_EQ(find_candle_pattern(""), nullptr);
}

// The typed patterns behave like their registry entries, and identical
// definitions still make distinct types.
TEST(Registry, TypedPatternsMatchEntries) {
  static_assert(!std::is_same_v<CDLHAMMER, CDLHANGINGMAN>);
  static_assert(norvalis::traits::Next<CDLHAMMER, double, double, double, double>);
  static_assert(norvalis::traits::Next<CDLHIKKAKEMOD, double, double, double, double>);
  static_assert(std::is_same_v<norvalis::indicators::incremental::CDLDOJI, CDLDOJI>);
  const auto bars = random_stream(500, 99);
  CDLHARAMI harami;
  CDLHIKKAKE hikkake;
  std::vector<double> a, b;
  for (const Candle& k : bars) {
    a.push_back(harami.next(k.open, k.high, k.low, k.close));
    b.push_back(hikkake.next(k.open, k.high, k.low, k.close));
  }
  EXPECT_EQ(a, run_stream("CDLHARAMI", bars));
  EXPECT_EQ(b, run_stream("CDLHIKKAKE", bars));
  EXPECT_EQ(harami.frame().bars(), 500u);
  EXPECT_EQ(harami.frame().history().len(), 2u);
  EXPECT_EQ(harami.frame().history().capacity(), 4u);
  EXPECT_EQ(harami.frame().average_count(), 2u);
  CDLDOJI doji;
  doji.next(1, 2, 0, 1);
  EXPECT_EQ(doji.frame().history().len(), 1u);  // exactly the current candle
  EXPECT_EQ(doji.frame().candle(0).high, 2.0);
}
