/*
 * Prices, greeks and implied volatilities of European options under Black-Scholes. For t > 0 every
 * price and greek takes d1, d2 and sqrt t from d_terms and evaluates them through norm_cdf and
 * norm_pdf. At t <= 0 each one returns the payoff or its expiry limit instead. Implied volatility
 * goes to the Black solver in iv_solver: the price and the spot are both multiplied by e^{rt},
 * which gives the undiscounted price and the forward. The solver's edge answers, of magnitude
 * DBL_MAX or more, become nothing or NaN.
 */
#include "core/options_india/black_scholes.hpp"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/options_india/exp_inline.hpp"
#include "core/options_india/iv_solver.hpp"

namespace norvalis::options_india::black_scholes {

namespace {

constexpr double kInvSqrtTwoPi = 0.39894228040143265;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double norm_pdf(double z) { return std::exp(z * (z * -0.5)) * kInvSqrtTwoPi; }

struct D {
  double d1, d2, sqrt_t;
};
D d_terms(double s, double k, double r, double t, double sigma) {
  const double sqrt_t = std::sqrt(t);
  // d1 = (ln(s/k) + t(r + sigma^2/2)) / (sigma sqrt t). For example, s = k, r = 0, sigma = 0.2 and
  // t = 1 give d1 = 0.02 / 0.2 = 0.1 and d2 = -0.1.
  const double d1 = (std::log(s / k) + t * (r + sigma * (sigma * 0.5))) / (sigma * sqrt_t);
  return {d1, d1 - sigma * sqrt_t, sqrt_t};
}

}  // namespace

double norm_cdf(double z) {
  // Phi(z) = erfc(-z/sqrt 2) / 2. The negated test also sends NaN down this path.
  if (!(z <= -10.0)) return 0.5 * iv_solver::erfc_cody(z * -0.7071067811865475);
  // Asymptotic series of the Mills ratio, summed in pairs of terms until a
  // pair stops shrinking or no longer changes the sum.
  double sum = 1.0;
  // Below -2^26, 1/z^2 is under 2^-52 and cannot change the sum, so sum stays 1 and the result is
  // phi(z) / -z.
  if (z >= -67108864.0) {
    const double z2 = z * z;
    double g = 1.0, last = DBL_MAX;
    for (int i = 1;; ++i) {
      // The pair i subtracts g((4i-3)/z^2 - (4i-3)(4i-1)/z^4). For z = -10 the first pair takes
      // 0.01 - 0.0003 from 1.
      const double x = (4.0 * i - 3.0) / z2, y = x * ((4.0 * i - 1.0) / z2);
      const double a = g * (x - y);
      sum -= a;
      g *= y;
      // The series diverges, so summation stops once a pair grows again or falls below the sum's
      // rounding.
      if (!(last > std::fabs(a) && std::fabs(a) >= std::fabs(sum * DBL_EPSILON))) break;
      last = std::fabs(a);
    }
  }
  return -norm_pdf(z) * sum / z;
}

double bs_call_price(double s, double k, double r, double t, double sigma) {
  if (t <= 0.0) {
    const double d = s - k;
    return d > 0.0 ? d : 0.0;
  }
  const D d = d_terms(s, k, r, t, sigma);
  return s * norm_cdf(d.d1) - (k * std::exp(-(r * t))) * norm_cdf(d.d2);
}

double bs_put_price(double s, double k, double r, double t, double sigma) {
  if (t <= 0.0) {
    const double d = k - s;
    return d > 0.0 ? d : 0.0;
  }
  const D d = d_terms(s, k, r, t, sigma);
  return (k * std::exp(-(r * t))) * norm_cdf(-d.d2) - s * norm_cdf(-d.d1);
}

double bs_delta(double s, double k, double r, double t, double sigma, bool is_call) {
  if (t <= 0.0) {
    if (is_call) return s > k ? 1.0 : 0.0;
    return s < k ? -1.0 : 0.0;
  }
  const double n = norm_cdf(d_terms(s, k, r, t, sigma).d1);
  return is_call ? n : n - 1.0;
}

double bs_gamma(double s, double k, double r, double t, double sigma) {
  if (s <= 0.0 || t <= 0.0) return 0.0;
  const D d = d_terms(s, k, r, t, sigma);
  return norm_pdf(d.d1) / ((s * sigma) * d.sqrt_t);
}

double bs_vega(double s, double k, double r, double t, double sigma) {
  if (t <= 0.0) return 0.0;
  const D d = d_terms(s, k, r, t, sigma);
  return d.sqrt_t * (s * norm_pdf(d.d1));
}

double bs_theta(double s, double k, double r, double t, double sigma, bool is_call) {
  if (t <= 0.0) return 0.0;
  const D d = d_terms(s, k, r, t, sigma);
  const double a = s * (-norm_pdf(d.d1)) * sigma / (d.sqrt_t + d.sqrt_t);
  const double kr_discounted = (k * r) * std::exp(-(r * t));
  if (is_call) return (a - kr_discounted * norm_cdf(d.d2)) / 365.0;
  return (a + kr_discounted * norm_cdf(-d.d2)) / 365.0;
}

double bs_rho(double s, double k, double r, double t, double sigma, bool is_call) {
  if (t <= 0.0) return 0.0;
  const D d = d_terms(s, k, r, t, sigma);
  const double kt_discounted = (k * t) * std::exp(-(r * t));
  if (is_call) return kt_discounted * norm_cdf(d.d2);
  return -kt_discounted * norm_cdf(-d.d2);
}

std::optional<double> implied_vol(double market_price, double s, double k, double r, double t, bool is_call) {
  if (t <= 0.0) return std::nullopt;
  // g = e^{rt}. Multiplying by it turns the discounted price into an undiscounted one and the spot
  // into the forward s e^{rt}, which are the terms the Black solver takes.
  const double g = detail::exp_inline(r * t);
  const double sigma = iv_solver::implied_black_volatility(market_price * g, s * g, k, t, is_call ? 1.0 : -1.0);
  if (std::fabs(sigma) >= DBL_MAX) return std::nullopt;
  return sigma;
}

void implied_vols(const double* market_price, double s, const double* k, const double* r, const double* t, bool is_call,
                  double* out, std::size_t n) {
  constexpr std::size_t kBlock = 256;
  // Each block of up to 256 rows gets its prices and forwards here. Strikes and times are passed
  // to the solver at offset first, straight from the caller's arrays.
  double price[kBlock], forward[kBlock];
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t m = n - first < kBlock ? n - first : kBlock;
    for (std::size_t j = 0; j < m; ++j) {
      const double g = detail::exp_inline(r[first + j] * t[first + j]);
      price[j] = market_price[first + j] * g;
      forward[j] = s * g;
    }
    iv_solver::implied_black_volatilities(price, forward, k + first, t + first, is_call ? 1.0 : -1.0, out + first, m);
    for (std::size_t j = 0; j < m; ++j) {
      // Rows with t <= 0 are overwritten with NaN whatever the solver produced. This matches
      // implied_vol, which returns nothing for them without calling the solver.
      if (t[first + j] <= 0.0 || std::fabs(out[first + j]) >= DBL_MAX) out[first + j] = kNaN;
    }
  }
}

}  // namespace norvalis::options_india::black_scholes
