// Three-candle reversals around a small star: evening and morning stars,
// their doji forms and the abandoned baby. c0 is the current candle, ck the
// one k bars before it. The third candle must close back into the first real
// body by more than a fixed 0.3 of that body.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

constexpr double kPenetration = 0.3;

// A long c2, a star c1 (judged by `small`) whose real body gaps away from
// c2's in c2's direction, and a c0 of the other colour with a body above
// BODY_SHORT closing back into c2's body. `white_first` chooses the evening
// (white c2, bearish) or the morning (black c2, bullish) form.
template <class F>
NORVALIS_RULE auto star(const F& f, CandleSetting small, bool white_first) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto ok = (white_first ? c2.white() : !c2.white()) && c2.body() > f.avg(BODY_LONG, 2) &&
                  c1.body() <= f.avg(small, 1);
  if (white_first) {
    return ok && c1.bottom() > c2.top() && c0.black() && c0.body() > f.avg(BODY_SHORT, 0) &&
           c0.close < c2.close - kPenetration * c2.body();
  }
  return ok && c1.top() < c2.bottom() && c0.white() && c0.body() > f.avg(BODY_SHORT, 0) &&
         c0.close > c2.close + kPenetration * c2.body();
}
}  // namespace

namespace rules::generic {
namespace {

template <class F>
NORVALIS_RULE typename F::Code CDLEVENINGSTAR(const F& f) {
  return pick(star(f, BODY_SHORT, true), -100.0, 0.0);
}
template <class F>
NORVALIS_RULE typename F::Code CDLMORNINGSTAR(const F& f) {
  return pick(star(f, BODY_SHORT, false), 100.0, 0.0);
}
template <class F>
NORVALIS_RULE typename F::Code CDLEVENINGDOJISTAR(const F& f) {
  return pick(star(f, BODY_DOJI, true), -100.0, 0.0);
}
template <class F>
NORVALIS_RULE typename F::Code CDLMORNINGDOJISTAR(const F& f) {
  return pick(star(f, BODY_DOJI, false), 100.0, 0.0);
}

// Unlike the stars, the doji must stand apart from both neighbours with its
// whole range (highs and lows), not only with its body. c2's colour chooses
// the direction; the other one is not tried.
template <class F>
NORVALIS_RULE typename F::Code CDLABANDONEDBABY(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto ok =
      c2.body() > f.avg(BODY_LONG, 2) && c1.body() <= f.avg(BODY_DOJI, 1) && c0.body() > f.avg(BODY_SHORT, 0);
  return pick(ok && c2.black() && c0.white() && c1.high < c2.low && c0.low > c1.high &&
                  c0.close > c2.close + kPenetration * c2.body(),
              100.0,
              pick(ok && !c2.black() && c0.black() && c1.low > c2.high && c0.high < c1.low &&
                       c0.close < c2.close - kPenetration * c2.body(),
                   -100.0, 0.0));
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLEVENINGSTAR)
NORVALIS_FRAME_PATTERN(CDLMORNINGSTAR)
NORVALIS_FRAME_PATTERN(CDLEVENINGDOJISTAR)
NORVALIS_FRAME_PATTERN(CDLMORNINGDOJISTAR)
NORVALIS_FRAME_PATTERN(CDLABANDONEDBABY)

}  // namespace norvalis::indicators::patterns
