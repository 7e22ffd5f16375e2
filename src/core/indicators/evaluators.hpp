// Judges of a trading system from its per-trade results rather than prices:
// SystemEvaluator keeps running trade statistics (one trade's profit or
// loss per `next`), RobustnessEvaluator scores how much of the best test
// result the typical one keeps.
#pragma once

#include <cstdint>
#include <vector>

namespace norvalis::indicators {

namespace system_evaluator {

// The seven running statistics, in this order.
struct SystemStats {
  double average_win_loss_ratio;
  double average_trade;
  double profit_factor;
  // The fraction of winners among winners and losers (0 … 1).
  double percent_winners;
  double breakeven_profit_factor;
  double weighted_average_trade;
  // ln 0.0027/ln(1 − W): +inf with losing trades only, 0 with winners only.
  double theoretical_consecutive_losers;
};

// A positive trade wins, a negative one loses; 0 and NaN count as trades
// but change no statistic (all seven are 0 until the first win or loss).
class SystemEvaluator {
 public:
  SystemEvaluator() = default;
  SystemStats next(double pnl);

 private:
  double gross_profit_ = 0.0, gross_loss_ = 0.0;
  std::uint64_t winners_ = 0, losers_ = 0, trades_ = 0;
};

}  // namespace system_evaluator

namespace robustness {

// The median-position result (index n/2 of the results sorted from the
// best) over the best result; 0 with no results or when the best is not
// above 0; NaN when any result is NaN (NaN has no place in a ranking).
class RobustnessEvaluator {
 public:
  RobustnessEvaluator() = default;
  void add_test_result(double net_profit) { results_.push_back(net_profit); }
  double calculate_score() const;
  const std::vector<double>& results() const { return results_; }

 private:
  std::vector<double> results_;
};

}  // namespace robustness

}  // namespace norvalis::indicators
