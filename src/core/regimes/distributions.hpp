// Statistical special functions used by the regime models. None throws: an
// argument outside a function's domain gives NaN, an overflow gives
// infinity. Kept out of line so that only one translation unit pays for the
// special-function templates.
#pragma once

#include <cstdint>

namespace norvalis::regimes::special {

// Gamma function.
double gamma(double x);
// Regularised lower incomplete gamma P(a, x), a > 0, x >= 0 (1 at x = +inf).
double gamma_p(double a, double x);
// Normal distribution function with the given mean and standard deviation
// (sd > 0).
double normal_cdf(double x, double mean, double sd);
// Standard normal quantile, p in (0, 1).
double normal_quantile(double p);
// Poisson probability of k events at rate lambda > 0.
double poisson_pmf(std::uint64_t k, double lambda);

}  // namespace norvalis::regimes::special
