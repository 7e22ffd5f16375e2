// Register functions that fill the submodules of `_lib`, called once each by
// the module builder in a fixed order. Each returns 0, or -1 with the Python
// error of the first addition that failed (what it added before stays).
// (`register` is a C++ keyword, hence the trailing underscore.)
#pragma once

#include "py/binding/python.hpp"

namespace norvalis_py {
namespace indicators { int register_(PyObject* module); }
namespace backtest { int register_(PyObject* module); }
namespace bars { int register_(PyObject* module); }
namespace patterns { int register_(PyObject* module); }
namespace portfolio { int register_(PyObject* module); }
}  // namespace norvalis_py
