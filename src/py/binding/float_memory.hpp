// Float sequences read straight from the memory other objects expose, with
// no Python object per element: NumPy arrays, array.array('d'), memoryview
// and Polars Series of Float64.
//
// Each reader either fills `out` with exactly the values the sequence path
// would have produced, or declines (returns false, no error set, `out`
// left for the caller to refill); the caller then walks the object as a
// sequence, so anything the readers do not take (lists, other element
// types, nulls, subclasses, zero-dimensional arrays) gets today's results
// and errors.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "py/binding/python.hpp"

namespace norvalis_py::binding {

// A one-dimensional float64 array of any strides, or a Float64 Series
// without nulls.
bool read_float_memory(PyObject* o, std::vector<double>& out);

// A two-dimensional float64 array of any strides (C- and Fortran-ordered
// alike), as rows.
bool read_float_rows_memory(PyObject* o, std::vector<std::vector<double>>& out);

// The memory of a two-dimensional float64 array where it lies: element
// (i, j) is the double at base + i * row_stride + j * col_stride (strides in
// bytes, of either sign; the address need not be aligned).
struct FloatRows {
  const char* base;
  std::size_t rows, cols;
  std::ptrdiff_t row_stride, col_stride;
};

// Runs use(rows) while the array's memory is held (the same objects as
// read_float_rows_memory takes); false, with nothing run, for any other.
bool visit_float_rows_memory(PyObject* o, void (*use)(const FloatRows&, void*), void* context);

template <class Use>
bool with_float_rows_memory(PyObject* o, Use&& use) {
  using U = std::remove_reference_t<Use>;
  return visit_float_rows_memory(
      o, [](const FloatRows& m, void* u) { (*static_cast<U*>(u))(m); }, &use);
}

// A numpy.matrix, recognised by identity like the types above. It is always
// two-dimensional and its items are 1 x N matrices again, so walked as a
// sequence its rows never reach numbers: the converters take it as the
// plain array over the same memory instead.
bool is_numpy_matrix(PyObject* o);

}  // namespace norvalis_py::binding
