// Plain module functions: convert the parameters, call one C++ function with
// them, convert its result. One row in a family file's Entry array:
//
//   entry<Function<"bs_call_price", Params<F64<"s">, F64<"k">, F64<"r">, F64<"t">, F64<"sigma">>,
//                  &bs_call_price>>(),
//
// Parameters are converted in order (the first failure raises) and passed
// to `Fn` as they are (sequences as vectors, Text as std::string). Results:
// a float, an int, a bool, std::optional of one (None when absent), a
// vector of floats or of records (a new list), a record, or a C string.
// A C++ exception from `Fn` raises MemoryError or the internal-failure
// exception (see binding::guarded); a signal may stop its long loops. With no parameters the function takes
// no arguments at all.
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/binding/binding.hpp"

namespace norvalis_py::binding {

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class R>
PyObject* function_result(const R& r) {
  if constexpr (std::is_same_v<R, const char*>) {
    return PyUnicode_FromString(r);
  } else if constexpr (IsVector<R>::value && !std::is_same_v<R, std::vector<double>> &&
                       !std::is_same_v<R, std::vector<std::uint32_t>>) {
    return list_of(r.data(), r.size());
  } else {
    return to_py(r);
  }
}

template <Str Name, class Args, auto Fn>
struct Function;

template <Str Name, class... P, auto Fn>
struct Function<Name, Params<P...>, Fn> {
  using Args = Params<P...>;
  static constexpr Kind kind = Kind::Function;
  static constexpr const char* name = Name.v;

  static PyObject* make_entry(PyObject* module) {
    static const std::string doc = std::string(name) + Args::text() + "\n--\n\n";
    static PyMethodDef def = {name, nullptr, 0, doc.c_str()};
    if constexpr (Args::count == 0) {
      def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_none));
      def.ml_flags = METH_NOARGS;
    } else {
      set_call(def, &call_fast, &call_tuple);
    }
    Ref modname(PyModule_GetNameObject(module));
    if (!modname) return nullptr;
    return PyCFunction_NewEx(&def, module, modname.get());
  }

 private:
  static constexpr Signature sig{nullptr, name, Args::names, Args::count, Args::count};

  static PyObject* call_none(PyObject*, PyObject*) {
    return guarded([&]() -> PyObject* { return function_result(Fn()); });
  }

  static PyObject* call_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      if (!kwnames && nargs == Args::count) return run(args);
      PyObject* slots[Args::count + 1];
      if (!bind(sig, args, nargs, kwnames, slots)) return nullptr;
      return run(slots);
    });
  }

  static PyObject* call_tuple(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Args::count + 1];
      if (!bind(sig, args, kwargs, slots)) return nullptr;
      return run(slots);
    });
  }

  static PyObject* run(PyObject* const* slots) {
    typename Args::values values;
    if (!Args::convert(slots, values)) return nullptr;
    StoppableCall stoppable;
    return function_result(std::apply(Fn, std::move(values)));
  }
};

}  // namespace norvalis_py::binding
