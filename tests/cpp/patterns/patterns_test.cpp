// Pattern rules over small fixtures. Every fixture follows a steady
// background of candles B, so the averages the rules read are exact:
//   B = (open 100, high 107, low 97, close 104): white, body 4, shadows 3 + 3,
//   range 10, giving BODY_LONG = BODY_SHORT = 4, BODY_DOJI = SHADOW_VERY_SHORT
//   = 1, SHADOW_SHORT = 3, NEAR = 2, FAR = 6, EQUAL = 0.5 as of any candle
//   whose earlier candles are all B.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support.hpp"

using pattern_test::after;
using pattern_test::Candle;
using pattern_test::describe;
using pattern_test::entry;
using pattern_test::run_stream;

namespace {

// The background candle every fixture follows unless a case overrides `bg`; each threshold in the
// fixtures below is tuned to its averages. For example, the hammer bound "bottom exactly c1.low +
// NEAR" uses 97 + 2 = 99, and the doji bound "body equal to the doji average" uses a body of
// exactly 1. Changing any price here shifts every one of those borderline expectations.
const Candle B{100, 107, 97, 104};
// A candle with no body, no shadows and no range. As a background it drives every average to zero,
// so the bounds cases can test the `<=` edges at 0. A FLAT doji after FLAT passes because its body
// 0 is not above BODY_DOJI 0. A dragonfly fails because its lower shadow of 0 is not long.
const Candle FLAT{100, 100, 100, 100};

// Long candles against B (body 9).
const Candle LONG_WHITE{100, 110, 98, 109};
// The black mirror of LONG_WHITE: the same high 110 and low 98, with an upper shadow of 1 and a
// lower shadow of 2. Its body runs from 100 to 109, so the midpoint is 104.5. The thrusting case
// closes exactly there and signals, while piercing needs a close strictly above it. Second candles
// here open at 97, below the low of 98; one opening at 98 is the "open at c1's low" case that
// gives 0.
const Candle LONG_BLACK{109, 110, 98, 100};
// Marubozu (body 9, shadows 0.25).
const Candle MARU_WHITE{100, 109.25, 99.75, 109};
// Shadows of 0.25 stay under SHADOW_VERY_SHORT = 1, and the body of 9 is over BODY_LONG = 4, so
// this counts as a marubozu for the kicking rules. The bullish kicking fixture opens at 110,
// strictly above its high of 109.25. The "equal opens" case opens at 109, level with this candle's
// open, and is expected to give 0.
const Candle MARU_BLACK{109, 109.25, 99.75, 100};

// Candles that move the averages: a wide range (30, 32 or 40) moves the
// high-low settings, a body of 24 the body settings. Placed as c1 (or c2),
// or just inside the window of an earlier candle's average, they tell the
// average as of one candle from the average as of another.
const Candle WIDE{100, 120, 90, 104};
// A range of 32 with a black body of 10, closing at 100. As c1 in the matching-low and
// counterattack cases, c0 closes 0.6 away, just past EQUAL = 0.5 from the B background, and the
// expected result is 0. If c1's own range were counted in EQUAL(1), the tolerance would widen and
// 0.6 would pass.
const Candle WIDE_BLACK{110, 121, 89, 100};
// Body 24 and range 28. Placed through tall_back, it lifts the body averages for exactly the
// candles whose window still reaches back to it.
const Candle TALL{100, 125, 97, 124};
// A background of long bodies (8), against which a body of 8 is not long.
const Candle B8{100, 110, 98, 108};

// `tail` (ending with c0) after a TALL candle `k` bars before c0.
std::vector<Candle> tall_back(std::size_t k, const std::vector<Candle>& tail) {
  // The tall candle goes first, so it is the oldest candle of the returned fixture. expect_case
  // still puts the background before it.
  std::vector<Candle> bars{TALL};
  // Padding with k − tail.size() B candles puts c0 exactly k bars after TALL. For example, k = 11
  // with a two-candle tail gives TALL, 9 × B, c1, c0: twelve candles with c0 at index 11. The
  // count is unsigned, so callers must pass k ≥ tail.size().
  bars.insert(bars.end(), k - tail.size(), B);
  // The tail keeps its order, so its last candle is the bar under test.
  bars.insert(bars.end(), tail.begin(), tail.end());
  // With k = 11, TALL is 10 bars before c1 and 11 before c0. That matches the figures in the
  // BODY_LONG(1) comments below: as of c1 the body average is (24 + 9 × 4) / 10 = 6, and as of c0
  // it is (9 × 4 + 5) / 10 = 4.1. A c1 body of 5 is therefore long only if it is wrongly judged
  // against the later average.
  return bars;
}

// One fixture. The same Case values feed the typical-pattern check, the boundary check, the
// first-signal check and the infinite-price check, each of which prepends a different amount of
// background.
struct Case {
  // The pattern name is passed to run_stream and entry. It is also the key compared in
  // FirstSignalBars, so it must be spelled as the registry spells it.
  const char* pattern;
  // The candles run from oldest to newest. The expectation is read only at the last bar, so any
  // earlier signal inside the fixture goes unchecked here.
  std::vector<Candle> bars;  // the last one is the bar under test
  // The expected output on the last bar. Fixtures use 100 for bullish, −100 for bearish and 0 for
  // no match. The tests compare it with EXPECT_EQ, so the value must match exactly.
  double want;
  // Printed in the failure message only; it names the bound or variant the case pins down.
  const char* why;
  bool gate = false;  // also check the first signal bar with this fixture
  // The candle repeated before the fixture. Nearly every case keeps B. The FLAT and B8 overrides
  // change every average the rule reads: B8's body of 8 makes a second body of 8 not long.
  Candle bg = B;
};

// One typical pattern per type and sign; these also drive the warm-up check.
const Case kMain[] = {
    {"CDLDOJI", {{100, 103, 97, 100}}, 100, "body 0", true},
    {"CDLDRAGONFLYDOJI", {{103, 103, 97, 103}}, 100, "lower shadow only", true},
    {"CDLGRAVESTONEDOJI", {{97, 103, 97, 97}}, 100, "upper shadow only", true},
    {"CDLLONGLEGGEDDOJI", {{100, 101, 95, 100.5}}, 100, "long lower shadow", true},
    {"CDLRICKSHAWMAN", {{100, 103, 97, 100}}, 100, "body at mid-range", true},
    {"CDLTAKURI", {{103, 103.5, 97, 103.5}}, 100, "very long lower shadow", true},
    {"CDLSPINNINGTOP", {{100, 105, 96, 102}}, 100, "white", true},
    {"CDLSPINNINGTOP", {{102, 105, 96, 100}}, -100, "black", true},
    {"CDLHIGHWAVE", {{100, 105, 95, 101}}, 100, "white", true},
    {"CDLSHORTLINE", {{100, 102, 99, 101}}, 100, "white", true},
    {"CDLSHORTLINE", {{101, 102, 99, 100}}, -100, "black", true},
    {"CDLMARUBOZU", {{100, 106.5, 99.5, 106}}, 100, "white", true},
    {"CDLMARUBOZU", {{106, 106.5, 99.5, 100}}, -100, "black", true},
    {"CDLLONGLINE", {{100, 108, 98, 106}}, 100, "white", true},
    {"CDLLONGLINE", {{106, 108, 98, 100}}, -100, "black", true},
    {"CDLCLOSINGMARUBOZU", {{100, 106, 97, 106}}, 100, "white, no upper shadow", true},
    {"CDLCLOSINGMARUBOZU", {{106, 109, 100, 100}}, -100, "black, no lower shadow", true},
    {"CDLBELTHOLD", {{100, 109, 100, 106}}, 100, "white, no lower shadow", true},
    {"CDLBELTHOLD", {{106, 106, 97, 100}}, -100, "black, no upper shadow", true},
    {"CDLHAMMER", {B, {98, 98.5, 93, 98.5}}, 100, "near the previous low", true},
    {"CDLHANGINGMAN", {B, {106, 106.5, 101, 106.5}}, -100, "near the previous high", true},
    {"CDLINVERTEDHAMMER", {B, {98.5, 104, 98, 99}}, 100, "gap down", true},
    {"CDLSHOOTINGSTAR", {B, {105, 110, 104.5, 105.5}}, -100, "gap up", true},
    {"CDLENGULFING", {{104, 107, 97, 100}, {99, 106, 98, 105}}, 100, "white over black", true},
    {"CDLENGULFING", {B, {105, 106, 98, 99}}, -100, "black over white", true},
    {"CDLHARAMI", {LONG_WHITE, {103, 104, 102, 104}}, -100, "after white", true},
    {"CDLHARAMI", {LONG_BLACK, {103, 104, 102, 104}}, 100, "after black", true},
    {"CDLHARAMICROSS", {LONG_WHITE, {103, 104, 102, 103}}, -100, "doji inside", true},
    {"CDLHARAMICROSS", {LONG_BLACK, {103, 104, 102, 103}}, 100, "doji inside", true},
    {"CDLHOMINGPIGEON", {LONG_BLACK, {105, 106, 101, 102}}, 100, "black inside black", true},
    {"CDLDOJISTAR", {LONG_WHITE, {110, 111, 109.5, 110}}, -100, "gap up", true},
    {"CDLDOJISTAR", {LONG_BLACK, {99, 99.5, 98, 99}}, 100, "gap down", true},
    {"CDLMATCHINGLOW", {{104, 107, 97, 100}, {103, 105, 99, 100}}, 100, "equal closes", true},
    {"CDLINNECK", {LONG_BLACK, {97, 100.5, 96, 100.25}}, -100, "close just above", true},
    {"CDLONNECK", {LONG_BLACK, {97, 98.5, 96, 98.25}}, -100, "close at the low", true},
    {"CDLTHRUSTING", {LONG_BLACK, {97, 104.5, 96, 104}}, -100, "close below midpoint", true},
    {"CDLPIERCING", {LONG_BLACK, {97, 106, 96, 105}}, 100, "close above midpoint", true},
    {"CDLDARKCLOUDCOVER", {LONG_WHITE, {111, 112, 103, 104}}, -100, "close below midpoint", true},
    {"CDLCOUNTERATTACK", {LONG_BLACK, {94, 100.5, 93.5, 100}}, 100, "white meets close", true},
    {"CDLCOUNTERATTACK", {LONG_WHITE, {115, 115.5, 108.5, 109}}, -100, "black meets close", true},
    {"CDLSEPARATINGLINES", {LONG_BLACK, {109, 116, 108.75, 115}}, 100, "white from same open", true},
    {"CDLSEPARATINGLINES", {LONG_WHITE, {100, 100.25, 93, 94}}, -100, "black from same open", true},
    {"CDLKICKING", {MARU_BLACK, {110, 119.25, 109.75, 119}}, 100, "gap up", true},
    {"CDLKICKING", {MARU_WHITE, {99, 99.25, 89.75, 90}}, -100, "gap down", true},
    {"CDLKICKINGBYLENGTH", {MARU_BLACK, {110, 119.25, 109.75, 119}}, 100, "equal bodies: c0 decides", true},
    {"CDLKICKINGBYLENGTH",
     {{110, 110.25, 99.75, 100}, {111, 120.25, 110.75, 120}},
     -100,
     "longer black c1 decides",
     true},
    {"CDLKICKINGBYLENGTH", {MARU_WHITE, {99, 99.25, 88.75, 89}}, -100, "longer black c0", true},
    {"CDLKICKINGBYLENGTH", {MARU_WHITE, {99, 99.25, 91.75, 92}}, 100, "longer white c1", true},
    {"CDLSTICKSANDWICH", {{104, 107, 97, 100}, {101, 106, 100.5, 105}, {106, 107, 99, 100}}, 100, "", true},
    {"CDL2CROWS", {LONG_WHITE, {112, 113, 110, 110.5}, {111, 112, 103, 104}}, -100, "", true},
    {"CDL3LINESTRIKE",
     {B, {104, 111, 101, 108}, {108, 115, 105, 112}, {112, 113, 99, 100}},
     100,
     "white run struck down, bounds touching",
     true},
    {"CDL3LINESTRIKE",
     {{104, 107, 97, 100}, {100, 103, 93, 96}, {96, 99, 89, 92}, {92, 105, 91, 104}},
     -100,
     "black run struck up, bounds touching",
     true},
    // stars and abandoned babies
    {"CDLEVENINGSTAR", {LONG_WHITE, {111, 113, 110.5, 111.5}, {110, 111, 102, 103}}, -100, "", true},
    {"CDLEVENINGDOJISTAR", {LONG_WHITE, {111, 113, 110.5, 111.5}, {110, 111, 102, 103}}, -100, "", true},
    {"CDLMORNINGSTAR", {LONG_BLACK, {98, 98.5, 96, 97.5}, {99, 107, 98.5, 106}}, 100, "", true},
    {"CDLMORNINGDOJISTAR", {LONG_BLACK, {98, 98.5, 96, 97.5}, {99, 107, 98.5, 106}}, 100, "", true},
    {"CDLABANDONEDBABY", {LONG_WHITE, {111, 111.5, 110.5, 111.25}, {110, 110.25, 102, 103}}, -100, "bearish", true},
    {"CDLABANDONEDBABY", {LONG_BLACK, {97, 97.5, 96.5, 96.75}, {98, 107, 97.75, 106}}, 100, "bullish", true},
    // inside, outside and runs
    {"CDL3INSIDE", {LONG_WHITE, {103, 105, 102, 104}, {104, 105, 98, 99}}, -100, "after white", true},
    {"CDL3INSIDE", {LONG_BLACK, {103, 105, 102, 104}, {104, 111, 103, 110}}, 100, "after black", true},
    {"CDL3OUTSIDE", {{104, 107, 97, 100}, {99, 106, 98, 105}, {105, 108, 104, 107}}, 100, "bullish", true},
    {"CDL3OUTSIDE", {B, {105, 106, 98, 99}, {99, 100, 96, 97}}, -100, "bearish", true},
    {"CDL3BLACKCROWS",
     {B, {104, 104.5, 99.75, 100}, {101, 101.5, 96.75, 97}, {98, 98.5, 93.75, 94}},
     -100,
     "",
     true},
    {"CDL3WHITESOLDIERS",
     {{100, 104.25, 99, 104}, {103, 108.25, 102, 108}, {107, 112.25, 106, 112}},
     100,
     "",
     true},
    {"CDLADVANCEBLOCK",
     {{100, 109.5, 99.5, 108}, {106, 111, 105.5, 110}, {109, 114, 108.5, 111}},
     -100,
     "shrinking with a long upper shadow",
     true},
    {"CDL3STARSINSOUTH",
     {{110, 110.5, 94, 104}, {108, 108.5, 93, 105}, {100, 100.25, 99.25, 99.5}},
     100,
     "",
     true},
    // crows, stalls, dojis and rivers
    {"CDLIDENTICAL3CROWS",
     {{104, 104.5, 99.75, 100}, {100, 100.5, 95.75, 96}, {96, 96.5, 91.75, 92}},
     -100,
     "",
     true},
    {"CDLSTALLEDPATTERN",
     {{100, 109.5, 99.5, 108}, {107, 113.25, 106.5, 113}, {113, 114, 112.5, 113.5}},
     -100,
     "",
     true},
    {"CDLTRISTAR", {{100, 101, 99, 100}, {102, 103, 101, 102}, {101.5, 102.5, 100.5, 101.5}}, -100, "above", true},
    {"CDLTRISTAR", {{100, 101, 99, 100}, {98, 99, 97, 98}, {98.5, 99.5, 97.5, 98.5}}, 100, "below", true},
    {"CDLUNIQUE3RIVER", {{110, 111, 99, 100}, {106, 107, 98, 103}, {101, 102.5, 100.5, 102}}, 100, "", true},
    {"CDLUPSIDEGAP2CROWS", {LONG_WHITE, {112, 113, 110.5, 111}, {113, 113.5, 109.5, 110}}, -100, "", true},
    // gap continuations
    {"CDLTASUKIGAP", {B, {106, 110, 105.5, 109}, {108, 108.5, 104.5, 105}}, 100, "upside", true},
    {"CDLTASUKIGAP", {{104, 107, 97, 100}, {98, 98.5, 94.5, 95}, {96, 99.5, 95.5, 99}}, -100, "downside", true},
    {"CDLGAPSIDESIDEWHITE", {B, {106, 109, 105.5, 108}, {106, 108.5, 105.5, 108}}, 100, "gap up", true},
    {"CDLGAPSIDESIDEWHITE", {B, {96, 98.5, 95.5, 98}, {96, 98.5, 95.5, 98}}, -100, "gap down", true},
    {"CDLXSIDEGAP3METHODS", {B, {106, 110, 105.5, 109}, {108, 108.5, 101.5, 102}}, 100, "upside", true},
    {"CDLXSIDEGAP3METHODS", {{104, 107, 97, 100}, {98, 98.5, 94.5, 95}, {96, 102.5, 95.5, 102}}, -100, "downside", true},
    // four and five candles
    {"CDLBREAKAWAY",
     {LONG_BLACK, {99, 99.5, 96.5, 97}, {96.5, 97, 95, 95.5}, {95, 96, 93.5, 94}, {94.5, 99.75, 94, 99.5}},
     100,
     "bullish",
     true},
    {"CDLBREAKAWAY",
     {LONG_WHITE, {110, 112.5, 109.5, 112}, {112, 114, 111, 113.5}, {113.5, 115.5, 113, 115}, {114.5, 115, 109.25, 109.5}},
     -100,
     "bearish",
     true},
    {"CDLCONCEALBABYSWALL",
     {{110, 110.25, 99.75, 100}, {99, 99.25, 93.75, 94}, {93, 95, 91, 92}, {95.5, 96, 89.5, 90}},
     100,
     "",
     true},
    {"CDLLADDERBOTTOM",
     {{106, 107, 101, 102}, {104, 105, 99, 100}, {102, 103, 97, 98}, {99, 101, 95, 96}, {99.5, 103, 99, 102.5}},
     100,
     "",
     true},
    {"CDLMATHOLD",
     {LONG_WHITE, {111, 111.5, 109.5, 110}, {108.5, 109.5, 107.5, 108}, {107.5, 108, 106.5, 107}, {107.5, 113, 107, 112.5}},
     100,
     "",
     true},
    {"CDLRISEFALL3METHODS",
     {LONG_WHITE, {108, 108.5, 106.5, 107}, {107, 107.5, 105.5, 106}, {106, 106.5, 104.5, 105}, {105.5, 111, 105, 110.5}},
     100,
     "rising",
     true},
    {"CDLRISEFALL3METHODS",
     {LONG_BLACK, {101, 102.5, 100.5, 102}, {102, 103.5, 101.5, 103}, {103, 104.5, 102.5, 104}, {103.5, 104, 98.5, 99}},
     -100,
     "falling",
     true},
};

// Strict versus non-strict bounds, and the cases where near-identical
// patterns part.
const Case kBounds[] = {
    // dojis
    {"CDLDOJI", {{100, 103, 97, 101}}, 100, "body equal to the doji average"},
    {"CDLDOJI", {{100, 103, 97, 101.25}}, 0, "body above the doji average"},
    {"CDLDOJI", {FLAT}, 100, "flat after flat: 0 <= 0", false, FLAT},
    {"CDLDRAGONFLYDOJI", {FLAT}, 0, "flat after flat: no lower shadow", false, FLAT},
    {"CDLLONGLEGGEDDOJI", {{100, 103, 99.75, 100.5}}, 100, "only the upper shadow is long"},
    {"CDLLONGLEGGEDDOJI", {{100, 100.75, 99.75, 100.5}}, 0, "neither shadow longer than the body"},
    {"CDLLONGLEGGEDDOJI", {{100, 100.5, 99.5, 100.5}}, 0, "lower shadow equal to the body"},
    {"CDLLONGLEGGEDDOJI", {{100, 101, 100, 100.5}}, 0, "upper shadow equal to the body"},
    {"CDLRICKSHAWMAN", {{100, 103, 99.5, 100.5}}, 0, "lower shadow equal to the body"},
    {"CDLRICKSHAWMAN", {{100, 101, 97, 100.5}}, 0, "upper shadow equal to the body"},
    {"CDLRICKSHAWMAN", {{102, 104, 96, 102.5}}, 100, "body bottom exactly mid + NEAR"},
    {"CDLRICKSHAWMAN", {{97, 104, 96, 97.5}}, 0, "body top below mid - NEAR"},
    {"CDLTAKURI", {{100, 100, 99.75, 100}}, 100, "body 0, any lower shadow"},
    {"CDLTAKURI", {{100, 100.5, 99, 100.5}}, 0, "lower shadow exactly twice the body"},
    // body and shadows
    {"CDLSPINNINGTOP", {{100, 101, 99, 100}}, 100, "open == close is white"},
    {"CDLSPINNINGTOP", {{100, 104, 97, 102}}, 0, "upper shadow equal to the body"},
    {"CDLSPINNINGTOP", {{100, 105, 98, 102}}, 0, "lower shadow equal to the body"},
    {"CDLHIGHWAVE", {{100, 101.5, 99, 100.5}}, 0, "upper shadow exactly twice the body"},
    {"CDLHIGHWAVE", {{100, 102, 99, 100.5}}, 0, "lower shadow exactly twice the body"},
    {"CDLHIGHWAVE", {{100, 101, 99, 100}}, 100, "body 0: any two shadows"},
    {"CDLSHORTLINE", {{100, 104.5, 99.5, 104}}, 0, "body equal to the average is not short"},
    {"CDLLONGLINE", {{100, 104.5, 99.5, 104}}, 0, "... nor long"},
    {"CDLMARUBOZU", {{100, 104.5, 99.5, 104}}, 0, "... nor long"},
    {"CDLSPINNINGTOP", {{100, 104.5, 99.5, 104}}, 0, "... nor short"},
    {"CDLSHORTLINE", {{100, 104, 99, 101}}, 0, "upper shadow equal to SHADOW_SHORT"},
    {"CDLCLOSINGMARUBOZU", {{100, 107, 100, 106}}, 0, "white with an upper shadow"},
    {"CDLBELTHOLD", {{100, 106, 99, 106}}, 0, "white with lower shadow equal to the average"},
    {"CDLCLOSINGMARUBOZU", {{100, 106, 100, 106}}, 100, "no shadows: closing marubozu"},
    {"CDLBELTHOLD", {{100, 106, 100, 106}}, 100, "no shadows: belt hold"},
    {"CDLMARUBOZU", {{100, 106, 100, 106}}, 100, "no shadows: marubozu"},
    // hammer family
    {"CDLHAMMER", {B, {99, 99.5, 94, 99.5}}, 100, "bottom exactly c1.low + NEAR"},
    {"CDLHAMMER", {B, {99.25, 99.75, 94, 99.75}}, 0, "bottom above c1.low + NEAR"},
    {"CDLHANGINGMAN", {B, {105, 105.5, 100, 105.5}}, -100, "bottom exactly c1.high - NEAR"},
    {"CDLHANGINGMAN", {B, {104.75, 105.25, 100, 105.25}}, 0, "bottom below c1.high - NEAR"},
    {"CDLHAMMER", {{100, 100.5, 99.5, 100.25}, {100, 100.25, 95, 100.25}}, 100, "narrow c1: hammer ..."},
    {"CDLHANGINGMAN", {{100, 100.5, 99.5, 100.25}, {100, 100.25, 95, 100.25}}, -100, "... and hanging man"},
    {"CDLHAMMER", {B, {97, 97, 95, 97}}, 100, "body 0 with a lower shadow"},
    {"CDLHAMMER", {B, {98, 99, 97, 99}}, 0, "lower shadow equal to the body"},
    {"CDLINVERTEDHAMMER", {B, {98, 99, 98, 98.5}}, 0, "upper shadow equal to the body"},
    {"CDLINVERTEDHAMMER", {B, {99.5, 104, 99.25, 100}}, 0, "bodies touching"},
    {"CDLSHOOTINGSTAR", {B, {104, 109, 103.75, 104.5}}, 0, "bodies touching"},
    // engulfing to matching low
    {"CDLENGULFING", {{104, 107, 97, 100}, {100, 105, 99, 104}}, 100, "equal ends engulf"},
    {"CDLENGULFING", {B, {104, 105, 99, 100}}, -100, "equal ends engulf a white c1"},
    {"CDLENGULFING", {{102, 104, 100, 102}, {103, 104, 100, 101}}, -100, "open == close c1 is white"},
    {"CDLENGULFING", {{104, 107, 97, 100}, {100.25, 105, 99, 104}}, 0, "open above c1's close"},
    {"CDLHARAMI", {LONG_WHITE, {103, 106, 102, 105}}, -100, "body between doji and short"},
    {"CDLHARAMICROSS", {LONG_WHITE, {103, 106, 102, 105}}, 0, "... is no cross"},
    {"CDLHARAMI", {LONG_WHITE, {108, 109.5, 107, 109}}, 0, "tops equal"},
    {"CDLHARAMI", {LONG_WHITE, {100, 104, 99.5, 103}}, 0, "bottoms equal"},
    {"CDLHARAMI", {LONG_WHITE, {103, 108, 102, 107.5}}, -100, "body0 equal to BODY_SHORT(0) is small"},
    {"CDLHARAMI", {B, {102, 103, 101, 102.5}}, 0, "c1 body not long"},
    {"CDLDOJISTAR", {LONG_WHITE, {109, 110, 108, 109}}, 0, "doji touching c1's body"},
    {"CDLDOJISTAR", {LONG_BLACK, {100, 100.5, 99, 100}}, 0, "doji touching a black c1's body"},
    {"CDLHOMINGPIGEON", {LONG_BLACK, {105, 106, 101, 102}}, 100, "reference"},
    {"CDLHOMINGPIGEON", {LONG_BLACK, {102, 106, 101, 105}}, 0, "white c0"},
    {"CDLHOMINGPIGEON", {LONG_BLACK, {109, 109.5, 104, 105}}, 0, "c0 opens at c1's open"},
    {"CDLHOMINGPIGEON", {LONG_BLACK, {103, 104, 99, 100}}, 0, "c0 closes at c1's close"},
    {"CDLHOMINGPIGEON", {LONG_BLACK, {108, 108.5, 103, 103.5}}, 100, "body0 equal to BODY_SHORT(0) is small"},
    {"CDLMATCHINGLOW", {{104, 107, 97, 100}, {103, 105, 99, 100.5}}, 100, "closes EQUAL apart"},
    {"CDLMATCHINGLOW", {{104, 107, 97, 100}, {103, 105, 99, 100.75}}, 0, "closes further apart"},
    // neck, thrusting, piercing, dark cloud
    {"CDLINNECK", {LONG_BLACK, {97, 100.5, 96, 100}}, -100, "close equal to c1's close"},
    {"CDLINNECK", {LONG_BLACK, {97, 100.5, 96, 100.5}}, -100, "close exactly c1.close + EQUAL"},
    {"CDLINNECK", {LONG_BLACK, {97, 101, 96, 100.75}}, 0, "close beyond EQUAL"},
    {"CDLINNECK", {LONG_BLACK, {98, 100.5, 96, 100.25}}, 0, "open at c1's low"},
    {"CDLINNECK", {{109, 110, 100, 100}, {97, 100.5, 96, 100.25}}, -100, "c1 closes at its low: in-neck ..."},
    {"CDLONNECK", {{109, 110, 100, 100}, {97, 100.5, 96, 100.25}}, -100, "... and on-neck"},
    {"CDLTHRUSTING", {LONG_BLACK, {97, 105, 96, 104.5}}, -100, "close exactly at the midpoint"},
    {"CDLPIERCING", {LONG_BLACK, {97, 105, 96, 104.5}}, 0, "midpoint is not above it"},
    {"CDLTHRUSTING", {LONG_BLACK, {97, 101, 96, 100.5}}, 0, "close not above c1.close + EQUAL"},
    {"CDLPIERCING", {LONG_BLACK, {98, 106, 96, 105}}, 0, "open equal to c1's low"},
    {"CDLPIERCING", {LONG_BLACK, {97, 101, 96, 100.5}}, 0, "c0 body not long"},
    {"CDLPIERCING", {LONG_BLACK, {97, 109.5, 96, 109}}, 0, "c0 closes at c1's open"},
    {"CDLDARKCLOUDCOVER", {LONG_WHITE, {110, 111, 103, 104}}, 0, "open equal to c1's high"},
    {"CDLDARKCLOUDCOVER", {LONG_WHITE, {111, 112, 99, 100}}, 0, "c0 closes at c1's open"},
    {"CDLDARKCLOUDCOVER", {{100, 111, 99, 110}, {112, 113, 103, 104}}, -100, "c0's body is not judged", false, B8},
    {"CDLDARKCLOUDCOVER", {LONG_WHITE, {111, 111.5, 103, 104.5}}, 0, "close exactly at the midpoint"},
    // counterattack, separating lines, kicking
    {"CDLCOUNTERATTACK", {LONG_BLACK, {94, 100.75, 93.5, 100.5}}, 100, "closes exactly EQUAL apart"},
    {"CDLCOUNTERATTACK", {LONG_BLACK, {94, 101, 93.5, 100.75}}, 0, "closes further apart"},
    {"CDLSEPARATINGLINES", {LONG_WHITE, {100, 107, 99.75, 106}}, 0, "same colour"},
    {"CDLSEPARATINGLINES", {LONG_BLACK, {109.5, 116, 109.25, 115.5}}, 100, "opens exactly EQUAL apart"},
    {"CDLSEPARATINGLINES", {B, {100, 106.5, 99.75, 106}}, 0, "white after white"},
    {"CDLSEPARATINGLINES", {{104, 105, 102, 103}, {104, 110, 104, 109.5}}, 100, "c1's body is not judged"},
    {"CDLKICKING", {MARU_BLACK, {109, 118.25, 108.75, 118}}, 0, "equal opens"},
    {"CDLKICKINGBYLENGTH", {MARU_BLACK, {109, 118.25, 108.75, 118}}, 0, "equal opens"},
    {"CDLKICKING", {MARU_BLACK, {110, 119.25, 108, 119}}, 0, "c0 lower shadow too long"},
    {"CDLKICKING", {MARU_WHITE, {110, 110.25, 100.75, 101}}, 0, "no gap below c1's open"},
    {"CDLKICKING", {MARU_WHITE, {100, 100.25, 90.75, 91}}, 0, "equal opens after a white c1"},
    // stick sandwich, two crows, three-line strike
    {"CDLSTICKSANDWICH", {{104, 107, 97, 100}, {101, 106, 100, 105}, {106, 107, 99, 100}}, 0, "c1.low == c2.close"},
    {"CDLSTICKSANDWICH", {{104, 107, 97, 100}, {101, 106, 100.5, 105}, {106, 107, 99, 100.5}}, 100, "EQUAL apart"},
    {"CDL2CROWS", {LONG_WHITE, {112, 113, 110, 110.5}, {112, 112.5, 103, 104}}, 0, "c0 opens at c1's open"},
    {"CDL2CROWS", {LONG_WHITE, {112, 113, 110, 110.5}, {111, 112, 108, 109}}, 0, "c0 closes at c2's close"},
    {"CDL2CROWS", {LONG_WHITE, {112, 113, 109, 109}, {111, 112, 103, 104}}, 0, "c1 body touching c2's"},
    {"CDL2CROWS", {LONG_WHITE, {112, 113, 110, 110.5}, {111, 112, 99, 100}}, 0, "c0 closes at c2's open"},
    {"CDL2CROWS", {LONG_WHITE, {112, 113, 110, 110.5}, {110.5, 111, 103, 104}}, 0, "c0 opens at c1's close"},
    {"CDL3LINESTRIKE", {B, {102, 109, 99, 104}, {104, 111, 101, 108}, {108, 109, 99, 100}}, 0, "c2 closes at c3's close"},
    {"CDL3LINESTRIKE", {B, {104, 111, 101, 108}, {106, 111, 105, 108}, {108, 109, 99, 100}}, 0, "c1 closes at c2's close"},
    {"CDL3LINESTRIKE", {B, {100, 109, 99, 106}, {100, 112, 99, 110}, {110, 111, 99, 100}}, 100, "opens at the body bottoms"},
    {"CDL3LINESTRIKE",
     {{104, 107, 97, 100}, {102, 105, 97, 100}, {100, 101, 93, 96}, {96, 105, 95, 104}},
     0,
     "black: c2 closes at c3's close"},
    {"CDL3LINESTRIKE",
     {{104, 107, 97, 100}, {100, 103, 93, 96}, {98, 99, 95, 96}, {96, 105, 95, 104}},
     0,
     "black: c1 closes at c2's close"},
    {"CDL3LINESTRIKE",
     {{104, 107, 97, 100}, {104, 105, 95, 98}, {104, 105, 93, 94}, {94, 105, 93, 104}},
     -100,
     "black: opens at the body tops"},
    {"CDL3LINESTRIKE", {B, {104, 111, 101, 108}, {108, 115, 105, 112}, {112, 116, 111, 115}}, 0, "four white"},
    {"CDL3LINESTRIKE", {B, {104, 111, 101, 108}, {108, 115, 105, 112}, {112, 113, 99, 100.25}}, 0, "close above c3.open"},
    {"CDL3LINESTRIKE", {B, {106.5, 111, 101, 108}, {108, 115, 105, 112}, {112, 113, 99, 100}}, 0, "c2 opens beyond NEAR"},
    // each rule reads the average as of the candle it judges
    {"CDLDOJI", {WIDE, {100, 103, 97, 101.1}}, 100, "BODY_DOJI(0) counts c1's range"},
    {"CDLHAMMER", {WIDE, {92.5, 93, 88, 93}}, 0, "NEAR(1) leaves out c1's range"},
    {"CDLHANGINGMAN", {WIDE, {117.5, 118, 113, 118}}, 0, "NEAR(1) leaves out c1's range"},
    // c1's body of 5 is long as of c0 (4.1) but not as of c1 (6): c1 is judged
    // against BODY_LONG(1)
    {"CDLHARAMI", tall_back(11, {{100, 107, 97, 105}, {102, 104, 101.5, 103}}), 0, "BODY_LONG(1)"},
    {"CDLHOMINGPIGEON", tall_back(11, {{105, 106, 99, 100}, {104, 104.5, 100.5, 101}}), 0, "BODY_LONG(1)"},
    {"CDLDOJISTAR", tall_back(11, {{100, 106, 99, 105}, {106, 107, 105.5, 106}}), 0, "BODY_LONG(1)"},
    {"CDLINNECK", tall_back(11, {{105, 106, 99, 100}, {98, 100.5, 97, 100.25}}), 0, "BODY_LONG(1)"},
    {"CDLPIERCING", tall_back(11, {{105, 106, 99, 100}, {98, 104, 97, 103.5}}), 0, "BODY_LONG(1)"},
    {"CDLDARKCLOUDCOVER", tall_back(11, {{100, 106, 99, 105}, {107, 108, 101, 102}}), 0, "BODY_LONG(1)"},
    {"CDLCOUNTERATTACK", tall_back(11, {{105, 106, 99, 100}, {95, 100.5, 94.5, 100}}), 0, "BODY_LONG(1)"},
    {"CDLKICKING", tall_back(11, {{105, 105.25, 99.75, 100}, {106, 111.25, 105.75, 111}}), 0, "BODY_LONG(1)"},
    {"CDLMATCHINGLOW", {WIDE_BLACK, {103, 105, 99, 100.6}}, 0, "EQUAL(1) leaves out c1's range"},
    {"CDLCOUNTERATTACK", {WIDE_BLACK, {94, 101, 93.5, 100.6}}, 0, "EQUAL(1) leaves out c1's range"},
    {"CDLKICKING", {{113, 114, 100, 101}, {114, 126.25, 113.75, 126}}, 0, "c1's shadows judged by SHADOW_VERY_SHORT(1)"},
    {"CDLSTICKSANDWICH", {{110, 130, 90, 100}, {101, 106, 100.5, 105}, {106, 107, 99, 100.6}}, 0, "EQUAL(2) leaves out c2"},
    {"CDL2CROWS",
     tall_back(12, {{100, 106, 99, 105.5}, {108, 109, 106, 107}, {107.5, 108, 102, 103}}),
     0,
     "BODY_LONG(2) still holds the tall body"},
    {"CDL3LINESTRIKE",
     {{100, 130, 80, 104}, {106.5, 111, 101, 108}, {108, 115, 105, 112}, {112, 113, 99, 100}},
     0,
     "NEAR(3) leaves out c3's range"},
    {"CDL3LINESTRIKE",
     {B, {104, 130, 90, 108}, {110.5, 115, 105, 112}, {112, 113, 99, 100}},
     0,
     "NEAR(2) leaves out c2's range"},
    // stars: the body gap is strict, the small-body test inclusive, the
    // penetration strict
    {"CDLEVENINGSTAR", {LONG_WHITE, {109, 111, 108.5, 109.5}, {110, 111, 102, 103}}, 0, "star touching c2's body"},
    {"CDLMORNINGSTAR", {LONG_BLACK, {99.5, 100.5, 98, 100}, {99, 107, 98.5, 106}}, 0, "star touching c2's body"},
    {"CDLEVENINGSTAR", {LONG_WHITE, {110, 115, 109.5, 114.5}, {110, 111, 102, 103}}, -100, "star body equal to BODY_SHORT(1)"},
    {"CDLEVENINGDOJISTAR", {LONG_WHITE, {110, 115, 109.5, 114.5}, {110, 111, 102, 103}}, 0, "... is no doji"},
    {"CDLEVENINGSTAR", {{100, 111, 99, 110}, {111, 113, 110.5, 111.5}, {112, 112.5, 106, 107}}, 0, "close at the penetration"},
    {"CDLEVENINGSTAR", {{100, 111, 99, 110}, {111, 113, 110.5, 111.5}, {112, 112.5, 106, 106.75}}, -100, "just below it"},
    {"CDLMORNINGDOJISTAR", {{110, 111, 99, 100}, {98.5, 99, 97, 98}, {97, 104, 96.5, 103}}, 0, "close at the penetration"},
    {"CDLABANDONEDBABY", {LONG_BLACK, {97, 98, 96.5, 97.25}, {98.5, 107, 98.25, 106}}, 0, "h1 == l2"},
    {"CDLABANDONEDBABY", {LONG_WHITE, {111, 111.5, 110, 111.25}, {110, 110.25, 102, 103}}, 0, "l1 == h2"},
    {"CDLABANDONEDBABY", {LONG_BLACK, {97, 97.5, 96.5, 96.75}, {98, 98.5, 90, 91}}, 0, "black c2 and black c0"},
    {"CDLMORNINGSTAR", {LONG_BLACK, {98, 98.5, 96, 97.5}, {99, 107, 98.5, 99}}, 0, "c0 with close == open"},
    // three inside / outside
    {"CDL3OUTSIDE", {{104, 107, 97, 100}, {100, 106, 98, 104}, {104, 106, 103, 105}}, 100, "c1 exactly covering c2"},
    {"CDL3OUTSIDE", {{104, 107, 97, 100}, {100, 106, 98, 104}, {104.5, 106, 103, 104}}, 0, "c0 closes at c1's close"},
    {"CDL3OUTSIDE", {{102, 104, 100, 102}, {103, 104, 100, 101}, {100.5, 101, 99, 100}}, -100, "close == open c2 is white"},
    {"CDL3OUTSIDE", {{102, 104, 100, 102}, {101, 104, 100, 103}, {103, 105, 102, 104}}, 0, "... so no bullish form"},
    {"CDL3INSIDE", {LONG_WHITE, {105, 109.5, 104, 109}, {104, 105, 98, 99}}, 0, "tops equal"},
    {"CDL3INSIDE", {LONG_WHITE, {100, 104, 99.5, 103}, {104, 105, 98, 99}}, 0, "bottoms equal"},
    {"CDL3INSIDE", {LONG_WHITE, {103, 105, 102, 104}, {104, 105, 98, 100}}, 0, "c0 closes at c2's open"},
    // runs
    {"CDL3BLACKCROWS",
     {B, {104, 104.5, 99.75, 100}, {100, 100.5, 96.75, 97}, {97, 97.5, 93.75, 94}},
     -100,
     "opens at the body ends"},
    {"CDL3BLACKCROWS",
     {B, {104, 104.5, 99, 100}, {101, 101.5, 96.75, 97}, {98, 98.5, 93.75, 94}},
     0,
     "lower shadow equal to SHADOW_VERY_SHORT(2)"},
    {"CDL3BLACKCROWS",
     {B, {104.25, 104.5, 99.75, 100}, {101, 101.5, 96.75, 97}, {98, 98.5, 93.75, 94}},
     0,
     "first crow opens above c3's body"},
    {"CDL3WHITESOLDIERS",
     {{100, 104.25, 94.25, 104}, {106, 110.25, 105.5, 110}, {108, 114.25, 107.5, 114}},
     100,
     "o1 exactly c2.close + NEAR(1)"},
    {"CDL3WHITESOLDIERS",
     {{100, 104.25, 94.25, 104}, {106.25, 110.25, 105.5, 110}, {108, 114.25, 107.5, 114}},
     0,
     "o1 beyond it"},
    {"CDL3WHITESOLDIERS",
     {{100, 104.25, 74.25, 104}, {106.5, 110.75, 106, 110.5}, {109, 114.25, 108.5, 114}},
     100,
     "NEAR(1) counts c2's wide range"},
    {"CDLADVANCEBLOCK",
     {{100, 109.5, 99.5, 108}, {110, 113, 109.5, 112}, {112.5, 114.5, 112, 113}},
     -100,
     "o1 exactly c2.close + NEAR(1)"},
    {"CDLADVANCEBLOCK",
     {{100, 109.5, 99.5, 108}, {106, 111.5, 105.5, 108.5}, {108, 110.5, 107.5, 110}},
     -100,
     "only c1's upper shadow shows weakness"},
    {"CDLADVANCEBLOCK",
     {{100, 109.5, 99.5, 108}, {106, 110.5, 105.5, 108.5}, {108, 110.5, 107.5, 110}},
     0,
     "no sign of weakness"},
    {"CDL3STARSINSOUTH", {{110, 110.5, 94, 104}, {108, 108.5, 94, 105}, {100, 100.25, 99.25, 99.5}}, 0, "l1 == l2"},
    {"CDL3STARSINSOUTH", {{110, 110.5, 94, 104}, {108, 108.5, 93, 105}, {94, 94.25, 93, 93.5}}, 0, "l0 == l1"},
    {"CDL3STARSINSOUTH", {{110, 110.5, 94, 104}, {108, 108.5, 93, 105}, {94, 94.25, 93.25, 93.5}}, 100, "l0 above l1"},
    // crows, stalls, dojis, rivers
    {"CDLIDENTICAL3CROWS",
     {{104, 104.5, 99.75, 100}, {100.5, 101, 95.75, 96}, {96, 96.5, 91.75, 92}},
     -100,
     "o1 exactly EQUAL(2) from c2's close"},
    {"CDLIDENTICAL3CROWS",
     {{104, 104.5, 99, 100}, {100, 100.5, 95.75, 96}, {96, 96.5, 91.75, 92}},
     0,
     "lower shadow equal to SHADOW_VERY_SHORT(2)"},
    {"CDLSTALLEDPATTERN",
     {{100, 109.5, 99.5, 108}, {107, 117.25, 106.5, 117}, {116, 121.5, 115.5, 121}},
     0,
     "body0 equal to BODY_SHORT(0)"},
    {"CDLSTALLEDPATTERN",
     {{100, 109.5, 99.5, 108}, {107, 117.25, 106.5, 117}, {116, 121, 115.5, 120.75}},
     -100,
     "body0 just below it"},
    {"CDLTRISTAR", {{100, 101, 99, 100}, {102, 103, 101, 102}, {102, 103, 101, 102}}, -100, "bottom0 == top1"},
    {"CDLTRISTAR", {{100, 101, 99, 100}, {102, 103, 101, 102}, {102.5, 103.5, 101.5, 102.5}}, 0, "third wholly above"},
    {"CDLTRISTAR", {{100, 101, 99, 100}, {100, 101, 99, 100}, {98.5, 99.5, 97.5, 98.5}}, 0, "no gap between c2 and c1"},
    {"CDLUNIQUE3RIVER", {{110, 111, 99, 100}, {106, 107, 98, 103}, {101, 103.5, 100.5, 103}}, 0, "c0 closes at c1's close"},
    {"CDLUNIQUE3RIVER", {{110, 111, 99, 100}, {106, 107, 99, 103}, {101, 102.5, 100.5, 102}}, 0, "l1 == l2"},
    {"CDLUPSIDEGAP2CROWS", {LONG_WHITE, {112, 113, 108.5, 109}, {113, 113.5, 109.5, 110}}, 0, "bottom1 == top2"},
    {"CDLUPSIDEGAP2CROWS", {LONG_WHITE, {112, 113, 110.5, 111}, {113, 113.5, 108.5, 109}}, 0, "c0 closes at c2's close"},
    {"CDLUPSIDEGAP2CROWS",
     {LONG_WHITE, {115.5, 116, 110.5, 111}, {116, 116.5, 109.5, 110}},
     -100,
     "c1 body equal to BODY_SHORT(1)"},
    // gap continuations
    {"CDLTASUKIGAP", {B, {106, 110.5, 105.5, 110}, {107, 107.5, 104.5, 105}}, 0, "bodies exactly NEAR(1) apart"},
    {"CDLTASUKIGAP", {B, {106, 110.5, 105.5, 110}, {107.25, 107.5, 104.5, 105}}, 100, "bodies closer"},
    {"CDLTASUKIGAP", {B, {106, 109, 105.5, 109}, {107, 107.5, 103.5, 104}}, 0, "c0 closes at top2"},
    {"CDLTASUKIGAP", {{104, 107, 97, 100}, {98, 98.5, 94.5, 95}, {96, 100.5, 95.5, 100}}, 0, "c0 closes at bottom2"},
    {"CDLGAPSIDESIDEWHITE", {B, {106, 109, 105.5, 108}, {106.5, 109, 106, 108.5}}, 0, "opens exactly EQUAL(1) apart"},
    {"CDLGAPSIDESIDEWHITE", {B, {106, 109, 105.5, 108}, {106, 110.5, 105.5, 110}}, 0, "bodies exactly NEAR(1) apart"},
    {"CDLGAPSIDESIDEWHITE", {B, {104, 107, 103.5, 106}, {104, 107, 103.5, 106}}, 0, "c1 touching c2"},
    {"CDLXSIDEGAP3METHODS", {B, {106, 110, 105.5, 109}, {109, 109.5, 101.5, 102}}, 0, "c0 opens at c1's close"},
    {"CDLXSIDEGAP3METHODS", {B, {106, 110, 105.5, 109}, {108, 108.5, 99.5, 100}}, 0, "c0 closes at c2's open"},
    {"CDLXSIDEGAP3METHODS", {B, {104, 108, 103.5, 107}, {106, 106.5, 101.5, 102}}, 0, "no gap"},
    // four and five candles
    {"CDLBREAKAWAY",
     {LONG_BLACK, {99, 99.5, 96.5, 97}, {95.5, 97, 95, 96.5}, {95, 96, 93.5, 94}, {94.5, 99.75, 94, 99.5}},
     100,
     "white c2"},
    {"CDLBREAKAWAY",
     {LONG_BLACK, {100, 100.5, 96.5, 97}, {96.5, 97, 95, 95.5}, {95, 96, 93.5, 94}, {94.5, 99.75, 94, 99.5}},
     0,
     "top3 == bottom4"},
    {"CDLBREAKAWAY",
     {LONG_BLACK, {99, 99.5, 96.5, 97}, {96.5, 97, 95, 95.5}, {95, 96, 93.5, 94}, {94.5, 100.25, 94, 100}},
     0,
     "c0 closes at c4's close"},
    {"CDLBREAKAWAY",
     {LONG_BLACK, {99, 99.5, 96.5, 97}, {96.5, 97, 95, 95.5}, {95, 96, 93.5, 94}, {99.5, 100, 94, 99.5}},
     100,
     "c0 with close == open is white"},
    {"CDLCONCEALBABYSWALL",
     {{110, 110.25, 99.75, 100}, {99, 99.25, 93.75, 94}, {93, 95, 91, 92}, {95, 96, 89.5, 91}},
     100,
     "c0 from c1's high to its low"},
    {"CDLCONCEALBABYSWALL",
     {{110, 110.25, 99.75, 100}, {99, 99.25, 93.75, 94}, {93, 94, 91, 92}, {95.5, 96, 89.5, 90}},
     0,
     "h1 == c2's close"},
    {"CDLLADDERBOTTOM",
     {{103, 104, 101, 102}, {104, 105, 99, 100}, {105, 106, 97, 98}, {99, 101, 95, 96}, {99.5, 103, 99, 102.5}},
     100,
     "rising opens"},
    {"CDLLADDERBOTTOM",
     {{106, 107, 101, 102}, {104, 105, 99, 100}, {102, 103, 97, 98}, {99, 101, 95, 96}, {99.5, 101.5, 99, 101}},
     0,
     "c0 closes at h1"},
    {"CDLMATHOLD",
     {LONG_WHITE, {111, 111.5, 109.5, 110}, {108.5, 109.5, 107.5, 108}, {105, 105.5, 104, 104.5}, {105, 113, 104.5, 112.5}},
     0,
     "reaction bottom at the half of c4's body"},
    {"CDLMATHOLD",
     {LONG_WHITE, {111, 111.5, 109.5, 110}, {108.5, 109.5, 107.5, 108}, {105, 105.5, 104, 104.75}, {105, 113, 104.5, 112.5}},
     100,
     "just above it"},
    {"CDLMATHOLD",
     {LONG_WHITE, {111, 111.5, 109.5, 110}, {109.5, 110, 108.5, 109}, {107.5, 108, 106.5, 107}, {107.5, 113, 107, 112.5}},
     0,
     "reaction bottom at c4's close"},
    {"CDLRISEFALL3METHODS",
     {LONG_WHITE, {108, 108.5, 106.5, 107}, {107, 110, 105.5, 106}, {106, 106.5, 104.5, 105}, {105.5, 111, 105, 110.5}},
     0,
     "reaction high == h4"},
    {"CDLRISEFALL3METHODS",
     {LONG_WHITE, {109.5, 109.75, 108.5, 109}, {107, 107.5, 105.5, 106}, {106, 106.5, 104.5, 105}, {105.5, 111, 105, 110.5}},
     0,
     "c3 closes at c4's close"},
    {"CDLRISEFALL3METHODS",
     {LONG_BLACK, {101, 102.5, 98, 102}, {102, 103.5, 101.5, 103}, {103, 104.5, 102.5, 104}, {103.5, 104, 98.5, 99}},
     0,
     "reaction low == l4"},
};

// `background` is the number of bg candles before the fixture. The same case can therefore be run
// deep inside a full history (20 bars) or placed so that its last candle lands on a chosen bar
// number.
void expect_case(const Case& c, int background) {
  // run_stream yields one value per bar, as the hikkake sequences show. Because every fixture has
  // at least one candle, `out` is never empty and back() is the fixture's final bar.
  const auto out = run_stream(c.pattern, after(background, c.bg, c.bars));
  // On failure the whole output sequence is printed, which shows whether the signal came early,
  // late or with the wrong sign.
  EXPECT_EQ(out.back(), c.want) << c.pattern << " (" << c.why << ") after " << background
                                << " background bars: " << describe(out);
}

}  // namespace

// Twenty background bars plus a fixture of at least one candle put the tested bar at bar 21 or
// later. That is past the latest first signal listed below (15), so every average is fully warmed
// up.
TEST(PatternRules, TypicalPatterns) {
  for (const Case& c : kMain) expect_case(c, 20);
}

// The same depth as above is used, so a failure here comes from a strict-versus-inclusive
// comparison or from the bar an average is taken as of, never from warm-up.
TEST(PatternRules, Boundaries) {
  for (const Case& c : kBounds) expect_case(c, 20);
}

// The fixture completing on the first signal bar T signals; one bar earlier
// it gives 0.0, even though the candles form the pattern.
TEST(PatternRules, FirstSignalBar) {
  // Every kMain entry is run here, whatever its `gate` value.
  for (const Case& c : kMain) {
    // first_signal is taken as a 1-based bar count. The hikkake case "setup on bar 6 is reported"
    // uses six candles and has first signal 6.
    const int t = static_cast<int>(entry(c.pattern).first_signal);
    // The fixture length k. The background fills the rest so that the total is t bars.
    const int k = static_cast<int>(c.bars.size());
    // With t − k background bars, the final fixture candle is bar t. For example, CDLDOJI has t =
    // 11 and k = 1, so 10 background bars place the doji on bar 11. For CDLENGULFING, t = 2 and k
    // = 2, so there is no background at all.
    expect_case(c, t - k);
    // When t equals k, the fixture already starts at bar 1, so there is no shorter stream to try
    // and the check below is skipped.
    if (t - k >= 1) {
      // One fewer background bar shifts the identical candles to bar t − 1. The pattern is still
      // formed, but the averages or lookback are one bar short of ready.
      const auto out = run_stream(c.pattern, after(t - k - 1, c.bg, c.bars));
      // Exactly 0.0 is required on bar t − 1. A nonzero value here means the rule fires before its
      // first signal bar.
      EXPECT_EQ(out.back(), 0.0) << c.pattern << " on bar " << t - 1;
    }
  }
}

// The whole table is compared at once, so adding, renaming or removing a pattern in the registry
// fails this test until the table is updated to match.
TEST(PatternRules, FirstSignalBars) {
  // Every pattern's first signal bar: dojis and one-candle shapes at 11, the
  // two-candle patterns that judge c1 at 12, three-candle patterns judging c2
  // at 13, four and five candles at 14 and 15, the patterns without averages
  // as soon as their candles exist, and the shorter averages in between.
  const std::map<std::string, std::uint64_t> want{
      {"CDL2CROWS", 13},          {"CDL3LINESTRIKE", 9},      {"CDLBELTHOLD", 11},        {"CDLCLOSINGMARUBOZU", 11},
      {"CDLCOUNTERATTACK", 12},   {"CDLDARKCLOUDCOVER", 12},  {"CDLDOJI", 11},            {"CDLDOJISTAR", 12},
      {"CDLDRAGONFLYDOJI", 11},   {"CDLENGULFING", 2},        {"CDLGRAVESTONEDOJI", 11},  {"CDLHAMMER", 12},
      {"CDLHANGINGMAN", 12},      {"CDLHARAMI", 12},          {"CDLHARAMICROSS", 12},     {"CDLHIGHWAVE", 11},
      {"CDLHIKKAKE", 6},          {"CDLHIKKAKEMOD", 11},      {"CDLHOMINGPIGEON", 12},    {"CDLINNECK", 12},
      {"CDLINVERTEDHAMMER", 12},  {"CDLKICKING", 12},         {"CDLKICKINGBYLENGTH", 12}, {"CDLLONGLEGGEDDOJI", 11},
      {"CDLLONGLINE", 11},        {"CDLMARUBOZU", 11},        {"CDLMATCHINGLOW", 7},      {"CDLONNECK", 12},
      {"CDLPIERCING", 12},        {"CDLRICKSHAWMAN", 11},     {"CDLSEPARATINGLINES", 12}, {"CDLSHOOTINGSTAR", 12},
      {"CDLSHORTLINE", 11},       {"CDLSPINNINGTOP", 11},     {"CDLSTICKSANDWICH", 8},    {"CDLTAKURI", 11},
      {"CDLTHRUSTING", 12},       {"CDL3BLACKCROWS", 14},     {"CDL3INSIDE", 13},         {"CDL3OUTSIDE", 3},
      {"CDL3STARSINSOUTH", 13},   {"CDL3WHITESOLDIERS", 13},  {"CDLABANDONEDBABY", 13},   {"CDLADVANCEBLOCK", 13},
      {"CDLBREAKAWAY", 15},       {"CDLCONCEALBABYSWALL", 14}, {"CDLEVENINGDOJISTAR", 13}, {"CDLEVENINGSTAR", 13},
      {"CDLGAPSIDESIDEWHITE", 8}, {"CDLIDENTICAL3CROWS", 13}, {"CDLLADDERBOTTOM", 15},    {"CDLMATHOLD", 15},
      {"CDLMORNINGDOJISTAR", 13}, {"CDLMORNINGSTAR", 13},     {"CDLRISEFALL3METHODS", 15}, {"CDLSTALLEDPATTERN", 13},
      {"CDLTASUKIGAP", 8},        {"CDLTRISTAR", 13},         {"CDLUNIQUE3RIVER", 13},    {"CDLUPSIDEGAP2CROWS", 13},
      {"CDLXSIDEGAP3METHODS", 3},
  };
  // A std::map sorts by name, so the registry's order does not matter. If a name occurred twice,
  // only the last entry would survive in `got`, and a missing key would then show up in the
  // comparison.
  std::map<std::string, std::uint64_t> got;
  // e.name is converted to std::string so the keys match the literals in `want`. Only name and
  // first_signal are compared; any other field of an entry is not checked here.
  for (const auto& e : norvalis::indicators::patterns::candle_patterns()) got[std::string(e.name)] = e.first_signal;
  // One EXPECT_EQ over both maps reports every difference in a single failure, including extra and
  // missing names.
  EXPECT_EQ(got, want);
}

// An infinite price passes the frame (only NaN candles are ignored) and
// enters the averages; once it has left every window, each pattern finds its
// typical fixture again.
TEST(PatternRules, InfinitePricesLeaveNoTrace) {
  // Infinite values are used here rather than NaN. The comment above this test states that NaN
  // candles are ignored, which means only infinities can reach the averages.
  const double inf = std::numeric_limits<double>::infinity();
  // Three spike shapes are tried. The first has an infinite high and so an infinite range. The
  // second has infinite open, high and close: its close minus its open is inf − inf, which IEEE
  // arithmetic makes NaN. The third has a low of −inf, giving an infinite lower shadow and range.
  const Candle spikes[] = {{100, inf, 97, 104}, {inf, inf, 97, inf}, {100, 107, -inf, 104}};
  // Each spike shape is tested against every typical fixture, so every rule's averages meet each
  // kind of infinity.
  for (const Candle& spike : spikes) {
    for (const Case& c : kMain) {
      // The spike sits at index 20, after a settled background.
      std::vector<Candle> bars = after(20, c.bg, {spike});
      // Another 20 background bars follow the spike before the fixture begins. The fixture's first
      // candle is thus 21 bars after the spike, beyond the ten-bar windows and lookbacks these
      // patterns use.
      const auto rest = after(20, c.bg, c.bars);
      // The appended bars give one continuous stream: background, spike, background, fixture. Any
      // state the spike leaves in an average carries through to the fixture.
      bars.insert(bars.end(), rest.begin(), rest.end());
      // If an average kept a running sum and subtracted the value leaving its window, then inf −
      // inf would leave NaN there permanently. Every comparison against it would then fail, and
      // `out.back()` would read 0.
      const auto out = run_stream(c.pattern, bars);
      // The failing spike's four prices are printed, since all three spikes run under the same
      // case name.
      EXPECT_EQ(out.back(), c.want) << c.pattern << " (" << c.why << ") after a spike " << spike.open << " "
                                    << spike.high << " " << spike.low << " " << spike.close;
    }
  }
}
