// Gap continuation patterns: tasuki gap, side-by-side white lines and the
// up/down-gap three methods. Every gap here is between real bodies; highs and
// lows play no part. c0 is the current candle, ck the one k bars before it.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

template <class C>
NORVALIS_RULE auto gap_up(const C& later, const C& earlier) {
  return later.bottom() > earlier.top();
}
template <class C>
NORVALIS_RULE auto gap_down(const C& later, const C& earlier) {
  return later.top() < earlier.bottom();
}
template <class T>
NORVALIS_RULE auto strictly_between(const T& x, const T& lo, const T& hi) {
  return lo < x && x < hi;
}
}  // namespace

namespace rules::generic {
namespace {

// c0 opens inside c1's body and closes into the gap without closing it;
// c0 and c1 of about the same size.
template <class F>
NORVALIS_RULE typename F::Code CDLTASUKIGAP(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto similar = abs_of(c1.body() - c0.body()) < f.avg(NEAR, 1);
  return pick(c1.white() && gap_up(c1, c2) && c0.black() && c0.open < c1.close && c0.open > c1.open &&
                  c0.close < c1.open && c0.close > c2.top() && similar,
              100.0,
              pick(c1.black() && gap_down(c1, c2) && c0.white() && c0.open < c1.open && c0.open > c1.close &&
                       c0.close > c1.open && c0.close < c2.bottom() && similar,
                   -100.0, 0.0));
}

// Two white candles of about the same size and open after a gap; the gap's
// direction gives the sign.
template <class F>
NORVALIS_RULE typename F::Code CDLGAPSIDESIDEWHITE(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto ok = c1.white() && c0.white() && abs_of(c1.body() - c0.body()) < f.avg(NEAR, 1) &&
                  abs_of(c1.open - c0.open) < f.avg(EQUAL, 1);
  return pick(ok && gap_up(c1, c2), 100.0, pick(ok && gap_down(c1, c2), -100.0, 0.0));
}

// Two candles of one colour with a gap between them, then one of the other
// colour opening inside the second body and closing inside the first.
template <class F>
NORVALIS_RULE typename F::Code CDLXSIDEGAP3METHODS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto ok = c2.white() == c1.white() && c0.white() != c2.white() &&
                  strictly_between(c0.open, c1.bottom(), c1.top()) && strictly_between(c0.close, c2.bottom(), c2.top());
  return pick(ok && c2.white() && gap_up(c1, c2), 100.0, pick(ok && !c2.white() && gap_down(c1, c2), -100.0, 0.0));
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLTASUKIGAP)
NORVALIS_FRAME_PATTERN(CDLGAPSIDESIDEWHITE)
NORVALIS_FRAME_PATTERN(CDLXSIDEGAP3METHODS)

}  // namespace norvalis::indicators::patterns
