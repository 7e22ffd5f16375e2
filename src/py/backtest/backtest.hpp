// The Python face of the backtest (`_backtest`): the configuration, engine,
// result and report classes, the error mapping and the frame exchange that
// every backtest function shares.
//
// Functions added later (walk-forward, Monte Carlo, order backtests) reuse:
//   config_of(obj, "config")  -> the held BacktestConfig or null with TypeError
//   dataframe_from_py(obj, "df") -> the caller's frame (Arrow stream, else IPC)
//   frame_to_py(df)           -> a new polars.DataFrame
//   map_err(e)                -> sets the Python exception of a BacktestError
//   wrap_result / result_of   -> "BacktestResult" objects and their contents
#pragma once

#include <optional>
#include <string>

#include "backtest/engine.hpp"
#include "frame/frame.hpp"
#include "py/binding/python.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::backtest {

using norvalis::backtest::BacktestConfig;
using norvalis::backtest::BacktestError;
using norvalis::backtest::BacktestReport;
using norvalis::backtest::BacktestResult;
using norvalis::backtest::PerformanceMetrics;

// ---- frames -------------------------------------------------------------------

// The caller's frame; the object must have `write_ipc` (else AttributeError).
// Read through `__arrow_c_stream__` when the object has it (no copy), else
// written with its `write_ipc` into an `io.BytesIO`, checked, and read back
// with Polars' IPC reader; bytes that cannot be read raise ValueError
// "argument '<name>': ..." (name: the parameter the frame was given as).
// Null with the Python error set.
std::optional<norvalis::frame::DataFrame> dataframe_from_py(PyObject* obj, const char* name);

// A new polars.DataFrame with the frame's columns (names, types, order); the
// column buffers are shared with Python, not copied. Imports polars once.
PyObject* frame_to_py(const norvalis::frame::DataFrame& df);

// A Python str (or subclass) as UTF-8 text; false with TypeError
// "'<type>' object cannot be converted to 'PyString'" for anything else.
bool py_text(PyObject* o, std::string& out);

// ---- errors -------------------------------------------------------------------

// Sets the Python exception for a backtest error; returns null.
PyObject* map_err(const BacktestError& e);

// Inside a catch block: a BacktestError through map_err, a frame error as
// ValueError with its text, anything else as the binding layer maps it.
PyObject* raise_backtest_exception();

// ---- classes ------------------------------------------------------------------

PyObject* config_type();
PyObject* engine_type();
PyObject* result_type();
PyObject* report_type();

// The configuration held by a "BacktestConfig" object, or null with
// "argument '<param>': ... cannot be converted to 'BacktestConfig'".
const BacktestConfig* config_of(PyObject* obj, const char* param);

// New Python objects owning a result or a report.
PyObject* wrap_result(BacktestResult&& result);
PyObject* wrap_report(BacktestReport&& report);
// The result held by a "BacktestResult" object, or null with TypeError.
const BacktestResult* result_of(PyObject* obj, const char* param);

// Adds "order_backtest_py" to the module (and to its __all__).
int add_order_backtest(PyObject* module);

// The ten standard metrics as a dict ("num_trades" as a float).
PyObject* metrics_to_dict(const PerformanceMetrics& m);

// Whether `obj` is an instance of our class `type` (named `target`); if not,
// TypeError "argument '<param>': '<type>' object cannot be converted to
// '<target>'" is set.
bool check_type(PyObject* obj, PyObject* type, const char* target, const char* param);

// The value such an object holds, or null with that error.
template <class T>
const T* held_value(PyObject* obj, PyObject* type, const char* target, const char* param) {
  if (!check_type(obj, type, target, param)) return nullptr;
  return &reinterpret_cast<const binding::Boxed<T>*>(obj)->value;
}

}  // namespace norvalis_py::backtest
