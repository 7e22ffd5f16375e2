// Module-level services of the binding layer: the add step that keeps each
// module's __all__, the internal-failure exception and the mapping of C++
// exceptions to Python errors.
#pragma once

#include <stdexcept>

#include "py/binding/python.hpp"

namespace norvalis_py {

// An argument the computation cannot take (a list of the wrong length,
// parameters that contradict each other), thrown by the C++ side of a
// function or constructor: raised as ValueError with its text.
class ValueError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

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

// Replaces the pending Python error by a new exception of `type`. With
// `wrap`, the text is `text` and the pending error becomes the cause (a
// failure reported under a wider heading); without, the text is `text`
// followed by the pending error's own text and the cause is the pending
// error's cause (the same failure, reworded). Returns null.
PyObject* replace_error(PyObject* type, const char* text, bool wrap);

// Call only inside a catch block: sets the Python error for the exception
// being handled. A window refused for its size (utils::WindowTooLarge)
// becomes MemoryError with its text naming the window; std::bad_alloc, and
// std::length_error (another size that cannot be represented), MemoryError;
// ValueError (above), and a parameter refused by the core when an object is
// built (norvalis::ParameterRefused, interrupt::ParameterTooLarge among
// them), ValueError; a loop stopped by signals_raised leaves the Python
// exception it set; everything else the internal-failure exception with the
// exception's text.
// Returns null.
PyObject* raise_current_exception();

// The stop check that entries from Python install for long loops
// (core/interrupt.hpp): runs the pending signal handlers; true, with the
// Python exception set, when one of them raised (KeyboardInterrupt for
// Ctrl-C).
bool signals_raised();

// Text of the exception being handled (inside a catch block only).
const char* current_exception_text() noexcept;

}  // namespace norvalis_py
