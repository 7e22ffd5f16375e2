// The research functions of `_backtest`: walk-forward evaluation and
// optimisation over a Polars frame, and the two Monte Carlo studies of a
// finished backtest. Arguments are converted and checked in signature order
// before the frame is imported; core failures go through map_err.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backtest/monte_carlo.hpp"
#include "backtest/walk_forward.hpp"
#include "py/backtest/backtest.hpp"
#include "py/binding/bound_function.hpp"

namespace norvalis_py::backtest {

namespace mc = norvalis::backtest::monte_carlo;
namespace wf = norvalis::backtest::walk_forward;
using norvalis::backtest::sweep::SweepVariant;

namespace {

// Sets the error and returns null, so a function can return its result directly. Callers that
// return bool ignore that null and return false themselves.
PyObject* value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return nullptr;
}

// An optional slot: omitted or None is absent.
bool optional_u64(PyObject* o, std::optional<uint64_t>& out, const char* name) {
  // Omitted and None both leave out untouched, so it keeps nullopt or the value it was given
  // before.
  if (!o || o == Py_None) return true;
  uint64_t v = 0;
  if (!binding::to_u64(o, v, name)) return false;
  out = v;
  return true;
}

// Slots left out keep the default already in `out`.
bool u64_or_default(PyObject* o, uint64_t& out, const char* name) { return !o || binding::to_u64(o, out, name); }
bool f64_or_default(PyObject* o, double& out, const char* name) { return !o || binding::to_f64(o, out, name); }
bool text_or_default(PyObject* o, std::string& out, const char* name) { return !o || binding::to_text(o, out, name); }

// One element of `variants`: a (dict of str to real, str) tuple. Errors
// carry no argument prefix.
bool convert_variant(PyObject* item, SweepVariant& out) {
  // Checked in turn: a tuple, then length 2, then a dict as the first element. The first failure
  // sets its error and returns false.
  if (!PyTuple_Check(item)) return binding::raise_cannot_convert(item, "PyTuple");
  const Py_ssize_t n = PyTuple_Size(item);
  if (n != 2) {
    value_error("expected tuple of length 2, but got tuple of length " + std::to_string(n));
    return false;
  }
  PyObject* params = PyTuple_GetItem(item, 0);
  if (!PyDict_Check(params)) return binding::raise_cannot_convert(params, "PyDict");
  // A snapshot of the entries: converting a value may run Python code.
  Ref items(PyDict_Items(params));
  if (!items) return false;
  // Walks the snapshot list, not the dict. A key that repeats one already in out.params overwrites
  // it.
  for (Py_ssize_t i = 0; i < PyList_Size(items.get()); ++i) {
    PyObject* kv = PyList_GetItem(items.get(), i);
    std::string key;
    if (!py_text(PyTuple_GetItem(kv, 0), key)) return false;
    // PyFloat_AsDouble accepts any object with __float__. A result of -1.0 is an error only when
    // an exception is set, since -1.0 is also a valid value.
    const double value = PyFloat_AsDouble(PyTuple_GetItem(kv, 1));
    if (value == -1.0 && PyErr_Occurred()) return false;
    out.params[std::move(key)] = value;
  }
  // The second element gives the variant's name.
  return py_text(PyTuple_GetItem(item, 1), out.name);
}

bool convert_variants(PyObject* list, std::vector<SweepVariant>& out) {
  // The list length is read again on each pass, because converting an item may run Python code
  // that changes the list.
  for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
    PyObject* borrowed = PyList_GetItem(list, i);
    if (!borrowed) return false;
    // Takes a reference of its own, because the list's reference may be dropped by code that runs
    // during conversion.
    Py_INCREF(borrowed);
    Ref item(borrowed);  // held while its values are converted
    SweepVariant v;
    // Stops at the first bad item. Variants already converted stay in out, but the caller does not
    // use them after a failure.
    if (!convert_variant(item.get(), v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

// The frame imported and handed to a core study as a lazy frame.
template <class Study>
PyObject* on_frame(PyObject* df, Study&& study) {
  // The frame is imported only after every argument has been checked, so argument errors come
  // before frame errors.
  std::optional<norvalis::frame::DataFrame> frame = dataframe_from_py(df, "df");
  if (!frame) return nullptr;
  return frame_to_py(study(norvalis::frame::LazyFrame(std::move(*frame))));
}

// Takes ownership of every value, even after a failure, so each is released. ok stays false from
// the first null or failed insert onward, and then the dict is dropped and null returned.
PyObject* dict_of(std::initializer_list<std::pair<const char*, PyObject*>> entries) {
  Ref dict(PyDict_New());
  bool ok = static_cast<bool>(dict);
  for (const auto& [key, value] : entries) {
    Ref v(value);
    ok = ok && v && PyDict_SetItemString(dict.get(), key, v.get()) == 0;
  }
  return ok ? dict.release() : nullptr;
}

// ---- the four functions ---------------------------------------------------------

PyObject* trade_bootstrap(PyObject* const* s) {
  // Slots are result, initial_cash, n_simulations and seed. The defaults here match the text
  // signature in kRows.
  const BacktestResult* result = result_of(s[0], "result");
  double initial_cash = 100000.0;
  uint64_t n_simulations = 1000, seed = 42;
  if (!result || !f64_or_default(s[1], initial_cash, "initial_cash") ||
      !u64_or_default(s[2], n_simulations, "n_simulations") || !u64_or_default(s[3], seed, "seed"))
    return nullptr;
  const mc::TradeBootstrapResult r = mc::monte_carlo_trade_bootstrap(*result, initial_cash, n_simulations, seed);
  return dict_of({{"mean_final_equity", binding::to_py(r.mean_final_equity)},
                  {"p5_final_equity", binding::to_py(r.p5_final_equity)},
                  {"p50_final_equity", binding::to_py(r.p50_final_equity)},
                  {"p95_final_equity", binding::to_py(r.p95_final_equity)},
                  {"probability_of_loss", binding::to_py(r.probability_of_loss)},
                  {"n_simulations", binding::to_py(r.n_simulations)},
                  {"n_trades_sampled", binding::to_py(r.n_trades_sampled)}});
}

PyObject* return_paths(PyObject* const* s) {
  const BacktestResult* result = result_of(s[0], "result");
  // Slots are result, n_simulations, seed and n_bars_forward, checked in that order.
  uint64_t n_simulations = 1000, seed = 42, n_bars_forward = 252;
  if (!result || !u64_or_default(s[1], n_simulations, "n_simulations") || !u64_or_default(s[2], seed, "seed") ||
      !u64_or_default(s[3], n_bars_forward, "n_bars_forward"))
    return nullptr;
  const mc::ReturnPathsResult r = mc::monte_carlo_return_paths(*result, n_simulations, seed, n_bars_forward);
  return dict_of({{"var_95", binding::to_py(r.var_95)},
                  {"cvar_95", binding::to_py(r.cvar_95)},
                  {"p5_terminal_equity", binding::to_py(r.p5_terminal_equity)},
                  {"p50_terminal_equity", binding::to_py(r.p50_terminal_equity)},
                  {"p95_terminal_equity", binding::to_py(r.p95_terminal_equity)},
                  {"probability_of_loss", binding::to_py(r.probability_of_loss)}});
}

PyObject* walk_forward(PyObject* const* s) {
  // train_bars and test_bars are required, so they go straight to to_u64. Only step_bars may be
  // omitted or None.
  const BacktestConfig* config = config_of(s[1], "config");
  wf::WalkForwardConfig settings;
  if (!config || !binding::to_u64(s[2], settings.train_bars, "train_bars") ||
      !binding::to_u64(s[3], settings.test_bars, "test_bars") || !optional_u64(s[4], settings.step_bars, "step_bars"))
    return nullptr;
  // The study runs on its own copy of the config, so the held config object is not changed by it.
  const BacktestConfig copy = config->clone();
  return on_frame(s[0], [&](norvalis::frame::LazyFrame lf) { return wf::run_walk_forward(std::move(lf), copy, settings); });
}

PyObject* walk_forward_optimize(PyObject* const* s) {
  const BacktestConfig* config = config_of(s[1], "config");
  wf::WalkForwardConfig settings;
  std::string objective = "sharpe_ratio", optimizer = "grid";
  std::optional<uint64_t> n_trials;
  uint64_t seed = 42;
  if (!config || !binding::to_u64(s[2], settings.train_bars, "train_bars") ||
      !binding::to_u64(s[3], settings.test_bars, "test_bars"))
    return nullptr;
  // variants must be a list, and the error is named for it. Its items are converted only after all
  // the later scalar arguments have passed.
  if (!PyList_Check(s[4])) {
    binding::raise_cannot_convert(s[4], "PyList");
    return binding::name_argument_error("variants"), nullptr;
  }
  if (!text_or_default(s[5], objective, "objective_metric") || !optional_u64(s[6], settings.step_bars, "step_bars") ||
      !f64_or_default(s[7], settings.overfit_threshold, "overfit_threshold") ||
      !text_or_default(s[8], optimizer, "optimizer") || !optional_u64(s[9], n_trials, "n_trials") ||
      !u64_or_default(s[10], seed, "seed"))
    return nullptr;
  std::vector<SweepVariant> variants;
  if (!convert_variants(s[4], variants)) return nullptr;
  // ASCII lowercasing, so "TPE" and "Grid" are accepted.
  for (char& c : optimizer)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Grid is the default. For grid, n_trials and seed are read and checked but not used.
  wf::WalkForwardOptimizer opt = wf::Grid{};
  if (optimizer == "tpe") {
    // TPE needs a trial count above zero: None or an omitted n_trials is refused, and so is 0.
    if (!n_trials) return value_error("n_trials is required when optimizer='tpe'");
    if (*n_trials == 0) return value_error("n_trials must be > 0");
    opt = wf::Tpe{norvalis::backtest::tpe::TpeConfig::make(*n_trials, seed)};
  } else if (optimizer != "grid") {
    return value_error("optimizer must be 'grid' or 'tpe', got '" + optimizer + "'");
  }
  const BacktestConfig copy = config->clone();
  return on_frame(s[0], [&](norvalis::frame::LazyFrame lf) {
    return wf::run_walk_forward_optimize_with(std::move(lf), copy, settings, variants, objective, opt);
  });
}

// ---- the function table -----------------------------------------------------------

struct Row {
  // The Python name. count is the number of parameters and required the number of leading ones
  // that must be given.
  const char* name;
  const char* doc;  // the text signature; the functions have no docstring
  const char* const* names;
  int count, required;
  PyObject* (*body)(PyObject* const*);
};

constexpr const char* kBootstrapNames[] = {"result", "initial_cash", "n_simulations", "seed"};
constexpr const char* kPathsNames[] = {"result", "n_simulations", "seed", "n_bars_forward"};
constexpr const char* kWalkNames[] = {"df", "config", "train_bars", "test_bars", "step_bars"};
constexpr const char* kOptimizeNames[] = {"df",          "config",        "train_bars",        "test_bars",
                                          "variants",    "objective_metric", "step_bars",      "overfit_threshold",
                                          "optimizer",   "n_trials",      "seed"};

// Each row's counts match its names array: 4 and 1, 4 and 1, 5 and 4, and 11 and 5.
constexpr Row kRows[] = {
    {"monte_carlo_trade_bootstrap_py",
     "monte_carlo_trade_bootstrap_py(result, initial_cash=100000.0, n_simulations=1000, seed=42)\n--\n\n",
     kBootstrapNames, 4, 1, &trade_bootstrap},
    {"monte_carlo_return_paths_py",
     "monte_carlo_return_paths_py(result, n_simulations=1000, seed=42, n_bars_forward=252)\n--\n\n", kPathsNames, 4,
     1, &return_paths},
    {"run_walk_forward_py", "run_walk_forward_py(df, config, train_bars, test_bars, step_bars=None)\n--\n\n",
     kWalkNames, 5, 4, &walk_forward},
    {"run_walk_forward_optimize_py",
     "run_walk_forward_optimize_py(df, config, train_bars, test_bars, variants, objective_metric=\"sharpe_ratio\", "
     "step_bars=None, overfit_threshold=1.0, optimizer=\"grid\", n_trials=None, seed=42)\n--\n\n",
     kOptimizeNames, 11, 5, &walk_forward_optimize},
};

template <int I>
struct Entry {
  // A signature built at compile time from row I.
  static constexpr binding::Signature kSig{nullptr, kRows[I].name, kRows[I].names, kRows[I].count, kRows[I].required};
  static constexpr const char* kDoc = kRows[I].doc;
  // Any C++ exception from a body becomes a Python error here, so none crosses into the
  // interpreter.
  static PyObject* run(PyObject*, PyObject* const* slots) {
    try {
      return kRows[I].body(slots);
    } catch (...) {
      return raise_backtest_exception();
    }
  }
};

}  // namespace

int register_research(PyObject* module) {
  // Registers Entry<0> up to Entry<3>, one for each row of kRows.
  return binding::add_bound_functions<Entry, static_cast<int>(std::size(kRows))>(module);
}

}  // namespace norvalis_py::backtest
