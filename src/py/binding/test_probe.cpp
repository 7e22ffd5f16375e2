// A test-only streaming class whose core fails on demand, so the tests can
// reach the failure paths (poisoning) that real cores never take. It is not
// part of any module: the tests fetch its type through the exported
// function below with ctypes.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "py/binding/binding.hpp"

namespace norvalis_py::binding {
namespace {

// Adds one to its input; a negative input fails as a core's broken
// invariant would.
struct FailingCore {
  explicit FailingCore(std::uint64_t) {}
  double next(double x) {
    if (x < 0) throw std::out_of_range("index out of bounds: the len is 0 but the index is 0");
    return x + 1.0;
  }
};

using Probe = Stream<"FailingProbe", FailingCore, Params<U64<"period">>, Bars<"input">>;

constexpr ClassDoc kProbeDoc = {"FailingProbe", "(period)", ""};
const ClassDoc* find_probe_doc(std::string_view name) { return name == kProbeDoc.name ? &kProbeDoc : nullptr; }
const DocSource kProbeDocs(&find_probe_doc);

}  // namespace
}  // namespace norvalis_py::binding

// Borrowed reference to the probe's type, or null with the Python error set.
extern "C" __attribute__((visibility("default"))) PyObject* norvalis_binding_test_probe(void) {
  return norvalis_py::binding::Probe::type();
}
