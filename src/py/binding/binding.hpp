// The table-driven Python classes and functions of norvalis.
//
// How to add things to `_norvalis`. Each is one row; the module adds it at
// its place in the fixed order of py/indicators/register.cpp, where the
// name already has its row (classes with their text signature, which must
// equal the constructor's parameter names: a mismatch fails the import).
//
// * A streaming class: a row in a family file's Entry array (for example
//   py/indicators/averages.cpp; any .cpp under src/py is built):
//     entry<Stream<"Alma", ALMA, Params<U64<"period">, F64<"offset">, F64<"sigma">>,
//                  Bars<"input">>>(),
//   Constructor parameters are converted in order and passed to the core's
//   constructor, or to a factory given last: `Stream<..., Result, &make>`.
//   `Bars<...>` names the float arguments of "next" (write Params<F64<..>,
//   Bool<"anchor">> for a flag); they reach Core::next as separate
//   arguments. A float, integer or vector result converts directly; a tuple
//   result becomes the record class given as Result (`Stream<"HtSine",
//   HT_SINE, Params<>, Bars<"input">, HtSineResult>`), element i into field
//   i. Any other shape or order goes through an adapter given as Result,
//   `Via<&fn>` (fn takes the core's output and returns the record).
//
// * A batch function: in the same array,
//     entry<Batch<"alma", ALMA, Params<U64<"period">, F64<"offset">,
//                 F64<"sigma">, F64Seq<"series">>>>(),
//   Parameters in the Python order; the scalar ones go to the core's
//   constructor (or the factory) in that order, the sequences (F64Seq,
//   BoolSeq) are walked in step up to the shortest. Result as for Stream.
//   Other parameter kinds: U32, Bool, and Typed<...> for objects such as
//   the HMM parameter record (see indicators::to_record).
//
// * A record class: one line in NORVALIS_RECORDS (py/indicators/records.hpp):
//   C++ name, Python name, fields. The struct that producers fill, its
//   read-only getters and its Python type all come from that line.
//
// Long calls: constructors, batch functions and module functions may be
// stopped by a pending signal wherever the core counts its work
// (core/interrupt.hpp); a streaming class only when its core says
// kStoppable, and then its calls go through interrupt::transact, which rolls
// a stopped call back to the core's checkpoint, leaving the object as it
// was.
//
// Every family file ends with `const Family kXxxFamily(kXxx);` over its
// array. py/binding/test_probe.cpp has working examples of factories,
// record results, several sequences and flags, and of a stoppable core.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "py/binding/args.hpp"
#include "py/binding/convert.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/registry.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::binding {

namespace interrupt = norvalis::interrupt;

// A string usable as a template argument: Stream<"Sma", ...>.
template <std::size_t N>
struct Str {
  char v[N];
  constexpr Str(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) v[i] = s[i];
  }
};

// ---- parameter kinds --------------------------------------------------------
// Each has the Python name, the native type and the conversion (which raises
// the argument-named TypeError or the interpreter's OverflowError).

template <Str Name, class T, bool Sequence, bool (*Convert)(PyObject*, T&, const char*)>
struct Param {
  using type = T;
  static constexpr bool sequence = Sequence;
  static constexpr const char* name = Name.v;
  static bool convert(PyObject* o, type& out) { return Convert(o, out, name); }
};

template <Str N>
using U64 = Param<N, std::uint64_t, false, &to_u64>;
template <Str N>
using U32 = Param<N, std::uint32_t, false, &to_u32>;
template <Str N>
using F64 = Param<N, double, false, &to_f64_fast>;
template <Str N>
using Bool = Param<N, bool, false, &to_bool>;
template <Str N>
using F64Seq = Param<N, std::vector<double>, true, &to_f64_vec>;
template <Str N>
using BoolSeq = Param<N, std::vector<bool>, true, &to_bool_vec>;
// Sequence of counts (non-negative integers) and text; module functions
// (py/binding/function.hpp) take them.
template <Str N>
using U64Seq = Param<N, std::vector<std::uint64_t>, true, &to_u64_vec>;
template <Str N>
using Text = Param<N, std::string, false, &to_text>;
// A typed object converted by `Convert` (for a record class:
// indicators::to_record<T>), e.g. Typed<"params", GaussianHmmParamsPy,
// &to_record<GaussianHmmParamsPy>>.
template <Str N, class T, bool (*Convert)(PyObject*, T&, const char*)>
using Typed = Param<N, T, false, Convert>;

// An ordered parameter list; every parameter required.
template <class... P>
struct Params {
  static constexpr int count = sizeof...(P);
  static constexpr const char* names[sizeof...(P) + 1] = {P::name..., nullptr};
  using values = std::tuple<typename P::type...>;

  // Converts the bound slots in order; the first failure stops.
  static bool convert(PyObject* const* slots, values& out) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (P::convert(slots[I], std::get<I>(out)) && ...);
    }(std::index_sequence_for<P...>{});
  }

  // "(a, b, c)"; with a method receiver "($self, a, b)".
  static std::string text(bool self = false) {
    std::string s = self ? "($self" : "(";
    bool first = !self;
    for (int i = 0; i < count; ++i) {
      s += first ? "" : ", ";
      s += names[i];
      first = false;
    }
    return s + ")";
  }
};

template <Str... Names>
using Bars = Params<F64<Names>...>;

// ---- shared pieces of the two templates -------------------------------------

// Builds a core from converted values: its constructor, or the factory.
template <class Core, auto Make, class Tuple>
Core build_core(Tuple&& args) {
  if constexpr (std::is_same_v<decltype(Make), std::nullptr_t>) {
    return std::make_from_tuple<Core>(std::forward<Tuple>(args));
  } else {
    return std::apply(Make, std::forward<Tuple>(args));
  }
}

// A result adapter, given as the Result of a row whose core output is not
// the record's fields in order (another order, a struct of its own):
// Via<&fn> hands the output to fn, which returns what Python receives.
template <auto F>
struct Via {};
template <class T>
inline constexpr bool is_via = false;
template <auto F>
inline constexpr bool is_via<Via<F>> = true;

// The core's output as the Python layer hands it over: unchanged, through an
// adapter, or the record `Result` built from a tuple.
template <class Result, class Out>
auto as_result(Out&& out) {
  if constexpr (std::is_void_v<Result>) {
    return std::forward<Out>(out);
  } else if constexpr (is_via<Result>) {
    return [&]<auto F>(Via<F>*) { return F(std::forward<Out>(out)); }(static_cast<Result*>(nullptr));
  } else {
    return std::make_from_tuple<Result>(std::forward<Out>(out));
  }
}

// One PyMethodDef for a method or function taking Params `P`, in the calling
// convention the running interpreter supports as stable ABI.
template <class Fast, class Tuple>
void set_call(PyMethodDef& def, Fast fast, Tuple tuple) {
  if (use_fastcall()) {
    def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fast));
    def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  } else {
    def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tuple));
    def.ml_flags = METH_VARARGS | METH_KEYWORDS;
  }
}

// Runs the body of an entry point called by the interpreter: no C++
// exception may cross back into it (MemoryError or the internal failure).
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return raise_current_exception();
  }
}

// Long loops inside an entry that holds nothing beyond the call (a
// function, a fresh indicator, an object under construction) may be stopped
// by a pending signal: their work is thrown away with them. An entry on an
// object that outlives the call installs its own scope (see Stream).
struct StoppableCall {
  interrupt::Scope scope{&signals_raised, true};
};

// The two entry points (for set_call) of a hand-written function or method
// whose parameters are those of `Sig`: bind the call (the slots of omitted
// optional parameters stay null), then `Run(self, slots)`, guarded. With
// `Stoppable`, a function whose long loops a signal may stop.
template <const Signature& Sig, PyObject* (*Run)(PyObject* self, PyObject* const* slots), bool Stoppable = false>
struct BoundCall {
  static PyObject* fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Sig.count + 1] = {};
      if (!bind(Sig, args, nargs, kwnames, slots)) return nullptr;
      return run(self, slots);
    });
  }
  static PyObject* tuple(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Sig.count + 1] = {};
      if (!bind(Sig, args, kwargs, slots)) return nullptr;
      return run(self, slots);
    });
  }

 private:
  static PyObject* run(PyObject* self, PyObject* const* slots) {
    if constexpr (Stoppable) {
      StoppableCall stoppable;
      return Run(self, slots);
    } else {
      return Run(self, slots);
    }
  }
};

inline constexpr const char* kPoisoned = "called `Result::unwrap()` on an `Err` value: PoisonError { .. }";

// ---- streaming classes ------------------------------------------------------

// The mutex of an object that outlives its calls, held for one call.
// Arguments are converted before it is taken and results built after it is
// released; only a stop check inside the call runs Python code while it is
// held (signal handlers, and through them other Python threads). So a thread
// that finds it taken waits with the interpreter lock released, letting the
// holder finish, and a handler on the holding thread that calls the same
// object again gets RuntimeError instead of waiting for itself.
class CallLock {
 public:
  CallLock(std::mutex& m, std::atomic<std::thread::id>& owner, const char* name) : mutex_(m), owner_(owner) {
    if (!m.try_lock()) {
      if (owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        PyErr_Format(PyExc_RuntimeError, "%s.next() called again while a call on the same object is in progress",
                     name);
        return;
      }
      PyThreadState* released = PyEval_SaveThread();
      m.lock();
      PyEval_RestoreThread(released);
    }
    // Only this thread writes its own id, and only it can find its own id
    // here: no ordering is needed.
    owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    held_ = true;
  }
  ~CallLock() {
    if (!held_) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::mutex& mutex_;
  std::atomic<std::thread::id>& owner_;
  bool held_ = false;
};

// One Python class holding one core indicator behind its own mutex, which
// is never held while Python code runs, except by the stop check of a
// Stoppable core (see CallLock). A C++ exception escaping Core::next poisons
// the object for good; a call stopped by a signal leaves it as it was
// (core/interrupt.hpp) and raises what the signal handler raised.
template <Str Name, class Core, class Ctor, class Next, class Result = void, auto Make = nullptr>
struct Stream {
  static constexpr Kind kind = Kind::Class;
  static constexpr const char* name = Name.v;

  struct State {
    explicit State(Core&& c) : core(std::move(c)) {}
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
    bool poisoned = false;
    Core core;
  };
  using Object = Boxed<State>;

  static PyObject* type() {
    static PyObject* t = nullptr;
    if (!t) {
      t = create_class(name, sizeof(Object),
                       {{Py_tp_new, reinterpret_cast<void*>(&construct)},
                        {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
                        {Py_tp_methods, methods()}},
                       Ctor::text().c_str());
    }
    return t;
  }

  static PyObject* make_entry(PyObject*) {
    PyObject* t = type();
    Py_XINCREF(t);
    return t;
  }

 private:
  static constexpr Signature new_sig{name, "__new__", Ctor::names, Ctor::count, Ctor::count};
  static constexpr Signature next_sig{name, "next", Next::names, Next::count, Next::count};

  // A core that cannot be built (its window does not fit in memory) raises
  // MemoryError and no object is made.
  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Ctor::count + 1];
      typename Ctor::values values;
      if (!bind(new_sig, args, kwargs, slots) || !Ctor::convert(slots, values)) return nullptr;
      StoppableCall stoppable;
      return Object::make(reinterpret_cast<PyObject*>(type), build_core<Core, Make>(std::move(values)));
    });
  }

  static PyObject* next_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      if (!kwnames && nargs == Next::count) return step(self, args);
      PyObject* slots[Next::count + 1];
      if (!bind(next_sig, args, nargs, kwnames, slots)) return nullptr;
      return step(self, slots);
    });
  }

  static PyObject* next_tuple(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Next::count + 1];
      if (!bind(next_sig, args, kwargs, slots)) return nullptr;
      return step(self, slots);
    });
  }

  static PyObject* step(PyObject* self, PyObject* const* slots) {
    typename Next::values bar;
    if (!Next::convert(slots, bar)) return nullptr;
    State& s = Object::of(self)->value;
    using Out = decltype(std::apply([&](auto... x) { return s.core.next(x...); }, bar));
    std::optional<Out> out;
    const char* failure = nullptr;
    std::string text;
    // Under the mutex; false when a signal stopped the call.
    auto call = [&]() -> bool {
      if (s.poisoned) {
        failure = kPoisoned;
        return true;
      }
      try {
        out.emplace(std::apply([&](auto... x) { return s.core.next(x...); }, bar));
      } catch (const interrupt::Interrupted&) {
        return false;
      } catch (...) {
        s.poisoned = true;
        text = current_exception_text();
        failure = text.c_str();
      }
      return true;
    };
    bool completed;
    if constexpr (interrupt::Stoppable<Core>) {
      CallLock lock(s.mutex, s.owner, name);
      if (!lock) return nullptr;
      interrupt::Scope stoppable(&signals_raised, false);
      completed = call();
    } else {
      std::lock_guard<std::mutex> lock(s.mutex);
      completed = call();
    }
    if (!completed) return nullptr;
    if (failure) return raise_internal(failure);
    return to_py(as_result<Result>(std::move(*out)));
  }

  static PyMethodDef* methods() {
    static const std::string doc = "next" + Next::text(true) + "\n--\n\n";
    static PyMethodDef defs[] = {{"next", nullptr, 0, doc.c_str()}, {nullptr, nullptr, 0, nullptr}};
    set_call(defs[0], &next_fast, &next_tuple);
    return defs;
  }
};

// ---- batch functions --------------------------------------------------------

// One module function that builds a fresh core from its scalar parameters,
// walks its sequence parameters in step up to the shortest, and returns a
// new list with one result per step. Nothing Python is made during the walk.
template <Str Name, class Core, class Args, class Result = void, auto Make = nullptr>
struct Batch;

template <Str Name, class Core, class... P, class Result, auto Make>
struct Batch<Name, Core, Params<P...>, Result, Make> {
  using Args = Params<P...>;
  static constexpr Kind kind = Kind::Function;
  static constexpr const char* name = Name.v;

  static PyObject* make_entry(PyObject* module) {
    static const std::string doc = std::string(name) + Args::text() + "\n--\n\n";
    static PyMethodDef def = {name, nullptr, 0, doc.c_str()};
    set_call(def, &call_fast, &call_tuple);
    Ref modname(PyModule_GetNameObject(module));
    if (!modname) return nullptr;
    return PyCFunction_NewEx(&def, module, modname.get());
  }

 private:
  static constexpr Signature sig{nullptr, name, Args::names, Args::count, Args::count};

  static PyObject* call_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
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

  // The values of the parameters of one kind (scalars or sequences), in
  // order, as a tuple of references.
  template <bool Sequences, class Values>
  static auto select(Values& v) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::tuple_cat([&]() {
        if constexpr (P::sequence == Sequences) {
          return std::tie(std::get<I>(v));
        } else {
          return std::tuple<>();
        }
      }()...);
    }(std::index_sequence_for<P...>{});
  }

  // The walk counts this many units per element against the stop check's
  // allowance (cores with long calls count their own work besides), once
  // per block, so the per-element loop stays as it was.
  static constexpr std::size_t kBlock = 1024;
  static constexpr std::uint64_t kElementWork = 16;

  // A failure inside the core raises the internal failure (a core that
  // cannot be built or a walk that runs out of memory: MemoryError); no
  // partial result is returned.
  static PyObject* run(PyObject* const* slots) {
    typename Args::values values;
    if (!Args::convert(slots, values)) return nullptr;
    StoppableCall stoppable;
    auto scalars = select<false>(values);
    auto series = select<true>(values);
    Core core = build_core<Core, Make>(scalars);
    std::size_t n = SIZE_MAX;
    std::apply([&](const auto&... s) { ((n = std::min<std::size_t>(n, s.size())), ...); }, series);
    if constexpr (std::tuple_size_v<decltype(series)> == 0) n = 0;
    auto step = [&](std::size_t k) {
      return as_result<Result>(std::apply([&](const auto&... s) { return core.next(s[k]...); }, series));
    };
    // each(k) for every element in order; false as soon as one is.
    auto walk = [&](auto&& each) {
      for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        interrupt::spend(kBlock * kElementWork);
        for (std::size_t k = k0, end = std::min(n, k0 + kBlock); k < end; ++k)
          if (!each(k)) return false;
      }
      return true;
    };
    using Out = decltype(step(0));
    if constexpr (std::is_same_v<Out, double>) {
      // Floats go into the list as they come: no second pass over a buffer.
      Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
      if (!list) return nullptr;
      const bool done = walk([&](std::size_t k) {
        PyObject* f = PyFloat_FromDouble(step(k));
        return f && PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), f) == 0;
      });
      return done ? list.release() : nullptr;
    } else {
      std::vector<Out> out;
      out.reserve(n);
      walk([&](std::size_t k) {
        out.push_back(step(k));
        return true;
      });
      return list_of(out.data(), out.size());
    }
  }
};

// The registry row of a Stream or Batch.
template <class Row>
constexpr Entry entry() {
  return {Row::name, Row::kind, &Row::make_entry};
}

}  // namespace norvalis_py::binding
