// Three- and four-candle patterns: stick sandwich, two crows and three-line
// strike. c0 is the current candle, ck the one k bars before it.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;
}  // namespace

namespace rules::generic {
namespace {

template <class F>
NORVALIS_RULE typename F::Code CDLSTICKSANDWICH(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.black() && c1.white() && c0.black() && c1.low > c2.close &&
                  abs_of(c0.close - c2.close) <= f.avg(EQUAL, 2),
              100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDL2CROWS(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  return pick(c2.white() && c2.body() > f.avg(BODY_LONG, 2) && c1.black() && c1.bottom() > c2.top() && c0.black() &&
                  c0.open < c1.open && c0.close > c2.open && c0.open > c1.close && c0.close < c2.close,
              -100.0, 0.0);
}

// Three candles of one colour stepping on, then one of the other colour that
// opens beyond the third and closes back beyond the first. A white run struck
// down gives 100.0, a black run struck up -100.0.
template <class F>
NORVALIS_RULE typename F::Code CDL3LINESTRIKE(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto& c3 = f.candle(3);
  const auto run = c3.white() == c2.white() && c2.white() == c1.white() && c0.white() != c1.white();
  return pick(run && c3.white() && c2.close > c3.close && c1.close > c2.close && c2.open >= c3.bottom() &&
                  c2.open <= c3.close + f.avg(NEAR, 3) && c1.open >= c2.bottom() &&
                  c1.open <= c2.close + f.avg(NEAR, 2) && c0.open >= c1.close && c0.close <= c3.open,
              100.0,
              pick(run && !c3.white() && c2.close < c3.close && c1.close < c2.close && c2.open <= c3.top() &&
                       c2.open >= c3.close - f.avg(NEAR, 3) && c1.open <= c2.top() &&
                       c1.open >= c2.close - f.avg(NEAR, 2) && c0.open <= c1.close && c0.close >= c3.open,
                   -100.0, 0.0));
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLSTICKSANDWICH)
NORVALIS_FRAME_PATTERN(CDL2CROWS)
NORVALIS_FRAME_PATTERN(CDL3LINESTRIKE)

}  // namespace norvalis::indicators::patterns
