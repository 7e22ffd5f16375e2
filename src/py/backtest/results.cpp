// "BacktestResult" and "BacktestReport": frames as Polars data frames,
// statistics and metrics as dicts, and on the report the HTML tearsheet as
// text or as a file written whole.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "backtest/tearsheet.hpp"
#include "py/backtest/backtest.hpp"
#include "py/binding/args.hpp"
#include "py/binding/convert.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::backtest {

using norvalis::backtest::BenchmarkMetrics;
using norvalis::backtest::MetricsDiagnostics;
using norvalis::backtest::TearsheetOptions;

namespace {

using ResultObj = binding::Boxed<BacktestResult>;
using ReportObj = binding::Boxed<BacktestReport>;

// A dict filled entry by entry; the first failure is kept and reported by
// `done`.
class DictBuilder {
 public:
  DictBuilder() : dict_(PyDict_New()) {}
  // Takes ownership of `value` (may be null: the failure is remembered).
  DictBuilder& set(const char* key, PyObject* value) {
    Ref v(value);
    if (dict_ && (!v || PyDict_SetItemString(dict_.get(), key, v.get()) < 0)) dict_ = Ref();
    return *this;
  }
  PyObject* done() { return dict_.release(); }

 private:
  Ref dict_;
};

PyObject* str_list(const auto& items) {
  Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& s : items) {
    const std::string_view text(s);
    Ref o(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!o || PyList_Append(list.get(), o.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* diagnostics_to_dict(const MetricsDiagnostics& d) {
  return DictBuilder()
      .set("low_sample_size", binding::to_py(d.low_sample_size))
      .set("num_trades", binding::to_py(d.num_trades))
      .set("min_trades_for_reliable_ratios", binding::to_py(d.min_trades_for_reliable_ratios))
      .set("undefined_metrics", str_list(d.undefined_metrics))
      .set("warnings", str_list(d.warnings))
      .done();
}

PyObject* benchmark_metrics_to_dict(const BenchmarkMetrics& b) {
  return DictBuilder()
      .set("alpha", binding::to_py(b.alpha))
      .set("beta", binding::to_py(b.beta))
      .set("cumulative_return", binding::to_py(b.cumulative_return))
      .set("benchmark_cumulative_return", binding::to_py(b.benchmark_cumulative_return))
      .set("excess_cumulative_return", binding::to_py(b.excess_cumulative_return))
      .done();
}

void add_standard(DictBuilder& d, const PerformanceMetrics& m) {
  const auto values = m.standard_values();
  for (size_t k = 0; k < values.size(); ++k) d.set(norvalis::backtest::kStandardMetricNames[k], binding::to_py(values[k]));
}

PyObject* extended_metrics_to_dict(const PerformanceMetrics& m) {
  DictBuilder d;
  add_standard(d, m);
  d.set("calmar_ratio", binding::to_py(m.calmar_ratio))
      .set("var_95", binding::to_py(m.var_95))
      .set("cvar_95", binding::to_py(m.cvar_95))
      .set("diagnostics", diagnostics_to_dict(m.diagnostics()));
  if (m.benchmark) {
    d.set("benchmark", benchmark_metrics_to_dict(*m.benchmark));
  } else {
    Py_INCREF(Py_None);
    d.set("benchmark", Py_None);
  }
  return d.done();
}

PyObject* stats_to_dict(const BacktestResult& r) {
  DictBuilder d;
  for (const auto& [k, v] : r.stats) d.set(k.c_str(), binding::to_py(v));
  return d.done();
}

// Runs `body` converting any C++ exception into the Python error.
template <class F>
PyObject* guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return raise_backtest_exception();
  }
}

// ---- members shared by both classes ------------------------------------------------
// Obj::result(self) gives the held result, Obj::metrics(self) the metrics the
// class reports (recomputed for a result, held for a report).

struct OfResult {
  static const BacktestResult& result(PyObject* self) { return ResultObj::of(self)->value; }
  static PerformanceMetrics metrics(PyObject* self) { return result(self).metrics(); }
};
struct OfReport {
  static const BacktestResult& result(PyObject* self) { return ReportObj::of(self)->value.result; }
  static PerformanceMetrics metrics(PyObject* self) { return ReportObj::of(self)->value.metrics; }
};

bool convert_returns(PyObject* o, std::vector<double>& out) {
  return binding::to_f64_vec(o, out, "benchmark_returns");
}

template <class Obj>
struct Members {
  static PyObject* trades(PyObject* self, void*) {
    return guarded([&] { return frame_to_py(Obj::result(self).trades); });
  }
  static PyObject* equity_curve(PyObject* self, void*) {
    return guarded([&] { return frame_to_py(Obj::result(self).equity_curve); });
  }
  static PyObject* stats(PyObject* self, PyObject*) {
    return guarded([&] { return stats_to_dict(Obj::result(self)); });
  }
  static PyObject* metrics(PyObject* self, PyObject*) {
    return guarded([&] { return metrics_to_dict(Obj::metrics(self)); });
  }
  static PyObject* extended_metrics(PyObject* self, PyObject*) {
    return guarded([&] { return extended_metrics_to_dict(Obj::metrics(self)); });
  }
  static PyObject* diagnostics(PyObject* self, PyObject*) {
    return guarded([&] { return diagnostics_to_dict(Obj::metrics(self).diagnostics()); });
  }
  static PyObject* metrics_with_benchmark(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr const char* names[] = {"benchmark_returns"};
    static constexpr binding::Signature sig{nullptr, "metrics_with_benchmark", names, 1, 1};
    PyObject* slot[1];
    std::vector<double> returns;
    if (!binding::bind(sig, args, kwargs, slot) || !convert_returns(slot[0], returns)) return nullptr;
    return guarded([&] {
      return extended_metrics_to_dict(PerformanceMetrics::from_result_with_benchmark(Obj::result(self), returns));
    });
  }
};

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr const char kExtendedDoc[] =
    "extended_metrics($self)\n--\n\n"
    "Extended metrics (calmar_ratio, var_95, cvar_95, diagnostics, benchmark=None)\n"
    "\u2014 additive surface alongside `.metrics()`.";
constexpr const char kDiagnosticsDoc[] =
    "diagnostics($self)\n--\n\n"
    "Statistical-trustworthiness diagnostics for this run:\n"
    "thin-sample warnings and undefined (NaN) metrics.";
constexpr const char kBenchmarkDoc[] =
    "metrics_with_benchmark($self, benchmark_returns)\n--\n\n"
    "Extended metrics with benchmark-relative analytics (alpha/beta/cumulative\n"
    "return) computed against `benchmark_returns` (per-bar simple returns,\n"
    "aligned by index to the strategy's per-bar returns).";

// The five methods both classes have, in table order after `stats`.
template <class Obj>
const PyMethodDef kShared[] = {
    {"metrics", as_cfunction(&Members<Obj>::metrics), METH_NOARGS, "metrics($self)\n--\n\n"},
    {"extended_metrics", as_cfunction(&Members<Obj>::extended_metrics), METH_NOARGS, kExtendedDoc},
    {"diagnostics", as_cfunction(&Members<Obj>::diagnostics), METH_NOARGS, kDiagnosticsDoc},
    {"metrics_with_benchmark", as_cfunction(&Members<Obj>::metrics_with_benchmark), METH_VARARGS | METH_KEYWORDS,
     kBenchmarkDoc},
};

// ---- the report's tearsheet ------------------------------------------------------

// run_metadata: a sequence of (str, str) tuples, kept in order.
bool convert_metadata(PyObject* o, std::vector<std::pair<std::string, std::string>>& out) {
  const auto fail = [] { return binding::name_argument_error("run_metadata"); };
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return fail();
  }
  if (!PySequence_Check(o)) {
    binding::raise_cannot_convert(o, "Sequence");
    return fail();
  }
  Ref iter(PyObject_GetIter(o));
  if (!iter) return fail();
  while (Ref it = Ref(PyIter_Next(iter.get()))) {
    if (!PyTuple_Check(it.get())) {
      binding::raise_cannot_convert(it.get(), "PyTuple");
      return fail();
    }
    if (PyTuple_Size(it.get()) != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", PyTuple_Size(it.get()));
      return false;
    }
    std::pair<std::string, std::string> kv;
    if (!py_text(PyTuple_GetItem(it.get(), 0), kv.first) || !py_text(PyTuple_GetItem(it.get(), 1), kv.second))
      return fail();
    out.push_back(std::move(kv));
  }
  return PyErr_Occurred() ? fail() : true;
}

// The arguments shared by to_html and save_html, converted in order from
// `slots` (title, seed, run_metadata, benchmark_returns, rolling_window).
struct HtmlArgs {
  TearsheetOptions options;
  std::optional<std::vector<double>> benchmark;

  bool convert(PyObject* const* s) {
    const auto given = [&](int i) { return s[i] && s[i] != Py_None; };
    if (given(0) && !py_text(s[0], options.title)) return binding::name_argument_error("title");
    if (given(1)) {
      uint64_t seed = 0;
      if (!binding::to_u64(s[1], seed, "seed")) return false;
      options.seed = seed;
    }
    if (given(2) && !convert_metadata(s[2], options.run_metadata)) return false;
    if (given(3)) {
      benchmark.emplace();
      if (!convert_returns(s[3], *benchmark)) return false;
    }
    if (given(4)) {
      uint64_t w = 0;
      if (!binding::to_u64(s[4], w, "rolling_window")) return false;
      options.rolling_window = static_cast<size_t>(w);
    }
    return true;
  }

  std::string render(const BacktestReport& held) const {
    BacktestReport r{benchmark ? PerformanceMetrics::from_result_with_benchmark(held.result, *benchmark) : held.metrics,
                     held.result};
    return norvalis::backtest::tearsheet::render_tearsheet_html(r, options);
  }
};

PyObject* to_str(const std::string& s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* to_html(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* names[] = {"title", "seed", "run_metadata", "benchmark_returns", "rolling_window"};
  static constexpr binding::Signature sig{nullptr, "to_html", names, 5, 0};
  PyObject* s[5];
  HtmlArgs a;
  if (!binding::bind(sig, args, kwargs, s) || !a.convert(s)) return nullptr;
  return guarded([&] { return to_str(a.render(ReportObj::of(self)->value)); });
}

// The interpreter lock, released while the page is written: a FIFO waits
// for its reader, perhaps another thread of this process, and other threads
// run meanwhile. Only C++ values are touched without it. A wait takes it
// back now and then to run the pending signal handlers, as the
// interpreter's own I/O does, so that Ctrl-C stops the call.
class Released {
 public:
  Released() : state_(PyEval_SaveThread()) {}
  ~Released() { PyEval_RestoreThread(state_); }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;
  // True when a handler raised; its exception is then set.
  bool handlers_raised() {
    PyEval_RestoreThread(state_);
    const bool raised = PyErr_CheckSignals() < 0;
    state_ = PyEval_SaveThread();
    return raised;
  }

 private:
  PyThreadState* state_;
};

// write_whole_file's results besides 0 (written) and an errno value.
constexpr int kNulInName = -1;  // a name the system cannot be given
constexpr int kRaised = -2;     // a signal handler raised (Ctrl-C)

// Longest wait, in milliseconds, between two looks at the signal handlers;
// a signal to this thread ends the wait at once.
constexpr int kLongestWait = 100;

// Where open() lands for `path`: the symbolic links of the last component
// followed (a relative target read against its link's folder) up to the
// system's limit, beyond which open() fails with ELOOP. A name in /proc/ or
// /dev/fd/ on the way is a descriptor of the process (/dev/stdout,
// /proc/self/fd/1, or a link to one): it names an open file, not a place in
// a folder, and is not followed further.
struct Landing {
  std::string path;
  bool descriptor = false;
  int err = 0;  // errno open() would give for the links themselves
};

Landing follow_links(const std::string& path) {
  constexpr int kMaxLinks = 40;  // as the kernel
  Landing at{path};
  for (int links = 0;; ++links) {
    if (at.path.starts_with("/proc/") || at.path.starts_with("/dev/fd/")) {
      at.descriptor = true;
      return at;
    }
    struct stat st {};
    if (::lstat(at.path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (links == kMaxLinks) {
      at.err = ELOOP;
      return at;
    }
    char link[4096];
    const ssize_t n = ::readlink(at.path.c_str(), link, sizeof link);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof link)) {
      at.err = n < 0 ? errno : n == 0 ? ENOENT : ENAMETOOLONG;
      return at;
    }
    const std::string next(link, static_cast<size_t>(n));
    at.path = next.front() == '/' ? next : at.path.substr(0, at.path.rfind('/') + 1) + next;
  }
}

// Writes all of `text` to `fd`. Returns 0, the system's error or kRaised.
// A descriptor that takes no more bytes now (a full pipe, opened
// non-blocking) is waited for with the signal handlers looked at between
// waits.
int write_all(int fd, std::string_view text, Released& released) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    const int err = errno;
    if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) return err;
    if (err != EINTR) {
      pollfd ready{fd, POLLOUT, 0};
      (void)::poll(&ready, 1, kLongestWait);
    }
    if (released.handlers_raised()) return kRaised;
  }
  return 0;
}

// Writes `text` to a file that is not a regular one (a FIFO, a device) or to
// a descriptor of the process, in place: renaming over it would put a file
// where the device or the pipe was. Appended, so that a descriptor's earlier
// output stays (a pipe or a device has no place to append to). Opened
// non-blocking (a fresh open file, even through /proc/self/fd/N), so that
// neither the open nor a write waits where Ctrl-C cannot reach it: a
// blocking call is restarted after a signal whenever some library's handler
// asks for that, and Polars' does. A FIFO without a reader is opened again
// until one comes.
int write_in_place(const std::string& path, bool fifo, std::string_view text, Released& released) {
  int fd = -1;
  for (int wait = 1; (fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0;) {
    const int err = errno;
    if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK && !(err == ENXIO && fifo)) return err;
    if (err != EINTR) {
      // No call waits for a FIFO's reader: look again, less often as the
      // wait goes on.
      (void)::poll(nullptr, 0, wait);
      wait = std::min(2 * wait, kLongestWait);
    }
    if (released.handlers_raised()) return kRaised;
  }
  const int err = write_all(fd, text, released);
  if (::close(fd) < 0 && err == 0 && errno != EINTR) return errno;
  return err;
}

// Writes all of `text` to `path` as open() would find it, following
// symbolic links to the file they name (the links stay). A regular file, or
// no file yet, is replaced whole: the page goes to a fresh file in the
// target's folder, which replaces the target only once it was written,
// flushed and closed, so the file there is always either the earlier one or
// the whole new page; on any failure that file is removed and the target is
// left as it was. A target that may not be written is refused as opening it
// would be, and a replaced file keeps its permission bits. Anything else is
// written in place (write_in_place). Returns 0, the system's error,
// kNulInName or kRaised.
int write_whole_file(const std::string& path, std::string_view text, Released& released) {
  // A name with a NUL byte cannot reach the system: creating it fails like
  // any other unusable path.
  if (path.find('\0') != std::string::npos) return kNulInName;
  if (path.empty()) return ENOENT;
  const Landing at = follow_links(path);
  if (at.err != 0) return at.err;
  struct stat st {};
  const bool exists = ::stat(at.path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT && !at.descriptor) return errno;
  if (at.descriptor || (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
    return write_in_place(path, exists && S_ISFIFO(st.st_mode), text, released);
  if (exists && S_ISDIR(st.st_mode)) return EISDIR;
  if (exists && ::access(at.path.c_str(), W_OK) != 0) return errno;

  const std::string& target = at.path;
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  // The temporary name stays within the system's name length.
  const std::string base = (slash == std::string::npos ? target : target.substr(slash + 1)).substr(0, 200);
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    const int err = errno;
    if (err == EINTR && released.handlers_raised()) return kRaised;
    if (err != EINTR && (err != EEXIST || attempt == 100)) return err;
  }
  const auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return err;
  };
  if (exists) (void)::fchmod(fd, st.st_mode & 07777);
  if (const int err = write_all(fd, text, released)) return abandon(err);
  // A full device may only tell at the flush.
  if (::fsync(fd) < 0 && errno != EINVAL && errno != EINTR) return abandon(errno);
  if (::close(fd) < 0 && errno != EINTR) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  if (::rename(temp.c_str(), target.c_str()) < 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return 0;
}

// Raises the OSError of a failed write: one argument, the system's text, then
// the path as given ("No such file or directory (os error 2): 'out/report.html'"),
// so its errno stays None and the number is read from the text.
PyObject* raise_write_error(int err, PyObject* path) {
  const std::string text = err == kNulInName
                               ? std::string("file name contained an unexpected NUL byte")
                               : std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
  Ref message(PyUnicode_FromFormat("%s: %R", text.c_str(), path));
  if (message) PyErr_SetObject(PyExc_OSError, message.get());
  return nullptr;
}

PyObject* save_html(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr const char* names[] = {"path",         "title",          "seed", "run_metadata",
                                          "benchmark_returns", "rolling_window"};
  static constexpr binding::Signature sig{nullptr, "save_html", names, 6, 1};
  PyObject* s[6];
  std::string path;
  HtmlArgs a;
  if (!binding::bind(sig, args, kwargs, s)) return nullptr;
  if (!py_text(s[0], path)) return binding::name_argument_error("path"), nullptr;
  if (!a.convert(s + 1)) return nullptr;
  return guarded([&]() -> PyObject* {
    const std::string page = a.render(ReportObj::of(self)->value);
    int err = 0;
    {
      Released released;
      err = write_whole_file(path, page, released);
    }
    if (err == kRaised) return nullptr;
    if (err != 0) return raise_write_error(err, s[0]);
    Py_RETURN_NONE;
  });
}

PyObject* report_result(PyObject* self, void*) {
  return guarded([&] { return wrap_result(BacktestResult(ReportObj::of(self)->value.result)); });
}

constexpr const char kReportTradesDoc[] =
    "Polars DataFrame of executed trades (same shape as `BacktestResult.trades`).";
constexpr const char kReportEquityDoc[] =
    "Polars DataFrame of the equity curve over time (same shape as\n"
    "`BacktestResult.equity_curve`). Additive \u2014 mirrors the single-run\n"
    "accessor for the report path.";
constexpr const char kReportStatsDoc[] =
    "stats($self)\n--\n\n"
    "Core summary statistics from the backtest (same contract as\n"
    "`BacktestResult.stats()`). Additive \u2014 mirrors the single-run accessor\n"
    "for the report path.";
constexpr const char kToHtmlDoc[] =
    "to_html($self, title=None, seed=None, run_metadata=None, benchmark_returns=None, rolling_window=None)\n--\n\n"
    "Self-contained HTML tear sheet: equity, drawdown, metrics, trades, monthly\n"
    "returns heatmap, rolling Sharpe/vol, trade blotter, and run metadata\n"
    ". All new sections are additive; `benchmark_returns` is\n"
    "optional and adds a Benchmark-Relative section when supplied.";
constexpr const char kSaveHtmlDoc[] =
    "save_html($self, path, title=None, seed=None, run_metadata=None, benchmark_returns=None, rolling_window=None)"
    "\n--\n\nWrite tear sheet HTML to `path`.";

// A method table: `stats`, the shared five, then the class's own extras.
template <class Obj, size_t N>
PyMethodDef* method_table(const char* stats_doc, const PyMethodDef (&extra)[N]) {
  static PyMethodDef defs[1 + 4 + N + 1];
  defs[0] = {"stats", as_cfunction(&Members<Obj>::stats), METH_NOARGS, stats_doc};
  for (size_t i = 0; i < 4; ++i) defs[1 + i] = kShared<Obj>[i];
  for (size_t i = 0; i < N; ++i) defs[5 + i] = extra[i];
  defs[5 + N] = {nullptr, nullptr, 0, nullptr};
  return defs;
}

// A class whose objects only the library makes.
template <class Box>
PyObject* library_class(const char* name, PyGetSetDef* getset, PyMethodDef* methods) {
  return binding::create_class(name, sizeof(Box),
                               {{Py_tp_new, reinterpret_cast<void*>(&binding::no_constructor)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(&Box::dealloc)},
                                {Py_tp_getset, getset},
                                {Py_tp_methods, methods}},
                               nullptr);
}

}  // namespace

PyObject* metrics_to_dict(const PerformanceMetrics& m) {
  DictBuilder d;
  add_standard(d, m);
  return d.done();
}

PyObject* result_type() {
  static PyObject* type = nullptr;
  if (!type) {
    static PyGetSetDef getset[] = {
        {"trades", &Members<OfResult>::trades, nullptr, nullptr, nullptr},
        {"equity_curve", &Members<OfResult>::equity_curve, nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static const PyMethodDef none[] = {{nullptr, nullptr, 0, nullptr}};
    PyMethodDef* methods = method_table<OfResult>("stats($self)\n--\n\n", none);
    type = library_class<ResultObj>("BacktestResult", getset, methods);
  }
  return type;
}

PyObject* report_type() {
  static PyObject* type = nullptr;
  if (!type) {
    static PyGetSetDef getset[] = {
        {"result", &report_result, nullptr, nullptr, nullptr},
        {"trades", &Members<OfReport>::trades, nullptr, kReportTradesDoc, nullptr},
        {"equity_curve", &Members<OfReport>::equity_curve, nullptr, kReportEquityDoc, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static const PyMethodDef extra[] = {
        {"to_html", as_cfunction(&to_html), METH_VARARGS | METH_KEYWORDS, kToHtmlDoc},
        {"save_html", as_cfunction(&save_html), METH_VARARGS | METH_KEYWORDS, kSaveHtmlDoc},
        {nullptr, nullptr, 0, nullptr}};
    PyMethodDef* methods = method_table<OfReport>(kReportStatsDoc, extra);
    type = library_class<ReportObj>("BacktestReport", getset, methods);
  }
  return type;
}

namespace {

template <class Box, class T>
PyObject* wrap(PyObject* type, T&& value) {
  if (!type) return nullptr;
  try {
    return Box::make(type, std::forward<T>(value));
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace

PyObject* wrap_result(BacktestResult&& result) { return wrap<ResultObj>(result_type(), std::move(result)); }
PyObject* wrap_report(BacktestReport&& report) { return wrap<ReportObj>(report_type(), std::move(report)); }

const BacktestResult* result_of(PyObject* obj, const char* param) {
  return held_value<BacktestResult>(obj, result_type(), "BacktestResult", param);
}

}  // namespace norvalis_py::backtest
