// Online n-state hidden Markov regime labeller with Gaussian emissions,
// decoded by a log-space max-product (Viterbi) step per observation. Input:
// a return (not a price); output: the most probable state's label (0 Bull,
// 1 Bear, k >= 2 State k).
#pragma once

#include <cstdint>
#include <vector>

#include "core/regimes/emission_density.hpp"
#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::hmm {

class HMM {
 public:
  // transition[j][i] is the probability of moving from state j to state i;
  // n is the number of rows. Nothing is validated except the shapes: every
  // row and the three lists must have n entries (std::invalid_argument).
  HMM(std::vector<std::vector<double>> transition, std::vector<double> means, std::vector<double> stds,
      std::vector<double> initial);

  // Two states: 0 bull (mean 0.001, sd 0.01), 1 bear (mean -0.002, sd 0.02);
  // transitions [[0.95, 0.05], [0.1, 0.9]], initial [0.5, 0.5].
  static HMM bull_bear();

  // First observation, or the first after a step that left every score at
  // -inf (an input far from every state, such as a price): score_i =
  // ln(initial_i N_i(x)). Later: max_j(score_j + ln T[j][i]) + ln N_i(x).
  // The label of the best score (ties keep the lowest state; state 0 when
  // none beats -inf). A non-finite x changes nothing and repeats the label
  // of the current scores.
  MarketRegime next(double x);

  // True when the last observation left every score at -inf (every emission
  // underflowed); false before the first observation.
  bool is_degenerate() const;

  std::size_t n_states() const { return n_; }

 private:
  std::size_t best() const;

  std::size_t n_;
  std::vector<double> log_transition_;  // flat [j * n + i] = ln T[j][i]
  std::vector<gaussian_hmm::EmissionDensity> dens_;
  std::vector<double> initial_;
  std::vector<double> scores_, scratch_;
  bool started_ = false;
};

}  // namespace norvalis::regimes::hmm

namespace norvalis::regimes {
using hmm::HMM;
}
