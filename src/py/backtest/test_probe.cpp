// Test-only hook: "BacktestConfig" and "BacktestEngine" objects expose
// nothing of their configuration to Python, so the tests read the record through this exported function (via ctypes).
// It belongs to no module of the package.
#include <variant>

#include "py/backtest/backtest.hpp"
#include "py/binding/convert.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::backtest {
namespace {

using norvalis::backtest::RebalancePolicy;
using norvalis::backtest::VolScaling;

// Builds a Python str from the bytes and their explicit length, decoding them as UTF-8; the result
// is a new reference, or null with the Python error set when decoding fails.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// An empty optional becomes a new reference to None; a present one goes through text.
PyObject* opt_text(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return text(*s);
}

// Generic form of opt_text: f must return a new reference or null, and an empty optional gives
// None instead of calling f.
template <class T, class F>
PyObject* opt(const std::optional<T>& v, F&& f) {
  if (!v) Py_RETURN_NONE;
  return f(*v);
}

// Packs a VolScaling into a 5-tuple: (target_annual_vol, lookback, bars_per_year, min_scale,
// max_scale), with lookback widened to unsigned long long for the "K" format.
PyObject* scaling(const VolScaling& v) {
  return Py_BuildValue("(dKddd)", v.target_annual_vol, static_cast<unsigned long long>(v.lookback), v.bars_per_year,
                       v.min_scale, v.max_scale);
}

PyObject* opt_f64(const std::optional<double>& v) {
  return opt(v, [](double x) { return binding::to_py(x); });
}

// Turns the active alternative of the rule variant into a tuple whose first item is a tag string,
// e.g. a Drift rule with threshold 0.05 gives ("drift", 0.05); any alternative not matched by the
// three checks gives ("signal",).
PyObject* rebalance(const RebalancePolicy& p) {
  return std::visit(
      [](const auto& r) -> PyObject* {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RebalancePolicy::Calendar>)
          return Py_BuildValue("(sK)", "calendar", static_cast<unsigned long long>(r.every_n_bars));
        else if constexpr (std::is_same_v<R, RebalancePolicy::Drift>)
          return Py_BuildValue("(sd)", "drift", r.threshold);
        else if constexpr (std::is_same_v<R, RebalancePolicy::Turnover>)
          return Py_BuildValue("(sd)", "turnover", r.min_turnover);
        else
          return Py_BuildValue("(s)", "signal");
      },
      p.rule);
}

// Returns a new dict or null with the Python error set; every value in it is converted from the
// BacktestConfig that obj carries.
PyObject* fields(PyObject* obj) {
  // An engine shows the copy it holds.
  PyObject* engine = engine_type();
  // Fetching the engine type can fail, and that error is passed on unchanged.
  if (!engine) return nullptr;
  // The type check is exact, so only an engine object reads its config() directly; anything else,
  // including a subclass of the engine type, goes through config_of.
  const BacktestConfig* c =
      Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(engine)
          ? &binding::Boxed<norvalis::backtest::BacktestEngine>::of(obj)->value.config()
          : config_of(obj, "config");
  if (!c) return nullptr;
  // Ref owns the dict, so an early return drops it and only success hands it out.
  Ref d(PyDict_New());
  if (!d) return nullptr;
  // set takes ownership of value: Ref drops it after PyDict_SetItemString adds the dict's own
  // reference, and a null value (a failed conversion) returns false with the converter's error
  // still set.
  const auto set = [&](const char* key, PyObject* value) {
    Ref v(value);
    return v && PyDict_SetItemString(d.get(), key, v.get()) == 0;
  };
  // The && chain stops at the first failed set, so later conversions never run and nothing leaks;
  // enumerations are stored as their int values, and equals_default compares the whole config
  // against BacktestConfig::defaults().
  const bool ok =
      set("signal_col", text(c->signal_col)) && set("timestamp_col", text(c->timestamp_col)) &&
      set("close_col", text(c->close_col)) && set("high_col", opt_text(c->high_col)) &&
      set("low_col", opt_text(c->low_col)) && set("open_col", opt_text(c->open_col)) && set("symbol_col", opt_text(c->symbol_col)) &&
      set("entry_filter_col", opt_text(c->entry_filter_col)) &&
      set("size_multiplier_col", opt_text(c->size_multiplier_col)) &&
      set("initial_cash", binding::to_py(c->initial_cash)) && set("commission_bps", binding::to_py(c->commission_bps)) &&
      set("slippage_bps", binding::to_py(c->slippage_bps)) &&
      set("cost_model", Py_BuildValue("(ddd)", c->cost_model.commission_bps, c->cost_model.slippage_bps,
                                      c->cost_model.initial_cash)) &&
      set("execution_delay", binding::to_py(static_cast<int>(c->execution_delay))) &&
      set("stop_loss_pct", opt_f64(c->stop_loss_pct)) && set("take_profit_pct", opt_f64(c->take_profit_pct)) &&
      set("trailing_stop_pct", opt_f64(c->trailing_stop_pct)) && set("touched_exit", binding::to_py(c->touched_exit)) &&
      set("portfolio_mode", binding::to_py(static_cast<int>(c->portfolio_mode))) &&
      set("portfolio_allocator", binding::to_py(static_cast<int>(c->portfolio_allocator))) &&
      set("signal_type", binding::to_py(static_cast<int>(c->signal_type))) &&
      set("risk_model", opt(c->risk_model,
                            [](const auto& r) {
                              // The "N" format passes each nested object into the dict without
                              // adding a reference, so the values built by opt are owned only by
                              // the result.
                              return Py_BuildValue(
                                  "{sNsNsNsN}", "vol_target", opt(r.vol_target, scaling), "inverse_vol",
                                  opt(r.inverse_vol, scaling), "position_limit",
                                  opt(r.position_limit,
                                      [](const auto& p) {
                                        return Py_BuildValue("(NN)", opt_f64(p.max_abs_exposure),
                                                             opt_f64(p.max_leverage));
                                      }),
                                  "pre_trade", opt(r.pre_trade, [](const auto& p) {
                                    // "O" adds a reference to the borrowed Py_True or Py_False,
                                    // which is what a tuple item needs.
                                    return Py_BuildValue("(NNO)", opt_f64(p.max_notional), opt_f64(p.max_leverage),
                                                         p.veto_on_breach ? Py_True : Py_False);
                                  }));
                            })) &&
      set("rebalance_policy", opt(c->rebalance_policy, rebalance)) &&
      set("equals_default", binding::to_py(*c == BacktestConfig::defaults()));
  // release gives the caller the dict's only reference.
  return ok ? d.release() : nullptr;
}

}  // namespace
}  // namespace norvalis_py::backtest

// The fields of a "BacktestConfig" object as a new dict (enumerations as
// their numbers), or null with the Python error.
extern "C" __attribute__((visibility("default"))) PyObject* norvalis_backtest_config_fields(PyObject* config) {
  // C++ exceptions must not cross the extern "C" boundary into the ctypes caller, so any exception
  // becomes a Python error and its result is returned instead.
  try {
    return norvalis_py::backtest::fields(config);
  } catch (...) {
    return norvalis_py::raise_current_exception();
  }
}

// Raises the Python exception that a backtest error of the given kind (its
// number in BacktestError::Kind) maps to; always returns null.
extern "C" __attribute__((visibility("default"))) PyObject* norvalis_backtest_raise_error(int kind) {
  using norvalis::backtest::BacktestError;
  // kind selects by position in this array, e.g. 0 gives the polars error and 5 gives unsorted().
  const BacktestError errors[] = {
      BacktestError::polars("could not find column"),   BacktestError::invalid_input("empty dataframe"),
      BacktestError::missing_column("close"),           BacktestError::invalid_dtype("ts", "Datetime or Int64", "String"),
      BacktestError::invariant("equity length mismatch"), BacktestError::unsorted(),
  };
  // Six entries, so only 0 to 5 are accepted; -1 or 6 raises IndexError instead.
  if (kind < 0 || kind >= static_cast<int>(std::size(errors))) {
    PyErr_SetString(PyExc_IndexError, "no such error kind");
    return nullptr;
  }
  return norvalis_py::backtest::map_err(errors[kind]);
}
