// One-candle patterns: the dojis and the body-and-shadow shapes. Each judges
// the current candle against the averages as of that candle, which describe
// the candles before it (or, for SHADOW_LONG and SHADOW_VERY_LONG, the
// candle's own body).
#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

double found(bool ok) { return ok ? 100.0 : 0.0; }
// Found patterns report the candle's colour; open == close counts as white.
double by_colour(bool ok, const Candle& c) { return ok ? (c.white() ? 100.0 : -100.0) : 0.0; }

bool doji(const CandleFrame& f) { return f.candle(0).body() <= f.avg(BODY_DOJI, 0); }
bool short_body(const CandleFrame& f) { return f.candle(0).body() < f.avg(BODY_SHORT, 0); }
bool long_body(const CandleFrame& f) { return f.candle(0).body() > f.avg(BODY_LONG, 0); }

// Both shadows strictly below the setting's average.
bool shadows_below(const CandleFrame& f, CandleSetting s) {
  const Candle& c = f.candle(0);
  const double a = f.avg(s, 0);
  return c.upper_shadow() < a && c.lower_shadow() < a;
}
}  // namespace

double rules::CDLDOJI(const CandleFrame& f) { return found(doji(f)); }

double rules::CDLDRAGONFLYDOJI(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  const double vs = f.avg(SHADOW_VERY_SHORT, 0);
  return found(doji(f) && c.upper_shadow() < vs && c.lower_shadow() > vs);
}

double rules::CDLGRAVESTONEDOJI(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  const double vs = f.avg(SHADOW_VERY_SHORT, 0);
  return found(doji(f) && c.lower_shadow() < vs && c.upper_shadow() > vs);
}

double rules::CDLLONGLEGGEDDOJI(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  const double sl = f.avg(SHADOW_LONG, 0);
  return found(doji(f) && (c.lower_shadow() > sl || c.upper_shadow() > sl));
}

double rules::CDLRICKSHAWMAN(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  const double sl = f.avg(SHADOW_LONG, 0);
  const double near = f.avg(NEAR, 0);
  const double mid = c.low + 0.5 * (c.high - c.low);
  return found(doji(f) && c.lower_shadow() > sl && c.bottom() <= mid + near && c.upper_shadow() > sl &&
               c.top() >= mid - near);
}

double rules::CDLTAKURI(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  return found(doji(f) && c.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0) &&
               c.lower_shadow() > f.avg(SHADOW_VERY_LONG, 0));
}

double rules::CDLSPINNINGTOP(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  return by_colour(short_body(f) && c.upper_shadow() > c.body() && c.lower_shadow() > c.body(), c);
}

double rules::CDLHIGHWAVE(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  const double vl = f.avg(SHADOW_VERY_LONG, 0);
  return by_colour(short_body(f) && c.upper_shadow() > vl && c.lower_shadow() > vl, c);
}

double rules::CDLSHORTLINE(const CandleFrame& f) {
  return by_colour(short_body(f) && shadows_below(f, SHADOW_SHORT), f.candle(0));
}

double rules::CDLMARUBOZU(const CandleFrame& f) {
  return by_colour(long_body(f) && shadows_below(f, SHADOW_VERY_SHORT), f.candle(0));
}

double rules::CDLLONGLINE(const CandleFrame& f) {
  return by_colour(long_body(f) && shadows_below(f, SHADOW_SHORT), f.candle(0));
}

// Long body without a shadow at its closing end.
double rules::CDLCLOSINGMARUBOZU(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  if (!long_body(f)) return 0.0;
  const double vs = f.avg(SHADOW_VERY_SHORT, 0);
  return by_colour(c.white() ? c.upper_shadow() < vs : c.lower_shadow() < vs, c);
}

// Long body without a shadow at its opening end.
double rules::CDLBELTHOLD(const CandleFrame& f) {
  const Candle& c = f.candle(0);
  if (!long_body(f)) return 0.0;
  const double vs = f.avg(SHADOW_VERY_SHORT, 0);
  return by_colour(c.white() ? c.lower_shadow() < vs : c.upper_shadow() < vs, c);
}

}  // namespace norvalis::indicators::patterns
