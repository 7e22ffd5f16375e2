// Two-state Gaussian regime filter whose stay probabilities are driven by a
// score (generalised autoregressive score) recursion. Input: a return;
// output: LowVolatility when state 0 is the more probable, else
// HighVolatility (a tie included).
#pragma once

#include "core/regimes/emission_density.hpp"
#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::hmm_gas {

// One state's parameters and starting values: score intercept omega,
// response a and persistence b; starting score f (stay probability
// 1 / (1 + e^-f)); Gaussian emission mean and std; starting probability p.
struct HmmGasState {
  double omega, a, b, f, mean, std, p;
};

class HMMGAS {
 public:
  HMMGAS(HmmGasState s0, HmmGasState s1);

  // omega 0.1, a 0.05, b 0.9, f 2.0 for both states; means 0.001 and
  // -0.002, stds 0.01 and 0.02; probabilities 0.5 and 0.5.
  static HMMGAS defaults();

  // Prior from the stay probabilities, Bayes update by the emissions (kept
  // when their total is not positive, so a NaN input keeps the
  // probabilities), then the score update with the old values.
  MarketRegime next(double x);

  double probability(int state) const { return s_[state].p; }
  double score(int state) const { return s_[state].f; }

 private:
  HmmGasState s_[2];
  gaussian_hmm::EmissionDensity dens_[2];
};

}  // namespace norvalis::regimes::hmm_gas

namespace norvalis::regimes {
using hmm_gas::HMMGAS;
using hmm_gas::HmmGasState;
}  // namespace norvalis::regimes
