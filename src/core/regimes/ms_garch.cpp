/*
 * Builds the MSGarch filter and runs its streaming step. The constructor checks sizes and flattens
 * the transition matrix. Each later next call runs one Hamilton filter step against the variances
 * left by the previous call, then advances those variances with the same return. last_ carries the
 * result between calls so that skipped or unstarted steps can repeat it.
 */
#include "core/regimes/ms_garch.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace norvalis::regimes::ms_garch {

namespace {
void require_length(std::size_t got, std::size_t n, const char* what) {
  if (got != n)
    throw std::invalid_argument(std::string("MSGarch: ") + what + " has " + std::to_string(got) +
                                " entries, expected " + std::to_string(n));
}
}  // namespace

MSGarch::MSGarch(std::vector<std::vector<double>> transition, std::vector<GarchParams> garch,
                 std::vector<double> initial)
    : n_(transition.size()),
      garch_(std::move(garch)),
      probs_(std::move(initial)),
      last_(MarketRegime::LowVolatility(), 0.0) {
  // Every row is checked against the row count, so a ragged or non-square matrix throws before
  // anything is stored.
  for (const auto& row : transition) require_length(row.size(), n_, "a transition row");
  require_length(garch_.size(), n_, "garch");
  require_length(probs_.size(), n_, "initial");
  // Rows are appended in order, so entry [j][i] lands at j * n + i, the layout next reads.
  for (const auto& row : transition) transition_.insert(transition_.end(), row.begin(), row.end());
  variances_.assign(n_, 1e-4);
  scratch_.assign(n_, 0.0);
  // The starting pair is (LowVolatility, 0.01), the square root of 1e-4, and the first finite
  // return hands it back unchanged.
  if (n_ > 0) last_.second = std::sqrt(variances_[0]);
}

MSGarch MSGarch::low_high_vol() {
  return MSGarch({{0.98, 0.02}, {0.05, 0.95}}, {{1e-6, 0.05, 0.9}, {1e-4, 0.15, 0.8}}, {0.9, 0.1});
}

std::pair<MarketRegime, double> MSGarch::next(double r) {
  if (n_ == 0) return last_;
  // A NaN or infinite return would turn every variance into NaN or
  // infinity for good. It is skipped: the state stays as it was (a leading
  // one does not start the filter) and its row has no volatility estimate.
  if (!std::isfinite(r)) return {last_.first, std::numeric_limits<double>::quiet_NaN()};
  if (!started_) {
    started_ = true;
    return last_;
  }
  const double r2 = r * r;
  double total = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    double q = 0.0;
    // Predicted probability of regime i: the sum over j of the previous probability of j times the
    // chance of moving from j to i.
    for (std::size_t j = 0; j < n_; ++j) q += probs_[j] * transition_[j * n_ + i];
    const double v = variances_[i];
    // Zero-mean normal density of r under regime i's current variance; the constant is 2 pi.
    const double lik = std::exp(-r2 / (2.0 * v)) / std::sqrt(6.283185307179586 * v);
    scratch_[i] = q * lik;
    total += scratch_[i];
  }
  // When every weighted likelihood underflows to zero, the previous probabilities are kept rather
  // than the predicted ones.
  if (total > 0.0)
    for (std::size_t i = 0; i < n_; ++i) probs_[i] = scratch_[i] / total;
  // The variances are updated only after the likelihoods used the old ones, so each return is
  // scored against the variance forecast made before it.
  for (std::size_t i = 0; i < n_; ++i)
    variances_[i] = garch_[i].omega + garch_[i].alpha * r2 + garch_[i].beta * variances_[i];
  std::size_t regime = 0;
  double top = -1.0, mix = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    // Strict > keeps the lowest index among tied maxima. top starts at -1, so regime 0 is chosen
    // even when every probability is 0.
    if (probs_[i] > top) {
      top = probs_[i];
      regime = i;
    }
    mix += probs_[i] * variances_[i];
  }
  last_ = {low_high_state(regime), std::sqrt(mix)};
  return last_;
}

}  // namespace norvalis::regimes::ms_garch
