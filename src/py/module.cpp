// Entry point of the extension module `norvalis._lib`: builds the module and
// its five submodules at most once per process.
#include <atomic>
#include <cstdint>

#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/registers.hpp"

namespace norvalis_py {
namespace {

// The value that build_lib stores on `_lib` as `__version__`.
constexpr const char* kVersion = "0.8.0";

struct Submodule {
  const char* name;
  int (*fill)(PyObject*);
};

// build_lib walks these entries in this order. Each entry gets a fresh module, which its function
// fills. The module then goes into sys.modules as norvalis.<name> and onto `_lib`. The first
// failure ends the walk.
constexpr Submodule kSubmodules[] = {
    {"_norvalis", indicators::register_},
    {"_backtest", backtest::register_},
    {"_bars", bars::register_},
    {"_patterns", patterns::register_},
    {"_portfolio", portfolio::register_},
};

// Holds the id of the first interpreter that imported the module, or -1 while none has. Nothing
// resets it, so every later import is measured against that first id.
std::atomic<std::int64_t> g_interpreter{-1};
PyObject* g_module = nullptr;  // held for the life of the process

PyModuleDef g_def = {
    PyModuleDef_HEAD_INIT, "_lib", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// Fills a freshly created `_lib`. Stops at the first failure; what was done
// before it stays done.
int build_lib(PyObject* lib) {
  Ref sys(PyImport_ImportModule("sys"));
  if (!sys) return -1;
  Ref modules(PyObject_GetAttrString(sys.get(), "modules"));
  if (!modules) return -1;
  for (const Submodule& s : kSubmodules) {
    Ref sub(PyModule_New(s.name));
    if (!sub) return -1;
    if (s.fill(sub.get()) < 0) return -1;
    Ref key(PyUnicode_FromFormat("norvalis.%s", s.name));
    if (!key) return -1;
    if (PyObject_SetItem(modules.get(), key.get(), sub.get()) < 0) return -1;
    if (add(lib, s.name, sub.get()) < 0) return -1;
  }
  Ref version(PyUnicode_FromString(kVersion));
  if (!version) return -1;
  return add(lib, "__version__", version.get());
}

}  // namespace norvalis_py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__lib(void) {
  using namespace norvalis_py;
  try {
    PyInterpreterState* interp = PyInterpreterState_Get();
    const std::int64_t id = interp ? PyInterpreterState_GetID(interp) : -1;
    if (id < 0) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "could not read the interpreter id");
      return nullptr;
    }
    std::int64_t expected = -1;
    // The exchange stores id only over -1; otherwise expected receives the stored id. A re-import
    // in the same interpreter passes (stored 0, id 0), while id 1 against stored 0 fails.
    if (!g_interpreter.compare_exchange_strong(expected, id) && expected != id) {
      PyErr_SetString(PyExc_ImportError,
                      "norvalis._lib does not support sub-interpreters: it is already loaded in another interpreter");
      return nullptr;
    }
    if (g_module) {
      Py_INCREF(g_module);
      return g_module;
    }
    Ref lib(PyModule_Create(&g_def));
    if (!lib) return nullptr;
    if (build_lib(lib.get()) < 0) return nullptr;
    // The extra reference kept in g_module keeps the module alive for the process. release() hands
    // the reference from PyModule_Create to the caller.
    g_module = lib.get();
    Py_INCREF(g_module);
    return lib.release();
  } catch (...) {
    // No C++ exception may cross into the interpreter, so any one becomes a Python error unless
    // one is already set.
    if (!PyErr_Occurred()) raise_internal("unexpected failure while building norvalis._lib");
    return nullptr;
  }
}
