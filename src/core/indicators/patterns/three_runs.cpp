// Three-candle inside, outside and run patterns: three inside, three
// outside, three black crows, three white soldiers, advance block and three
// stars in the south. c0 is the current candle, ck the one k bars before it.
#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// c1's real body strictly inside c2's.
bool body_inside(const Candle& c1, const Candle& c2) { return c1.top() < c2.top() && c1.bottom() > c2.bottom(); }

// A rising white run: c2, c1 and c0 white with rising closes and rising
// opens, each open at most NEAR above the previous close (NEAR as of the
// opening candle). The shadow and length tests between them differ per
// pattern and come in between, in the order each pattern lists them.
bool rising_opens_near(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  return c1.open <= c2.close + f.avg(NEAR, 1) && c0.open <= c1.close + f.avg(NEAR, 0);
}
}  // namespace

// A harami confirmed by the third candle closing beyond c2's open.
double rules::CDL3INSIDE(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  if (!(c2.body() > f.avg(BODY_LONG, 2) && c1.body() <= f.avg(BODY_SHORT, 1) && body_inside(c1, c2))) return 0.0;
  if (c2.white()) return c0.black() && c0.close < c2.open ? -100.0 : 0.0;
  return c0.white() && c0.close > c2.open ? 100.0 : 0.0;
}

// An engulfing (ends may touch) confirmed by the third close.
double rules::CDL3OUTSIDE(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  if (c2.black()) return c1.white() && c1.close >= c2.open && c1.open <= c2.close && c0.close > c1.close ? 100.0 : 0.0;
  return c1.black() && c1.open >= c2.close && c1.close <= c2.open && c0.close < c1.close ? -100.0 : 0.0;
}

double rules::CDL3BLACKCROWS(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const Candle& c3 = f.candle(3);
  return c2.black() && c1.black() && c0.close < c1.close && c1.close < c2.close && c0.black() &&
                 c0.open >= c1.close && c0.open <= c1.open && c1.open >= c2.close && c1.open <= c2.open &&
                 c2.open <= c3.top() && c2.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 2) &&
                 c1.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 1) && c0.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0)
             ? -100.0
             : 0.0;
}

double rules::CDL3WHITESOLDIERS(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  return c2.white() && c1.white() && c0.close > c1.close && c1.close > c2.close && c0.white() &&
                 c2.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 2) && c1.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 1) &&
                 c1.open > c2.open && c0.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0) && c0.open > c1.open &&
                 rising_opens_near(f) && c1.body() > c2.body() - f.avg(FAR, 1) &&
                 c0.body() > c1.body() - f.avg(FAR, 0) && c0.body() > f.avg(BODY_SHORT, 0)
             ? 100.0
             : 0.0;
}

// A white run losing strength: shrinking bodies or long upper shadows.
double rules::CDLADVANCEBLOCK(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  if (!(c1.white() && c2.white() && c1.open > c2.open && c0.close > c1.close && c1.close > c2.close && c0.white() &&
        c0.open > c1.open && rising_opens_near(f) && c2.body() > f.avg(BODY_LONG, 2) &&
        c2.upper_shadow() < f.avg(SHADOW_SHORT, 2)))
    return 0.0;
  const bool far_shrink = c1.body() < c2.body() - f.avg(FAR, 1) && c0.body() < c1.body() + f.avg(NEAR, 0);
  const bool shrink_with_shadow = c1.body() < c2.body() && c0.body() < c1.body() &&
                                  (c0.upper_shadow() > f.avg(SHADOW_LONG, 0) || c1.upper_shadow() > f.avg(SHADOW_LONG, 1));
  const bool last_far_shrink = c0.body() < c1.body() - f.avg(FAR, 0);
  return far_shrink || shrink_with_shadow || last_far_shrink ? -100.0 : 0.0;
}

double rules::CDL3STARSINSOUTH(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  const Candle& c2 = f.candle(2);
  const double vs0 = f.avg(SHADOW_VERY_SHORT, 0);
  return c2.black() && c1.black() && c0.black() && c2.body() > f.avg(BODY_LONG, 2) && c1.bottom() > c2.bottom() &&
                 c2.lower_shadow() > f.avg(SHADOW_LONG, 2) && c1.top() < c2.top() && c1.low < c2.low &&
                 c0.body() < f.avg(BODY_SHORT, 0) && c0.upper_shadow() < vs0 && c0.lower_shadow() < vs0 &&
                 c0.low > c1.low && c0.high < c1.high
             ? 100.0
             : 0.0;
}

}  // namespace norvalis::indicators::patterns
