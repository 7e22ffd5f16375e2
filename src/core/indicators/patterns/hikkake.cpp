// Hikkake and modified hikkake: a false breakout from an inside bar, then up
// to three bars to confirm it by a close beyond the inside bar. Unlike the
// other patterns they carry a pending setup from bar to bar.
#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {

bool inside(const Candle& in, const Candle& out) { return in.high < out.high && in.low > out.low; }

// Breakout direction of c0 from the inside bar c1: 100 for a lower high and
// lower low, -100 for a higher high and higher low, 0 otherwise.
int breakout(const Candle& c0, const Candle& c1) {
  if (c0.high < c1.high && c0.low < c1.low) return 100;
  if (c0.high > c1.high && c0.low > c1.low) return -100;
  return 0;
}

void start(HikkakeSetup& s, int direction, const Candle& inside_bar) {
  s.direction = direction;
  s.pending = true;
  s.bars_since_setup = 0;
  s.inside_high = inside_bar.high;
  s.inside_low = inside_bar.low;
}

// A close beyond the inside bar in the setup's direction confirms it.
double confirm(HikkakeSetup& s, const Candle& c0) {
  if (s.direction > 0 && c0.close > s.inside_high) {
    s.pending = false;
    return 200.0;
  }
  if (s.direction < 0 && c0.close < s.inside_low) {
    s.pending = false;
    return -200.0;
  }
  return 0.0;
}
}  // namespace

double CDLHIKKAKE::next(double open, double high, double low, double close) {
  if (!frame_.push(open, high, low, close)) return 0.0;
  const bool was_pending = setup_.pending;
  if (was_pending) ++setup_.bars_since_setup;
  if (frame_.history().len() < 3) return 0.0;
  const Candle& c0 = frame_.candle(0);
  const Candle& c1 = frame_.candle(1);
  const bool reporting = frame_.bars() > 5;
  if (inside(c1, frame_.candle(2))) {
    if (const int dir = breakout(c0, c1); dir != 0) {
      // A new setup replaces a pending one and is never a confirmation.
      start(setup_, dir, c1);
      return reporting ? static_cast<double>(dir) : 0.0;
    }
  }
  const std::uint64_t since = setup_.bars_since_setup;
  if (reporting && was_pending && since >= 1 && since <= 3) return confirm(setup_, c0);
  return 0.0;
}

double CDLHIKKAKEMOD::next(double open, double high, double low, double close) {
  if (!frame_.push(open, high, low, close)) return 0.0;
  bool pending = setup_.pending;
  if (pending) ++setup_.bars_since_setup;
  if (frame_.bars() < 11) return 0.0;
  const Candle& c0 = frame_.candle(0);
  const Candle& c1 = frame_.candle(1);
  const Candle& c2 = frame_.candle(2);
  if (inside(c1, c2) && inside(c2, frame_.candle(3))) {
    // The middle candle must have closed near the extreme the breakout fakes.
    const double near2 = frame_.avg(CandleSetting::NEAR, 2);
    const int side = breakout(c0, c1);
    int dir = 0;
    if (side > 0 && c2.close <= c2.low + near2) dir = 100;
    else if (side < 0 && c2.close >= c2.high - near2) dir = -100;
    if (dir != 0) {
      start(setup_, dir, c1);
      pending = true;
    }
  }
  // The window includes the setup bar itself.
  if (pending && setup_.bars_since_setup < 4) return confirm(setup_, c0);
  return 0.0;
}

}  // namespace norvalis::indicators::patterns
