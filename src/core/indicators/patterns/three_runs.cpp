// Three-candle inside, outside and run patterns: three inside, three
// outside, three black crows, three white soldiers, advance block and three
// stars in the south. c0 is the current candle, ck the one k bars before it.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// c1's real body strictly inside c2's.
template <class C>
NORVALIS_RULE auto body_inside(const C& c1, const C& c2) {
  return c1.top() < c2.top() && c1.bottom() > c2.bottom();
}

// A rising white run: c2, c1 and c0 white with rising closes and rising
// opens, each open at most NEAR above the previous close (NEAR as of the
// opening candle). The shadow and length tests between them differ per
// pattern and come in between, in the order each pattern lists them.
template <class F>
NORVALIS_RULE auto rising_opens_near(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return c1.open <= c2.close + f.avg(NEAR, 1) && c0.open <= c1.close + f.avg(NEAR, 0);
}
}  // namespace

namespace rules::generic {
namespace {

// A harami confirmed by the third candle closing beyond c2's open.
template <class F>
NORVALIS_RULE typename F::Code CDL3INSIDE(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto ok = c2.body() > f.avg(BODY_LONG, 2) && c1.body() <= f.avg(BODY_SHORT, 1) && body_inside(c1, c2);
  return pick(ok && c2.white() && c0.black() && c0.close < c2.open, -100.0,
              pick(ok && !c2.white() && c0.white() && c0.close > c2.open, 100.0, 0.0));
}

// An engulfing (ends may touch) confirmed by the third close.
template <class F>
NORVALIS_RULE typename F::Code CDL3OUTSIDE(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.black() && c1.white() && c1.close >= c2.open && c1.open <= c2.close && c0.close > c1.close, 100.0,
              pick(!c2.black() && c1.black() && c1.open >= c2.close && c1.close <= c2.open && c0.close < c1.close,
                   -100.0, 0.0));
}

template <class F>
NORVALIS_RULE typename F::Code CDL3BLACKCROWS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  return pick(c2.black() && c1.black() && c0.close < c1.close && c1.close < c2.close && c0.black() &&
                  c0.open >= c1.close && c0.open <= c1.open && c1.open >= c2.close && c1.open <= c2.open &&
                  c2.open <= c3.top() && c2.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 2) &&
                  c1.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 1) && c0.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0),
              -100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDL3WHITESOLDIERS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.white() && c1.white() && c0.close > c1.close && c1.close > c2.close && c0.white() &&
                  c2.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 2) && c1.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 1) &&
                  c1.open > c2.open && c0.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0) && c0.open > c1.open &&
                  rising_opens_near(f) && c1.body() > c2.body() - f.avg(FAR, 1) &&
                  c0.body() > c1.body() - f.avg(FAR, 0) && c0.body() > f.avg(BODY_SHORT, 0),
              100.0, 0.0);
}

// A white run losing strength: shrinking bodies or long upper shadows.
template <class F>
NORVALIS_RULE typename F::Code CDLADVANCEBLOCK(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto far_shrink = [&]() __attribute__((always_inline)) {
    return c1.body() < c2.body() - f.avg(FAR, 1) && c0.body() < c1.body() + f.avg(NEAR, 0);
  };
  const auto shrink_with_shadow = [&]() __attribute__((always_inline)) {
    return c1.body() < c2.body() && c0.body() < c1.body() &&
           (c0.upper_shadow() > f.avg(SHADOW_LONG, 0) || c1.upper_shadow() > f.avg(SHADOW_LONG, 1));
  };
  const auto last_far_shrink = [&]() __attribute__((always_inline)) { return c0.body() < c1.body() - f.avg(FAR, 0); };
  return pick(c1.white() && c2.white() && c1.open > c2.open && c0.close > c1.close && c1.close > c2.close &&
                  c0.white() && c0.open > c1.open && rising_opens_near(f) && c2.body() > f.avg(BODY_LONG, 2) &&
                  c2.upper_shadow() < f.avg(SHADOW_SHORT, 2) &&
                  (far_shrink() || shrink_with_shadow() || last_far_shrink()),
              -100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDL3STARSINSOUTH(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto vs0 = f.avg(SHADOW_VERY_SHORT, 0);
  return pick(c2.black() && c1.black() && c0.black() && c2.body() > f.avg(BODY_LONG, 2) && c1.bottom() > c2.bottom() &&
                  c2.lower_shadow() > f.avg(SHADOW_LONG, 2) && c1.top() < c2.top() && c1.low < c2.low &&
                  c0.body() < f.avg(BODY_SHORT, 0) && c0.upper_shadow() < vs0 && c0.lower_shadow() < vs0 &&
                  c0.low > c1.low && c0.high < c1.high,
              100.0, 0.0);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDL3INSIDE)
NORVALIS_FRAME_PATTERN(CDL3OUTSIDE)
NORVALIS_FRAME_PATTERN(CDL3BLACKCROWS)
NORVALIS_FRAME_PATTERN(CDL3WHITESOLDIERS)
NORVALIS_FRAME_PATTERN(CDLADVANCEBLOCK)
NORVALIS_FRAME_PATTERN(CDL3STARSINSOUTH)

}  // namespace norvalis::indicators::patterns
