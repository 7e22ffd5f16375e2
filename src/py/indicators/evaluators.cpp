// The evaluator classes: SystemEvaluator (a streaming class answering each
// trade with the seven running statistics, and its batch function) and
// RobustnessEvaluator, whose two methods add a test result and score the
// results. Both keep their core behind the object's mutex like every
// streaming class: arguments are converted before it is taken, results
// built after it is released, and a failure escaping the core poisons the
// object.
#include <mutex>
#include <new>
#include <string>

#include "core/indicators/evaluators.hpp"
#include "py/binding/binding.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ni = norvalis::indicators;

SystemEvaluatorResult system_result(const ni::system_evaluator::SystemStats& s) {
  return {s.average_win_loss_ratio,  s.average_trade,          s.profit_factor,
          s.percent_winners,         s.breakeven_profit_factor, s.weighted_average_trade,
          s.theoretical_consecutive_losers};
}

// ---- RobustnessEvaluator ------------------------------------------------------

struct Robustness {
  std::mutex mutex;
  bool poisoned = false;
  ni::robustness::RobustnessEvaluator core;
};
using RobustnessObject = Boxed<Robustness>;
constexpr const char* kRobustness = "RobustnessEvaluator";

// Runs `op` on the core under the object's mutex. Running out of memory
// leaves the list as it was (MemoryError); any other escape poisons.
template <class Op>
bool with_core(PyObject* self, Op&& op) {
  Robustness& r = RobustnessObject::of(self)->value;
  std::string failure;
  bool no_memory = false;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.poisoned) {
      failure = kPoisoned;
    } else {
      try {
        op(r.core);
      } catch (const std::bad_alloc&) {
        no_memory = true;
      } catch (...) {
        r.poisoned = true;
        failure = current_exception_text();
      }
    }
  }
  if (no_memory) {
    PyErr_NoMemory();
    return false;
  }
  if (!failure.empty()) {
    raise_internal(failure.c_str());
    return false;
  }
  return true;
}

constexpr const char* kNoNames[] = {nullptr};
constexpr const char* kAddNames[] = {"net_profit", nullptr};
constexpr Signature kNewSig{kRobustness, "__new__", kNoNames, 0, 0};
constexpr Signature kAddSig{kRobustness, "add_test_result", kAddNames, 1, 1};

PyObject* add_result(PyObject* self, PyObject* const* slots) {
  double v;
  if (!to_f64(slots[0], v, "net_profit")) return nullptr;
  if (!with_core(self, [&](ni::robustness::RobustnessEvaluator& c) { c.add_test_result(v); })) return nullptr;
  Py_INCREF(Py_None);
  return Py_None;
}

PyObject* calculate_score(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    double score = 0.0;
    if (!with_core(self, [&](const ni::robustness::RobustnessEvaluator& c) { score = c.calculate_score(); }))
      return nullptr;
    return PyFloat_FromDouble(score);
  });
}

PyObject* new_robustness(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[1];
    if (!bind(kNewSig, args, kwargs, slots)) return nullptr;
    return RobustnessObject::make(reinterpret_cast<PyObject*>(type));
  });
}

PyObject* robustness_type(PyObject*) {
  static PyObject* type = nullptr;
  if (!type) {
    static PyMethodDef methods[] = {
        {"add_test_result", nullptr, 0, "add_test_result($self, net_profit)\n--\n\n"},
        {"calculate_score", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&calculate_score)), METH_NOARGS,
         "calculate_score($self)\n--\n\n"},
        {nullptr, nullptr, 0, nullptr}};
    using Add = BoundCall<kAddSig, &add_result>;
    set_call(methods[0], &Add::fast, &Add::tuple);
    type = create_class(kRobustness, sizeof(RobustnessObject),
                        {{Py_tp_new, reinterpret_cast<void*>(&new_robustness)},
                         {Py_tp_dealloc, reinterpret_cast<void*>(&RobustnessObject::dealloc)},
                         {Py_tp_methods, methods}},
                        "()");
  }
  Py_XINCREF(type);
  return type;
}

// clang-format off
const Entry kEvaluators[] = {
    entry<Stream<"SystemEvaluator", ni::system_evaluator::SystemEvaluator, Params<>, Bars<"input">,
                 Via<&system_result>>>(),
    entry<Batch<"systemevaluator", ni::system_evaluator::SystemEvaluator, Params<F64Seq<"series">>,
                Via<&system_result>>>(),
    {kRobustness, Kind::Class, &robustness_type},
};
// clang-format on
const Family kEvaluatorsFamily(kEvaluators);

}  // namespace
}  // namespace norvalis_py::indicators
