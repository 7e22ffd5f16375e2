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

#include <vector>

#include "py/binding/python.hpp"

namespace norvalis_py::binding {

// A one-dimensional float64 array of any strides, or a Float64 Series
// without nulls.
bool read_float_memory(PyObject* o, std::vector<double>& out);

// A two-dimensional float64 array of any strides (C- and Fortran-ordered
// alike), as rows.
bool read_float_rows_memory(PyObject* o, std::vector<std::vector<double>>& out);

}  // namespace norvalis_py::binding
