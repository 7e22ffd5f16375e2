// Two-candle patterns that compare the real bodies of the previous candle
// (c1) and the current one (c0): engulfing, harami, harami cross, homing
// pigeon, doji star and matching low.
#include <cmath>

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// A long c1 holding a small c0 body strictly inside its own; the small body is
// judged by `small` (short body or doji). Sign against c1's colour.
double harami(const CandleFrame& f, CandleSetting small) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  if (!(c1.body() > f.avg(BODY_LONG, 1))) return 0.0;
  if (!(c0.body() <= f.avg(small, 0))) return 0.0;
  if (!(c0.top() < c1.top() && c0.bottom() > c1.bottom())) return 0.0;
  return c1.white() ? -100.0 : 100.0;
}
}  // namespace

// Equal prices count as engulfing at both ends.
double rules::CDLENGULFING(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  if (c1.black()) return c0.white() && c0.close >= c1.open && c0.open <= c1.close ? 100.0 : 0.0;
  return c0.black() && c0.open >= c1.close && c0.close <= c1.open ? -100.0 : 0.0;
}

double rules::CDLHARAMI(const CandleFrame& f) { return harami(f, BODY_SHORT); }
double rules::CDLHARAMICROSS(const CandleFrame& f) { return harami(f, BODY_DOJI); }

double rules::CDLHOMINGPIGEON(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return c1.black() && c0.black() && c1.body() > f.avg(BODY_LONG, 1) && c0.open < c1.open &&
                 c0.body() <= f.avg(BODY_SHORT, 0) && c0.close > c1.close
             ? 100.0
             : 0.0;
}

// A doji gapping away from a long c1 in c1's direction.
double rules::CDLDOJISTAR(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  if (!(c1.body() > f.avg(BODY_LONG, 1))) return 0.0;
  if (!(c0.body() <= f.avg(BODY_DOJI, 0))) return 0.0;
  if (c1.white()) return c0.bottom() > c1.top() ? -100.0 : 0.0;
  return c0.top() < c1.bottom() ? 100.0 : 0.0;
}

double rules::CDLMATCHINGLOW(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return c1.black() && c0.black() && std::fabs(c0.close - c1.close) <= f.avg(EQUAL, 1) ? 100.0 : 0.0;
}

}  // namespace norvalis::indicators::patterns
