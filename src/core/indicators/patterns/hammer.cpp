// Small body with one long shadow, placed against the previous candle:
// hammer, hanging man, inverted hammer and shooting star. None looks at the
// colour of either candle.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// Small body, long lower shadow, (almost) no upper shadow.
template <class F>
NORVALIS_RULE auto hammer_shape(const F& f) {
  const auto& c = f.candle(0);
  return c.body() < f.avg(BODY_SHORT, 0) && c.lower_shadow() > f.avg(SHADOW_LONG, 0) &&
         c.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0);
}

// Small body, long upper shadow, (almost) no lower shadow.
template <class F>
NORVALIS_RULE auto inverted_shape(const F& f) {
  const auto& c = f.candle(0);
  return c.body() < f.avg(BODY_SHORT, 0) && c.upper_shadow() > f.avg(SHADOW_LONG, 0) &&
         c.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0);
}
}  // namespace

namespace rules::generic {
namespace {

template <class F>
NORVALIS_RULE typename F::Code CDLHAMMER(const F& f) {
  return pick(hammer_shape(f) && f.candle(0).bottom() <= f.candle(1).low + f.avg(NEAR, 1), 100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLHANGINGMAN(const F& f) {
  return pick(hammer_shape(f) && f.candle(0).bottom() >= f.candle(1).high - f.avg(NEAR, 1), -100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLINVERTEDHAMMER(const F& f) {
  return pick(inverted_shape(f) && f.candle(0).top() < f.candle(1).bottom(), 100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLSHOOTINGSTAR(const F& f) {
  return pick(inverted_shape(f) && f.candle(0).bottom() > f.candle(1).top(), -100.0, 0.0);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLHAMMER)
NORVALIS_FRAME_PATTERN(CDLHANGINGMAN)
NORVALIS_FRAME_PATTERN(CDLINVERTEDHAMMER)
NORVALIS_FRAME_PATTERN(CDLSHOOTINGSTAR)

}  // namespace norvalis::indicators::patterns
