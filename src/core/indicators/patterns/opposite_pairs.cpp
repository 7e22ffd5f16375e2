// Two-candle patterns in which the current candle (c0) turns against the
// previous one (c1): in-neck, on-neck, thrusting, piercing, dark cloud cover,
// counterattack, separating lines and the two kickings.
#include <cmath>

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// A long black c1 and a white c0 opening below c1's low: the common start of
// the neck and thrusting patterns.
bool white_below_long_black(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return c1.black() && c1.body() > f.avg(BODY_LONG, 1) && c0.white() && c0.open < c1.low;
}

bool opposite_colours(const CandleFrame& f) { return f.candle(0).white() != f.candle(1).white(); }

// Long body with both shadows very short, judged as of candle k.
bool marubozu(const CandleFrame& f, std::uint64_t k) {
  const Candle& c = f.candle(k);
  const double vs = f.avg(SHADOW_VERY_SHORT, k);
  return c.body() > f.avg(BODY_LONG, k) && c.upper_shadow() < vs && c.lower_shadow() < vs;
}

// Two marubozu of opposite colours; c0 opening beyond c1's open in c0's
// direction (a real-body gap). Returns +1 for a gap up after a black c1, -1
// for a gap down after a white c1, 0 otherwise.
int kicking_gap(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  if (!(opposite_colours(f) && marubozu(f, 1) && marubozu(f, 0))) return 0;
  if (c1.black() && c0.open > c1.open) return 1;
  if (c1.white() && c0.open < c1.open) return -1;
  return 0;
}
}  // namespace

double rules::CDLINNECK(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return white_below_long_black(f) && c0.close >= c1.close && c0.close <= c1.close + f.avg(EQUAL, 1) ? -100.0 : 0.0;
}

double rules::CDLONNECK(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return white_below_long_black(f) && std::fabs(c0.close - c1.low) <= f.avg(EQUAL, 1) ? -100.0 : 0.0;
}

double rules::CDLTHRUSTING(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return white_below_long_black(f) && c0.close > c1.close + f.avg(EQUAL, 1) &&
                 c0.close <= c1.close + 0.5 * c1.body()
             ? -100.0
             : 0.0;
}

double rules::CDLPIERCING(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return c1.black() && c1.body() > f.avg(BODY_LONG, 1) && c0.white() && c0.body() > f.avg(BODY_LONG, 0) &&
                 c0.open < c1.low && c0.close < c1.open && c0.close > c1.close + 0.5 * c1.body()
             ? 100.0
             : 0.0;
}

// Penetration is fixed at half of c1's body.
double rules::CDLDARKCLOUDCOVER(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  return c1.white() && c1.body() > f.avg(BODY_LONG, 1) && c0.black() && c0.close > c1.open && c0.open > c1.high &&
                 c0.close < c1.close + c1.body() * -0.5
             ? -100.0
             : 0.0;
}

double rules::CDLCOUNTERATTACK(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  if (!(opposite_colours(f) && c1.body() > f.avg(BODY_LONG, 1) && c0.body() > f.avg(BODY_LONG, 0))) return 0.0;
  if (!(std::fabs(c0.close - c1.close) <= f.avg(EQUAL, 1))) return 0.0;
  return c0.white() ? 100.0 : -100.0;
}

// c0 is a belt hold opening where c1 opened; c1's length is not judged.
double rules::CDLSEPARATINGLINES(const CandleFrame& f) {
  const Candle& c0 = f.candle(0);
  const Candle& c1 = f.candle(1);
  if (!(opposite_colours(f) && std::fabs(c0.open - c1.open) <= f.avg(EQUAL, 1))) return 0.0;
  if (!(c0.body() > f.avg(BODY_LONG, 0))) return 0.0;
  const double vs = f.avg(SHADOW_VERY_SHORT, 0);
  if (c0.white()) return c0.lower_shadow() < vs ? 100.0 : 0.0;
  return c0.upper_shadow() < vs ? -100.0 : 0.0;
}

double rules::CDLKICKING(const CandleFrame& f) { return 100.0 * kicking_gap(f); }

// The direction comes from the longer candle; on equal bodies c0 decides.
double rules::CDLKICKINGBYLENGTH(const CandleFrame& f) {
  if (kicking_gap(f) == 0) return 0.0;
  const bool current_longer = f.candle(0).body() >= f.candle(1).body();
  return f.candle(0).white() == current_longer ? 100.0 : -100.0;
}

}  // namespace norvalis::indicators::patterns
