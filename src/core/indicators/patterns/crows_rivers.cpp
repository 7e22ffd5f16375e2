// Three-candle crows, stalls, doji triples and rivers: identical three
// crows, stalled pattern, tri-star, unique three river and upside gap two
// crows. c0 is the current candle, ck the one k bars before it.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;
}  // namespace

namespace rules::generic {
namespace {

// Three black candles with falling closes and short lower shadows, each
// opening at the previous close (EQUAL as of the candle whose close is the
// reference).
template <class F>
NORVALIS_RULE typename F::Code CDLIDENTICAL3CROWS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.black() && c1.black() && c0.close < c1.close && c1.close < c2.close && c0.black() &&
                  c2.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 2) && c1.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 1) &&
                  c0.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0) && abs_of(c1.open - c2.close) <= f.avg(EQUAL, 2) &&
                  abs_of(c0.open - c1.close) <= f.avg(EQUAL, 1),
              -100.0, 0.0);
}

// Two long white candles, then a small white one riding on the second close.
template <class F>
NORVALIS_RULE typename F::Code CDLSTALLEDPATTERN(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.white() && c1.white() && c0.white() && c1.close > c2.close && c0.close > c1.close &&
                  c2.body() > f.avg(BODY_LONG, 2) && c1.body() > f.avg(BODY_LONG, 1) &&
                  c1.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 1) && c1.open > c2.open &&
                  c1.open <= c2.close + f.avg(NEAR, 2) && c0.body() < f.avg(BODY_SHORT, 0) &&
                  c0.open >= c1.close - c0.body() - f.avg(NEAR, 1),
              -100.0, 0.0);
}

// Three dojis, each judged against the average as of itself; the middle one
// gaps away from the first and the third does not continue the gap. The two
// gaps exclude each other.
template <class F>
NORVALIS_RULE typename F::Code CDLTRISTAR(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto dojis =
      c2.body() <= f.avg(BODY_DOJI, 2) && c1.body() <= f.avg(BODY_DOJI, 1) && c0.body() <= f.avg(BODY_DOJI, 0);
  return pick(dojis && c1.bottom() > c2.top() && !(c0.bottom() > c1.top()), -100.0, 0.0) +
         pick(dojis && c1.top() < c2.bottom() && !(c0.top() < c1.bottom()), 100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLUNIQUE3RIVER(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.black() && c2.body() > f.avg(BODY_LONG, 2) && c1.black() && c1.top() < c2.top() &&
                  c1.bottom() > c2.bottom() && c1.low < c2.low && c0.white() && c0.body() < f.avg(BODY_SHORT, 0) &&
                  c0.close < c1.close,
              100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLUPSIDEGAP2CROWS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.white() && c2.body() > f.avg(BODY_LONG, 2) && c1.black() && c1.body() <= f.avg(BODY_SHORT, 1) &&
                  c1.bottom() > c2.top() && c0.close < c1.close && c0.open > c1.open && c0.black() &&
                  c0.close > c2.close,
              -100.0, 0.0);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLIDENTICAL3CROWS)
NORVALIS_FRAME_PATTERN(CDLSTALLEDPATTERN)
NORVALIS_FRAME_PATTERN(CDLTRISTAR)
NORVALIS_FRAME_PATTERN(CDLUNIQUE3RIVER)
NORVALIS_FRAME_PATTERN(CDLUPSIDEGAP2CROWS)

}  // namespace norvalis::indicators::patterns
