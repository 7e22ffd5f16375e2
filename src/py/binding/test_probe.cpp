// Test-only hooks. Real cores never fail and the first real classes return
// plain floats, so the tests reach the other paths of the templates through
// probes: a core that fails on demand (poisoning), a core without
// parameters, a two-input core with a factory and a record result, batch
// functions over several sequences and over flags, one that returns its
// input as it was converted, a typed argument, a core
// whose calls run as long as asked (stopping by signal), and sample records
// with nested and optional fields. None of them belongs to a
// module of the package: the tests fetch them through the exported function
// at the end with ctypes.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::binding {
namespace {

using indicators::PhasorResult;

// Adds `period` to its input; a true `fail` flag throws as a core's broken
// invariant would.
struct FailingCore {
  explicit FailingCore(std::uint64_t period) : add(static_cast<double>(period)) {}
  double next(double x, bool fail) {
    if (fail) throw std::out_of_range("index out of bounds: the len is 0 but the index is 0");
    return x + add;
  }
  double add;
};

// Scales a pair of inputs; built through a factory from the Python scale.
struct PairCore {
  double scale;
  std::pair<double, double> next(double a, double b) const { return {a * scale, b * scale}; }
};
PairCore make_pair_core(double scale) { return PairCore{scale}; }

// Running count of raised flags, times the value, plus the period.
struct FlagCore {
  explicit FlagCore(std::uint64_t period) : period(static_cast<double>(period)) {}
  double next(double v, bool flag) {
    raised += flag;
    return raised * v + period;
  }
  double period, raised = 0;
};

// Its input, unchanged.
struct SameCore {
  double next(double x) const { return x; }
};

// Running total of its inputs; built without parameters.
struct TotalCore {
  double total = 0;
  double next(double x) { return total += x; }
};

// Counts its calls, then spins `units` units of work, counting them as it
// goes; an interrupted call must leave neither count changed. Returns the
// number of calls.
struct SpinCore {
  static constexpr bool kStoppable = true;
  double next(double units) {
    const std::uint64_t n = units > 0.0 ? static_cast<std::uint64_t>(units) : 0;
    return interrupt::transact(*this, n, [n](SpinCore& c, interrupt::Ticker& tick) {
      c.calls += 1.0;
      for (std::uint64_t i = 0; i < n; ++i) {
        tick(1);
        c.spun += 1;
      }
      return c.calls;
    });
  }
  // Its whole state is what a call changes.
  struct Undo {
    double calls;
    std::uint64_t spun;
  };
  Undo checkpoint() const noexcept { return {calls, spun}; }
  void rollback(const Undo& u) noexcept {
    calls = u.calls;
    spun = u.spun;
  }

  double calls = 0;
  std::uint64_t spun = 0;
};

// Number of states of an HMM parameter object plus each value.
struct ParamsCore {
  explicit ParamsCore(const indicators::GaussianHmmParamsPy& p) : n(p.n_states) {}
  double next(double v) const { return n + v; }
  double n;
};

using Failing = Stream<"FailingProbe", FailingCore, Params<U64<"period">>, Params<F64<"input">, Bool<"fail">>>;
using Total = Stream<"TotalProbe", TotalCore, Params<>, Bars<"input">>;
using Spin = Stream<"SpinProbe", SpinCore, Params<>, Bars<"units">>;
using SpinBatch = Batch<"spin_probe", SpinCore, Params<F64Seq<"units">>>;
using SameBatch = Batch<"same_probe", SameCore, Params<F64Seq<"series">>>;
using Pair = Stream<"PairProbe", PairCore, Params<F64<"scale">>, Bars<"a", "b">, PhasorResult, &make_pair_core>;
using PairBatch = Batch<"pair_probe", PairCore, Params<F64<"scale">, F64Seq<"a">, F64Seq<"b">>, PhasorResult,
                        &make_pair_core>;
using FlagBatch = Batch<"flag_probe", FlagCore, Params<F64Seq<"values">, BoolSeq<"flags">, U64<"period">>>;
using ParamsBatch =
    Batch<"params_probe", ParamsCore,
          Params<Typed<"params", indicators::GaussianHmmParamsPy, &indicators::to_record<indicators::GaussianHmmParamsPy>>,
                 F64Seq<"series">>>;

constexpr ClassDoc kProbeDocs[] = {
    {"FailingProbe", "(period)", ""}, {"PairProbe", "(scale)", ""}, {"TotalProbe", "()", ""}, {"SpinProbe", "()", ""}};
const ClassDoc* find_probe_doc(std::string_view name) {
  for (const ClassDoc& d : kProbeDocs) {
    if (name == d.name) return &d;
  }
  return nullptr;
}
const DocSource kProbeDocSource(&find_probe_doc);

PyObject* sample_records() {
  using namespace indicators;
  MarketStructureStateResult ms{2, SwingPointResult{7, 101.5, true}, std::nullopt,
                                FlipEventResult{true, 99.25, 9, 3}, 5, 12};
  GeometricNextResult geo{ms, FlagPatternResult{1, true, 2, 4, 5, 8, 3.5, 1.25, false, 0.0}, std::nullopt};
  GaussianHmmFitResultPy fit{GaussianHmmParamsPy{2, {0.5, 0.5}, {0.9, 0.1, 0.2, 0.8}, {0.0, 1.0}, {1.0, 2.0}, {}},
                             -10.5, 25.0, 30.0, 7, {0, 1, 1, 0}, {0.25, 0.75}, 4};
  SuperTrendResult st{4.0, -1};
  Ref a(to_py(geo)), b(to_py(fit)), c(to_py(st));
  if (!a || !b || !c) return nullptr;
  return PyTuple_Pack(3, a.get(), b.get(), c.get());
}

// {name: object} of every probe; the functions are bound to a private
// module that nothing imports.
PyObject* probes() {
  Ref module(PyModule_New("_binding_probe"));
  Ref dict(PyDict_New());
  if (!module || !dict) return nullptr;
  const Entry entries[] = {entry<Failing>(),   entry<Total>(),       entry<Pair>(),
                           entry<PairBatch>(), entry<FlagBatch>(),   entry<ParamsBatch>(),
                           entry<Spin>(),      entry<SpinBatch>(),   entry<SameBatch>()};
  for (const Entry& e : entries) {
    Ref o(e.make(module.get()));
    if (!o || PyDict_SetItemString(dict.get(), e.name, o.get()) < 0) return nullptr;
  }
  Ref records(sample_records());
  if (!records || PyDict_SetItemString(dict.get(), "records", records.get()) < 0) return nullptr;
  return dict.release();
}

}  // namespace
}  // namespace norvalis_py::binding

// New dict of the probes and sample records, or null with the Python error.
extern "C" __attribute__((visibility("default"))) PyObject* norvalis_binding_test_probes(void) {
  return norvalis_py::binding::guarded([] { return norvalis_py::binding::probes(); });
}
