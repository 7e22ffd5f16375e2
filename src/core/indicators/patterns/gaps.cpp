// Gap continuation patterns: tasuki gap, side-by-side white lines and the
// up/down-gap three methods. Every gap here is between real bodies; highs and
// lows play no part. c0 is the current candle, ck the one k bars before it.
#include <cmath>

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

bool gap_up(const Candle& later, const Candle& earlier) { return later.bottom() > earlier.top(); }
bool gap_down(const Candle& later, const Candle& earlier) { return later.top() < earlier.bottom(); }
bool strictly_between(double x, double lo, double hi) { return lo < x && x < hi; }
}  // namespace

// c0 opens inside c1's body and closes into the gap without closing it;
// c0 and c1 of about the same size.
double rules::CDLTASUKIGAP(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const bool similar = std::fabs(c1.body() - c0.body()) < f.avg(NEAR, 1);
  if (c1.white() && gap_up(c1, c2) && c0.black() && c0.open < c1.close && c0.open > c1.open && c0.close < c1.open &&
      c0.close > c2.top() && similar)
    return 100.0;
  if (c1.black() && gap_down(c1, c2) && c0.white() && c0.open < c1.open && c0.open > c1.close && c0.close > c1.open &&
      c0.close < c2.bottom() && similar)
    return -100.0;
  return 0.0;
}

// Two white candles of about the same size and open after a gap; the gap's
// direction gives the sign.
double rules::CDLGAPSIDESIDEWHITE(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  if (!(c1.white() && c0.white() && std::fabs(c1.body() - c0.body()) < f.avg(NEAR, 1) &&
        std::fabs(c1.open - c0.open) < f.avg(EQUAL, 1)))
    return 0.0;
  if (gap_up(c1, c2)) return 100.0;
  if (gap_down(c1, c2)) return -100.0;
  return 0.0;
}

// Two candles of one colour with a gap between them, then one of the other
// colour opening inside the second body and closing inside the first.
double rules::CDLXSIDEGAP3METHODS(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  if (!(c2.white() == c1.white() && c0.white() != c2.white() && strictly_between(c0.open, c1.bottom(), c1.top()) &&
        strictly_between(c0.close, c2.bottom(), c2.top())))
    return 0.0;
  if (c2.white()) return gap_up(c1, c2) ? 100.0 : 0.0;
  return gap_down(c1, c2) ? -100.0 : 0.0;
}

}  // namespace norvalis::indicators::patterns
