// Exit stops: stop-loss, take-profit and trailing stop, judged on the close
// or on the bar's range.
#pragma once

#include <cstdint>
#include <optional>

#include "backtest/config.hpp"

namespace norvalis::backtest::stops {

struct StopSettings {
  std::optional<double> stop_loss_pct;
  std::optional<double> take_profit_pct;
  std::optional<double> trailing_stop_pct;
  bool touched_exit = false;

  static StopSettings from(const BacktestConfig& c) {
    return {c.stop_loss_pct, c.take_profit_pct, c.trailing_stop_pct, c.touched_exit};
  }
  bool any() const { return stop_loss_pct || take_profit_pct || trailing_stop_pct; }
};

// The prices of a bar beside its close; nullopt where the input has none.
struct Range {
  std::optional<double> high;
  std::optional<double> low;
  std::optional<double> open;
};

// A bar as the stops see it: a missing high or low is replaced by the close.
// A missing open (or one that is not a number) is taken to be the end of the
// bar's range nearest the level being tested.
struct Bar {
  Range range;
  double close = 0.0;
};

enum class StopKind : uint8_t { TakeProfit, StopLoss, TrailingStop };

struct StopHit {
  StopKind kind;
  double exit_price;  // before slippage
};

// Updates `trailing` (the caller's level for the open position) and reports
// the first stop hit, if any. `entry` is the entry fill price. Judged on the
// range (touched_exit), a level exits at the level itself, or at the open
// when the bar opened beyond it (a gap trades at the open, never at a level
// the bar did not reach).
std::optional<StopHit> evaluate_stops(const StopSettings& s, const Bar& bar, bool is_long,
                                      std::optional<double>& trailing, double entry);

}  // namespace norvalis::backtest::stops
