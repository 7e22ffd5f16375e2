/*
 * Keeps one running Viterbi score per state in log space and advances it by one max-product step
 * for each return passed to next, reporting the label of the best-scoring state. The constructor
 * checks only list shapes, stores the transition matrix as flat logarithms and builds one Gaussian
 * density per state. scores_ and scratch_ are swapped each step instead of copied.
 */
#include "core/regimes/hmm.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace norvalis::regimes::hmm {

namespace {
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

void require_length(std::size_t got, std::size_t n, const char* what) {
  if (got != n)
    throw std::invalid_argument(std::string("HMM: ") + what + " has " + std::to_string(got) + " entries, expected " +
                                std::to_string(n));
}
}  // namespace

HMM::HMM(std::vector<std::vector<double>> transition, std::vector<double> means, std::vector<double> stds,
         std::vector<double> initial)
    : n_(transition.size()), initial_(std::move(initial)) {
  for (const auto& row : transition) require_length(row.size(), n_, "a transition row");
  require_length(means.size(), n_, "means");
  require_length(stds.size(), n_, "stds");
  require_length(initial_.size(), n_, "initial");
  log_transition_.resize(n_ * n_);
  for (std::size_t j = 0; j < n_; ++j)
    for (std::size_t i = 0; i < n_; ++i) log_transition_[j * n_ + i] = std::log(transition[j][i]);
  // Shape 1 makes every emission a plain Gaussian.
  for (std::size_t i = 0; i < n_; ++i) dens_.push_back(gaussian_hmm::EmissionDensity::make(means[i], stds[i], 1.0));
  scores_.assign(n_, 0.0);
  scratch_.assign(n_, 0.0);
}

HMM HMM::bull_bear() { return HMM({{0.95, 0.05}, {0.1, 0.9}}, {0.001, -0.002}, {0.01, 0.02}, {0.5, 0.5}); }

bool HMM::is_degenerate() const {
  if (!started_) return false;
  for (double s : scores_)
    if (s > kNegInf) return false;
  return true;
}

std::size_t HMM::best() const {
  std::size_t arg = 0;
  double top = kNegInf;
  for (std::size_t i = 0; i < n_; ++i)
    if (scores_[i] > top) {
      top = scores_[i];
      arg = i;
    }
  return arg;
}

MarketRegime HMM::next(double x) {
  if (n_ == 0) return MarketRegime::Bull();
  // The scores are left untouched, so the next finite return continues from them.
  if (!std::isfinite(x)) return bull_bear_state(best());
  if (!started_ || is_degenerate()) {
    // Start, or restart from the initial distribution after a step that no
    // state could explain: otherwise -inf scores would stay -inf for good.
    for (std::size_t i = 0; i < n_; ++i) scratch_[i] = std::log(initial_[i] * dens_[i](x));
  } else {
    for (std::size_t i = 0; i < n_; ++i) {
      double top = kNegInf;
      for (std::size_t j = 0; j < n_; ++j) {
        // Log-space product: the previous score plus the log transition. Only the best
        // predecessor's value is kept, not its index, since no path is traced back.
        const double cand = scores_[j] + log_transition_[j * n_ + i];
        if (cand > top) top = cand;
      }
      scratch_[i] = top + std::log(dens_[i](x));
    }
  }
  started_ = true;
  scores_.swap(scratch_);
  return bull_bear_state(best());
}

}  // namespace norvalis::regimes::hmm
