#include "py/binding/args.hpp"

#include <cstdlib>
#include <exception>
#include <string>

#include "py/binding/float_memory.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"

namespace norvalis_py::binding {
namespace {

std::string qualname(const Signature& s) {
  return s.owner ? std::string(s.owner) + "." + s.callable : std::string(s.callable);
}

bool too_many(const Signature& s, Py_ssize_t given) {
  const char* verb = given == 1 ? "was" : "were";
  if (s.required == s.count) {
    PyErr_Format(PyExc_TypeError, "%s() takes %d positional arguments but %zd %s given", qualname(s).c_str(), s.count, given,
                 verb);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes from %d to %d positional arguments but %zd %s given", qualname(s).c_str(),
                 s.required, s.count, given, verb);
  }
  return false;
}

// Puts one keyword argument into its slot, or raises for a duplicate or an
// unknown name.
bool place_keyword(const Signature& s, PyObject* key, PyObject* value, PyObject** out) {
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", qualname(s).c_str());
    return false;
  }
  for (int i = 0; i < s.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, s.names[i]) != 0) continue;
    if (out[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", qualname(s).c_str(), s.names[i]);
      return false;
    }
    out[i] = value;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", qualname(s).c_str(), key);
  return false;
}

// Raises for required parameters left unfilled, listing them as the
// interpreter does: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
bool check_missing(const Signature& s, PyObject** out) {
  int missing = 0;
  for (int i = 0; i < s.required; ++i) missing += out[i] == nullptr;
  if (missing == 0) return true;
  std::string names;
  int seen = 0;
  for (int i = 0; i < s.required; ++i) {
    if (out[i]) continue;
    if (seen > 0) names += missing == 2 ? " and " : (seen == missing - 1 ? ", and " : ", ");
    names += '\'';
    names += s.names[i];
    names += '\'';
    ++seen;
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %d required positional %s: %s", qualname(s).c_str(), missing,
               missing == 1 ? "argument" : "arguments", names.c_str());
  return false;
}

std::string type_qualname(PyObject* o) {
  Ref q(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__"));
  if (!q) {
    PyErr_Clear();
    return "?";
  }
  Ref bytes(PyUnicode_AsUTF8String(q.get()));
  if (!bytes) {
    PyErr_Clear();
    return "?";
  }
  return PyBytes_AsString(bytes.get());
}

bool type_is(PyObject* type, const char* attr, const char* a, const char* b = nullptr) {
  Ref v(PyObject_GetAttrString(type, attr));
  if (!v || !PyUnicode_Check(v.get())) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(v.get(), a) == 0 || (b && PyUnicode_CompareWithASCIIString(v.get(), b) == 0);
}

// The bool rule without the argument prefix: True and False, or numpy's
// boolean scalar through its __bool__.
bool bool_value(PyObject* o, bool& out) {
  if (o == Py_True || o == Py_False) {
    out = o == Py_True;
    return true;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
  if (type_is(type, "__module__", "numpy") && type_is(type, "__name__", "bool_", "bool")) {
    Ref method(PyObject_GetAttrString(type, "__bool__"));
    if (!method) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                   type_qualname(o).c_str());
      return false;
    }
    Ref r(PyObject_CallFunctionObjArgs(method.get(), o, nullptr));
    if (!r) return false;
    if (r.get() != Py_True && r.get() != Py_False) return raise_cannot_convert(r.get(), "PyBool");
    out = r.get() == Py_True;
    return true;
  }
  return raise_cannot_convert(o, "PyBool");
}

// A conversion failure: named after the argument, or left as it is for a
// value nested inside one (name null; the outer walk names it once).
bool fail(const char* name) { return name ? name_argument_error(name) : false; }

// Walks a sequence argument: refuses str and non-sequences with the texts of
// the Python layer, reserves by the reported length, then converts every
// item in iteration order with `item`.
template <class Vec, class Item>
bool walk_sequence(PyObject* o, Vec& out, const char* name, Item item) {
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return fail(name);
  }
  if (!PySequence_Check(o)) {
    raise_cannot_convert(o, "Sequence");
    return fail(name);
  }
  out.clear();
  const Py_ssize_t n = PySequence_Size(o);
  if (n < 0) {
    PyErr_Clear();
  } else {
    // A length that cannot be reserved (an object reporting more than it
    // holds) is ignored like a failing length query: the items decide.
    try {
      out.reserve(static_cast<std::size_t>(n));
    } catch (const std::exception&) {
    }
  }
  // Lists and tuples are read by index (what their iterators do, without an
  // iterator object); the list length is re-read every step as its iterator
  // does, since a conversion hook may change the list.
  const bool list = PyList_CheckExact(o), tuple = PyTuple_CheckExact(o);
  if (list || tuple) {
    for (Py_ssize_t i = 0; i < (list ? PyList_Size(o) : n); ++i) {
      PyObject* it = list ? PyList_GetItem(o, i) : PyTuple_GetItem(o, i);
      Ref hold = Ref::borrow(it);
      if (!item(it, out)) return fail(name);
    }
    return true;
  }
  Ref iter(PyObject_GetIter(o));
  if (!iter) return fail(name);
  while (true) {
    Ref it(PyIter_Next(iter.get()));
    if (!it) break;
    if (!item(it.get(), out)) return fail(name);
  }
  if (PyErr_Occurred()) return fail(name);
  return true;
}

}  // namespace

bool bind(const Signature& s, PyObject* args, PyObject* kwargs, PyObject** out) {
  for (int i = 0; i < s.count; ++i) out[i] = nullptr;
  const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  if (nargs > s.count) return too_many(s, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GetItem(args, i);
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!place_keyword(s, key, value, out)) return false;
    }
  }
  return check_missing(s, out);
}

bool bind(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  if (nargs > s.count) return too_many(s, nargs);
  for (int i = 0; i < s.count; ++i) out[i] = i < nargs ? args[i] : nullptr;
  if (kwnames) {
    const Py_ssize_t nk = PyTuple_Size(kwnames);
    for (Py_ssize_t k = 0; k < nk; ++k) {
      if (!place_keyword(s, PyTuple_GetItem(kwnames, k), args[nargs + k], out)) return false;
    }
  }
  return check_missing(s, out);
}

bool use_fastcall() {
  static const bool yes = [] {
    const char* v = Py_GetVersion();  // "3.11.7 (main, ...)"
    char* end = nullptr;
    const long major = std::strtol(v, &end, 10);
    const long minor = (end && *end == '.') ? std::strtol(end + 1, nullptr, 10) : 0;
    return major > 3 || (major == 3 && minor >= 10);
  }();
  return yes;
}

bool name_argument_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  const std::string prefix = std::string("argument '") + name + "': ";
  replace_error(PyExc_TypeError, prefix.c_str(), false);
  return false;
}

bool raise_cannot_convert(PyObject* o, const char* target) {
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", type_qualname(o).c_str(), target);
  return false;
}

// Reads an int (or an object with __index__) through `read`; a TypeError
// names the argument, an OverflowError of `read` passes unchanged.
template <class T, class Read>
bool read_int(PyObject* o, T& out, const char* name, Read read) {
  Ref index;
  if (!PyLong_Check(o)) {
    index = Ref(PyNumber_Index(o));
    if (!index) return name_argument_error(name);
    o = index.get();
  }
  const T v = read(o);
  if (v == static_cast<T>(-1) && PyErr_Occurred()) return name_argument_error(name);
  out = v;
  return true;
}

bool to_u64(PyObject* o, std::uint64_t& out, const char* name) {
  return read_int<std::uint64_t>(o, out, name, [](PyObject* i) { return PyLong_AsUnsignedLongLong(i); });
}

bool to_u32(PyObject* o, std::uint32_t& out, const char* name) {
  std::int64_t v = 0;
  if (!read_int<std::int64_t>(o, v, name, [](PyObject* i) { return PyLong_AsLongLong(i); })) return false;
  if (v < 0 || v > 0xFFFFFFFFLL) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    return false;
  }
  out = static_cast<std::uint32_t>(v);
  return true;
}

bool to_f64(PyObject* o, double& out, const char* name) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return name_argument_error(name);
  out = v;
  return true;
}

bool to_bool(PyObject* o, bool& out, const char* name) {
  return bool_value(o, out) || name_argument_error(name);
}

namespace {
bool push_f64(PyObject* it, std::vector<double>& v) {
  const double x = PyFloat_AsDouble(it);
  if (x == -1.0 && PyErr_Occurred()) return false;
  v.push_back(x);
  return true;
}

// The plain array over a numpy.matrix's memory: its attribute `A` (two
// dimensions, as the matrix) or `A1` (flattened).
Ref matrix_as_array(PyObject* o, const char* attribute) { return Ref(PyObject_GetAttrString(o, attribute)); }

// A numpy.matrix taken as a vector: one row or one column, flattened;
// any other shape is refused (it is no vector, and reading it by rows or
// by columns would be a guess).
Ref numpy_matrix_vector(PyObject* o) {
  Ref shape(PyObject_GetAttrString(o, "shape"));
  if (!shape) return Ref();
  Py_ssize_t dims[2] = {-1, -1};
  if (PyTuple_Check(shape.get()) && PyTuple_Size(shape.get()) == 2)
    for (Py_ssize_t d = 0; d < 2; ++d) {
      dims[d] = PyLong_AsSsize_t(PyTuple_GetItem(shape.get(), d));
      if (dims[d] == -1 && PyErr_Occurred()) return Ref();
    }
  if (dims[0] == 1 || dims[1] == 1) return matrix_as_array(o, "A1");
  PyErr_Format(PyExc_TypeError,
               "expected a vector (a 1 x N or N x 1 numpy.matrix), got a numpy.matrix of shape (%zd, %zd)", dims[0],
               dims[1]);
  return Ref();
}

// Floats from memory where the object exposes them as such, else by the
// sequence walk. Lists and tuples go straight to the walk: the memory
// readers' type checks would only cost them time.
bool floats(PyObject* o, std::vector<double>& out, const char* name) {
  if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) {
    if (read_float_memory(o, out)) return true;
    if (is_numpy_matrix(o)) {
      const Ref vector = numpy_matrix_vector(o);
      return vector ? floats(vector.get(), out, name) : fail(name);
    }
  }
  return walk_sequence(o, out, name, &push_f64);
}
}  // namespace

bool to_f64_vec(PyObject* o, std::vector<double>& out, const char* name) { return floats(o, out, name); }

bool to_f64_rows(PyObject* o, std::vector<std::vector<double>>& out, const char* name) {
  if (!PyList_CheckExact(o)) {
    if (read_float_rows_memory(o, out)) return true;
    if (is_numpy_matrix(o)) {
      const Ref plain = matrix_as_array(o, "A");
      return plain ? to_f64_rows(plain.get(), out, name) : fail(name);
    }
  }
  return walk_sequence(o, out, name, [](PyObject* it, std::vector<std::vector<double>>& rows) {
    std::vector<double> row;
    if (!floats(it, row, nullptr)) return false;
    rows.push_back(std::move(row));
    return true;
  });
}

bool to_bool_vec(PyObject* o, std::vector<bool>& out, const char* name) {
  return walk_sequence(o, out, name, [](PyObject* it, std::vector<bool>& v) {
    bool b = false;
    if (!bool_value(it, b)) return false;
    v.push_back(b);
    return true;
  });
}

bool to_u64_vec(PyObject* o, std::vector<std::uint64_t>& out, const char* name) {
  return walk_sequence(o, out, name, [](PyObject* it, std::vector<std::uint64_t>& v) {
    Ref index;
    if (!PyLong_Check(it)) {
      index = Ref(PyNumber_Index(it));
      if (!index) return false;
      it = index.get();
    }
    const unsigned long long x = PyLong_AsUnsignedLongLong(it);
    if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    v.push_back(x);
    return true;
  });
}

bool to_text(PyObject* o, std::string& out, const char* name) {
  if (!PyUnicode_Check(o)) {
    raise_cannot_convert(o, "PyString");
    return name_argument_error(name);
  }
  Ref bytes(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t len = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &len) < 0) return false;
  out.assign(data, static_cast<std::size_t>(len));
  return true;
}

}  // namespace norvalis_py::binding
