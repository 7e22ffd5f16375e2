/*
 * Computes the running trade statistics of SystemEvaluator and the score of RobustnessEvaluator.
 * Each call to next folds one trade into the gross sums and counts, then recomputes all seven
 * statistics from them. calculate_score ranks a copy of the stored results and leaves them
 * unchanged.
 */
#include "core/indicators/evaluators.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace norvalis::indicators {

namespace system_evaluator {

SystemStats SystemEvaluator::next(double pnl) {
  ++trades_;
  if (pnl > 0.0) {
    gross_profit_ += pnl;
    ++winners_;
  } else if (pnl < 0.0) {
    gross_loss_ += std::fabs(pnl);
    ++losers_;
  }
  const std::uint64_t n = winners_ + losers_;
  // Reached only while every trade so far was 0 or NaN, which fail both comparisons above, so no
  // division below has a zero count.
  if (n == 0) return {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double w = static_cast<double>(winners_) / static_cast<double>(n);
  // With no loss there is no denominator, so a record of wins only is capped at 100; e.g. wins of
  // 10 and 20 against one loss of 10 give 3.
  const double profit_factor = gross_loss_ > 0.0 ? gross_profit_ / gross_loss_ : (gross_profit_ > 0.0 ? 100.0 : 0.0);
  const double avg_win = winners_ == 0 ? 0.0 : gross_profit_ / static_cast<double>(winners_);
  const double avg_loss = losers_ == 0 ? 0.0 : gross_loss_ / static_cast<double>(losers_);
  const double ratio = avg_loss > 0.0 ? avg_win / avg_loss : 0.0;
  const double avg_trade = (gross_profit_ - gross_loss_) / static_cast<double>(n);
  const double breakeven = w > 0.0 ? (1.0 - w) / w : 100.0;
  // ln 0.0027 over ln(1 − W); with no winner at all the run of losers never
  // ends (ln 1 is +0, whose quotient would have the wrong sign).
  double losers_run = 0.0;
  if (w == 0.0) {
    losers_run = std::numeric_limits<double>::infinity();
  } else if (w < 1.0) {
    losers_run = -5.914503505971854 / std::log(1.0 - w);
  }
  return {ratio, avg_trade, profit_factor, w, breakeven, avg_trade * ratio, losers_run};
}

}  // namespace system_evaluator

namespace robustness {

double RobustnessEvaluator::calculate_score() const {
  if (results_.empty()) return 0.0;
  for (double r : results_) {
    if (std::isnan(r)) return std::numeric_limits<double>::quiet_NaN();
  }
  std::vector<double> sorted(results_);
  // NaN was rejected above, so greater gives a strict ordering. For 5 results index 2 is the third
  // best; for 4 it is the lower of the middle two.
  std::stable_sort(sorted.begin(), sorted.end(), std::greater<double>());
  const double best = sorted.front();
  // Every result is then at or below 0, and the score is 0 rather than a quotient of non-positive
  // values.
  if (!(best > 0.0)) return 0.0;
  return sorted[sorted.size() / 2] / best;
}

}  // namespace robustness

}  // namespace norvalis::indicators
