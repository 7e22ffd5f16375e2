// Module-level services of the binding layer: the add step that keeps each
// module's __all__, and the internal-failure exception.
#pragma once

#include "py/binding/python.hpp"

namespace norvalis_py {

// Appends `name` to module.__all__ (creating the list on first use) and sets
// the attribute. Returns 0, or -1 with a Python error set. Does not steal
// `value`.
int add(PyObject* module, const char* name, PyObject* value);

// Exception for failures that have no mapped Python exception (a broken
// invariant inside the library). It derives from BaseException so that a
// blanket `except Exception` does not swallow it. Created once per process.
PyObject* internal_error_type();

// Sets the internal-failure exception with `message`; always returns null so
// callers can `return raise_internal(...)`.
PyObject* raise_internal(const char* message);

}  // namespace norvalis_py
