#include "py/binding/convert.hpp"

namespace norvalis_py::binding {

PyObject* float_list(const double* values, std::size_t n) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (!f) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

PyObject* to_py(const std::vector<std::uint32_t>& v) { return list_of(v); }

}  // namespace norvalis_py::binding
