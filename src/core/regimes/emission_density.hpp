// One state's emission density with its constants worked out once: normal
// when |lambda - 1| < 1e-12, else the generalised error density
// p / (2 s Gamma(1/p)) exp(-|(x - mu) / s|^p) with p = 2 / lambda.
#pragma once

#include <cmath>

namespace norvalis::regimes::gaussian_hmm {

inline bool is_gaussian_shape(double lambda) { return std::fabs(lambda - 1.0) < 1e-12; }

struct EmissionDensity {
  double mu = 0.0, s = 1.0;
  bool gaussian = true;
  double two_var = 2.0, norm = 1.0;  // Gaussian: 2 s^2 and sqrt(2 pi s^2)
  double p = 2.0, coef = 0.0;        // generalised error: exponent and p / (2 s Gamma(1/p))

  static EmissionDensity make(double mu, double s, double lambda);

  double operator()(double x) const {
    if (gaussian) {
      const double d = x - mu;
      return std::exp(-(d * d) / two_var) / norm;
    }
    return coef * std::exp(-std::pow(std::fabs((x - mu) / s), p));
  }
};

}  // namespace norvalis::regimes::gaussian_hmm
