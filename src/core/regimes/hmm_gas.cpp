/*
 * Turns each state's score into a stay probability with the logistic function and mixes the
 * previous probabilities into a one-step prior. It reweights that prior by Gaussian densities
 * built once in the constructor, then feeds each probability's change back into that state's
 * score.
 */
#include "core/regimes/hmm_gas.hpp"

#include <cmath>

namespace norvalis::regimes::hmm_gas {

namespace {
double logistic(double f) { return 1.0 / (1.0 + std::exp(-f)); }
}  // namespace

HMMGAS::HMMGAS(HmmGasState s0, HmmGasState s1)
    : s_{s0, s1},
      dens_{gaussian_hmm::EmissionDensity::make(s0.mean, s0.std, 1.0),
            gaussian_hmm::EmissionDensity::make(s1.mean, s1.std, 1.0)} {}

HMMGAS HMMGAS::defaults() {
  return HMMGAS({0.1, 0.05, 0.9, 2.0, 0.001, 0.01, 0.5}, {0.1, 0.05, 0.9, 2.0, -0.002, 0.02, 0.5});
}

MarketRegime HMMGAS::next(double x) {
  HmmGasState& a = s_[0];
  HmmGasState& b = s_[1];
  const double stay0 = logistic(a.f), stay1 = logistic(b.f);
  // Prior mass of state 0 is the mass that stays in 0 plus the mass that leaves 1. With the
  // defaults (p 0.5, f 2, stay ≈ 0.881), both priors come out at 0.5.
  const double q0 = a.p * stay0 + b.p * (1.0 - stay1);
  const double q1 = b.p * stay1 + a.p * (1.0 - stay0);
  double r0 = q0 * dens_[0](x), r1 = q1 * dens_[1](x);
  const double u = r0 + r1;
  if (u > 0.0) {
    r0 /= u;
    r1 /= u;
  } else {
    r0 = a.p;
    r1 = b.p;
  }
  a.f = a.omega + (r0 - a.p) * a.a + a.f * a.b;
  b.f = b.omega + (r1 - b.p) * b.a + b.f * b.b;
  a.p = r0;
  b.p = r1;
  return r0 > r1 ? MarketRegime::LowVolatility() : MarketRegime::HighVolatility();
}

}  // namespace norvalis::regimes::hmm_gas
