// One-candle patterns: the dojis and the body-and-shadow shapes. Each judges
// the current candle against the averages as of that candle, which describe
// the candles before it (or, for SHADOW_LONG and SHADOW_VERY_LONG, the
// candle's own body).
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// Plain code for the doji shapes, which report no colour: 100 where ok holds, 0 otherwise.
template <class B>
NORVALIS_RULE auto found(const B& ok) {
  return pick(ok, 100.0, 0.0);
}
// Found patterns report the candle's colour; open == close counts as white.
template <class B, class C>
NORVALIS_RULE auto by_colour(const B& ok, const C& c) {
  return split_code(ok, c.white(), 100.0, -100.0);
}

template <class F>
NORVALIS_RULE auto doji(const F& f) {
  // Non-strict test, so a body exactly equal to the BODY_DOJI average still counts as a doji.
  return f.candle(0).body() <= f.avg(BODY_DOJI, 0);
}
template <class F>
NORVALIS_RULE auto short_body(const F& f) {
  // Strict test: a body exactly at the BODY_SHORT average is not short.
  return f.candle(0).body() < f.avg(BODY_SHORT, 0);
}
template <class F>
NORVALIS_RULE auto long_body(const F& f) {
  // Strict test: a body exactly at the BODY_LONG average is not long.
  return f.candle(0).body() > f.avg(BODY_LONG, 0);
}

// Both shadows strictly below the setting's average.
template <class F>
NORVALIS_RULE auto shadows_below(const F& f, CandleSetting s) {
  const auto& c = f.candle(0);
  // Both shadows are judged against this one value, fetched once.
  const auto a = f.avg(s, 0);
  return c.upper_shadow() < a && c.lower_shadow() < a;
}
}  // namespace

namespace rules::generic {
namespace {

template <class F>
NORVALIS_RULE typename F::Code CDLDOJI(const F& f) {
  return found(doji(f));
}

template <class F>
NORVALIS_RULE typename F::Code CDLDRAGONFLYDOJI(const F& f) {
  const auto& c = f.candle(0);
  const auto vs = f.avg(SHADOW_VERY_SHORT, 0);
  // The same average bounds both shadows, so a shadow exactly equal to it fails both tests. For
  // example, with the average at 0.1, an upper shadow of 0.05 and a lower shadow of 0.4 pass, but
  // a lower shadow of exactly 0.1 does not.
  return found(doji(f) && c.upper_shadow() < vs && c.lower_shadow() > vs);
}

template <class F>
NORVALIS_RULE typename F::Code CDLGRAVESTONEDOJI(const F& f) {
  const auto& c = f.candle(0);
  const auto vs = f.avg(SHADOW_VERY_SHORT, 0);
  return found(doji(f) && c.lower_shadow() < vs && c.upper_shadow() > vs);
}

template <class F>
NORVALIS_RULE typename F::Code CDLLONGLEGGEDDOJI(const F& f) {
  const auto& c = f.candle(0);
  const auto sl = f.avg(SHADOW_LONG, 0);
  // Either shadow over SHADOW_LONG is enough, unlike the rickshaw man, which needs both.
  return found(doji(f) && (c.lower_shadow() > sl || c.upper_shadow() > sl));
}

template <class F>
NORVALIS_RULE typename F::Code CDLRICKSHAWMAN(const F& f) {
  const auto& c = f.candle(0);
  const auto sl = f.avg(SHADOW_LONG, 0);
  const auto near = f.avg(NEAR, 0);
  // The midpoint of the range. With low 10 and high 12, mid is 11. With NEAR at 0.2, the body must
  // reach into [10.8, 11.2]: bottom at most 11.2 and top at least 10.8.
  const auto mid = c.low + 0.5 * (c.high - c.low);
  return found(doji(f) && c.lower_shadow() > sl && c.bottom() <= mid + near && c.upper_shadow() > sl &&
               c.top() >= mid - near);
}

template <class F>
NORVALIS_RULE typename F::Code CDLTAKURI(const F& f) {
  const auto& c = f.candle(0);
  // Like the dragonfly, but the lower shadow must also beat the stricter SHADOW_VERY_LONG average.
  return found(doji(f) && c.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0) &&
               c.lower_shadow() > f.avg(SHADOW_VERY_LONG, 0));
}

template <class F>
NORVALIS_RULE typename F::Code CDLSPINNINGTOP(const F& f) {
  const auto& c = f.candle(0);
  // The shadows are compared with this candle's own body, not with an average.
  return by_colour(short_body(f) && c.upper_shadow() > c.body() && c.lower_shadow() > c.body(), c);
}

template <class F>
NORVALIS_RULE typename F::Code CDLHIGHWAVE(const F& f) {
  const auto& c = f.candle(0);
  const auto vl = f.avg(SHADOW_VERY_LONG, 0);
  // Both shadows must exceed the same SHADOW_VERY_LONG value.
  return by_colour(short_body(f) && c.upper_shadow() > vl && c.lower_shadow() > vl, c);
}

template <class F>
NORVALIS_RULE typename F::Code CDLSHORTLINE(const F& f) {
  // This differs from CDLLONGLINE only in the body test: short here, long there.
  return by_colour(short_body(f) && shadows_below(f, SHADOW_SHORT), f.candle(0));
}

template <class F>
NORVALIS_RULE typename F::Code CDLMARUBOZU(const F& f) {
  // Same as CDLLONGLINE, but with the tighter SHADOW_VERY_SHORT limit on both shadows.
  return by_colour(long_body(f) && shadows_below(f, SHADOW_VERY_SHORT), f.candle(0));
}

template <class F>
NORVALIS_RULE typename F::Code CDLLONGLINE(const F& f) {
  return by_colour(long_body(f) && shadows_below(f, SHADOW_SHORT), f.candle(0));
}

// Long body without a shadow at its closing end.
template <class F>
NORVALIS_RULE typename F::Code CDLCLOSINGMARUBOZU(const F& f) {
  const auto& c = f.candle(0);
  // A white candle closes at its top, so its upper shadow is tested; a black one closes at its
  // bottom, so its lower shadow is tested.
  return by_colour(long_body(f) && ((c.white() && c.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0)) ||
                                    (!c.white() && c.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0))),
                   c);
}

// Long body without a shadow at its opening end.
template <class F>
NORVALIS_RULE typename F::Code CDLBELTHOLD(const F& f) {
  const auto& c = f.candle(0);
  // The mirror of CDLCLOSINGMARUBOZU: a white candle opens at its bottom, so its lower shadow is
  // tested; a black one opens at its top, so its upper shadow is tested.
  return by_colour(long_body(f) && ((c.white() && c.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0)) ||
                                    (!c.white() && c.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0))),
                   c);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLDOJI)
NORVALIS_FRAME_PATTERN(CDLDRAGONFLYDOJI)
NORVALIS_FRAME_PATTERN(CDLGRAVESTONEDOJI)
NORVALIS_FRAME_PATTERN(CDLLONGLEGGEDDOJI)
NORVALIS_FRAME_PATTERN(CDLRICKSHAWMAN)
NORVALIS_FRAME_PATTERN(CDLTAKURI)
NORVALIS_FRAME_PATTERN(CDLSPINNINGTOP)
NORVALIS_FRAME_PATTERN(CDLHIGHWAVE)
NORVALIS_FRAME_PATTERN(CDLSHORTLINE)
NORVALIS_FRAME_PATTERN(CDLMARUBOZU)
NORVALIS_FRAME_PATTERN(CDLLONGLINE)
NORVALIS_FRAME_PATTERN(CDLCLOSINGMARUBOZU)
NORVALIS_FRAME_PATTERN(CDLBELTHOLD)

}  // namespace norvalis::indicators::patterns
