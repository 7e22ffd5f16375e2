// Heap types of the Python layer: creation from a slot list with the class's
// documentation, allocation and deallocation of objects that embed a C++
// value.
#pragma once

#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include "py/binding/python.hpp"

namespace norvalis_py::binding {

// One class's documentation row: its registered name, its text signature
// ("(period)", or null for a class without one) and its docstring ("" for
// none). The rows live with the module that registers the classes.
struct ClassDoc {
  const char* name;
  const char* signature;
  const char* docstring;
};

// A module's documentation rows, found by class name. Each module that
// creates classes through this layer declares one at namespace scope:
//   const binding::DocSource kDocs(&find_my_class_doc);
class DocSource {
 public:
  using Find = const ClassDoc* (*)(std::string_view name);
  explicit DocSource(Find find);
  // The row of `name` in any source, or null.
  static const ClassDoc* find(std::string_view name);

 private:
  Find find_;
  const DocSource* next_;
};

// Creates the heap type "builtins.<name>" (so __module__ is "builtins"),
// not subclassable, without instance dict or weak references. Its
// documentation comes from the class's row; `signature` is the text
// signature the constructor really has (null for none) and must agree with
// the row. Any failure raises RuntimeError "An error occurred while
// initializing class <name>" with the reason as its cause. Returns a new
// reference or null.
PyObject* create_class(const char* name, int basicsize, std::initializer_list<PyType_Slot> slots,
                       const char* signature);

// tp_new of classes that cannot be built from Python: TypeError
// "No constructor defined for <name>".
PyObject* no_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Allocates an instance of `type` through its tp_alloc (zeroed memory, a
// reference to the type taken). Null with MemoryError on failure.
PyObject* alloc_instance(PyObject* type);

// Frees the memory of an instance and drops its reference to the type.
void free_instance(PyObject* self);

// A Python object that embeds one C++ value after the object header.
template <class T>
struct Boxed {
  PyObject_HEAD
  T value;

  static Boxed* of(PyObject* o) { return reinterpret_cast<Boxed*>(o); }

  // New instance of `type` whose value is built from `args` after the
  // allocation succeeded. Null with the Python error on failure.
  template <class... A>
  static PyObject* make(PyObject* type, A&&... args) {
    PyObject* o = alloc_instance(type);
    if (!o) return nullptr;
    try {
      ::new (&of(o)->value) T(std::forward<A>(args)...);
    } catch (...) {
      free_instance(o);
      throw;
    }
    return o;
  }

  static void dealloc(PyObject* self) {
    of(self)->value.~T();
    free_instance(self);
  }
};

}  // namespace norvalis_py::binding
