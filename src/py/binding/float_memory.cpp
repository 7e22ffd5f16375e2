// How the memory is reached.
//
// Arrays, array.array and memoryview: the buffer protocol
// (PyObject_GetBuffer, PyBuffer_Release and the Py_buffer record). The
// limited API we build against (3.9) leaves it out; 3.11 took it into the
// stable ABI unchanged: both functions are exported by every CPython 3, and
// the record has had this layout since 3.3. So the record is declared here,
// and the two functions as weak symbols that the loader resolves like every
// other interpreter function we call: on 3.11 and later that is the promised
// stable ABI, on 3.9 and 3.10 the same layout, fixed in those releases for
// good; an interpreter that does not export them leaves the symbols null and
// every argument takes the sequence path. The alternatives were worse:
// `__array_interface__` serves NumPy alone, builds a dict per call and hands
// over a bare address whose lifetime nothing guards, while a held buffer
// keeps the exporter alive and locked against resizing until it is released;
// array.array's `buffer_info()` has the same bare-address problem, and
// memoryview has no other route at all.
//
// Polars Series: their Arrow data through `__arrow_c_stream__` (about a
// microsecond to export), read chunk by chunk while the stream holds it.
//
// Which objects: exactly the types whose items are the values in their
// memory (numpy.ndarray and numpy.memmap, array.array, memoryview,
// polars.Series), recognised by identity. Subclasses keep the sequence path,
// since a masked array or an array carrying units gives its items another
// meaning than its raw memory. Nothing is imported here: a type is looked up
// in sys.modules only once its module is loaded (so any array of it can
// exist), and is kept from then on.
#include "py/binding/float_memory.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "frame/arrow_c.hpp"
#include "py/binding/ref.hpp"

extern "C" {
struct NorvalisBufferView {
  void* buf;
  PyObject* obj;
  Py_ssize_t len;
  Py_ssize_t itemsize;
  int readonly;
  int ndim;
  char* format;
  Py_ssize_t* shape;
  Py_ssize_t* strides;
  Py_ssize_t* suboffsets;
  void* internal;
};
__attribute__((weak)) int PyObject_GetBuffer(PyObject* exporter, NorvalisBufferView* view, int flags);
__attribute__((weak)) void PyBuffer_Release(NorvalisBufferView* view);
}

namespace norvalis_py::binding {
namespace {

// PyBUF_RECORDS_RO: shape, strides and format, read-only accepted, no
// suboffsets (an exporter that needs them refuses and keeps the sequence
// path).
constexpr int kBufferFlags = 0x0018 | 0x0004;

// The view of one exporter, released when it goes (the exporter stays alive
// and cannot resize its memory while the view is held).
class HeldBuffer {
 public:
  explicit HeldBuffer(PyObject* o) {
    if (!PyObject_GetBuffer || !PyBuffer_Release) return;
    if (PyObject_GetBuffer(o, &view_, kBufferFlags) != 0) {
      PyErr_Clear();
      return;
    }
    held_ = true;
  }
  ~HeldBuffer() {
    if (held_) PyBuffer_Release(&view_);
  }
  HeldBuffer(const HeldBuffer&) = delete;
  HeldBuffer& operator=(const HeldBuffer&) = delete;

  // Held, of native 8-byte floats, with `ndim` dimensions.
  bool doubles(int ndim) const {
    return held_ && view_.ndim == ndim && view_.itemsize == 8 && view_.format && native_double(view_.format) &&
           view_.shape && !view_.suboffsets;
  }
  Py_ssize_t extent(int d) const { return view_.shape[d]; }
  Py_ssize_t stride(int d) const { return view_.strides ? view_.strides[d] : stride_without(d); }
  const char* base() const { return static_cast<const char*>(view_.buf); }

 private:
  static bool native_double(const char* f) {
    constexpr char own = std::endian::native == std::endian::little ? '<' : '>';
    if (*f == '@' || *f == '=' || *f == own) ++f;
    return f[0] == 'd' && f[1] == '\0';
  }
  // C order, as an exporter that fills no strides means.
  Py_ssize_t stride_without(int d) const {
    Py_ssize_t s = view_.itemsize;
    for (int k = view_.ndim - 1; k > d; --k) s *= view_.shape[k];
    return s;
  }

  NorvalisBufferView view_{};
  bool held_ = false;
};

// `count` doubles from `from`, `stride` bytes apart, appended to `out`.
void copy_strided(const char* from, Py_ssize_t count, Py_ssize_t stride, std::vector<double>& out) {
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(count));
  double* to = out.data() + at;
  if (stride == static_cast<Py_ssize_t>(sizeof(double))) {
    if (count > 0) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(double));
    return;
  }
  for (Py_ssize_t i = 0; i < count; ++i) std::memcpy(to + i, from + i * stride, sizeof(double));
}

// A type of `module` (borrowed from sys.modules, so never imported here),
// kept once found.
class KnownType {
 public:
  constexpr KnownType(const char* module, const char* name) : module_(module), name_(name) {}
  bool is(PyTypeObject* t) {
    if (!type_) find();
    return type_ && reinterpret_cast<PyObject*>(t) == type_;
  }

 private:
  void find() {
    PyObject* modules = PySys_GetObject("modules");  // borrowed
    PyObject* m = modules && PyDict_Check(modules) ? PyDict_GetItemString(modules, module_) : nullptr;
    if (!m) return;
    PyObject* t = PyObject_GetAttrString(m, name_);
    if (t && PyType_Check(t)) {
      type_ = t;  // kept for the life of the process
      return;
    }
    Py_XDECREF(t);
    PyErr_Clear();
  }
  const char* module_;
  const char* name_;
  PyObject* type_ = nullptr;
};

KnownType numpy_array("numpy", "ndarray"), numpy_memmap("numpy", "memmap"), std_array("array", "array"),
    polars_series("polars", "Series"), numpy_matrix("numpy", "matrix");

bool buffer_type(PyTypeObject* t) {
  return t == &PyMemoryView_Type || numpy_array.is(t) || std_array.is(t) || numpy_memmap.is(t);
}

// ---- Polars Series ----------------------------------------------------------

constexpr const char* kStreamCapsule = "arrow_array_stream";

// Releases what the Arrow producer handed over.
template <class T>
struct Released {
  T value{};
  ~Released() {
    if (value.release) value.release(&value);
  }
};

// One Float64 chunk without nulls appended; false for anything else.
bool append_chunk(const ArrowArray& a, std::vector<double>& out) {
  if (a.n_buffers != 2 || a.length < 0 || a.offset < 0 || a.null_count > 0) return false;
  if (a.null_count < 0 && a.buffers[0]) {
    const auto* valid = static_cast<const std::uint8_t*>(a.buffers[0]);
    for (std::int64_t i = a.offset; i < a.offset + a.length; ++i)
      if (!(valid[i >> 3] >> (i & 7) & 1)) return false;
  }
  if (a.length == 0) return true;
  const auto* values = static_cast<const double*>(a.buffers[1]);
  if (!values) return false;
  out.insert(out.end(), values + a.offset, values + a.offset + a.length);
  return true;
}

bool read_series(PyObject* o, std::vector<double>& out) {
  Ref capsule(PyObject_CallMethod(o, "__arrow_c_stream__", nullptr));
  auto* src = capsule ? static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule.get(), kStreamCapsule)) : nullptr;
  if (!src || !src->release) {
    PyErr_Clear();
    return false;
  }
  Released<ArrowArrayStream> stream{*src};  // moved: the capsule's copy is marked released
  src->release = nullptr;
  Released<ArrowSchema> schema;
  if (stream.value.get_schema(&stream.value, &schema.value) != 0 || !schema.value.format ||
      std::strcmp(schema.value.format, "g") != 0)
    return false;
  while (true) {
    Released<ArrowArray> chunk;
    if (stream.value.get_next(&stream.value, &chunk.value) != 0) return false;
    if (!chunk.value.release) return true;  // end of stream
    if (!append_chunk(chunk.value, out)) return false;
  }
}

}  // namespace

bool read_float_memory(PyObject* o, std::vector<double>& out) {
  PyTypeObject* t = Py_TYPE(o);
  if (buffer_type(t)) {
    HeldBuffer b(o);
    if (!b.doubles(1)) return false;
    out.clear();
    copy_strided(b.base(), b.extent(0), b.stride(0), out);
    return true;
  }
  if (polars_series.is(t)) {
    out.clear();
    return read_series(o, out);
  }
  return false;
}

bool visit_float_rows_memory(PyObject* o, void (*use)(const FloatRows&, void*), void* context) {
  if (!buffer_type(Py_TYPE(o))) return false;
  HeldBuffer b(o);
  if (!b.doubles(2)) return false;
  use({b.base(), static_cast<std::size_t>(b.extent(0)), static_cast<std::size_t>(b.extent(1)), b.stride(0),
       b.stride(1)},
      context);
  return true;
}

bool is_numpy_matrix(PyObject* o) { return numpy_matrix.is(Py_TYPE(o)); }

bool read_float_rows_memory(PyObject* o, std::vector<std::vector<double>>& out) {
  return with_float_rows_memory(o, [&](const FloatRows& m) {
    out.clear();
    out.resize(m.rows);
    for (std::size_t i = 0; i < m.rows; ++i) {
      out[i].reserve(m.cols);
      copy_strided(m.base + static_cast<std::ptrdiff_t>(i) * m.row_stride, static_cast<Py_ssize_t>(m.cols),
                   m.col_stride, out[i]);
    }
  });
}

}  // namespace norvalis_py::binding
