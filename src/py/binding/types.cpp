/*
 * Builds the binding layer's Python heap types and manages the memory of their instances.
 * create_class looks up the class's row through the DocSource list, checks the constructor's
 * signature against it, composes the docstring and passes the slots to make_type, which calls
 * PyType_FromSpec. fail_init rewraps each failure on that path as RuntimeError with the original
 * error as its cause. alloc_instance and free_instance reach the type's tp_alloc and tp_free
 * through PyType_GetSlot, since the limited API hides the type struct's fields.
 */
#include "py/binding/types.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"

namespace norvalis_py::binding {
namespace {

// Type names and documentation texts must outlive the type objects, which
// live until the process ends; they are built once per class and kept.
const char* keep(std::string s) { return (new std::string(std::move(s)))->c_str(); }

// Needs a Python error already set: replace_error wraps it, so the pending error becomes the
// RuntimeError's cause; always returns null.
PyObject* fail_init(const char* name) {
  const std::string text = std::string("An error occurred while initializing class ") + name;
  return replace_error(PyExc_RuntimeError, text.c_str(), true);
}

PyObject* make_type(const char* name, int basicsize, std::initializer_list<PyType_Slot> slots,
                    const std::string& doc) {
  // The spec takes the doc as a C string, where an embedded nul would end it early, so such a doc
  // is refused.
  if (doc.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "class doc cannot contain nul bytes");
    return fail_init(name);
  }
  // The caller's slots are copied so the doc slot and the zero terminator PyType_FromSpec needs
  // can be appended; an empty doc adds no doc slot.
  std::vector<PyType_Slot> all(slots);
  if (!doc.empty()) all.push_back({Py_tp_doc, const_cast<char*>(keep(doc))});
  all.push_back({0, nullptr});
  static_assert(sizeof(PyType_Spec::name) == sizeof(const char*));
  // Item size 0 makes instances fixed-size, with basicsize covering the object header plus any
  // embedded value.
  PyType_Spec spec = {keep(std::string("builtins.") + name), basicsize, 0, Py_TPFLAGS_DEFAULT, all.data()};
  PyObject* type = PyType_FromSpec(&spec);
  // On failure PyType_FromSpec leaves its own error set, which fail_init then wraps.
  return type ? type : fail_init(name);
}

// A function-local static, so the head is initialised before any DocSource constructor runs,
// whatever the order of static initialisation across files.
const DocSource*& doc_sources() {
  static const DocSource* head = nullptr;
  return head;
}

}  // namespace

DocSource::DocSource(Find find) : find_(find), next_(doc_sources()) { doc_sources() = this; }

// Asks each source in turn, newest first, and returns the first non-null row; with a name found in
// two sources the later-constructed one wins.
const ClassDoc* DocSource::find(std::string_view name) {
  for (const DocSource* s = doc_sources(); s; s = s->next_) {
    if (const ClassDoc* row = s->find_(name)) return row;
  }
  return nullptr;
}

PyObject* create_class(const char* name, int basicsize, std::initializer_list<PyType_Slot> slots,
                       const char* signature) {
  const ClassDoc* row = DocSource::find(name);
  if (!row) {
    PyErr_Format(PyExc_ValueError, "class %s has no documentation row", name);
    return fail_init(name);
  }
  // Null signatures become empty strings for comparing text, so the separate null test keeps a
  // missing signature apart from "".
  const std::string have = signature ? signature : "", want = row->signature ? row->signature : "";
  if ((signature == nullptr) != (row->signature == nullptr) || have != want) {
    PyErr_Format(PyExc_ValueError, "the constructor's signature %s differs from the documented %s",
                 signature ? signature : "(none)", row->signature ? row->signature : "(none)");
    return fail_init(name);
  }
  // Python reads "Name(sig)\n--\n\n<doc>" as a text signature plus docstring;
  // a class without a signature carries its docstring alone.
  std::string doc = row->signature ? std::string(name) + row->signature + "\n--\n\n" + row->docstring
                                   : std::string(row->docstring);
  return make_type(name, basicsize, slots, doc);
}

PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  // __name__ is read as an attribute since the limited API hides tp_name; if that lookup fails,
  // its error is what the caller sees.
  Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
  if (!name) return nullptr;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

PyObject* alloc_instance(PyObject* type) {
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* o = alloc ? alloc(tp, 0) : nullptr;
  // Guarantees a null result always comes with an error set, even when the allocator returned null
  // without setting one.
  if (!o && !PyErr_Occurred()) PyErr_NoMemory();
  return o;
}

void free_instance(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  auto release = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  release(self);
  // Dropped after the free, because each instance holds a reference to its heap type and the type
  // must stay alive while its tp_free runs.
  Py_DECREF(tp);
}

}  // namespace norvalis_py::binding
