#include "py/registers.hpp"

namespace norvalis_py::patterns {

int register_(PyObject* module) {
  (void)module;
  return 0;
}

}  // namespace norvalis_py::patterns
