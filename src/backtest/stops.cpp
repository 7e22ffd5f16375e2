#include "backtest/stops.hpp"

#include <cmath>
#include <limits>

namespace norvalis::backtest::stops {

std::optional<StopHit> evaluate_stops(const StopSettings& s, const Bar& bar, bool is_long,
                                      std::optional<double>& trailing, double entry) {
  if (!s.any()) return std::nullopt;
  const double p = bar.close;
  const double h = bar.high.value_or(p);
  const double l = bar.low.value_or(p);
  const double e = entry;

  if (s.trailing_stop_pct) {
    const double t = *s.trailing_stop_pct;
    const double ref = is_long ? (s.touched_exit ? h : p) : (s.touched_exit ? l : p);
    const double candidate = is_long ? ref * (1.0 - t) : ref * (1.0 + t);
    if (!trailing) trailing = candidate;
    else trailing = is_long ? std::fmax(*trailing, candidate) : std::fmin(*trailing, candidate);
  }

  if (s.touched_exit) {
    if (is_long) {
      if (s.stop_loss_pct && l <= e * (1.0 - *s.stop_loss_pct))
        return StopHit{StopKind::StopLoss, e * (1.0 - *s.stop_loss_pct)};
      if (trailing && l <= *trailing) return StopHit{StopKind::TrailingStop, *trailing};
      if (s.take_profit_pct && h >= e * (1.0 + *s.take_profit_pct))
        return StopHit{StopKind::TakeProfit, e * (1.0 + *s.take_profit_pct)};
    } else {
      if (s.stop_loss_pct && h >= e * (1.0 + *s.stop_loss_pct))
        return StopHit{StopKind::StopLoss, e * (1.0 + *s.stop_loss_pct)};
      if (trailing && h >= *trailing) return StopHit{StopKind::TrailingStop, *trailing};
      if (s.take_profit_pct && l <= e * (1.0 - *s.take_profit_pct))
        return StopHit{StopKind::TakeProfit, e * (1.0 - *s.take_profit_pct)};
    }
    return std::nullopt;
  }

  constexpr double inf = std::numeric_limits<double>::infinity();
  if (is_long) {
    if (s.take_profit_pct && p >= e * (1.0 + *s.take_profit_pct)) return StopHit{StopKind::TakeProfit, p};
    double level = s.stop_loss_pct ? e * (1.0 - *s.stop_loss_pct) : -inf;
    if (trailing) level = std::fmax(level, *trailing);
    if (level > -inf && p <= level) {
      const bool sl = s.stop_loss_pct && p <= e * (1.0 - *s.stop_loss_pct);
      return StopHit{sl ? StopKind::StopLoss : StopKind::TrailingStop, p};
    }
  } else {
    if (s.take_profit_pct && p <= e * (1.0 - *s.take_profit_pct)) return StopHit{StopKind::TakeProfit, p};
    double level = s.stop_loss_pct ? e * (1.0 + *s.stop_loss_pct) : inf;
    if (trailing) level = std::fmin(level, *trailing);
    if (level < inf && p >= level) {
      const bool sl = s.stop_loss_pct && p >= e * (1.0 + *s.stop_loss_pct);
      return StopHit{sl ? StopKind::StopLoss : StopKind::TrailingStop, p};
    }
  }
  return std::nullopt;
}

}  // namespace norvalis::backtest::stops
