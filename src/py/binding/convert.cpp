/*
 * Out-of-line list conversions for doubles and 32-bit unsigned integers, both built by list_of.
 */
#include "py/binding/convert.hpp"

namespace norvalis_py::binding {

PyObject* float_list(const double* values, std::size_t n) { return list_of(values, n); }

PyObject* to_py(const std::vector<std::uint32_t>& v) { return list_of(v.data(), v.size()); }

}  // namespace norvalis_py::binding
