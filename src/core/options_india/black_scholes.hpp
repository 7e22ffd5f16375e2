// Black-Scholes prices and first-order greeks of European options on a
// non-dividend-paying underlying with a continuously compounded rate.
//
// Arguments: spot s, strike k, rate r (0.065 is 6.5 % a year), time t in
// years, volatility sigma (0.2 is 20 %). Units of the results: delta per
// unit of s, gamma per unit of s, vega per 1.00 of sigma, theta per calendar
// day (yearly rate / 365), rho per 1.00 of r. Nothing fails: out-of-model
// inputs give what IEEE arithmetic gives.
#pragma once

#include <cstddef>
#include <optional>

namespace norvalis::options_india::black_scholes {

// Standard normal distribution function: Cody's erfc above -10, the Mills
// ratio series at and below it.
double norm_cdf(double z);

double bs_call_price(double s, double k, double r, double t, double sigma);
double bs_put_price(double s, double k, double r, double t, double sigma);
double bs_delta(double s, double k, double r, double t, double sigma, bool is_call);
double bs_gamma(double s, double k, double r, double t, double sigma);
double bs_vega(double s, double k, double r, double t, double sigma);
double bs_theta(double s, double k, double r, double t, double sigma, bool is_call);
double bs_rho(double s, double k, double r, double t, double sigma, bool is_call);

// Volatility implied by a discounted market price: nothing when t <= 0 or
// when the solver answers with one of its edge markers (a price at or above
// its upper bound, or below the intrinsic value); a NaN answer stays NaN.
std::optional<double> implied_vol(double market_price, double s, double k, double r, double t, bool is_call);

// implied_vol of n rows with one spot and one option type, NaN where it
// gives nothing: the same values as row by row, computed in blocks.
void implied_vols(const double* market_price, double s, const double* k, const double* r, const double* t, bool is_call,
                  double* out, std::size_t n);

}  // namespace norvalis::options_india::black_scholes
