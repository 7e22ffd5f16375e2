/*
 * Builds a semi-Markov labeller after require_at_least refuses any list shorter than n_states with
 * a message naming that list. Duration weights, emission densities and the one-bar entry weights
 * are fixed at construction. Each later call to next either extends the current state by a bar or
 * hands over to the best-scoring other state, and the diagonal of the transition matrix is never
 * read.
 */
#include "core/regimes/hsmm.hpp"

#include <stdexcept>
#include <string>

#include "core/regimes/distributions.hpp"

namespace norvalis::regimes::hsmm {

namespace {
void require_at_least(std::size_t got, std::uint64_t n, const char* what) {
  if (got < n)
    throw std::invalid_argument(std::string("HSMM: ") + what + " has " + std::to_string(got) +
                                " entries, expected at least n_states = " + std::to_string(n));
}
}  // namespace

double HsmmDuration::weight(std::uint64_t d) const {
  // Fixed durations compare the exact bar count. Poisson with a non-positive mean weighs every
  // length 0.
  if (fixed_) return d == length_ ? 1.0 : 0.0;
  return mean_ > 0.0 ? special::poisson_pmf(d, mean_) : 0.0;
}

HSMM::HSMM(std::vector<std::vector<double>> transition, std::vector<double> means, std::vector<double> stds,
           std::vector<HsmmDuration> durations, std::uint64_t n_states)
    : transition_(std::move(transition)), durations_(std::move(durations)), n_states_(n_states) {
  require_at_least(transition_.size(), n_states, "transition");
  for (std::uint64_t s = 0; s < n_states; ++s) require_at_least(transition_[s].size(), n_states, "a transition row");
  require_at_least(means.size(), n_states, "means");
  require_at_least(stds.size(), n_states, "stds");
  require_at_least(durations_.size(), n_states, "durations");
  for (std::uint64_t j = 0; j < n_states; ++j) {
    dens_.push_back(gaussian_hmm::EmissionDensity::make(means[j], stds[j], 1.0));
    entry_weight_.push_back(durations_[j].weight(1));
  }
}

HSMM HSMM::defaults() {
  return HSMM({{0.0, 1.0}, {1.0, 0.0}}, {0.001, -0.002}, {0.01, 0.02},
              {HsmmDuration::poisson(5.0), HsmmDuration::poisson(2.0)}, 2);
}

MarketRegime HSMM::next(double x) {
  if (!started_ || n_states_ == 0) {
    started_ = true;
    return MarketRegime::LowVolatility();
  }
  // The count rises before the weight is read, so the second observation scores the stay with
  // w_s(1). From state 0 with the defaults that is c = 5 e^-5 ≈ 0.034, against a switch factor of
  // 0.966 * 2 e^-2 ≈ 0.262 on N_1(x).
  ++time_in_state_;
  const std::uint64_t s = current_;
  const double c = durations_[s].weight(time_in_state_);
  double best = c * dens_[s](x);
  std::uint64_t cand = s;
  for (std::uint64_t j = 0; j < n_states_; ++j) {
    if (j == s) continue;
    const double o = (1.0 - c) * transition_[s][j] * entry_weight_[j] * dens_[j](x);
    if (o > best) {
      cand = j;
      best = o;
    }
  }
  if (cand != s) {
    current_ = cand;
    time_in_state_ = 1;
  }
  return low_high_state(current_);
}

}  // namespace norvalis::regimes::hsmm
