// What a family file offers to the module: named classes and functions,
// collected at static-initialisation time and added later in the module's
// own fixed order (py/indicators/register.cpp).
#pragma once

#include <cstddef>
#include <span>

#include "py/binding/python.hpp"

namespace norvalis_py::binding {

enum class Kind : unsigned char { Class, Function };

struct Entry {
  const char* name;
  Kind kind;
  // New reference to the object to add: a class's type object (created on
  // first use, then shared) or a new function object bound to `module`.
  PyObject* (*make)(PyObject* module);
};

// A file's entries, linked into one process-wide list by its constructor.
// Declare one per family file at namespace scope, over a named array (the
// array must outlive the Family):
//   const binding::Entry kAverages[] = {entry<...>(), ...};
//   const binding::Family kAveragesFamily(kAverages);
class Family {
 public:
  template <std::size_t N>
  explicit Family(const Entry (&entries)[N]) : Family(std::span<const Entry>(entries, N)) {}
  explicit Family(std::span<const Entry> entries);

  static const Family* first();
  const Family* next() const { return next_; }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::span<const Entry> entries_;
  const Family* next_;
};

}  // namespace norvalis_py::binding
