// Two-candle patterns that compare the real bodies of the previous candle
// (c1) and the current one (c0): engulfing, harami, harami cross, homing
// pigeon, doji star and matching low.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// A long c1 holding a small c0 body strictly inside its own; the small body is
// judged by `small` (short body or doji). Sign against c1's colour.
template <class F>
NORVALIS_RULE auto harami(const F& f, CandleSetting small) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return split_code(c1.body() > f.avg(BODY_LONG, 1) && c0.body() <= f.avg(small, 0) && c0.top() < c1.top() &&
                        c0.bottom() > c1.bottom(),
                    c1.white(), -100.0, 100.0);
}
}  // namespace

namespace rules::generic {
namespace {

// Equal prices count as engulfing at both ends.
template <class F>
NORVALIS_RULE typename F::Code CDLENGULFING(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(c1.black() && c0.white() && c0.close >= c1.open && c0.open <= c1.close, 100.0,
              pick(!c1.black() && c0.black() && c0.open >= c1.close && c0.close <= c1.open, -100.0, 0.0));
}

template <class F>
NORVALIS_RULE typename F::Code CDLHARAMI(const F& f) {
  return harami(f, BODY_SHORT);
}
template <class F>
NORVALIS_RULE typename F::Code CDLHARAMICROSS(const F& f) {
  return harami(f, BODY_DOJI);
}

template <class F>
NORVALIS_RULE typename F::Code CDLHOMINGPIGEON(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(c1.black() && c0.black() && c1.body() > f.avg(BODY_LONG, 1) && c0.open < c1.open &&
                  c0.body() <= f.avg(BODY_SHORT, 0) && c0.close > c1.close,
              100.0, 0.0);
}

// A doji gapping away from a long c1 in c1's direction.
template <class F>
NORVALIS_RULE typename F::Code CDLDOJISTAR(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto ok = c1.body() > f.avg(BODY_LONG, 1) && c0.body() <= f.avg(BODY_DOJI, 0);
  return pick(ok && c1.white() && c0.bottom() > c1.top(), -100.0,
              pick(ok && !c1.white() && c0.top() < c1.bottom(), 100.0, 0.0));
}

template <class F>
NORVALIS_RULE typename F::Code CDLMATCHINGLOW(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(c1.black() && c0.black() && abs_of(c0.close - c1.close) <= f.avg(EQUAL, 1), 100.0, 0.0);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLENGULFING)
NORVALIS_FRAME_PATTERN(CDLHARAMI)
NORVALIS_FRAME_PATTERN(CDLHARAMICROSS)
NORVALIS_FRAME_PATTERN(CDLHOMINGPIGEON)
NORVALIS_FRAME_PATTERN(CDLDOJISTAR)
NORVALIS_FRAME_PATTERN(CDLMATCHINGLOW)

}  // namespace norvalis::indicators::patterns
