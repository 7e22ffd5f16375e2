// The hidden Markov models from Python: the conversion of the parameter
// object into core parameters, the two classes built by static methods
// (BullBearHmm, GaussianHmmFilterPy), the fit, diagnostics and forecast
// functions and regime_to_features.
//
// A model failure raises an exception with its context text, ": " and the
// error's structural rendering: ValueError where the caller's values are at
// fault (parameters the model rejects, too few observations, probabilities
// of the wrong length, observations the fit cannot take, with the reason in
// brackets), the internal-failure exception otherwise; nothing is written
// anywhere else.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/regimes/gaussian_hmm.hpp"
#include "core/regimes/hmm.hpp"
#include "core/regimes/hmm_forecast.hpp"
#include "core/regimes/market_regime.hpp"
#include "py/binding/function.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {

namespace rg = norvalis::regimes;
using rg::GaussianHmmError;
using rg::GaussianHmmParams;

namespace {

// A failure of the model with the text the caller sees: `refuse` for
// values the caller gave (ValueError), `fail` for the rest (mapped to the
// internal-failure exception by binding::guarded).
[[noreturn]] void refuse(const char* context, const GaussianHmmError& e, const char* reason = nullptr) {
  throw ValueError(std::string(context) + ": " + e.debug_string() + (reason ? std::string(" (") + reason + ")" : ""));
}
[[noreturn]] void fail(const char* context, const GaussianHmmError& e) {
  throw std::runtime_error(std::string(context) + ": " + e.debug_string());
}
[[noreturn]] void fail(const char* context, const std::string& message) {
  fail(context, GaussianHmmError::invalid_params(message));
}

std::string entries(std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// A list whose length the parameters fix: ValueError naming it, the
// expected length (as `expected_text`) and the model's own words.
void require_length(const char* owner, const char* name, std::size_t got, std::uint64_t want,
                    const std::string& expected_text, const std::string& words) {
  if (got == want) return;
  throw ValueError(std::string(owner) + ": argument '" + name + "' has " + entries(got) + ", expected " +
                   expected_text + " (" + words + ")");
}

}  // namespace

void check_hmm_param_lengths(const GaussianHmmParamsPy& p) {
  const std::uint64_t n = p.n_states;
  const std::string states = "n_states = " + std::to_string(n);
  const std::string lengths = "parameter vector lengths must match n_states";
  require_length("GaussianHmmParamsPy", "delta", p.delta.size(), n, states, lengths);
  // n_states is 32-bit, so its square fits in 64 bits.
  const std::uint64_t cells = n * n, len = p.gamma_flat.size();
  require_length("GaussianHmmParamsPy", "gamma_flat", len, cells,
                 "n_states * n_states = " + std::to_string(cells) + ", row-major",
                 len < cells ? "index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                                   std::to_string(len)
                             : "one transition row of n_states per state");
  require_length("GaussianHmmParamsPy", "means", p.means.size(), n, states, lengths);
  require_length("GaussianHmmParamsPy", "stds", p.stds.size(), n, states, lengths);
  if (!p.lambdas.empty()) require_length("GaussianHmmParamsPy", "lambdas", p.lambdas.size(), n, "none or " + states, lengths);
}

// The core parameters of a parameter object: gamma_flat read row-major into
// n_states rows of n_states, the shapes or n_states Gaussian ones, then the
// core's validation. The lengths are checked first (the constructor has
// checked them already), so a huge n_states cannot build a huge matrix.
GaussianHmmParams core_params_from_py(const GaussianHmmParamsPy& p) {
  check_hmm_param_lengths(p);
  const std::uint64_t n = p.n_states;
  rg::gaussian_hmm::Matrix gamma(n);
  for (std::uint64_t i = 0; i < n; ++i) gamma[i].assign(p.gamma_flat.begin() + i * n, p.gamma_flat.begin() + (i + 1) * n);
  std::vector<double> lambdas = p.lambdas.empty() ? std::vector<double>(n, 1.0) : p.lambdas;
  auto params = GaussianHmmParams::new_with_lambdas(p.delta, std::move(gamma), p.means, p.stds, std::move(lambdas));
  if (!params) refuse("invalid HMM params", params.error());
  return std::move(params).value();
}

namespace {

using namespace binding;

// ---- classes built by a static method ---------------------------------------

// The core behind the instance lock; a C++ exception escaping a call on the
// core poisons the instance for good.
template <class Core>
struct Locked {
  explicit Locked(Core&& c) : core(std::move(c)) {}
  std::mutex mutex;
  bool poisoned = false;
  Core core;
};

// Runs f(core) under the instance lock and converts its result after the
// lock is released.
template <class Core, class F>
PyObject* call_locked(PyObject* self, F&& f) {
  Locked<Core>& s = Boxed<Locked<Core>>::of(self)->value;
  using Out = decltype(f(s.core));
  std::optional<Out> out;
  std::string failure;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.poisoned) {
      failure = kPoisoned;
    } else {
      try {
        out.emplace(f(s.core));
      } catch (...) {
        s.poisoned = true;
        failure = current_exception_text();
      }
    }
  }
  if (!out) return raise_internal(failure.c_str());
  return to_py(*out);
}

// One method of a class: its parameters are bound and converted, then
// `Body(self, values...)` returns the result object. Without parameters the
// method takes no arguments at all; a static method gets a null self.
template <Str Owner, Str Name, class Args, auto Body, bool Static = false>
struct Method {
  static PyMethodDef def() {
    static const std::string doc = std::string(Name.v) + Args::text(!Static) + "\n--\n\n";
    PyMethodDef d = {Name.v, nullptr, 0, doc.c_str()};
    if constexpr (Args::count == 0) {
      d.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_none));
      d.ml_flags = METH_NOARGS;
    } else {
      set_call(d, &call_fast, &call_tuple);
    }
    if (Static) d.ml_flags |= METH_STATIC;
    return d;
  }

 private:
  static constexpr Signature sig{Owner.v, Name.v, Args::names, Args::count, Args::count};

  static PyObject* call_none(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* { return Body(self); });
  }
  static PyObject* call_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Args::count + 1];
      if (!bind(sig, args, nargs, kwnames, slots)) return nullptr;
      return run(self, slots);
    });
  }
  static PyObject* call_tuple(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
      PyObject* slots[Args::count + 1];
      if (!bind(sig, args, kwargs, slots)) return nullptr;
      return run(self, slots);
    });
  }
  static PyObject* run(PyObject* self, PyObject* const* slots) {
    typename Args::values values;
    if (!Args::convert(slots, values)) return nullptr;
    return std::apply([&](auto&&... v) { return Body(self, std::move(v)...); }, std::move(values));
  }
};

// A class without a constructor (calling it raises "No constructor defined
// for <name>", rather than inheriting object.__new__ and making an object
// whose core never existed), holding one core behind its lock, with the
// given methods.
template <Str Name, class Core, class... Methods>
struct FactoryClass {
  static constexpr Kind kind = Kind::Class;
  static constexpr const char* name = Name.v;
  using Object = Boxed<Locked<Core>>;

  static PyObject* type() {
    static PyObject* t = nullptr;
    if (!t) {
      static PyMethodDef defs[] = {Methods::def()..., {nullptr, nullptr, 0, nullptr}};
      t = create_class(name, sizeof(Object),
                       {{Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                        {Py_tp_dealloc, reinterpret_cast<void*>(&Object::dealloc)},
                        {Py_tp_methods, defs}},
                       nullptr);
    }
    return t;
  }

  static PyObject* make(Core&& core) {
    PyObject* t = type();
    return t ? Object::make(t, std::move(core)) : nullptr;
  }

  static PyObject* make_entry(PyObject*) {
    PyObject* t = type();
    Py_XINCREF(t);
    return t;
  }
};

// ---- BullBearHmm ------------------------------------------------------------

PyObject* bull_bear(PyObject*);
PyObject* bull_bear_next(PyObject* self, double price);

using BullBearHmm = FactoryClass<"BullBearHmm", rg::HMM, Method<"BullBearHmm", "next", Params<F64<"price">>, &bull_bear_next>,
                                 Method<"BullBearHmm", "bull_bear", Params<>, &bull_bear, true>>;

PyObject* bull_bear(PyObject*) { return BullBearHmm::make(rg::HMM::bull_bear()); }

// Label numbers: LowVolatility 0, Bull 1, Bear 2, HighVolatility 3, State k
// 4 + k. A NaN or infinite price is answered 0 without touching the model.
PyObject* bull_bear_next(PyObject* self, double price) {
  if (!std::isfinite(price)) return to_py(std::uint32_t{0});
  return call_locked<rg::HMM>(self, [&](rg::HMM& m) {
    return rg::regime_number(m.next(price), rg::RegimeNumbering::Clusterer);
  });
}

// ---- GaussianHmmFilterPy ----------------------------------------------------

PyObject* filter_from_params(PyObject*, GaussianHmmParamsPy params);
PyObject* filter_next(PyObject* self, double observation);
PyObject* filter_state_probabilities(PyObject* self);

using HmmParamsArg = Typed<"params", GaussianHmmParamsPy, &to_record<GaussianHmmParamsPy>>;
using GaussianHmmFilterPy =
    FactoryClass<"GaussianHmmFilterPy", rg::GaussianHmmFilter,
                 Method<"GaussianHmmFilterPy", "from_params", Params<HmmParamsArg>, &filter_from_params, true>,
                 Method<"GaussianHmmFilterPy", "next", Params<F64<"observation">>, &filter_next>,
                 Method<"GaussianHmmFilterPy", "state_probabilities", Params<>, &filter_state_probabilities>>;

PyObject* filter_from_params(PyObject*, GaussianHmmParamsPy params) {
  return GaussianHmmFilterPy::make(core_params_from_py(params).filter());
}

PyObject* filter_state_probabilities(PyObject* self) {
  return call_locked<rg::GaussianHmmFilter>(self, [](rg::GaussianHmmFilter& f) { return f.state_probabilities(); });
}

// A NaN or infinite observation leaves the filter alone and reports its
// current probabilities (delta before the first observation).
PyObject* filter_next(PyObject* self, double observation) {
  if (!std::isfinite(observation)) return filter_state_probabilities(self);
  return call_locked<rg::GaussianHmmFilter>(self, [&](rg::GaussianHmmFilter& f) { return f.next(observation); });
}

// ---- functions --------------------------------------------------------------

std::vector<double> finite_only(const std::vector<double>& xs) {
  std::vector<double> out;
  out.reserve(xs.size());
  for (double x : xs)
    if (std::fabs(x) <= DBL_MAX) out.push_back(x);
  return out;
}

// The fit's failures on finite observations and at least two states. The
// start estimate and every M-step are validated, and the caller's values
// can fail that in two ways: squared deviations beyond the largest float
// make a scale infinite or NaN (the stds check), and an observation the
// model gives probability 0 (an outlier dozens of deviations out) empties
// the smoothed probabilities, so the initial distribution sums to 0 (the
// delta check). Those raise ValueError with the reason; anything else would
// be the library's own fault.
[[noreturn]] void fit_failed(const GaussianHmmError& e) {
  constexpr const char* kContext = "gaussian HMM EM fit failed";
  if (e.kind() == GaussianHmmError::Kind::InsufficientData) refuse(kContext, e);
  if (e.kind() == GaussianHmmError::Kind::InvalidParams) {
    if (e.message().starts_with("stds[")) {
      refuse(kContext, e,
             "the observations overflow the fit: their squared deviations exceed the largest float; scale them "
             "down");
    }
    if (e.message().starts_with("delta must sum to 1")) {
      refuse(kContext, e,
             "an observation lies so far from the others that the model gives it probability 0; drop or clip it");
    }
  }
  fail(kContext, e);
}

GaussianHmmFitResultPy fit_gaussian_hmm(const std::vector<double>& observations, std::uint32_t n_states,
                                        std::uint32_t max_iter, bool fit_lambdas) {
  const std::vector<double> x = finite_only(observations);
  const rg::GaussianHmmFitConfig config{std::max<std::uint64_t>(n_states, 2), std::max<std::uint64_t>(max_iter, 1),
                                        1e-6, fit_lambdas, fit_lambdas};
  auto fit = rg::gaussian_hmm::fit_em(x, config);
  if (!fit) fit_failed(fit.error());
  const GaussianHmmParams& p = fit.value().params;
  auto decoded = p.decode(x);
  if (!decoded) fail("gaussian HMM decode failed", decoded.error());
  const rg::GaussianHmmDecode& d = decoded.value();

  const std::uint64_t n = p.n_states, t_len = x.size();
  GaussianHmmParamsPy params{static_cast<std::uint32_t>(n), p.delta, {}, p.means, p.stds,
                             p.lambdas.empty() ? std::vector<double>(n, 1.0) : p.lambdas};
  for (const auto& row : p.gamma) params.gamma_flat.insert(params.gamma_flat.end(), row.begin(), row.end());
  std::vector<std::uint32_t> path(d.viterbi_path.begin(), d.viterbi_path.end());
  std::vector<double> smooth(t_len * n);
  for (std::uint64_t t = 0; t < t_len; ++t)
    for (std::uint64_t j = 0; j < n; ++j) smooth[t * n + j] = d.smoothed[j][t];
  const auto& r = fit.value();
  return GaussianHmmFitResultPy{std::move(params),   r.log_likelihood,         r.aic,
                                r.bic,               static_cast<std::uint32_t>(r.iterations),
                                std::move(path),     std::move(smooth),        static_cast<std::uint32_t>(t_len)};
}

GaussianHmmDiagnosticsPy gaussian_hmm_diagnostics(const GaussianHmmParamsPy& params,
                                                  const std::vector<double>& observations) {
  const std::vector<double> x = finite_only(observations);
  const GaussianHmmParams p = core_params_from_py(params);
  auto decoded = p.decode(x);
  if (!decoded && decoded.error().kind() == GaussianHmmError::Kind::InsufficientData)
    refuse("hmm decode failed", decoded.error());
  if (!decoded) fail("hmm decode failed", decoded.error());
  auto diag = p.diagnostics(decoded.value(), x);
  if (!diag) fail("hmm diagnostics failed", diag.error());
  const rg::GaussianHmmDiagnostics& g = diag.value();
  GaussianHmmDiagnosticsPy out{g.pseudo_residuals, {}, {}, {}, g.forecast_state_h1, g.forecast_vol_h1,
                               g.forecast_mean_h1};
  for (const auto& row : g.decode_stats) {
    out.decode_weighted_means.push_back(row.mean);
    out.decode_weighted_vols.push_back(row.vol);
    out.decode_weighted_lambdas.push_back(row.lambda);
  }
  return out;
}

// The current probabilities hold one entry per state.
void require_state_probs(const char* function, const std::vector<double>& probs, std::uint64_t n) {
  require_length(function, "current_state_probs", probs.size(), n, "n_states = " + std::to_string(n),
                 "current_probs length must match n_states");
}

// Horizons of 0 forecast one step; the probabilities are used as given.
double gaussian_hmm_forecast_vol(const GaussianHmmParamsPy& params, const std::vector<double>& probs,
                                 std::uint32_t horizon) {
  const GaussianHmmParams p = core_params_from_py(params);
  require_state_probs("gaussian_hmm_forecast_vol", probs, p.n_states);
  auto v = rg::hmm_forecast::forecast_volatility(p, probs, std::max<std::uint32_t>(horizon, 1));
  if (!v) fail("forecast vol failed", v.error());
  return v.value();
}

std::vector<double> gaussian_hmm_forecast_state(const GaussianHmmParamsPy& params, const std::vector<double>& probs,
                                                std::uint32_t horizon) {
  const GaussianHmmParams p = core_params_from_py(params);
  require_state_probs("gaussian_hmm_forecast_state", probs, p.n_states);
  auto s = rg::hmm_forecast::forecast_state(p, probs, std::max<std::uint32_t>(horizon, 1));
  if (!s) fail("forecast state failed", s.error());
  return std::move(s).value();
}

// Ids 0 to 3 are Bull, Bear, HighVolatility, LowVolatility; 4 and above
// State (id - 4) mod 256.
RegimeFeaturesResult regime_to_features(std::uint32_t regime_id) {
  const rg::MarketRegime r = rg::regime_from_number(regime_id, rg::RegimeNumbering::FeatureId);
  const auto [vec, label] = norvalis::features::regime::regime_to_features(r);
  return RegimeFeaturesResult{std::vector<double>(vec.begin(), vec.end()),
                              static_cast<std::int32_t>(rg::regime_number(label, rg::RegimeNumbering::FeatureId))};
}

using Observations = F64Seq<"observations">;
using Probs = F64Seq<"current_state_probs">;

const Entry kRegimes[] = {
    entry<BullBearHmm>(),
    entry<GaussianHmmFilterPy>(),
    entry<Function<"fit_gaussian_hmm",
                   Params<Observations, U32<"n_states">, U32<"max_iter">, Bool<"fit_lambdas">>, &fit_gaussian_hmm>>(),
    entry<Function<"gaussian_hmm_diagnostics", Params<HmmParamsArg, Observations>, &gaussian_hmm_diagnostics>>(),
    entry<Function<"gaussian_hmm_forecast_vol", Params<HmmParamsArg, Probs, U32<"horizon">>,
                   &gaussian_hmm_forecast_vol>>(),
    entry<Function<"gaussian_hmm_forecast_state", Params<HmmParamsArg, Probs, U32<"horizon">>,
                   &gaussian_hmm_forecast_state>>(),
    entry<Function<"regime_to_features", Params<U32<"regime_id">>, &regime_to_features>>(),
};
const Family kRegimesFamily(kRegimes);

}  // namespace
}  // namespace norvalis_py::indicators
