/*
 * Sets module attributes while keeping __all__ in step, creates the InternalError type lazily, and
 * turns the C++ exception being handled into a Python error. raise_current_exception and
 * current_exception_text rethrow with a bare throw, so they must only be called inside a catch
 * handler.
 */
#include "py/binding/module.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include "core/indicators/window_memory.hpp"
#include "core/interrupt.hpp"
#include "core/parameter_error.hpp"
#include "py/binding/ref.hpp"

namespace norvalis_py {

int add(PyObject* module, const char* name, PyObject* value) {
  Ref all(PyObject_GetAttrString(module, "__all__"));
  // A module without __all__ first gets an empty list; any error other than a missing attribute is
  // passed on.
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all) return -1;
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
  } else if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    return -1;
  }
  Ref text(PyUnicode_FromString(name));
  // The name joins __all__ before the attribute is set, so a failure here leaves the attribute
  // unset.
  if (!text || PyList_Append(all.get(), text.get()) < 0) {
    PyErr_Clear();
    raise_internal("could not append __name__ to __all__");
    return -1;
  }
  return PyObject_SetAttrString(module, name, value);
}

PyObject* internal_error_type() {
  static PyObject* type = nullptr;
  // Kept for the life of the process once created; if creation fails, the next call tries again.
  if (!type) {
    type = PyErr_NewExceptionWithDoc("norvalis.InternalError",
                                     "A failure inside norvalis that has no more specific exception.",
                                     PyExc_BaseException, nullptr);
  }
  return type;
}

PyObject* raise_internal(const char* message) {
  PyObject* t = internal_error_type();
  if (t) PyErr_SetString(t, message);
  return nullptr;
}

PyObject* replace_error(PyObject* type, const char* text, bool wrap) {
  PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
  PyErr_Fetch(&t, &v, &tb);
  PyErr_NormalizeException(&t, &v, &tb);
  Ref old_type(t), old(v), trace(tb);
  // With wrap, the old exception becomes the cause; without it, the old cause carries over and the
  // old text is appended, so text "bad: " with old "x < 0" gives "bad: x < 0".
  Ref cause(wrap ? Ref::borrow(old.get()) : Ref(old ? PyException_GetCause(old.get()) : nullptr));
  Ref message(wrap || !old ? PyUnicode_FromString(text) : PyUnicode_FromFormat("%s%S", text, old.get()));
  if (!message) return nullptr;
  Ref exc(PyObject_CallFunctionObjArgs(type, message.get(), nullptr));
  if (!exc) return nullptr;
  if (cause) PyException_SetCause(exc.get(), cause.release());
  PyErr_SetObject(type, exc.get());
  return nullptr;
}

const char* current_exception_text() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

bool signals_raised() { return PyErr_CheckSignals() != 0; }

PyObject* raise_current_exception() {
  try {
    throw;
  } catch (const norvalis::interrupt::Interrupted&) {
    if (!PyErr_Occurred()) raise_internal("interrupted without a Python exception");
    return nullptr;
  } catch (const norvalis::ParameterRefused& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return nullptr;
  } catch (const norvalis::utils::WindowTooLarge& e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    return nullptr;
  } catch (const ValueError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::length_error&) {
    return PyErr_NoMemory();
  } catch (...) {
    // Anything not matched above becomes InternalError carrying its what() text.
    return raise_internal(current_exception_text());
  }
}

}  // namespace norvalis_py
