// Four- and five-candle patterns: breakaway, concealing baby swallow, ladder
// bottom, mat hold and rising/falling three methods. c0 is the current
// candle, ck the one k bars before it.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

template <class C>
NORVALIS_RULE auto same_colour(const C& a, const C& b) {
  return a.white() == b.white();
}
}  // namespace

namespace rules::generic {
namespace {

// A long c4, a gap to c3, two candles stepping on in c4's direction (c2's
// colour is free) and a c0 of the other colour closing inside the gap.
template <class F>
NORVALIS_RULE typename F::Code CDLBREAKAWAY(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  const auto& c4 = f.candle(4);
  const auto ok = c4.body() > f.avg(BODY_LONG, 4) && same_colour(c3, c4) && same_colour(c1, c3) && !same_colour(c0, c1);
  return pick(ok && c4.black() && c3.top() < c4.bottom() && c2.high < c3.high && c2.low < c3.low &&
                  c1.high < c2.high && c1.low < c2.low && c0.close > c3.open && c0.close < c4.close,
              100.0,
              pick(ok && !c4.black() && c3.bottom() > c4.top() && c2.high > c3.high && c2.low > c3.low &&
                       c1.high > c2.high && c1.low > c2.low && c0.close < c3.open && c0.close > c4.close,
                   -100.0, 0.0));
}

// Four black candles: two marubozu-like ones, a third gapping down with its
// high reaching into the second body, and a fourth swallowing the third's
// whole range (ends included).
template <class F>
NORVALIS_RULE typename F::Code CDLCONCEALBABYSWALL(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  const auto vs3 = f.avg(SHADOW_VERY_SHORT, 3);
  const auto vs2 = f.avg(SHADOW_VERY_SHORT, 2);
  return pick(c3.black() && c2.black() && c1.black() && c0.black() && c3.upper_shadow() < vs3 &&
                  c3.lower_shadow() < vs3 && c2.upper_shadow() < vs2 && c1.top() < c2.bottom() &&
                  c2.lower_shadow() < vs2 && c1.high > c2.close && c0.open >= c1.high && c0.close <= c1.low,
              100.0, 0.0);
}

// Three black candles with falling closes (opens free), a fourth black one
// with an upper shadow, then a white breakout above its high.
template <class F>
NORVALIS_RULE typename F::Code CDLLADDERBOTTOM(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  const auto& c4 = f.candle(4);
  return pick(c4.black() && c3.black() && c2.black() && c2.close < c3.close && c3.close < c4.close && c1.black() &&
                  c1.upper_shadow() > f.avg(SHADOW_VERY_SHORT, 1) && c0.white() && c0.close > c1.high &&
                  c0.open > c1.open,
              100.0, 0.0);
}

// A long white c4, a gap up, three small falling reaction candles held in the
// upper half of c4's body, and a white breakout above their highs.
template <class F>
NORVALIS_RULE typename F::Code CDLMATHOLD(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  const auto& c4 = f.candle(4);
  const auto ok = c4.body() > f.avg(BODY_LONG, 4) && c3.body() < f.avg(BODY_SHORT, 3) &&
                  c2.body() < f.avg(BODY_SHORT, 2) && c1.body() < f.avg(BODY_SHORT, 1) && c4.white() && c3.black() &&
                  c0.white() && c3.bottom() > c4.top();
  // Fixed penetration of one half, computed as c4.close + body4 * -0.5.
  const auto floor = c4.close + c4.body() * -0.5;
  return pick(ok && c2.bottom() < c4.close && c1.bottom() < c4.close && c2.bottom() > floor && c1.bottom() > floor &&
                  c2.top() < c3.open && c1.top() < c2.top() && c0.open > c1.close &&
                  c0.close > max_of(max_of(c3.high, c2.high), c1.high),
              100.0, 0.0);
}

// A long candle, three small counter-trend candles strictly inside its range
// with closes stepping against it, and a long candle of the first colour
// closing beyond it. The two forms need opposite colours of c4, so their sum
// is the code.
template <class F>
NORVALIS_RULE typename F::Code CDLRISEFALL3METHODS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  const auto& c4 = f.candle(4);
  const auto ok = c4.body() > f.avg(BODY_LONG, 4) && c0.body() > f.avg(BODY_LONG, 0) &&
                  c3.body() < f.avg(BODY_SHORT, 3) && c2.body() < f.avg(BODY_SHORT, 2) &&
                  c1.body() < f.avg(BODY_SHORT, 1) && c3.low > c4.low && c2.low > c4.low && c1.low > c4.low &&
                  c3.high < c4.high && c2.high < c4.high && c1.high < c4.high;
  return pick(ok && c4.white() && c3.black() && c2.black() && c1.black() && c1.close < c2.close &&
                  c2.close < c3.close && c3.close < c4.close && c0.white() && c0.open > c1.close &&
                  c0.close > c4.close,
              100.0, 0.0) +
         pick(ok && c4.black() && c3.white() && c2.white() && c1.white() && c3.close > c4.close &&
                  c2.close > c3.close && c1.close > c2.close && c0.black() && c0.open < c1.close &&
                  c0.close < c4.close,
              -100.0, 0.0);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLBREAKAWAY)
NORVALIS_FRAME_PATTERN(CDLCONCEALBABYSWALL)
NORVALIS_FRAME_PATTERN(CDLLADDERBOTTOM)
NORVALIS_FRAME_PATTERN(CDLMATHOLD)
NORVALIS_FRAME_PATTERN(CDLRISEFALL3METHODS)

}  // namespace norvalis::indicators::patterns
