// Argument binding and conversion shared by every constructor, method and
// function of the Python layer.
//
// Binding matches a call's positional and keyword arguments to a fixed list
// of parameter names and raises the standard TypeErrors ("X() missing 1
// required positional argument: 'period'" and the like). Conversion turns one
// bound object into a native value; a TypeError it raises is re-raised as
// "argument '<name>': <text>", anything else (OverflowError above all) passes
// unchanged. Every function here returns false with a Python error set on
// failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "py/binding/python.hpp"

// The vectorcall-style convention is in the interpreter since 3.7 but only
// part of the stable ABI from 3.10; the flag value never changed. We use it
// only when the running interpreter is 3.10 or later (see use_fastcall()).
#ifndef METH_FASTCALL
#define METH_FASTCALL 0x0080
#endif

namespace norvalis_py::binding {

// A parameter list: the name used in messages, which is owner + "." +
// callable for a method ("Sma.__new__", "Sma.next") and the callable alone
// for a function (owner null: "ema"); the names in order; and how many
// leading names are required (the rest may be omitted and are left null).
struct Signature {
  const char* owner;
  const char* callable;
  const char* const* names;
  int count;
  int required;
};

// Binds an argument tuple and keyword dictionary (either may be null).
// out[0..count) receives borrowed references; omitted optional slots stay null.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Binds a vectorcall argument array with its keyword-name tuple (may be null).
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);

// True when the running interpreter accepts METH_FASTCALL as stable ABI.
bool use_fastcall();

// Conversions of one bound value. `name` is the parameter name used in the
// TypeError prefix.
bool to_u64(PyObject* o, std::uint64_t& out, const char* name);
bool to_u32(PyObject* o, std::uint32_t& out, const char* name);
bool to_f64(PyObject* o, double& out, const char* name);
bool to_bool(PyObject* o, bool& out, const char* name);
bool to_f64_vec(PyObject* o, std::vector<double>& out, const char* name);
bool to_bool_vec(PyObject* o, std::vector<bool>& out, const char* name);
// A sequence of non-negative integers below 2^64 (counts): a float or None
// element is a TypeError, a negative or too large one an OverflowError.
bool to_u64_vec(PyObject* o, std::vector<std::uint64_t>& out, const char* name);
// A str, as UTF-8 (lone surrogates kept as their three bytes).
bool to_text(PyObject* o, std::string& out, const char* name);
// A sequence of sequences of floats (rows of a matrix; lengths unchecked).
bool to_f64_rows(PyObject* o, std::vector<std::vector<double>>& out, const char* name);

// Fast path of to_f64 for the common exact-float case; inline because it sits
// in every streaming call.
inline bool to_f64_fast(PyObject* o, double& out, const char* name) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AsDouble(o);
    return true;
  }
  return to_f64(o, out, name);
}

// Replaces a pending TypeError by "argument '<name>': <its text>", keeping
// its cause; leaves any other pending error alone. Always returns false.
bool name_argument_error(const char* name);

// "'<type qualname>' object cannot be converted to '<target>'" as a TypeError
// (not yet prefixed with the argument name). Returns false.
bool raise_cannot_convert(PyObject* o, const char* target);

}  // namespace norvalis_py::binding
