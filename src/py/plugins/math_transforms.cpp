// The fifteen math transforms of one Float64 column, row by row: acos, asin,
// atan, cosh, sinh, tan and tanh through the core's stateless transforms,
// ceil, cos, exp, floor, ln, log10, sin and sqrt here. No keyword record;
// null rows stay null, NaN rows give the canonical NaN whatever the function
// gives there, and values outside a domain give what the C library gives.
#include <cmath>

#include "core/indicators/average_differences.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::generated {

template <double (*F)(double)>
struct MathTransform {
  static double row(double x) { return F(x); }
};

template <class Core>
double by_core(double x) {
  return Core{}.next(x);
}

// Named forms of the overloaded library functions, so that each has one
// address.
inline double ceil_of(double x) { return std::ceil(x); }
inline double cos_of(double x) { return std::cos(x); }
inline double exp_of(double x) { return std::exp(x); }
inline double floor_of(double x) { return std::floor(x); }
inline double ln_of(double x) { return std::log(x); }
inline double log10_of(double x) { return std::log10(x); }
inline double sin_of(double x) { return std::sin(x); }
inline double sqrt_of(double x) { return std::sqrt(x); }

}  // namespace norvalis_py::plugins::generated

namespace npg = norvalis_py::plugins::generated;
namespace nmath = norvalis::indicators::math;

NORVALIS_PLUGIN(acos, npg::MathTransform<&npg::by_core<nmath::ACOS>>)
NORVALIS_PLUGIN(asin, npg::MathTransform<&npg::by_core<nmath::ASIN>>)
NORVALIS_PLUGIN(atan, npg::MathTransform<&npg::by_core<nmath::ATAN>>)
NORVALIS_PLUGIN(ceil, npg::MathTransform<&npg::ceil_of>)
NORVALIS_PLUGIN(cos, npg::MathTransform<&npg::cos_of>)
NORVALIS_PLUGIN(cosh, npg::MathTransform<&npg::by_core<nmath::COSH>>)
NORVALIS_PLUGIN(exp, npg::MathTransform<&npg::exp_of>)
NORVALIS_PLUGIN(floor, npg::MathTransform<&npg::floor_of>)
NORVALIS_PLUGIN(ln, npg::MathTransform<&npg::ln_of>)
NORVALIS_PLUGIN(log10, npg::MathTransform<&npg::log10_of>)
NORVALIS_PLUGIN(sin, npg::MathTransform<&npg::sin_of>)
NORVALIS_PLUGIN(sinh, npg::MathTransform<&npg::by_core<nmath::SINH>>)
NORVALIS_PLUGIN(sqrt, npg::MathTransform<&npg::sqrt_of>)
NORVALIS_PLUGIN(tan, npg::MathTransform<&npg::by_core<nmath::TAN>>)
NORVALIS_PLUGIN(tanh, npg::MathTransform<&npg::by_core<nmath::TANH>>)
