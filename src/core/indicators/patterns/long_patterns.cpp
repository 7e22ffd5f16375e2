// Four- and five-candle patterns: breakaway, concealing baby swallow, ladder
// bottom, mat hold and rising/falling three methods. c0 is the current
// candle, ck the one k bars before it.
#include <cmath>

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

bool same_colour(const Candle& a, const Candle& b) { return a.white() == b.white(); }
}  // namespace

// A long c4, a gap to c3, two candles stepping on in c4's direction (c2's
// colour is free) and a c0 of the other colour closing inside the gap.
double rules::CDLBREAKAWAY(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const Candle& c3 = f.candle(3);
  const Candle& c4 = f.candle(4);
  if (!(c4.body() > f.avg(BODY_LONG, 4) && same_colour(c3, c4) && same_colour(c1, c3) && !same_colour(c0, c1)))
    return 0.0;
  if (c4.black()) {
    return c3.top() < c4.bottom() && c2.high < c3.high && c2.low < c3.low && c1.high < c2.high && c1.low < c2.low &&
                   c0.close > c3.open && c0.close < c4.close
               ? 100.0
               : 0.0;
  }
  return c3.bottom() > c4.top() && c2.high > c3.high && c2.low > c3.low && c1.high > c2.high && c1.low > c2.low &&
                 c0.close < c3.open && c0.close > c4.close
             ? -100.0
             : 0.0;
}

// Four black candles: two marubozu-like ones, a third gapping down with its
// high reaching into the second body, and a fourth swallowing the third's
// whole range (ends included).
double rules::CDLCONCEALBABYSWALL(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const Candle& c3 = f.candle(3);
  const double vs3 = f.avg(SHADOW_VERY_SHORT, 3);
  const double vs2 = f.avg(SHADOW_VERY_SHORT, 2);
  return c3.black() && c2.black() && c1.black() && c0.black() && c3.upper_shadow() < vs3 &&
                 c3.lower_shadow() < vs3 && c2.upper_shadow() < vs2 && c1.top() < c2.bottom() &&
                 c2.lower_shadow() < vs2 && c1.high > c2.close && c0.open >= c1.high && c0.close <= c1.low
             ? 100.0
             : 0.0;
}

// Three black candles with falling closes (opens free), a fourth black one
// with an upper shadow, then a white breakout above its high.
double rules::CDLLADDERBOTTOM(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const Candle& c3 = f.candle(3);
  const Candle& c4 = f.candle(4);
  return c4.black() && c3.black() && c2.black() && c2.close < c3.close && c3.close < c4.close && c1.black() &&
                 c1.upper_shadow() > f.avg(SHADOW_VERY_SHORT, 1) && c0.white() && c0.close > c1.high &&
                 c0.open > c1.open
             ? 100.0
             : 0.0;
}

// A long white c4, a gap up, three small falling reaction candles held in the
// upper half of c4's body, and a white breakout above their highs.
double rules::CDLMATHOLD(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const Candle& c3 = f.candle(3);
  const Candle& c4 = f.candle(4);
  if (!(c4.body() > f.avg(BODY_LONG, 4) && c3.body() < f.avg(BODY_SHORT, 3) && c2.body() < f.avg(BODY_SHORT, 2) &&
        c1.body() < f.avg(BODY_SHORT, 1) && c4.white() && c3.black() && c0.white() && c3.bottom() > c4.top()))
    return 0.0;
  // Fixed penetration of one half, computed as c4.close + body4 * -0.5.
  const double floor = c4.close + c4.body() * -0.5;
  return c2.bottom() < c4.close && c1.bottom() < c4.close && c2.bottom() > floor && c1.bottom() > floor &&
                 c2.top() < c3.open && c1.top() < c2.top() && c0.open > c1.close &&
                 c0.close > std::fmax(std::fmax(c3.high, c2.high), c1.high)
             ? 100.0
             : 0.0;
}

// A long candle, three small counter-trend candles strictly inside its range
// with closes stepping against it, and a long candle of the first colour
// closing beyond it. The two forms need opposite colours of c4, so their sum
// is the code.
double rules::CDLRISEFALL3METHODS(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const Candle& c3 = f.candle(3);
  const Candle& c4 = f.candle(4);
  if (!(c4.body() > f.avg(BODY_LONG, 4) && c0.body() > f.avg(BODY_LONG, 0) && c3.body() < f.avg(BODY_SHORT, 3) &&
        c2.body() < f.avg(BODY_SHORT, 2) && c1.body() < f.avg(BODY_SHORT, 1)))
    return 0.0;
  const bool inside = c3.low > c4.low && c2.low > c4.low && c1.low > c4.low && c3.high < c4.high &&
                      c2.high < c4.high && c1.high < c4.high;
  double code = 0.0;
  if (c4.white() && c3.black() && c2.black() && c1.black() && c1.close < c2.close && c2.close < c3.close &&
      c3.close < c4.close && inside && c0.white() && c0.open > c1.close && c0.close > c4.close)
    code += 100.0;
  if (c4.black() && c3.white() && c2.white() && c1.white() && c3.close > c4.close && c2.close > c3.close &&
      c1.close > c2.close && inside && c0.black() && c0.open < c1.close && c0.close < c4.close)
    code -= 100.0;
  return code;
}

}  // namespace norvalis::indicators::patterns
