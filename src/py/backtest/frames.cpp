// Frames between Python and the backtest core.
//
// In: the object must have `write_ipc`. One that also exposes
// `__arrow_c_stream__` (every Polars frame) hands us its Arrow stream, whose
// buffers the columns then view in place. Any other is asked to write itself
// as an Arrow IPC file into an `io.BytesIO`; those bytes go through Polars'
// own IPC reader (so compressed bodies work) and the resulting frame's stream
// is imported the same way.
//
// Out: a small holder object exposes `__arrow_c_stream__` over the result
// frame and `polars.DataFrame(holder)` imports it; the buffers stay ours and
// are freed when Polars drops the last reference.
#include <memory>
#include <new>

#include "frame/arrow_io.hpp"
#include "frame/ipc_check.hpp"
#include "py/backtest/backtest.hpp"
#include "py/binding/args.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::backtest {
namespace {

using norvalis::frame::DataFrame;
using norvalis::frame::FrameError;

constexpr const char* kStreamCapsule = "arrow_array_stream";

// ValueError "argument '<name>': <what>": a frame whose IPC bytes cannot be
// read, named by the parameter it was given as.
void raise_unreadable(const char* name, const char* what) {
  PyErr_Format(PyExc_ValueError, "argument '%s': %s", name, what);
}

// The reader's failure as the frame's ValueError, carrying the reader's own
// text. Ordinary exceptions and the reader's panics (a BaseException of
// its own) are converted; an interrupt or an exit passes as it is.
void pending_to_value_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_Exception)) {
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    PyErr_Fetch(&t, &v, &tb);
    Ref kind(t ? PyObject_GetAttrString(t, "__name__") : nullptr);
    const bool panic = kind && PyUnicode_Check(kind.get()) &&
                       PyUnicode_CompareWithASCIIString(kind.get(), "PanicException") == 0;
    if (!kind) PyErr_Clear();
    PyErr_Restore(t, v, tb);
    if (!panic) return;
  }
  PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
  PyErr_Fetch(&t, &v, &tb);
  PyErr_NormalizeException(&t, &v, &tb);
  Ref type(t), value(v), trace(tb);
  Ref text(value ? PyObject_Str(value.get()) : nullptr);
  if (!text) return;
  PyErr_Format(PyExc_ValueError, "argument '%s': %U", name, text.get());
}

// Imports the stream behind a capsule returned by `__arrow_c_stream__`.
std::optional<DataFrame> import_capsule(PyObject* capsule) {
  auto* src = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (!src) return std::nullopt;
  if (!src->release) {
    PyErr_SetString(PyExc_ValueError, "the Arrow stream was already consumed");
    return std::nullopt;
  }
  ArrowArrayStream stream = *src;  // moved: the capsule's copy is marked released
  src->release = nullptr;
  try {
    return norvalis::frame::import_stream(&stream);
  } catch (const FrameError& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (...) {
    raise_current_exception();
  }
  return std::nullopt;
}

std::optional<DataFrame> import_stream_of(PyObject* stream_method) {
  Ref capsule(PyObject_CallObject(stream_method, nullptr));
  if (!capsule) return std::nullopt;
  return import_capsule(capsule.get());
}

PyObject* polars_module() {
  static PyObject* polars = nullptr;  // kept for the life of the process
  if (!polars) polars = PyImport_ImportModule("polars");
  return polars;
}

// Whether the frame engine knows a time zone: a zone its IPC reader cannot
// parse makes it panic, so it is asked first in a way that reports an
// error (an empty Datetime column cast to the zone).
bool time_zone_known(PyObject* polars, const std::string& zone, const char* name) {
  Ref datetime(PyObject_GetAttrString(polars, "Datetime"));
  Ref series(PyObject_GetAttrString(polars, "Series"));
  Ref int64(PyObject_GetAttrString(polars, "Int64"));
  if (!datetime || !series || !int64) return false;
  Ref dtype(PyObject_CallFunction(datetime.get(), "ss#", "us", zone.data(), static_cast<Py_ssize_t>(zone.size())));
  Ref empty(dtype ? PyList_New(0) : nullptr);
  Ref label(empty ? PyUnicode_FromString("") : nullptr);
  Ref column(label ? PyObject_CallFunctionObjArgs(series.get(), label.get(), empty.get(), int64.get(), nullptr)
                   : nullptr);
  Ref cast(column ? PyObject_CallMethod(column.get(), "cast", "O", dtype.get()) : nullptr);
  if (cast) return true;
  pending_to_value_error(name);
  return false;
}

// The IPC route for objects without an Arrow stream, given their write_ipc.
// The bytes are checked before the frame engine's reader sees them: it
// trusts what it reads and can panic or abort on a corrupted file.
std::optional<DataFrame> via_ipc(PyObject* write_ipc, const char* name) {
  Ref io(PyImport_ImportModule("io"));
  if (!io) return std::nullopt;
  Ref bytes_io(PyObject_GetAttrString(io.get(), "BytesIO"));
  if (!bytes_io) return std::nullopt;
  Ref buffer(PyObject_CallObject(bytes_io.get(), nullptr));
  if (!buffer) return std::nullopt;
  Ref written(PyObject_CallFunctionObjArgs(write_ipc, buffer.get(), nullptr));
  if (!written) return std::nullopt;
  Ref bytes(PyObject_CallMethod(buffer.get(), "getvalue", nullptr));
  if (!bytes) return std::nullopt;
  if (!PyBytes_Check(bytes.get())) {
    binding::raise_cannot_convert(bytes.get(), "PyBytes");
    return std::nullopt;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) < 0) return std::nullopt;
  norvalis::frame::IpcFacts facts;
  try {
    facts = norvalis::frame::check_ipc_file({reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size)});
  } catch (const FrameError& e) {
    raise_unreadable(name, e.what());
    return std::nullopt;
  } catch (...) {
    raise_current_exception();
    return std::nullopt;
  }
  PyObject* polars = polars_module();
  if (!polars) return std::nullopt;
  for (const std::string& zone : facts.time_zones)
    if (!time_zone_known(polars, zone, name)) return std::nullopt;
  Ref read_ipc(PyObject_GetAttrString(polars, "read_ipc"));
  if (!read_ipc) return std::nullopt;
  Ref df(PyObject_CallFunctionObjArgs(read_ipc.get(), bytes.get(), nullptr));
  if (!df) {
    pending_to_value_error(name);
    return std::nullopt;
  }
  Ref stream(PyObject_GetAttrString(df.get(), "__arrow_c_stream__"));
  if (!stream) return std::nullopt;
  return import_stream_of(stream.get());
}

// ---- the export holder ----------------------------------------------------------

using Holder = binding::Boxed<DataFrame>;

void release_capsule(PyObject* capsule) {
  auto* s = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (!s) {
    PyErr_Clear();
    return;
  }
  if (s->release) s->release(s);
  delete s;
}

// __arrow_c_stream__(requested_schema=None): the frame as one record batch.
// A requested schema is not honoured (the consumer casts if it must).
PyObject* holder_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* names[] = {"requested_schema"};
  static constexpr binding::Signature sig{"FrameStream", "__arrow_c_stream__", names, 1, 0};
  PyObject* slots[1];
  if (!binding::bind(sig, args, kwargs, slots)) return nullptr;
  try {
    auto stream = std::make_unique<ArrowArrayStream>();
    stream->release = nullptr;
    norvalis::frame::export_stream(Holder::of(self)->value, stream.get());
    PyObject* capsule = PyCapsule_New(stream.get(), kStreamCapsule, &release_capsule);
    if (!capsule) {
      stream->release(stream.get());
      return nullptr;
    }
    stream.release();
    return capsule;
  } catch (...) {
    return raise_current_exception();
  }
}

PyObject* holder_type() {
  static PyObject* type = nullptr;
  if (!type) {
    static PyMethodDef methods[] = {
        {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&holder_stream)),
         METH_VARARGS | METH_KEYWORDS, "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr}};
    type = binding::create_class("FrameStream", sizeof(Holder),
                                 {{Py_tp_new, reinterpret_cast<void*>(&binding::no_constructor)},
                                  {Py_tp_dealloc, reinterpret_cast<void*>(&Holder::dealloc)},
                                  {Py_tp_methods, methods}},
                                 nullptr);
  }
  return type;
}

}  // namespace

std::optional<DataFrame> dataframe_from_py(PyObject* obj, const char* name) {
  // Only frames are accepted: whatever cannot write itself as an IPC file
  // (a dict, a list, a lone Series) fails here with AttributeError, even
  // when it could hand over an Arrow stream.
  Ref write_ipc(PyObject_GetAttrString(obj, "write_ipc"));
  if (!write_ipc) return std::nullopt;
  Ref stream(PyObject_GetAttrString(obj, "__arrow_c_stream__"));
  if (stream) return import_stream_of(stream.get());
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::nullopt;
  PyErr_Clear();
  return via_ipc(write_ipc.get(), name);
}

PyObject* frame_to_py(const DataFrame& df) {
  PyObject* polars = polars_module();
  if (!polars) return nullptr;
  PyObject* type = holder_type();
  if (!type) return nullptr;
  Ref holder;
  try {
    holder = Ref(Holder::make(type, df));
  } catch (...) {
    return raise_current_exception();
  }
  if (!holder) return nullptr;
  Ref ctor(PyObject_GetAttrString(polars, "DataFrame"));
  if (!ctor) return nullptr;
  return PyObject_CallFunctionObjArgs(ctor.get(), holder.get(), nullptr);
}

}  // namespace norvalis_py::backtest
