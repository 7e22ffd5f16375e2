// Small body with one long shadow, placed against the previous candle:
// hammer, hanging man, inverted hammer and shooting star. None looks at the
// colour of either candle.
#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// Small body, long lower shadow, (almost) no upper shadow.
bool hammer_shape(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  return c.body() < f.avg(BODY_SHORT, 0) && c.lower_shadow() > f.avg(SHADOW_LONG, 0) &&
         c.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0);
}

// Small body, long upper shadow, (almost) no lower shadow.
bool inverted_shape(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  return c.body() < f.avg(BODY_SHORT, 0) && c.upper_shadow() > f.avg(SHADOW_LONG, 0) &&
         c.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0);
}
}  // namespace

double rules::CDLHAMMER(const CandleFrame& f) {
  return hammer_shape(f) && f.candle(0).bottom() <= f.candle(1).low + f.avg(NEAR, 1) ? 100.0 : 0.0;
}

double rules::CDLHANGINGMAN(const CandleFrame& f) {
  return hammer_shape(f) && f.candle(0).bottom() >= f.candle(1).high - f.avg(NEAR, 1) ? -100.0 : 0.0;
}

double rules::CDLINVERTEDHAMMER(const CandleFrame& f) {
  return inverted_shape(f) && f.candle(0).top() < f.candle(1).bottom() ? 100.0 : 0.0;
}

double rules::CDLSHOOTINGSTAR(const CandleFrame& f) {
  return inverted_shape(f) && f.candle(0).bottom() > f.candle(1).top() ? -100.0 : 0.0;
}

}  // namespace norvalis::indicators::patterns
