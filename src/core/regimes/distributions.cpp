/*
 * Thin wrappers over Boost.Math that screen NaN and infinite arguments before the library sees
 * them. Each passes a policy that ignores every error class, so out-of-domain input comes back as
 * NaN and overflow as infinity rather than as an exception. Each function checks its own domain
 * first, then makes one Boost call.
 */
#include "core/regimes/distributions.hpp"

#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>

namespace norvalis::regimes::special {

namespace {
namespace bp = boost::math::policies;
// Report every failure through the return value (NaN or infinity): the
// models treat such values as data, never as a reason to abort.
using NoThrow = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                           bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                           bp::evaluation_error<bp::ignore_error>, bp::rounding_error<bp::ignore_error>,
                           bp::indeterminate_result_error<bp::ignore_error>>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}  // namespace

double gamma(double x) {
  if (std::isnan(x)) return kNaN;
  return boost::math::tgamma(x, NoThrow());
}

double gamma_p(double a, double x) {
  if (std::isnan(a) || std::isnan(x) || !(a > 0.0) || x < 0.0) return kNaN;
  // x = -inf was already rejected by x < 0, so only +inf reaches here, where P(a, x) is 1.
  if (std::isinf(x)) return 1.0;
  return boost::math::gamma_p(a, x, NoThrow());
}

double normal_cdf(double x, double mean, double sd) {
  if (std::isnan(x) || std::isnan(mean) || !(sd > 0.0)) return kNaN;
  if (std::isinf(x) || std::isinf(mean) || std::isinf(sd)) {
    // Limits of the standardised value; the distribution object wants
    // finite parameters.
    const double z = (x - mean) / sd;
    if (std::isnan(z)) return kNaN;
    // Example: x = 3, mean = 0, sd = +inf gives z = 0 and so 0.5; x = +inf with mean = +inf gives
    // inf - inf = NaN and so NaN.
    return std::isinf(z) ? (z > 0.0 ? 1.0 : 0.0) : 0.5;
  }
  return boost::math::cdf(boost::math::normal_distribution<double, NoThrow>(mean, sd), x);
}

double normal_quantile(double p) {
  if (std::isnan(p) || p < 0.0 || p > 1.0) return kNaN;
  // The closed-interval endpoints map to the infinite limits instead of being handed to the
  // quantile.
  if (p == 0.0) return -std::numeric_limits<double>::infinity();
  if (p == 1.0) return std::numeric_limits<double>::infinity();
  return boost::math::quantile(boost::math::normal_distribution<double, NoThrow>(0.0, 1.0), p);
}

double poisson_pmf(std::uint64_t k, double lambda) {
  if (std::isnan(lambda) || !(lambda > 0.0) || std::isinf(lambda)) return kNaN;
  return boost::math::pdf(boost::math::poisson_distribution<double, NoThrow>(lambda), static_cast<double>(k));
}

}  // namespace norvalis::regimes::special
