#include "core/indicators/bar_builders.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace renko {
namespace {

// Walks one run of bricks from `start`, each brick one box further (by
// repeated addition), while the run goes on; `on_brick(open, close)` sees
// every brick. A first run goes on while the price reaches the next brick's
// close; a later run while the price is strictly beyond the next brick's
// open. Returns false when the run would go on but the box no longer moves
// the price (open + box == open): no run of such bricks reaches the price.
template <bool Up, bool First, class OnBrick>
bool walk(double start, double box, double price, OnBrick&& on_brick) {
  double open = start;
  for (;;) {
    const double close = Up ? open + box : open - box;
    if (close == open) return !(Up ? price > open : price < open);
    const double bound = First ? close : open;
    const bool go = Up ? (First ? price >= bound : price > bound) : (First ? price <= bound : price < bound);
    if (!go) return true;
    on_brick(open, close);
    open = close;
  }
}

// Emits a run into `out` after walking it once to count it, so that a box
// too small for the move fails before anything is emitted (`out` grows
// geometrically, as push_back does: reserving each run's exact size would
// copy the whole list per run). Returns the number of bricks emitted and
// leaves the last brick's open and close in `last_open` and `last_close`.
template <bool Up, bool First>
std::uint64_t emit_run(double start, double box, double price, std::vector<RenkoBrick>& out, double& last_open,
                       double& last_close) {
  std::uint64_t n = 0;
  const bool reaches = walk<Up, First>(start, box, price, [&](double, double) {
    if (++n > kMaxBricksPerPrice) throw BoxTooSmall(box, start, price, false);
  });
  if (!reaches) throw BoxTooSmall(box, start, price, true);
  if (n == 0) return 0;
  walk<Up, First>(start, box, price, [&](double o, double c) {
    out.push_back({o, c, static_cast<std::int8_t>(Up ? 1 : -1)});
    last_open = o;
    last_close = c;
  });
  return n;
}

// Shortest text that reads back to v, as Python shows floats ("1.0", "1e-300").
std::string float_repr(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

BoxTooSmall::BoxTooSmall(double box, double from, double to, bool below_resolution)
    : std::invalid_argument("renko: box size " + float_repr(box) + " cannot divide the price range from " +
                            float_repr(from < to ? from : to) + " to " + float_repr(from < to ? to : from) +
                            (below_resolution ? " (it is below the prices' resolution there)"
                                              : " (one price would complete more than " +
                                                    std::to_string(kMaxBricksPerPrice) + " bricks)")) {}

void RenkoBuilder::next_into(double price, std::vector<RenkoBrick>& out) {
  const double b = box_size_;
  if (!std::isfinite(price) || b <= 0.0) return;
  if (!started_) {
    anchor_ = price;
    started_ = true;
    return;
  }
  double o = 0.0, c = 0.0;
  if (!has_bricks_) {
    if (price >= anchor_ + b) {
      if (emit_run<true, true>(anchor_, b, price, out, o, c) > 0) {
        low_ = o;
        high_ = c;
        has_bricks_ = true;
      }
    } else if (price <= anchor_ - b) {
      if (emit_run<false, true>(anchor_, b, price, out, o, c) > 0) {
        high_ = o;
        low_ = c;
        has_bricks_ = true;
      }
    }
    return;
  }
  if (emit_run<true, false>(high_, b, price, out, o, c) > 0) {
    low_ = o;
    high_ = c;
  }
  if (emit_run<false, false>(low_, b, price, out, o, c) > 0) {
    high_ = o;
    low_ = c;
  }
}

std::vector<RenkoBrick> RenkoBuilder::next(double price) {
  std::vector<RenkoBrick> out;
  next_into(price, out);
  return out;
}

std::vector<RenkoBrick> renko_batch(std::span<const double> prices, double box_size) {
  std::vector<RenkoBrick> out;
  if (!(box_size > 0.0)) return out;
  RenkoBuilder builder(box_size);
  for (double p : prices) builder.next_into(p, out);
  return out;
}

std::vector<RenkoBrick> renko_atr_batch(std::span<const double> prices, double atr, double multiplier) {
  return renko_batch(prices, atr * multiplier);
}

}  // namespace renko

namespace kagi {

std::vector<KagiLine> kagi_batch(std::span<const double> prices, double reversal) {
  std::vector<KagiLine> out;
  const double x = reversal;
  if (!(x > 0.0)) return out;
  enum Direction : std::int8_t { kUndecided = 0, kUp = 1, kDown = -1 };
  Direction dir = kUndecided;
  double open = 0.0, extreme = 0.0, peak = 0.0, trough = 0.0;
  bool started = false, has_peak = false, has_trough = false;
  std::int8_t thickness = 0;
  for (double m : prices) {
    if (!std::isfinite(m)) continue;
    if (!started) {
      open = extreme = m;
      started = true;
      continue;
    }
    const std::int8_t candidate = (has_peak && m > peak) ? std::int8_t{1} : thickness;
    const bool below_trough = has_trough && m < trough;
    switch (dir) {
      case kUndecided:
        thickness = below_trough ? std::int8_t{-1} : candidate;
        if (m >= open + x) {
          dir = kUp;
          extreme = m;
        } else if (m <= open - x) {
          dir = kDown;
          extreme = m;
        }
        break;
      case kUp:
        if (m > extreme) {
          thickness = below_trough ? std::int8_t{-1} : candidate;
          extreme = m;
        } else if (m <= extreme - x) {
          const std::int8_t next_thickness = below_trough ? std::int8_t{-1} : thickness;
          peak = extreme;
          has_peak = true;
          out.push_back({open, extreme, 1, thickness});
          open = extreme;
          extreme = m;
          dir = kDown;
          thickness = next_thickness;
        }
        break;
      case kDown:
        if (m < extreme) {
          thickness = below_trough ? std::int8_t{-1} : candidate;
          extreme = m;
        } else if (m >= extreme + x) {
          trough = extreme;
          has_trough = true;
          out.push_back({open, extreme, -1, thickness});
          open = extreme;
          extreme = m;
          dir = kUp;
          thickness = candidate;
        }
        break;
    }
  }
  return out;
}

std::vector<KagiLine> kagi_atr_batch(std::span<const double> prices, double atr, double multiplier) {
  return kagi_batch(prices, atr * multiplier);
}

}  // namespace kagi

namespace point_figure {

std::vector<PointFigureColumn> point_figure_batch(std::span<const double> prices, std::uint32_t reversal,
                                                  double box_size) {
  using numeric::saturating_add;
  using numeric::saturating_cast;
  using numeric::saturating_sub;
  std::vector<PointFigureColumn> out;
  const double b = box_size;
  if (!(b > 0.0)) return out;
  const std::int64_t g = std::max<std::int64_t>(reversal, 1);
  enum Direction : std::int8_t { kUndecided = 0, kX = 1, kO = -1 };
  Direction dir = kUndecided;
  std::int64_t high = 0, low = 0;
  bool started = false;
  auto emit = [&](std::int8_t direction) {
    const std::int64_t span = saturating_sub(high, low);
    const std::uint32_t boxes = span >= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : static_cast<std::uint32_t>(span);
    out.push_back({b * static_cast<double>(high), b * static_cast<double>(low), boxes, direction});
  };
  for (double p : prices) {
    if (!std::isfinite(p)) continue;
    const std::int64_t f = saturating_cast<std::int64_t>(std::floor(p / b));
    if (!started) {
      high = low = f;
      started = true;
      continue;
    }
    switch (dir) {
      case kUndecided:
        if (f > high) {
          high = f;
          dir = kX;
        } else if (f < low) {
          low = f;
          dir = kO;
        }
        break;
      case kX:
        if (f > high) {
          high = f;
        } else if (f <= saturating_sub(high, g)) {
          emit(1);
          high = saturating_sub(high, 1);
          low = f;
          dir = kO;
        }
        break;
      case kO:
        if (f < low) {
          low = f;
        } else if (f >= saturating_add(low, g)) {
          emit(-1);
          high = f;
          low = saturating_add(low, 1);
          dir = kX;
        }
        break;
    }
  }
  return out;
}

std::vector<PointFigureColumn> point_figure_atr_batch(std::span<const double> prices, std::uint32_t reversal,
                                                      double atr, double multiplier) {
  return point_figure_batch(prices, reversal, atr * multiplier);
}

}  // namespace point_figure

namespace range_bars {

std::vector<RangeBar> range_bars_batch(std::span<const double> prices, double range_size) {
  std::vector<RangeBar> out;
  const double s = range_size;
  if (!(s > 0.0)) return out;
  RangeBar bar{};
  bool started = false;
  for (double p : prices) {
    if (!std::isfinite(p)) continue;
    if (!started) {
      bar = {p, p, p, p};
      started = true;
      continue;
    }
    bar.high = std::max(bar.high, p);  // finite values only: no NaN to pass over
    bar.low = std::min(bar.low, p);
    if (bar.high - bar.low >= s) {
      out.push_back({bar.open, bar.high, bar.low, p});
      bar = {p, p, p, p};
    }
  }
  return out;
}

std::vector<RangeBar> range_bars_atr_batch(std::span<const double> prices, double atr, double multiplier) {
  return range_bars_batch(prices, atr * multiplier);
}

}  // namespace range_bars

}  // namespace norvalis::indicators
