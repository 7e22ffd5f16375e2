#include "core/indicators/bar_builders.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/numeric.hpp"

namespace norvalis::indicators {

namespace bar_sizes {
namespace {

// Shortest text that reads back to v, as Python shows floats ("1.0", "1e-300").
std::string float_repr(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

SizeTooSmall::SizeTooSmall(const char* builder, const char* size_name, double size, double from, double to,
                           const std::string& reason)
    : std::invalid_argument(std::string(builder) + ": " + size_name + " " + float_repr(size) +
                            " cannot divide the price range from " + float_repr(from < to ? from : to) + " to " +
                            float_repr(from < to ? to : from) + " (" + reason + ")") {}

void check_resolution(const char* builder, const char* size_name, double size, double lo, double hi) {
  const double far = std::fabs(lo) > std::fabs(hi) ? lo : hi;
  if (far + size == far) throw SizeTooSmall(builder, size_name, size, lo, hi, kBelowResolution);
}

double atr_size(double atr, double multiplier) {
  const double size = atr * multiplier;
  return size == 0.0 && atr > 0.0 && multiplier > 0.0 ? std::numeric_limits<double>::denorm_min() : size;
}

}  // namespace bar_sizes

namespace renko {
namespace {

constexpr const char* kRenko = "renko";
using bar_sizes::kBoxSize;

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
  if (Up ? price > start : price < start) {
    bar_sizes::check_resolution(kRenko, kBoxSize, box, Up ? start : price, Up ? price : start);
  }
  std::uint64_t n = 0;
  const bool reaches = walk<Up, First>(start, box, price, [&](double, double) {
    if (++n > kMaxBricksPerPrice) {
      throw BoxTooSmall(kRenko, kBoxSize, box, start, price,
                        "one price would complete more than " + std::to_string(kMaxBricksPerPrice) + " bricks");
    }
  });
  // A run that stops moving before the far end's spacing is reached (a box
  // of half a spacing rounds to nothing on even prices only).
  if (!reaches) throw BoxTooSmall(kRenko, kBoxSize, box, start, price, bar_sizes::kBelowResolution);
  if (n == 0) return 0;
  walk<Up, First>(start, box, price, [&](double o, double c) {
    out.push_back({o, c, static_cast<std::int8_t>(Up ? 1 : -1)});
    last_open = o;
    last_close = c;
  });
  return n;
}

}  // namespace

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
  return renko_batch(prices, bar_sizes::atr_size(atr, multiplier));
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
  double lo = 0.0, hi = 0.0;  // the finite prices' range
  bool started = false, has_peak = false, has_trough = false;
  std::int8_t thickness = 0;
  for (double m : prices) {
    if (!std::isfinite(m)) continue;
    // Every comparison adds the reversal to a price (an unmoved price too:
    // with open + x == open a price equal to the open would start a line).
    if (!started || m < lo || m > hi) {
      lo = started ? std::min(lo, m) : m;
      hi = started ? std::max(hi, m) : m;
      bar_sizes::check_resolution("kagi", "reversal", x, lo, hi);
    }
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
  return kagi_batch(prices, bar_sizes::atr_size(atr, multiplier));
}

}  // namespace kagi

namespace point_figure {

std::vector<PointFigureColumn> point_figure_batch(std::span<const double> prices, std::uint32_t reversal,
                                                  double box_size) {
  using numeric::saturating_add;
  using numeric::saturating_sub;
  constexpr const char* kPointFigure = "point_figure";
  using bar_sizes::kBoxSize;
  constexpr std::int64_t kMaxBoxes = std::numeric_limits<std::uint32_t>::max();
  std::vector<PointFigureColumn> out;
  const double b = box_size;
  if (!(b > 0.0)) return out;
  const std::int64_t g = std::max<std::int64_t>(reversal, 1);
  enum Direction : std::int8_t { kUndecided = 0, kX = 1, kO = -1 };
  Direction dir = kUndecided;
  std::int64_t high = 0, low = 0;
  double lo = 0.0, hi = 0.0;  // the finite prices' range
  bool started = false;
  auto emit = [&](std::int8_t direction) {
    const std::int64_t span = high - low;
    if (span > kMaxBoxes) {
      throw bar_sizes::SizeTooSmall(kPointFigure, kBoxSize, b, lo, hi,
                                    "a column would span more than " + std::to_string(kMaxBoxes) + " boxes");
    }
    out.push_back({b * static_cast<double>(high), b * static_cast<double>(low), static_cast<std::uint32_t>(span),
                   direction});
  };
  // Box indexes of prices that move: the resolution check keeps |price/box|
  // below about 2^53, where indexes are exact integers and differences of
  // them cannot overflow. (Prices that never move may map beyond; they only
  // ever meet their own index.)
  auto index = [&](double p) {
    if (!started) {
      lo = hi = p;
    } else if (p < lo || p > hi) {
      lo = std::min(lo, p);
      hi = std::max(hi, p);
      bar_sizes::check_resolution(kPointFigure, kBoxSize, b, lo, hi);
    }
    return numeric::saturating_cast<std::int64_t>(std::floor(p / b));
  };
  for (double p : prices) {
    if (!std::isfinite(p)) continue;
    const std::int64_t f = index(p);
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
          high = high - 1;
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
          low = low + 1;
          dir = kX;
        }
        break;
    }
  }
  return out;
}

std::vector<PointFigureColumn> point_figure_atr_batch(std::span<const double> prices, std::uint32_t reversal,
                                                      double atr, double multiplier) {
  return point_figure_batch(prices, reversal, bar_sizes::atr_size(atr, multiplier));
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
  return range_bars_batch(prices, bar_sizes::atr_size(atr, multiplier));
}

}  // namespace range_bars

}  // namespace norvalis::indicators
