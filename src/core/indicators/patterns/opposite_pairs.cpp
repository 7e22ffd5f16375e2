// Two-candle patterns in which the current candle (c0) turns against the
// previous one (c1): in-neck, on-neck, thrusting, piercing, dark cloud cover,
// counterattack, separating lines and the two kickings.
#include <utility>

#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {
using enum CandleSetting;

// A long black c1 and a white c0 opening below c1's low: the common start of
// the neck and thrusting patterns.
template <class F>
NORVALIS_RULE auto white_below_long_black(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return c1.black() && c1.body() > f.avg(BODY_LONG, 1) && c0.white() && c0.open < c1.low;
}

template <class F>
NORVALIS_RULE auto opposite_colours(const F& f) {
  return f.candle(0).white() != f.candle(1).white();
}

// Long body with both shadows very short, judged as of candle k.
template <class F>
NORVALIS_RULE auto marubozu(const F& f, std::uint64_t k) {
  const auto& c = f.candle(k);
  const auto vs = f.avg(SHADOW_VERY_SHORT, k);
  return c.body() > f.avg(BODY_LONG, k) && c.upper_shadow() < vs && c.lower_shadow() < vs;
}

// Two marubozu of opposite colours; c0 opening beyond c1's open in c0's
// direction (a real-body gap): {a gap up after a black c1, a gap down after a
// white c1}.
template <class F>
NORVALIS_RULE auto kicking_gaps(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto ok = opposite_colours(f) && marubozu(f, 1) && marubozu(f, 0);
  return std::pair{ok && c1.black() && c0.open > c1.open, ok && c1.white() && c0.open < c1.open};
}
}  // namespace

namespace rules::generic {
namespace {

template <class F>
NORVALIS_RULE typename F::Code CDLINNECK(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(white_below_long_black(f) && c0.close >= c1.close && c0.close <= c1.close + f.avg(EQUAL, 1), -100.0,
              0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLONNECK(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(white_below_long_black(f) && abs_of(c0.close - c1.low) <= f.avg(EQUAL, 1), -100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLTHRUSTING(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(white_below_long_black(f) && c0.close > c1.close + f.avg(EQUAL, 1) &&
                  c0.close <= c1.close + 0.5 * c1.body(),
              -100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLPIERCING(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(c1.black() && c1.body() > f.avg(BODY_LONG, 1) && c0.white() && c0.body() > f.avg(BODY_LONG, 0) &&
                  c0.open < c1.low && c0.close < c1.open && c0.close > c1.close + 0.5 * c1.body(),
              100.0, 0.0);
}

// Penetration is fixed at half of c1's body.
template <class F>
NORVALIS_RULE typename F::Code CDLDARKCLOUDCOVER(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return pick(c1.white() && c1.body() > f.avg(BODY_LONG, 1) && c0.black() && c0.close > c1.open &&
                  c0.open > c1.high && c0.close < c1.close + c1.body() * -0.5,
              -100.0, 0.0);
}

template <class F>
NORVALIS_RULE typename F::Code CDLCOUNTERATTACK(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  return split_code(opposite_colours(f) && c1.body() > f.avg(BODY_LONG, 1) && c0.body() > f.avg(BODY_LONG, 0) &&
                        abs_of(c0.close - c1.close) <= f.avg(EQUAL, 1),
                    c0.white(), 100.0, -100.0);
}

// c0 is a belt hold opening where c1 opened; c1's length is not judged.
template <class F>
NORVALIS_RULE typename F::Code CDLSEPARATINGLINES(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto ok = opposite_colours(f) && abs_of(c0.open - c1.open) <= f.avg(EQUAL, 1) &&
                  c0.body() > f.avg(BODY_LONG, 0);
  return pick(ok && c0.white() && c0.lower_shadow() < f.avg(SHADOW_VERY_SHORT, 0), 100.0,
              pick(ok && !c0.white() && c0.upper_shadow() < f.avg(SHADOW_VERY_SHORT, 0), -100.0, 0.0));
}

template <class F>
NORVALIS_RULE typename F::Code CDLKICKING(const F& f) {
  const auto [up, down] = kicking_gaps(f);
  return pick(up, 100.0, pick(down, -100.0, 0.0));
}

// The direction comes from the longer candle; on equal bodies c0 decides.
template <class F>
NORVALIS_RULE typename F::Code CDLKICKINGBYLENGTH(const F& f) {
  const auto [up, down] = kicking_gaps(f);
  const auto current_longer = f.candle(0).body() >= f.candle(1).body();
  return split_code(up || down, f.candle(0).white() == current_longer, 100.0, -100.0);
}

}  // namespace
}  // namespace rules::generic

NORVALIS_FRAME_PATTERN(CDLINNECK)
NORVALIS_FRAME_PATTERN(CDLONNECK)
NORVALIS_FRAME_PATTERN(CDLTHRUSTING)
NORVALIS_FRAME_PATTERN(CDLPIERCING)
NORVALIS_FRAME_PATTERN(CDLDARKCLOUDCOVER)
NORVALIS_FRAME_PATTERN(CDLCOUNTERATTACK)
NORVALIS_FRAME_PATTERN(CDLSEPARATINGLINES)
NORVALIS_FRAME_PATTERN(CDLKICKING)
NORVALIS_FRAME_PATTERN(CDLKICKINGBYLENGTH)

}  // namespace norvalis::indicators::patterns
