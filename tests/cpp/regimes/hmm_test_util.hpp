// Small builders shared by the regime-model tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/regimes/gaussian_hmm.hpp"

namespace hmm_test {

using norvalis::regimes::GaussianHmmParams;

// Parameters built field by field, without validation, so that tests can
// hand malformed ones to the passes.
inline GaussianHmmParams raw(std::vector<double> delta, std::vector<std::vector<double>> gamma,
                             std::vector<double> means, std::vector<double> stds, std::vector<double> lambdas = {}) {
  const std::uint64_t n = delta.size();
  return {std::move(delta), std::move(gamma), std::move(means), std::move(stds), std::move(lambdas), n};
}

// A validated two-state model: a quiet state around 0 and a loud one.
inline GaussianHmmParams two_state(std::vector<double> lambdas = {}) {
  return GaussianHmmParams::new_with_lambdas({0.6, 0.4}, {{0.9, 0.1}, {0.2, 0.8}}, {0.0, 0.5}, {1.0, 3.0},
                                             std::move(lambdas))
      .value();
}

// Reproducible normal draws: 64-bit Mersenne twister and Box-Muller.
class Normal {
 public:
  explicit Normal(std::uint64_t seed) : rng_(seed) {}
  double uniform() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }
  double operator()() {
    if (have_spare_) {
      have_spare_ = false;
      return spare_;
    }
    double u1;
    do u1 = uniform();
    while (u1 <= 0.0);
    const double u2 = uniform();
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(6.283185307179586 * u2);
    have_spare_ = true;
    return r * std::cos(6.283185307179586 * u2);
  }

 private:
  std::mt19937_64 rng_;
  double spare_ = 0.0;
  bool have_spare_ = false;
};

// T draws from a two-regime chain that stays put with probability `stay`,
// N(0, sd0) in regime 0 and N(0, sd1) in regime 1.
inline std::vector<double> regime_series(std::size_t t_len, double sd0, double sd1, double stay, std::uint64_t seed) {
  Normal z(seed);
  std::vector<double> out;
  out.reserve(t_len);
  int regime = 0;
  for (std::size_t t = 0; t < t_len; ++t) {
    if (z.uniform() >= stay) regime = 1 - regime;
    out.push_back((regime == 0 ? sd0 : sd1) * z());
  }
  return out;
}

// T observations drawn from a Gaussian HMM: the first state from delta,
// each next state from the row of the current one.
inline std::vector<double> sample_hmm(const GaussianHmmParams& p, std::size_t t_len, std::uint64_t seed) {
  Normal z(seed);
  auto draw = [&](const std::vector<double>& dist) {
    const double u = z.uniform();
    double acc = 0.0;
    for (std::size_t i = 0; i + 1 < dist.size(); ++i) {
      acc += dist[i];
      if (u < acc) return i;
    }
    return dist.size() - 1;
  };
  std::vector<double> out;
  out.reserve(t_len);
  std::size_t state = draw(p.delta);
  for (std::size_t t = 0; t < t_len; ++t) {
    if (t > 0) state = draw(p.gamma[state]);
    out.push_back(p.means[state] + p.stds[state] * z());
  }
  return out;
}

}  // namespace hmm_test
