#include "py/registers.hpp"

namespace norvalis_py::indicators {

int register_(PyObject* module) {
  (void)module;
  return 0;
}

}  // namespace norvalis_py::indicators
