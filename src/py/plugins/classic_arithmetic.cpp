// add, sub, mult and div of two Float64 columns: plain IEEE arithmetic on
// valid rows (1/0 = inf, 0/0 = NaN), null beating NaN. No keyword record.
#include <cstddef>
#include <functional>

#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::generated {

template <class Op>
struct Arithmetic {
  static constexpr std::size_t inputs = 2;
  static double row(double a, double b) { return Op{}(a, b); }
};

}  // namespace norvalis_py::plugins::generated

namespace npg = norvalis_py::plugins::generated;

NORVALIS_PLUGIN(add, npg::Arithmetic<std::plus<double>>)
NORVALIS_PLUGIN(sub, npg::Arithmetic<std::minus<double>>)
NORVALIS_PLUGIN(mult, npg::Arithmetic<std::multiplies<double>>)
NORVALIS_PLUGIN(div, npg::Arithmetic<std::divides<double>>)
