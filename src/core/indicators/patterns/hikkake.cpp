// Hikkake and modified hikkake: a false breakout from an inside bar, then up
// to three bars to confirm it by a close beyond the inside bar. Unlike the
// other patterns they carry a pending setup from bar to bar: a rule finds the
// setup a bar completes (the same rule for one bar and over columns), and a
// step, bar after bar, starts, confirms or keeps the pending setup.
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {

template <class C>
NORVALIS_RULE auto inside(const C& in, const C& out) {
  return in.high < out.high && in.low > out.low;
}

// The breakouts of c0 from the inside bar c1: a lower high and lower low
// (a bullish setup), a higher high and higher low (bearish).
template <class C>
NORVALIS_RULE auto breaks_down(const C& c0, const C& c1) {
  return c0.high < c1.high && c0.low < c1.low;
}
template <class C>
NORVALIS_RULE auto breaks_up(const C& c0, const C& c1) {
  return c0.high > c1.high && c0.low > c1.low;
}

// An inside bar c1 (inside c2) broken out of by c0: the setup's direction
// (+-100), or 0.0.
template <class F>
NORVALIS_RULE typename F::Code hikkake_setup(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto in = inside(c1, f.candle(2));
  return pick(in && breaks_down(c0, c1), 100.0, pick(in && breaks_up(c0, c1), -100.0, 0.0));
}

// Two nested inside bars (c1 in c2 in c3) broken out of by c0, the middle one
// having closed near the extreme the breakout fakes.
template <class F>
NORVALIS_RULE typename F::Code hikkakemod_setup(const F& f) {
  const auto& c0 = f.candle(0);
  const auto& c1 = f.candle(1);
  const auto& c2 = f.candle(2);
  const auto nested = inside(c1, c2) && inside(c2, f.candle(3));
  return pick(nested && breaks_down(c0, c1) && c2.close <= c2.low + f.avg(CandleSetting::NEAR, 2), 100.0,
              pick(nested && breaks_up(c0, c1) && c2.close >= c2.high - f.avg(CandleSetting::NEAR, 2), -100.0, 0.0));
}

void start(HikkakeSetup& s, double direction, double inside_high, double inside_low) {
  s.direction = static_cast<std::int32_t>(direction);
  s.pending = true;
  s.bars_since_setup = 0;
  s.inside_high = inside_high;
  s.inside_low = inside_low;
}

// A close beyond the inside bar in the setup's direction confirms it.
double confirm(HikkakeSetup& s, double close) {
  if (s.direction > 0 && close > s.inside_high) {
    s.pending = false;
    return 200.0;
  }
  if (s.direction < 0 && close < s.inside_low) {
    s.pending = false;
    return -200.0;
  }
  return 0.0;
}

// One bar: `bars` fed so far (this one included), the setup it completes
// (+-100 or 0; not read before the pattern can see three candles), c1's high
// and low, and its close.
double hikkake_step(HikkakeSetup& s, std::uint64_t bars, double setup, double high1, double low1, double close) {
  const bool was_pending = s.pending;
  if (was_pending) ++s.bars_since_setup;
  if (bars < 3) return 0.0;
  const bool reporting = bars > 5;
  if (setup != 0.0) {
    // A new setup replaces a pending one and is never a confirmation.
    start(s, setup, high1, low1);
    return reporting ? setup : 0.0;
  }
  const std::uint64_t since = s.bars_since_setup;
  if (reporting && was_pending && since >= 1 && since <= 3) return confirm(s, close);
  return 0.0;
}

double hikkakemod_step(HikkakeSetup& s, std::uint64_t bars, double setup, double high1, double low1, double close) {
  bool pending = s.pending;
  if (pending) ++s.bars_since_setup;
  if (bars < 11) return 0.0;
  if (setup != 0.0) {
    start(s, setup, high1, low1);
    pending = true;
  }
  // The window includes the setup bar itself.
  if (pending && s.bars_since_setup < 4) return confirm(s, close);
  return 0.0;
}

using Step = double (*)(HikkakeSetup&, std::uint64_t, double, double, double, double);

struct HikkakeSetupRule {
  template <class F>
  NORVALIS_LANE static typename F::Code apply(const F& f) {
    return hikkake_setup(f);
  }
};
struct HikkakemodSetupRule {
  template <class F>
  NORVALIS_LANE static typename F::Code apply(const F& f) {
    return hikkakemod_setup(f);
  }
};

// The setups of a block in lanes, then the steps bar after bar.
template <const PatternDef& D, class Setup, Step step>
bool setup_kernel(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  if (!columns::run_rule<D.settings, Setup>(b, n, codes, exact)) return false;
  const double* high = b.prices[1];
  const double* low = b.prices[2];
  const double* close = b.prices[3];
  for (std::size_t j = 0, r = CandleBlock::kPre; j < n; ++j, ++r)
    codes[j] = step(b.setup, b.bars + j + 1, codes[j], high[r - 1], low[r - 1], close[r]);
  columns::carry<D.settings>(b, n);
  return true;
}
}  // namespace

double CDLHIKKAKE::next(double open, double high, double low, double close) {
  if (!frame_.push(open, high, low, close)) return 0.0;
  const std::uint64_t bars = frame_.bars();
  const double setup = bars >= 3 ? hikkake_setup(frame_) : 0.0;
  return hikkake_step(setup_, bars, setup, frame_.candle(1).high, frame_.candle(1).low, close);
}

double CDLHIKKAKEMOD::next(double open, double high, double low, double close) {
  if (!frame_.push(open, high, low, close)) return 0.0;
  const std::uint64_t bars = frame_.bars();
  const double setup = bars >= 11 ? hikkakemod_setup(frame_) : 0.0;
  return hikkakemod_step(setup_, bars, setup, frame_.candle(1).high, frame_.candle(1).low, close);
}

bool column_kernels::CDLHIKKAKE(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  return setup_kernel<defs::CDLHIKKAKE, HikkakeSetupRule, &hikkake_step>(b, n, codes, exact);
}

bool column_kernels::CDLHIKKAKEMOD(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  return setup_kernel<defs::CDLHIKKAKEMOD, HikkakemodSetupRule, &hikkakemod_step>(b, n, codes, exact);
}

}  // namespace norvalis::indicators::patterns
