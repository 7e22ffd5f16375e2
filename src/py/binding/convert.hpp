// Native values to new Python objects. Each returns a new reference, or null
// with the Python error set.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/interrupt.hpp"
#include "py/binding/python.hpp"
#include "py/binding/ref.hpp"

namespace norvalis_py::binding {

inline PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_py(bool v) { return PyBool_FromLong(v); }

template <std::signed_integral I>
PyObject* to_py(I v) {
  return PyLong_FromLongLong(v);
}
template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>)
PyObject* to_py(U v) {
  return PyLong_FromUnsignedLongLong(v);
}

// A new list of floats, created at its final size and filled in place.
PyObject* float_list(const double* values, std::size_t n);
inline PyObject* to_py(const std::vector<double>& v) { return float_list(v.data(), v.size()); }
PyObject* to_py(const std::vector<std::uint32_t>& v);

template <class T>
PyObject* list_of(const T* items, std::size_t n);
// Lists from this many items on count them, each as this many units.
inline constexpr std::size_t kCountedItems = 4096;
inline constexpr std::uint64_t kItemWork = 16;

// Absent becomes None; present converts as the value does.
template <class T>
PyObject* to_py(const std::optional<T>& v) {
  if (!v) {
    Py_INCREF(Py_None);
    return Py_None;
  }
  return to_py(*v);
}

// A new list with one converted object per item, created at its final size
// and filled in place; null (nothing leaked) when any conversion fails. A
// long one counts its items against the stop check (core/interrupt.hpp).
template <class T>
PyObject* list_of(const T* items, std::size_t n) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  norvalis::interrupt::Ticker tick =
      n >= kCountedItems ? norvalis::interrupt::Ticker() : norvalis::interrupt::Ticker::off();
  for (std::size_t i = 0; i < n; ++i) {
    tick(kItemWork);
    PyObject* o = to_py(items[i]);
    if (!o) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), o);
  }
  return list.release();
}

}  // namespace norvalis_py::binding
