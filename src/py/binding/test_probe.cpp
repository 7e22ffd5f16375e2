// Test-only hooks: a streaming class whose core fails on demand, so the
// tests can reach the failure paths (poisoning) that real cores never take,
// and sample records with nested and optional fields before any producer of
// them exists. Neither is part of a module: the tests reach them through
// the exported functions below with ctypes.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::binding {
namespace {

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

using Probe = Stream<"FailingProbe", FailingCore, Params<U64<"period">>, Params<F64<"input">, Bool<"fail">>>;

constexpr ClassDoc kProbeDoc = {"FailingProbe", "(period)", ""};
const ClassDoc* find_probe_doc(std::string_view name) { return name == kProbeDoc.name ? &kProbeDoc : nullptr; }
const DocSource kProbeDocs(&find_probe_doc);

PyObject* sample_records() {
  using namespace norvalis_py::indicators;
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

}  // namespace
}  // namespace norvalis_py::binding

// Borrowed reference to the probe's type, or null with the Python error set.
extern "C" __attribute__((visibility("default"))) PyObject* norvalis_binding_test_probe(void) {
  return norvalis_py::binding::Probe::type();
}

// New tuple (GeometricNextResult, GaussianHmmFitResultPy, SuperTrendResult).
extern "C" __attribute__((visibility("default"))) PyObject* norvalis_binding_test_records(void) {
  return norvalis_py::binding::sample_records();
}
