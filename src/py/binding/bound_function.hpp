// Module functions that convert their own arguments (defaults, None for an
// optional value, conversions of their own), called through BoundCall; a
// signal may stop their long loops. A family is a class template over its
// row index:
//
//   template <int I> struct Fn {
//     static constexpr Signature kSig = {...};  // callable = the function's name
//     static constexpr const char* kDoc = ...;  // text signature line, "--", docstring
//     static PyObject* run(PyObject* module, PyObject* const* slots);
//   };
//   return binding::add_bound_functions<Fn, kCount>(module);
#pragma once

#include <utility>

#include "py/binding/binding.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"

namespace norvalis_py::binding {

template <class Spec>
int add_bound_function(PyObject* module, PyObject* module_name) {
  using Call = BoundCall<Spec::kSig, &Spec::run, true>;
  static PyMethodDef def = {Spec::kSig.callable, nullptr, 0, Spec::kDoc};
  set_call(def, &Call::fast, &Call::tuple);
  Ref fn(PyCFunction_NewEx(&def, module, module_name));
  if (!fn) return -1;
  return add(module, Spec::kSig.callable, fn.get());
}

// Adds Spec<0> to Spec<N - 1> in order; the first failure stops the rest.
template <template <int> class Spec, int N>
int add_bound_functions(PyObject* module) {
  Ref module_name(PyModule_GetNameObject(module));
  if (!module_name) return -1;
  return [&]<int... I>(std::integer_sequence<int, I...>) {
    int rc = 0;
    ((rc = rc < 0 ? rc : add_bound_function<Spec<I>>(module, module_name.get())), ...);
    return rc;
  }(std::make_integer_sequence<int, N>{});
}

}  // namespace norvalis_py::binding
