#include "backtest/stops.hpp"

#include <cmath>
#include <limits>

namespace norvalis::backtest::stops {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

std::optional<StopHit> evaluate_stops(const StopSettings& s, const Bar& bar, bool is_long,
                                      std::optional<double>& trailing, double entry) {
  if (!s.any()) return std::nullopt;
  const double p = bar.close;
  const double h = bar.range.high.value_or(p);
  const double l = bar.range.low.value_or(p);
  const double e = entry;
  const std::optional<double> level_at_open = trailing;

  if (s.trailing_stop_pct) {
    const double t = *s.trailing_stop_pct;
    const double ref = is_long ? (s.touched_exit ? h : p) : (s.touched_exit ? l : p);
    const double candidate = is_long ? ref * (1.0 - t) : ref * (1.0 + t);
    if (!trailing) trailing = candidate;
    else trailing = is_long ? std::fmax(*trailing, candidate) : std::fmin(*trailing, candidate);
  }

  if (s.touched_exit) {
    // Stops lie on the falling side of a long (reached by the low) and on
    // the rising side of a short (reached by the high); targets opposite.
    // A level reached exits at the level, or at the open when the bar
    // opened beyond the level in force then (a gap). `at_open` is that
    // earlier level: for the trailing stop, its level before this bar.
    const bool open_known = bar.range.open && std::isfinite(*bar.range.open);
    const auto hit = [&](StopKind kind, double level, double at_open, bool falling) -> std::optional<StopHit> {
      if (falling ? !(l <= level) : !(h >= level)) return std::nullopt;
      const double o = open_known ? *bar.range.open : (falling ? h : l);
      const bool gapped = falling ? o <= at_open : o >= at_open;
      return StopHit{kind, gapped ? o : level};
    };
    const double sign = is_long ? 1.0 : -1.0;
    if (s.stop_loss_pct) {
      const double level = e * (1.0 - sign * *s.stop_loss_pct);
      if (auto x = hit(StopKind::StopLoss, level, level, is_long)) return x;
    }
    if (trailing) {
      // Without a level before this bar nothing could be gapped through.
      const double before = level_at_open.value_or(is_long ? -kInf : kInf);
      if (auto x = hit(StopKind::TrailingStop, *trailing, before, is_long)) return x;
    }
    if (s.take_profit_pct) {
      const double level = e * (1.0 + sign * *s.take_profit_pct);
      if (auto x = hit(StopKind::TakeProfit, level, level, !is_long)) return x;
    }
    return std::nullopt;
  }

  if (is_long) {
    if (s.take_profit_pct && p >= e * (1.0 + *s.take_profit_pct)) return StopHit{StopKind::TakeProfit, p};
    double level = s.stop_loss_pct ? e * (1.0 - *s.stop_loss_pct) : -kInf;
    if (trailing) level = std::fmax(level, *trailing);
    if (level > -kInf && p <= level) {
      const bool sl = s.stop_loss_pct && p <= e * (1.0 - *s.stop_loss_pct);
      return StopHit{sl ? StopKind::StopLoss : StopKind::TrailingStop, p};
    }
  } else {
    if (s.take_profit_pct && p <= e * (1.0 - *s.take_profit_pct)) return StopHit{StopKind::TakeProfit, p};
    double level = s.stop_loss_pct ? e * (1.0 + *s.stop_loss_pct) : kInf;
    if (trailing) level = std::fmin(level, *trailing);
    if (level < kInf && p >= level) {
      const bool sl = s.stop_loss_pct && p >= e * (1.0 + *s.stop_loss_pct);
      return StopHit{sl ? StopKind::StopLoss : StopKind::TrailingStop, p};
    }
  }
  return std::nullopt;
}

}  // namespace norvalis::backtest::stops
