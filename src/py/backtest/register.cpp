// Registration of `_backtest` and the documentation rows of its classes.
#include <string_view>

#include "py/backtest/backtest.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/types.hpp"
#include "py/registers.hpp"

namespace norvalis_py::backtest {

extern const char kConfigSignature[];
int register_research(PyObject* module);  // the walk-forward and Monte Carlo functions

namespace {

// A linear search over the rows by class name. An unknown name gives nullptr.
const binding::ClassDoc* find_doc(std::string_view name) {
  static const binding::ClassDoc rows[] = {
      {"BacktestConfig", kConfigSignature, ""},
      {"BacktestEngine", "(config=None)", ""},
      {"BacktestResult", nullptr, ""},
      {"BacktestReport", nullptr, ""},
      {"FrameStream", nullptr, "Arrow stream over a result frame, read once by polars.DataFrame."},
  };
  for (const auto& row : rows)
    if (name == row.name) return &row;
  return nullptr;
}

// kDocs wraps find_doc. It is a namespace-scope object, so it is built during static
// initialization.
const binding::DocSource kDocs(&find_doc);

struct Class {
  const char* name;
  PyObject* (*type)();
};

// Classes are added to the module in this order.
constexpr Class kClasses[] = {
    {"BacktestConfig", &config_type},
    {"BacktestEngine", &engine_type},
    {"BacktestResult", &result_type},
    {"BacktestReport", &report_type},
};

}  // namespace

// Stops at the first failure and returns -1. Otherwise the classes are added, then the research
// functions, then order_backtest_py, whose result is returned.
int register_(PyObject* module) {
  for (const Class& c : kClasses) {
    PyObject* type = c.type();  // kept for the life of the process
    if (!type || add(module, c.name, type) < 0) return -1;
  }
  if (register_research(module) < 0) return -1;
  return add_order_backtest(module);
}

}  // namespace norvalis_py::backtest
