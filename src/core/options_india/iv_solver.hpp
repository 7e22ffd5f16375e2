// Implied Black volatility by the "Let's Be Rational" method: one initial
// guess from closed forms and rational cubic interpolation, then at most a
// fixed number of Householder steps, so every call costs about the same and
// nothing loops on hard inputs. Also the special functions it needs.
//
// Normalised quantities: beta is the out-of-the-money (time value) price
// divided by sqrt(F K); theta_x = -|ln(F/K)| <= 0; s = sigma sqrt(T).
//
// Nothing here reports errors. Edge values are the signals: DBL_MAX for a
// price at or above its upper bound, -DBL_MAX for a price below the
// intrinsic value, 0 for a price equal to it.
#pragma once

#include <cstddef>

namespace norvalis::options_india::iv_solver {

// Black volatility of an undiscounted price on forward F with strike K and
// time T; q = +1 call, -1 put (q = 0 counts as a call). The edge values
// above are returned as they are (never divided by sqrt(T)), so that no
// marker can pass for a volatility.
double implied_black_volatility(double price, double forward, double strike, double t, double q);

// implied_black_volatility of n rows with one q, into out: the same values,
// computed in blocks of rows that go through the solver a phase at a time.
void implied_black_volatilities(const double* price, const double* forward, const double* strike, const double* t, double q,
                                double* out, std::size_t n);

// Normalised volatility s for normalised price beta at theta_x, with at most
// `iterations` Householder steps after the initial guess.
double lets_be_rational(double beta, double theta_x, int iterations);

// b(theta_x, s), the normalised out-of-the-money Black price, as the solver
// evaluates it: from the asymptotic series deep in the wings, from the
// small-t series for small s, else from Cody's functions.
double normalised_black(double theta_x, double s);

// b(theta_x, s) from erfc and erfcx chosen to avoid cancellation.
double normalised_black_with_optimal_use_of_codys_functions(double theta_x, double s);

// b / b' (scaled normalised price) at h = theta_x / s, t = s / 2: the Taylor
// series in t for small t, and the asymptotic series for large negative h.
double small_t_expansion_of_scaled_normalised_black(double h, double t);
double asymptotic_expansion_of_scaled_normalised_black(double h, double t);

// W. J. Cody's rational Chebyshev approximations: erfc(x) and
// erfcx(x) = exp(x^2) erfc(x) (DBL_MAX below -26.6287357137514).
double erfc_cody(double x);
double erfcx_cody(double x);

// Inverse of the standard normal distribution function: -inf at 0, +inf at
// 1, NaN outside [0, 1].
double inverse_norm_cdf(double p);

}  // namespace norvalis::options_india::iv_solver
