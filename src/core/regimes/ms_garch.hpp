// Markov-switching GARCH(1,1) filter: a streaming Hamilton filter over
// regimes that each follow their own variance recursion. Each step returns
// the most probable regime (0 LowVolatility, 1 HighVolatility, k >= 2
// State k) and the mixture volatility.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::ms_garch {

// sigma^2(t + 1) = omega + alpha r(t)^2 + beta sigma^2(t).
struct GarchParams {
  double omega, alpha, beta;
};

class MSGarch {
 public:
  // transition[j][i] is the probability of moving from regime j to regime
  // i; n is the number of rows. Every row, `garch` and `initial` must have
  // n entries (std::invalid_argument). Every variance starts at 1e-4.
  MSGarch(std::vector<std::vector<double>> transition, std::vector<GarchParams> garch, std::vector<double> initial);

  // Regime 0 low volatility (1e-6, 0.05, 0.9), regime 1 high volatility
  // (1e-4, 0.15, 0.8); transitions [[0.98, 0.02], [0.05, 0.95]]; initial
  // probabilities [0.9, 0.1].
  static MSGarch low_high_vol();

  // The first call only starts the filter: (LowVolatility, sqrt of regime
  // 0's variance). Later: predict, weight by zero-mean normal likelihoods
  // (probabilities kept when the total is not positive), update every
  // variance, then (most probable regime, sqrt of the probability-weighted
  // variance). A non-finite r changes nothing and gives (the last regime,
  // NaN); the first finite r starts the filter. With no regimes:
  // (LowVolatility, 0).
  std::pair<MarketRegime, double> next(double r);

  const std::vector<double>& probabilities() const { return probs_; }
  const std::vector<double>& variances() const { return variances_; }

 private:
  std::size_t n_;
  std::vector<double> transition_;  // flat [j * n + i]
  std::vector<GarchParams> garch_;
  std::vector<double> variances_, probs_, scratch_;
  std::pair<MarketRegime, double> last_;
  bool started_ = false;
};

}  // namespace norvalis::regimes::ms_garch

namespace norvalis::regimes {
using ms_garch::GarchParams;
using ms_garch::MSGarch;
}  // namespace norvalis::regimes
