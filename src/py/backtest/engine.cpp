// "BacktestEngine": runs the core engine on frames handed over from Python,
// and the mapping of backtest errors to Python exceptions.
#include "py/backtest/backtest.hpp"
#include "py/binding/args.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::backtest {

using norvalis::backtest::BacktestEngine;

PyObject* map_err(const BacktestError& e) {
  using K = BacktestError::Kind;
  // Each kind becomes one Python exception class; the function always returns null, so callers can
  // return its result directly.
  switch (e.kind()) {
    case K::Polars: PyErr_SetString(PyExc_ValueError, e.message().c_str()); break;
    case K::InvalidInput: PyErr_SetString(PyExc_ValueError, e.display().c_str()); break;
    case K::MissingColumn: {
      // KeyError receives the column text as a str object. If that str cannot be built, the error
      // from building it stays set instead.
      Ref column(PyUnicode_FromStringAndSize(e.message().data(), static_cast<Py_ssize_t>(e.message().size())));
      if (column) PyErr_SetObject(PyExc_KeyError, column.get());
      break;
    }
    case K::InvalidDtype: PyErr_SetString(PyExc_TypeError, e.display().c_str()); break;
    case K::Invariant: PyErr_SetString(PyExc_RuntimeError, e.message().c_str()); break;
    case K::Unsorted: PyErr_SetString(PyExc_ValueError, e.display().c_str()); break;
  }
  return nullptr;
}

PyObject* raise_backtest_exception() {
  try {
    // Rethrows the exception being handled, so this must be called inside a catch block. With no
    // active exception, `throw;` calls std::terminate.
    throw;
  } catch (const BacktestError& e) {
    return map_err(e);
  } catch (const norvalis::frame::FrameError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return nullptr;
  } catch (...) {
    return raise_current_exception();
  }
}

namespace {

using Engine = binding::Boxed<BacktestEngine>;

PyObject* new_engine(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr const char* names[] = {"config"};
  static constexpr binding::Signature sig{"BacktestEngine", "__new__", names, 1, 0};
  PyObject* slot[1];
  if (!binding::bind(sig, args, kwargs, slot)) return nullptr;
  BacktestConfig config = BacktestConfig::defaults();
  // An absent config or None gives the defaults. Otherwise the held configuration is cloned, so
  // the engine keeps its own copy apart from the Python BacktestConfig object.
  if (slot[0] && slot[0] != Py_None) {
    const BacktestConfig* held = config_of(slot[0], "config");
    if (!held) return nullptr;
    config = held->clone();
  }
  try {
    return Engine::make(reinterpret_cast<PyObject*>(type), std::move(config));
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* with_default_costs(PyObject* cls, PyObject*) {
  try {
    // Called as a class method, so the new object is made for `cls`.
    return Engine::make(cls, BacktestEngine::with_default_costs());
  } catch (...) {
    return raise_current_exception();
  }
}

// One of the three entry points: import the frame, run, wrap the outcome.
template <class Run>
PyObject* run_on_frame(PyObject* self, PyObject* args, PyObject* kwargs, const char* method, Run&& run) {
  static constexpr const char* names[] = {"df"};
  // Not static, because the method name differs among the three callers.
  const binding::Signature sig{"BacktestEngine", method, names, 1, 1};
  PyObject* slot[1];
  if (!binding::bind(sig, args, kwargs, slot)) return nullptr;
  // The frame is imported outside the try block: dataframe_from_py sets its own Python error and
  // returns null.
  std::optional<norvalis::frame::DataFrame> df = dataframe_from_py(slot[0], "df");
  if (!df) return nullptr;
  try {
    return run(Engine::of(self)->value, norvalis::frame::LazyFrame(std::move(*df)));
  } catch (...) {
    return raise_backtest_exception();
  }
}

PyObject* run(PyObject* self, PyObject* args, PyObject* kwargs) {
  return run_on_frame(self, args, kwargs, "run", [](const BacktestEngine& e, norvalis::frame::LazyFrame lf) {
    return wrap_result(e.run(std::move(lf)));
  });
}

PyObject* run_metrics_only(PyObject* self, PyObject* args, PyObject* kwargs) {
  return run_on_frame(self, args, kwargs, "run_metrics_only",
                      [](const BacktestEngine& e, norvalis::frame::LazyFrame lf) {
                        return metrics_to_dict(e.run_metrics_only(std::move(lf)));
                      });
}

PyObject* backtest_with_report(PyObject* self, PyObject* args, PyObject* kwargs) {
  return run_on_frame(self, args, kwargs, "backtest_with_report",
                      [](const BacktestEngine& e, norvalis::frame::LazyFrame lf) {
                        return wrap_report(e.backtest_with_report(std::move(lf)));
                      });
}

template <class F>
PyCFunction as_cfunction(F f) {
  // CPython calls METH_VARARGS | METH_KEYWORDS entries with three arguments and METH_NOARGS
  // entries with two. The cast through a generic function-pointer type only stores the pointer in
  // the PyCFunction slot.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

PyObject* engine_type() {
  static PyObject* type = nullptr;
  if (!type) {
    // The method table is static because the created class keeps pointing to it. Each docstring's
    // "--" line supplies the Python text signature.
    static PyMethodDef methods[] = {
        {"with_default_costs", as_cfunction(&with_default_costs), METH_NOARGS | METH_CLASS,
         "with_default_costs($cls)\n--\n\n"},
        {"run", as_cfunction(&run), METH_VARARGS | METH_KEYWORDS, "run($self, df)\n--\n\n"},
        {"backtest_with_report", as_cfunction(&backtest_with_report), METH_VARARGS | METH_KEYWORDS,
         "backtest_with_report($self, df)\n--\n\n"},
        {"run_metrics_only", as_cfunction(&run_metrics_only), METH_VARARGS | METH_KEYWORDS,
         "run_metrics_only($self, df)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr}};
    type = binding::create_class("BacktestEngine", sizeof(Engine),
                                 {{Py_tp_new, reinterpret_cast<void*>(&new_engine)},
                                  {Py_tp_dealloc, reinterpret_cast<void*>(&Engine::dealloc)},
                                  {Py_tp_methods, methods}},
                                 "(config=None)");
  }
  return type;
}

}  // namespace norvalis_py::backtest
