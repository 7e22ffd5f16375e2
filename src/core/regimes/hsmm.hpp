// Hidden semi-Markov regime labeller: Gaussian emissions and a duration
// model per state that decides how likely the current state is to last
// another bar. Input: a return; output: 0 LowVolatility, 1 HighVolatility,
// k >= 2 State k.
#pragma once

#include <cstdint>
#include <vector>

#include "core/regimes/emission_density.hpp"
#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::hsmm {

// How long a state lasts: exactly `length` bars, or Poisson with mean
// `mean`.
class HsmmDuration {
 public:
  static HsmmDuration fixed(std::uint64_t length) { return HsmmDuration(true, length, 0.0); }
  static HsmmDuration poisson(double mean) { return HsmmDuration(false, 0, mean); }

  // Weight of a stay of d >= 1 bars: Fixed k gives 1 when d = k, else 0;
  // Poisson gives P(D = d) for mean > 0, else 0.
  double weight(std::uint64_t d) const;

  bool is_fixed() const { return fixed_; }
  std::uint64_t length() const { return length_; }
  double mean() const { return mean_; }

 private:
  HsmmDuration(bool fixed, std::uint64_t length, double mean) : fixed_(fixed), length_(length), mean_(mean) {}
  bool fixed_;
  std::uint64_t length_;
  double mean_;
};

class HSMM {
 public:
  // The first n_states rows of `transition` (each of at least n_states
  // entries) and the first n_states entries of the other lists are used;
  // shorter lists are refused with std::invalid_argument.
  HSMM(std::vector<std::vector<double>> transition, std::vector<double> means, std::vector<double> stds,
       std::vector<HsmmDuration> durations, std::uint64_t n_states);

  // Two states that alternate: transition [[0, 1], [1, 0]], means 0.001 and
  // -0.002, stds 0.01 and 0.02, durations Poisson(5) and Poisson(2).
  static HSMM defaults();

  // The first observation only starts the model (LowVolatility). Later:
  // one more bar in the current state s with stay value c N_s(x), c the
  // duration weight of the bar count so far; another state j takes over
  // when (1 - c) T[s][j] w_j(1) N_j(x) is strictly larger than the best so
  // far, and then starts at one bar.
  MarketRegime next(double x);

  std::uint64_t current_state() const { return current_; }
  std::uint64_t time_in_state() const { return time_in_state_; }

 private:
  std::vector<std::vector<double>> transition_;
  std::vector<gaussian_hmm::EmissionDensity> dens_;
  std::vector<HsmmDuration> durations_;
  std::vector<double> entry_weight_;  // w_j(1)
  std::uint64_t n_states_;
  std::uint64_t time_in_state_ = 0;
  std::uint64_t current_ = 0;
  bool started_ = false;
};

}  // namespace norvalis::regimes::hsmm

namespace norvalis::regimes {
using hsmm::HSMM;
using hsmm::HsmmDuration;
}  // namespace norvalis::regimes
