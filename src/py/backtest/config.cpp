// "BacktestConfig": 22 optional Python arguments parsed once into one core
// BacktestConfig, with the nested risk_model and rebalance_policy dicts.
#include <array>
#include <string>
#include <string_view>

#include "py/backtest/backtest.hpp"
#include "py/binding/args.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/binding/types.hpp"

namespace norvalis_py::backtest {

using norvalis::backtest::ExecutionDelay;
using norvalis::backtest::PortfolioAllocator;
using norvalis::backtest::PortfolioMode;
using norvalis::backtest::PositionLimit;
using norvalis::backtest::PreTrade;
using norvalis::backtest::RebalancePolicy;
using norvalis::backtest::RiskModel;
using norvalis::backtest::SignalType;
using norvalis::backtest::VolScaling;

namespace {

using Config = binding::Boxed<BacktestConfig>;

// A text given by the caller as an error shows it: whole, with each NUL byte
// written as \x00 (a message is cut at its first NUL, which would show a
// valid-looking value).
std::string shown(std::string_view text) {
  // Example: the text "ab", a NUL byte, then "c" is shown as ab\x00c, so a name with an embedded
  // NUL cannot pass for a different, valid-looking one.
  std::string out;
  for (char c : text) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

// ---- dict readers (errors carry no argument prefix) -----------------------------

bool real_of(PyObject* o, double& out) {
  // Anything PyFloat_AsDouble converts is accepted. Because -1.0 is both a real value and its
  // failure marker, only a pending Python error marks a failure.
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Objects other than Python ints go through __index__, so a float such as 20.0 is refused with
// TypeError rather than truncated. A negative or too-large int fails in PyLong_AsUnsignedLongLong
// with its own error.
bool u64_of(PyObject* o, uint64_t& out) {
  // Holds the int that __index__ returned, so that `o` still points to a live object when it is
  // read below.
  Ref index;
  if (!PyLong_Check(o)) {
    index = Ref(PyNumber_Index(o));
    if (!index) return false;
    o = index.get();
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  // The all-ones maximum is also the failure marker, so only a pending error tells the two apart.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Only True, False and NumPy booleans pass. The ints 0 and 1 are refused, like every other object.
bool bool_of(PyObject* o, bool& out) {
  if (o == Py_True || o == Py_False) {
    out = o == Py_True;
    return true;
  }
  // NumPy booleans are accepted as bools; any other object is refused.
  Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__module__"));
  if (module && PyUnicode_Check(module.get()) && PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0) {
    Ref name(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
    if (name && (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
                 PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0)) {
      const int t = PyObject_IsTrue(o);
      if (t < 0) return false;
      out = t == 1;
      return true;
    }
  }
  // Clears any error left by the attribute lookups (for example, a type without __module__) before
  // the conversion error is set.
  PyErr_Clear();
  return binding::raise_cannot_convert(o, "PyBool");
}

// The value under `key`, or null when absent or None (never an error).
PyObject* item(PyObject* dict, const char* key) {
  // Returns a borrowed reference, so the caller must not release it. An absent key and an explicit
  // None look the same to every reader below.
  PyObject* v = PyDict_GetItemString(dict, key);
  return v == Py_None ? nullptr : v;
}

}  // namespace

// The text is copied with its byte length, so embedded NUL bytes survive and `shown` can render
// them. A str that cannot be encoded as UTF-8 (a lone surrogate) fails here with the encoder's
// error.
bool py_text(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) return binding::raise_cannot_convert(o, "PyString");
  Ref bytes(PyUnicode_AsUTF8String(o));
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &n) < 0) return false;
  out.assign(data, static_cast<size_t>(n));
  return true;
}

// The dict under `key`: false with TypeError when it is something else.
bool get_subdict(PyObject* dict, const char* key, PyObject*& out) {
  // An absent key and None both give a null `out` together with success; only a present value that
  // is not a dict fails.
  out = item(dict, key);
  if (!out || PyDict_Check(out)) return true;
  binding::raise_cannot_convert(out, "PyDict");
  replace_error(PyExc_TypeError, (std::string("'") + key + "' must be a dict, got ").c_str(), false);
  return false;
}

bool get_opt_f64(PyObject* dict, const char* key, std::optional<double>& out) {
  PyObject* v = item(dict, key);
  // The optional is reset first, so an absent key or None leaves it empty rather than keeping an
  // earlier value.
  out.reset();
  if (!v) return true;
  double x = 0.0;
  if (!real_of(v, x)) return false;
  out = x;
  return true;
}

bool get_f64(PyObject* dict, const char* key, double& out, double fallback = 0.0) {
  PyObject* v = item(dict, key);
  // The fallback is written before conversion. real_of writes only on success, so an absent key,
  // None or a failure all leave the fallback in place.
  out = fallback;
  return !v || real_of(v, out);
}

bool get_usize(PyObject* dict, const char* key, uint64_t& out, uint64_t fallback) {
  PyObject* v = item(dict, key);
  out = fallback;
  return !v || u64_of(v, out);
}

bool parse_pre_trade_config(PyObject* dict, PreTrade& out) {
  if (!get_opt_f64(dict, "max_notional", out.max_notional) || !get_opt_f64(dict, "max_leverage", out.max_leverage))
    return false;
  PyObject* veto = item(dict, "veto_on_breach");
  // A missing veto_on_breach means false. This dict's other keys are not checked against a list,
  // unlike the keys at the risk_model level.
  out.veto_on_breach = false;
  return !veto || bool_of(veto, out.veto_on_breach);
}

namespace {

// The allowed top-level keys of risk_model. The text of the unknown-key error below lists the same
// four and must change along with this array.
constexpr std::array<const char*, 4> kRiskKeys = {"vol_target", "inverse_vol", "position_limit", "pre_trade"};

// An absent or None sub-dict leaves `out` untouched. A present one fills every field, using these
// defaults for missing keys. Example: {"lookback": 60} gives target 0.15, lookback 60, 252 bars
// per year and a scale between 0 and 5.
bool parse_scaling(PyObject* dict, const char* key, std::optional<VolScaling>& out) {
  PyObject* sub = nullptr;
  if (!get_subdict(dict, key, sub)) return false;
  if (!sub) return true;
  VolScaling v;
  if (!get_f64(sub, "target_annual_vol", v.target_annual_vol, 0.15) || !get_usize(sub, "lookback", v.lookback, 20) ||
      !get_f64(sub, "bars_per_year", v.bars_per_year, 252.0) || !get_f64(sub, "min_scale", v.min_scale, 0.0) ||
      !get_f64(sub, "max_scale", v.max_scale, 5.0))
    return false;
  out = v;
  return true;
}

// The known keys are parsed before the key scan, so a wrong type under a known key is reported
// ahead of an unknown key. Example: {"vol_target": {}, "max_dd": 1} gives an all-default
// vol_target, then ValueError "risk_model: unknown key 'max_dd', ...".
bool parse_risk_model(PyObject* dict, RiskModel& out) {
  if (!parse_scaling(dict, "vol_target", out.vol_target) || !parse_scaling(dict, "inverse_vol", out.inverse_vol))
    return false;
  PyObject* sub = nullptr;
  if (!get_subdict(dict, "position_limit", sub)) return false;
  if (sub) {
    PositionLimit p;
    if (!get_opt_f64(sub, "max_abs_exposure", p.max_abs_exposure) || !get_opt_f64(sub, "max_leverage", p.max_leverage))
      return false;
    out.position_limit = p;
  }
  if (!get_subdict(dict, "pre_trade", sub)) return false;
  if (sub) {
    PreTrade p;
    if (!parse_pre_trade_config(sub, p)) return false;
    out.pre_trade = p;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    std::string k;
    // A key that is not a str fails here with the PyString conversion TypeError.
    if (!py_text(key, k)) return false;
    bool known = false;
    for (const char* name : kRiskKeys) known = known || k == name;
    if (!known) {
      const std::string text = "risk_model: unknown key '" + shown(k) +
                               "', expected one of [\"vol_target\", \"inverse_vol\", \"position_limit\", \"pre_trade\"]";
      PyErr_SetString(PyExc_ValueError, text.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

bool parse_rebalance_policy(PyObject* dict, RebalancePolicy& out) {
  // Exactly one key picks the rule. Both an empty dict and two keys fail with the same ValueError.
  if (PyDict_Size(dict) != 1) {
    PyErr_SetString(PyExc_ValueError,
                    "rebalance_policy dict must have exactly one key: 'calendar', 'drift', 'signal', or 'turnover'");
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  // The return value is ignored because the size check above guarantees exactly one entry.
  PyDict_Next(dict, &pos, &key, &value);
  std::string k;
  if (!py_text(key, k)) return false;
  // "signal" is checked before the value's type, so its value is never read: {"signal": None} is
  // accepted.
  if (k == "signal") {
    out.rule = RebalancePolicy::Signal{};
    return true;
  }
  if (k != "drift" && k != "calendar" && k != "turnover") {
    const std::string text =
        "rebalance_policy: unknown key '" + shown(k) + "', expected one of 'calendar', 'drift', 'signal', 'turnover'";
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return false;
  }
  if (!PyDict_Check(value)) {
    binding::raise_cannot_convert(value, "PyDict");
    replace_error(PyExc_TypeError, ("'" + k + "' must be a dict: ").c_str(), false);
    return false;
  }
  // Missing inner keys take defaults: drift threshold 0.0, calendar every_n_bars 1, turnover
  // min_turnover 0.0. Example: {"calendar": {}} rebalances every bar. Other inner keys are
  // ignored.
  if (k == "drift") {
    RebalancePolicy::Drift d;
    if (!get_f64(value, "threshold", d.threshold)) return false;
    out.rule = d;
  } else if (k == "calendar") {
    RebalancePolicy::Calendar c;
    if (!get_usize(value, "every_n_bars", c.every_n_bars, 1)) return false;
    out.rule = c;
  } else {
    RebalancePolicy::Turnover t;
    if (!get_f64(value, "min_turnover", t.min_turnover)) return false;
    out.rule = t;
  }
  return true;
}

namespace {

// Lower-cases ASCII letters only; nothing is trimmed.
std::string ascii_lower(std::string s) {
  // Bytes outside A–Z, including non-ASCII ones, are kept, so "NEXT_BAR" matches but " next_bar"
  // does not.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

template <class E>
struct Alias {
  // This must be lower-case, because it is compared with the already-lowered input.
  const char* text;
  E value;
};

template <class E, size_t N>
bool parse_enum(const std::string& given, const Alias<E> (&table)[N], const char* message, E& out) {
  // The first entry equal to the lowered text wins. Example: "T1" becomes "t1" and gives NextBar.
  const std::string v = ascii_lower(given);
  for (const auto& a : table) {
    if (v == a.text) {
      out = a.value;
      return true;
    }
  }
  // The error quotes the lowered text, not the caller's: "Later" is reported as 'later'.
  const std::string text = std::string(message) + ", got '" + shown(v) + "'";
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

constexpr Alias<ExecutionDelay> kDelays[] = {
    {"same_bar", ExecutionDelay::SameBar}, {"samebar", ExecutionDelay::SameBar}, {"t0", ExecutionDelay::SameBar},
    {"next_bar", ExecutionDelay::NextBar}, {"nextbar", ExecutionDelay::NextBar}, {"t1", ExecutionDelay::NextBar}};
constexpr Alias<PortfolioMode> kModes[] = {{"independent_books", PortfolioMode::IndependentBooks},
                                           {"independentbooks", PortfolioMode::IndependentBooks},
                                           {"independent", PortfolioMode::IndependentBooks},
                                           {"shared_capital", PortfolioMode::SharedCapital},
                                           {"sharedcapital", PortfolioMode::SharedCapital},
                                           {"shared", PortfolioMode::SharedCapital}};
constexpr Alias<PortfolioAllocator> kAllocators[] = {{"equal_weight", PortfolioAllocator::EqualWeight},
                                                     {"equalweight", PortfolioAllocator::EqualWeight},
                                                     {"equal", PortfolioAllocator::EqualWeight},
                                                     {"signal_weighted", PortfolioAllocator::SignalWeighted},
                                                     {"signalweighted", PortfolioAllocator::SignalWeighted},
                                                     {"signal", PortfolioAllocator::SignalWeighted}};
constexpr Alias<SignalType> kSignalTypes[] = {{"shares", SignalType::Shares},
                                              {"weight", SignalType::Weight},
                                              {"target_pct", SignalType::TargetPct},
                                              {"targetpct", SignalType::TargetPct},
                                              {"target", SignalType::TargetPct}};

// The constructor's parameters, in positional order.
enum Param {
  // Each value is both an index into kNames and into the bound slot array, and its position in the
  // positional argument order. Reordering this enum without kNames would mislabel errors and swap
  // arguments.
  kSignalCol, kTimestampCol, kCloseCol, kHighCol, kLowCol, kSymbolCol, kEntryFilterCol, kSizeMultiplierCol,
  kInitialCash, kCommissionBps, kSlippageBps, kExecutionDelay, kStopLossPct, kTakeProfitPct, kTrailingStopPct,
  kTouchedExit, kPortfolioMode, kPortfolioAllocator, kSignalType, kRiskModel, kRebalancePolicy,
  kOpenCol,  // last, so that positional calls of the earlier ones keep working
  kParamCount
};

// Must list the same names in the same order as Param. The static_assert below checks only the
// count.
constexpr const char* kNames[] = {"signal_col",          "timestamp_col",     "close_col",
                                  "high_col",            "low_col",           "symbol_col",
                                  "entry_filter_col",    "size_multiplier_col", "initial_cash",
                                  "commission_bps",      "slippage_bps",      "execution_delay",
                                  "stop_loss_pct",       "take_profit_pct",   "trailing_stop_pct",
                                  "touched_exit",        "portfolio_mode",    "portfolio_allocator",
                                  "signal_type",         "risk_model",        "rebalance_policy",
                                  "open_col"};
static_assert(std::size(kNames) == kParamCount);

// Conversions of one bound slot; a null slot keeps the default. Each failure
// is prefixed with the parameter's name.
bool conv_text(PyObject* const* s, int i, std::string& out) {
  // A required text parameter takes no None: py_text refuses it, and the error is prefixed with
  // the parameter's name.
  return !s[i] || py_text(s[i], out) || binding::name_argument_error(kNames[i]);
}
bool conv_opt_text(PyObject* const* s, int i, std::optional<std::string>& out) {
  // None counts as not given, so the optional keeps the value defaults() set.
  if (!s[i] || s[i] == Py_None) return true;
  std::string v;
  if (!py_text(s[i], v)) return binding::name_argument_error(kNames[i]);
  out = std::move(v);
  return true;
}
bool conv_real(PyObject* const* s, int i, double& out) { return !s[i] || binding::to_f64(s[i], out, kNames[i]); }
bool conv_opt_real(PyObject* const* s, int i, std::optional<double>& out) {
  if (!s[i] || s[i] == Py_None) return true;
  double v = 0.0;
  if (!binding::to_f64(s[i], v, kNames[i])) return false;
  out = v;
  return true;
}
bool conv_dict(PyObject* const* s, int i, PyObject*& out) {
  // None counts as not given, so that dict is not parsed and the default stays.
  out = (s[i] && s[i] != Py_None) ? s[i] : nullptr;
  if (!out || PyDict_Check(out)) return true;
  binding::raise_cannot_convert(out, "PyDict");
  return binding::name_argument_error(kNames[i]);
}

// Starts from defaults(), then converts each slot. The && chain stops at the first failure, so
// only one bad argument is reported, in parameter order.
PyObject* new_config(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static constexpr binding::Signature sig{"BacktestConfig", "__new__", kNames, kParamCount, 0};
  PyObject* s[kParamCount];
  if (!binding::bind(sig, args, kwargs, s)) return nullptr;
  try {
    BacktestConfig c = BacktestConfig::defaults();
    // The four enum parameters are read as text first and mapped after the dicts. A bad risk_model
    // is therefore reported before a bad execution_delay, although execution_delay comes earlier
    // in the signature.
    std::string delay = "next_bar", mode = "independent_books", allocator = "equal_weight", signal_type = "weight";
    PyObject *risk = nullptr, *rebalance = nullptr;
    const bool converted =
        conv_text(s, kSignalCol, c.signal_col) && conv_text(s, kTimestampCol, c.timestamp_col) &&
        conv_text(s, kCloseCol, c.close_col) && conv_opt_text(s, kHighCol, c.high_col) &&
        conv_opt_text(s, kLowCol, c.low_col) && conv_opt_text(s, kSymbolCol, c.symbol_col) &&
        conv_opt_text(s, kEntryFilterCol, c.entry_filter_col) &&
        conv_opt_text(s, kSizeMultiplierCol, c.size_multiplier_col) &&
        conv_real(s, kInitialCash, c.initial_cash) && conv_real(s, kCommissionBps, c.commission_bps) &&
        conv_real(s, kSlippageBps, c.slippage_bps) && conv_text(s, kExecutionDelay, delay) &&
        conv_opt_real(s, kStopLossPct, c.stop_loss_pct) && conv_opt_real(s, kTakeProfitPct, c.take_profit_pct) &&
        conv_opt_real(s, kTrailingStopPct, c.trailing_stop_pct) &&
        (!s[kTouchedExit] || binding::to_bool(s[kTouchedExit], c.touched_exit, kNames[kTouchedExit])) &&
        conv_text(s, kPortfolioMode, mode) && conv_text(s, kPortfolioAllocator, allocator) &&
        conv_text(s, kSignalType, signal_type) && conv_dict(s, kRiskModel, risk) &&
        conv_dict(s, kRebalancePolicy, rebalance) && conv_opt_text(s, kOpenCol, c.open_col);
    if (!converted) return nullptr;
    if (risk) {
      RiskModel rm;
      if (!parse_risk_model(risk, rm)) return nullptr;
      c.risk_model = rm;
    }
    if (rebalance) {
      // Starts as Signal; parse_rebalance_policy replaces the rule only on success, and a failure
      // returns before it is stored.
      RebalancePolicy rp{RebalancePolicy::Signal{}};
      if (!parse_rebalance_policy(rebalance, rp)) return nullptr;
      c.rebalance_policy = rp;
    }
    if (!parse_enum(delay, kDelays, "execution_delay must be 'same_bar' or 'next_bar'", c.execution_delay) ||
        !parse_enum(mode, kModes, "portfolio_mode must be 'independent_books' or 'shared_capital'", c.portfolio_mode) ||
        !parse_enum(allocator, kAllocators, "portfolio_allocator must be 'equal_weight' or 'signal_weighted'",
                    c.portfolio_allocator) ||
        !parse_enum(signal_type, kSignalTypes, "signal_type must be 'shares', 'weight', or 'target_pct'",
                    c.signal_type))
      return nullptr;
    // Rebuilt from the final values, so it reflects any override. Example: commission_bps=10.0
    // gives a cost model with 10.0 rather than the default 5.0. It must come after the
    // conversions.
    c.cost_model = {c.commission_bps, c.slippage_bps, c.initial_cash};
    return Config::make(reinterpret_cast<PyObject*>(type), std::move(c));
  } catch (...) {
    return raise_current_exception();
  }
}

}  // namespace

// The defaults given for the four enum texts match those set in new_config. The other defaults
// shown here are text only: the values applied come from BacktestConfig::defaults().
extern const char kConfigSignature[] =
    "(signal_col=\"signal\", timestamp_col=\"timestamp\", close_col=\"close\", high_col=None, low_col=None, "
    "symbol_col=None, entry_filter_col=None, size_multiplier_col=None, initial_cash=100000.0, commission_bps=5.0, "
    "slippage_bps=2.0, execution_delay=\"next_bar\", stop_loss_pct=None, take_profit_pct=None, "
    "trailing_stop_pct=None, touched_exit=False, portfolio_mode=\"independent_books\", "
    "portfolio_allocator=\"equal_weight\", signal_type=\"weight\", risk_model=None, rebalance_policy=None, "
    "open_col=None)";

PyObject* config_type() {
  static PyObject* type = nullptr;
  // The class is created on first use and cached. If creation fails, `type` stays null and the
  // next call tries again.
  if (!type) {
    type = binding::create_class("BacktestConfig", sizeof(Config),
                                 {{Py_tp_new, reinterpret_cast<void*>(&new_config)},
                                  {Py_tp_dealloc, reinterpret_cast<void*>(&Config::dealloc)}},
                                 kConfigSignature);
  }
  return type;
}

bool check_type(PyObject* obj, PyObject* type, const char* target, const char* param) {
  if (!type) return false;
  // The type must match exactly, so instances of a Python subclass are refused.
  if (Py_TYPE(obj) == reinterpret_cast<PyTypeObject*>(type)) return true;
  binding::raise_cannot_convert(obj, target);
  return binding::name_argument_error(param);
}

const BacktestConfig* config_of(PyObject* obj, const char* param) {
  // The pointer refers to storage inside `obj` and is valid only as long as that object is alive.
  return held_value<BacktestConfig>(obj, config_type(), "BacktestConfig", param);
}

}  // namespace norvalis_py::backtest
