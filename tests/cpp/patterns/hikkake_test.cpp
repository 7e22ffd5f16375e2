// The hikkakes carry a pending setup from bar to bar; each case checks the
// whole output sequence.
#include <gtest/gtest.h>

#include <vector>

#include "support.hpp"

using pattern_test::Candle;
using pattern_test::describe;
using pattern_test::run_stream;

namespace {

const Candle F{100, 105, 95, 100};    // filler; also an inside bar of M
const Candle M{100, 110, 90, 100};    // mother bar
const Candle BK{98, 104, 94, 96};     // lower high and lower low than F
const Candle G{96, 104, 94, 97};      // same range as BK: no inside bar, no confirmation
const Candle UP{97, 107, 96, 106};    // closes above the inside high 105
const Candle EQ_HIGH{100, 105, 90, 100};  // F is not inside it (equal highs)

std::vector<Candle> cat(std::vector<Candle> a, const std::vector<Candle>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nested inside bars for the modified hikkake, after seven fillers: the
// setup completes on bar 11 with the inside high 110 and inside low 90.
const Candle M3{100, 120, 80, 100};
const Candle M2_LOW{100, 115, 85, 86};    // closes within NEAR (3.2) of its low
const Candle M2_MID{100, 115, 85, 89};    // closes more than NEAR above its low
const Candle M2_HIGH{100, 115, 85, 114};  // closes within NEAR of its high
const Candle M1{95, 110, 90, 100};
const Candle BK_DOWN{95, 108, 88, 92};
const Candle BK_UP{105, 112, 92, 108};
const Candle G_MOD{95, 108, 88, 92};
const Candle UP_MOD{100, 112, 99, 111};
const Candle DOWN_MOD{92, 93, 85, 86};

struct SeqCase {
  const char* pattern;
  const char* why;
  std::vector<Candle> bars;
  std::vector<double> want;
};

const SeqCase kCases[] = {
    {"CDLHIKKAKE", "setup on bar 6 is reported", {F, F, F, M, F, BK}, {0, 0, 0, 0, 0, 100}},
    {"CDLHIKKAKE", "confirmed on bar 7", {F, F, F, M, F, BK, UP}, {0, 0, 0, 0, 0, 100, 200}},
    {"CDLHIKKAKE", "confirmed on bar 9", {F, F, F, M, F, BK, G, G, UP}, {0, 0, 0, 0, 0, 100, 0, 0, 200}},
    {"CDLHIKKAKE", "too late on bar 10", {F, F, F, M, F, BK, G, G, G, UP}, {0, 0, 0, 0, 0, 100, 0, 0, 0, 0}},
    {"CDLHIKKAKE", "setup on bar 5 is silent but confirmable", {F, F, M, F, BK, UP}, {0, 0, 0, 0, 0, 200}},
    {"CDLHIKKAKE", "one confirmation only", {F, F, F, M, F, BK, UP, UP}, {0, 0, 0, 0, 0, 100, 200, 0}},
    {"CDLHIKKAKE", "equal highs are no inside bar", {F, F, F, EQ_HIGH, F, BK, UP}, {0, 0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKE", "equal lows are no inside bar", {F, F, F, {100, 110, 95, 100}, F, BK, UP}, {0, 0, 0, 0, 0, 0, 0}},
    // A breakout needs both extremes strictly beyond the inside bar's.
    {"CDLHIKKAKE", "breakout high equal", {F, F, F, M, F, {98, 105, 94, 96}}, {0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKE", "breakout low equal", {F, F, F, M, F, {98, 104, 95, 96}}, {0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKE", "breakup high equal", {F, F, F, M, F, {102, 105, 96, 104}}, {0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKE", "breakup low equal", {F, F, F, M, F, {102, 106, 95, 104}}, {0, 0, 0, 0, 0, 0}},
    // A confirmation must close strictly beyond the inside bar.
    {"CDLHIKKAKE", "close at the inside high", {F, F, F, M, F, BK, {100, 106, 99, 105}}, {0, 0, 0, 0, 0, 100, 0}},
    {"CDLHIKKAKE",
     "close at the inside low",
     {F, F, F, M, F, {102, 106, 96, 104}, {100, 101, 94, 95}, {100, 101, 93, 94}},
     {0, 0, 0, 0, 0, -100, 0, -200}},
    // Bar 8 closes above the pending inside high but completes a new
    // (bearish) setup: it reports the setup, then bar 9 confirms it.
    {"CDLHIKKAKE",
     "a new setup is never a confirmation",
     {F, F, F, M, F, BK, {95, 103, 95.5, 100}, {100, 108, 96, 106}, {100, 101, 93, 94}},
     {0, 0, 0, 0, 0, 100, 0, -100, -200}},
    {"CDLHIKKAKEMOD",
     "setup bar 11, confirmed on the next",
     cat(std::vector<Candle>(7, F), {M3, M2_LOW, M1, BK_DOWN, UP_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200}},
    {"CDLHIKKAKEMOD",
     "confirmed three bars later",
     cat(std::vector<Candle>(7, F), {M3, M2_LOW, M1, BK_DOWN, G_MOD, G_MOD, UP_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200}},
    {"CDLHIKKAKEMOD",
     "four bars later is too late",
     cat(std::vector<Candle>(7, F), {M3, M2_LOW, M1, BK_DOWN, G_MOD, G_MOD, G_MOD, UP_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKEMOD",
     "setup before bar 11 is ignored",
     cat(std::vector<Candle>(6, F), {M3, M2_LOW, M1, BK_DOWN, UP_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKEMOD",
     "middle candle not near its low",
     cat(std::vector<Candle>(7, F), {M3, M2_MID, M1, BK_DOWN, UP_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    // Candles are not validated: a setup bar closing above its own high
    // confirms at once, the window including the setup bar.
    {"CDLHIKKAKEMOD",
     "confirmed on the setup bar itself",
     cat(std::vector<Candle>(7, F), {M3, M2_LOW, M1, {95, 108, 88, 111}}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200}},
    // c0 inside c1 is no breakout either way, whatever the middle candle.
    {"CDLHIKKAKEMOD",
     "no breakout after a middle candle near its low",
     cat(std::vector<Candle>(7, F), {M3, M2_LOW, M1, {97, 108, 92, 100}, UP_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKEMOD",
     "no breakout after a middle candle near its high",
     cat(std::vector<Candle>(7, F), {M3, M2_HIGH, M1, {97, 108, 92, 100}, DOWN_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"CDLHIKKAKEMOD",
     "bearish setup confirmed",
     cat(std::vector<Candle>(7, F), {M3, M2_HIGH, M1, BK_UP, DOWN_MOD}),
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -200}},
};

}  // namespace

TEST(Hikkake, Sequences) {
  for (const SeqCase& c : kCases) {
    const auto out = run_stream(c.pattern, c.bars);
    EXPECT_EQ(out, c.want) << c.pattern << ": " << c.why << "\n got " << describe(out);
  }
}
