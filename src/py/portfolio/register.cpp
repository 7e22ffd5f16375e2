// `_portfolio`: the covariance estimators and optimisers as plain functions
// over Python lists. Each converts its arguments, runs one core operation and
// converts the result back; a PortfolioError becomes ValueError with its text.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/portfolio/covariance.hpp"
#include "core/portfolio/hrp.hpp"
#include "core/portfolio/optimizers.hpp"
#include "py/binding/args.hpp"
#include "py/binding/binding.hpp"
#include "py/binding/convert.hpp"
#include "py/binding/float_memory.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/registers.hpp"

namespace norvalis_py::portfolio {

using norvalis::portfolio::Bound;
using norvalis::portfolio::Bounds;
using norvalis::portfolio::Matrix;
using norvalis::portfolio::PortfolioError;
using norvalis::portfolio::covariance::ReturnsView;
using norvalis::portfolio::covariance::Symmetric;
namespace core = norvalis::portfolio;

// A matrix argument of `rows` rows whose lengths all equal `cols` (or not,
// `equal` false): ValueError unless it has rows, all of one non-zero length.
bool check_rows(std::size_t rows, std::size_t cols, bool equal) {
  if (rows == 0) {
    PyErr_SetString(PyExc_ValueError, "matrix is empty");
    return false;
  }
  if (cols == 0 || !equal) {
    PyErr_SetString(PyExc_ValueError, "matrix rows must be non-empty and equal length");
    return false;
  }
  return true;
}

// out as a T x N matrix of element(i, j), filled a block of rows at a time,
// so that the writes run down the columns while the reads stay in a few
// cache lines of each row.
template <class Element>
void fill_matrix(Matrix& out, std::size_t t, std::size_t n, Element element) {
  out.resize(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(n));
  constexpr std::size_t kBlock = 64;
  for (std::size_t i0 = 0; i0 < t; i0 += kBlock) {
    const std::size_t i1 = std::min(t, i0 + kBlock);
    for (std::size_t j = 0; j < n; ++j) {
      double* col = out.col(static_cast<Eigen::Index>(j)).data();
      for (std::size_t i = i0; i < i1; ++i) col[i] = element(i, j);
    }
  }
}

// Rows of equal, non-zero length become a T x N matrix; otherwise ValueError.
bool matrix_from_rows(const std::vector<std::vector<double>>& rows, Matrix& out) {
  const std::size_t n = rows.empty() ? 0 : rows[0].size();
  if (!check_rows(rows.size(), n, std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.size() == n; })))
    return false;
  fill_matrix(out, rows.size(), n, [&](std::size_t i, std::size_t j) { return rows[i][j]; });
  return true;
}

// A new list of rows, row i holding elements (i, 0) ... (i, N - 1). Both
// halves come from the one stored triangle, and each float object serves
// its element and the mirrored one (floats are immutable, the two values
// are equal): half the objects to make, and half to free after. They are
// made down the columns of the triangle, which is also the order in which
// the lists, dropped last row first, free them (each at its second
// reference, from row b's slots b .. N - 1).
PyObject* matrix_to_rows(const Symmetric& m) {
  const std::size_t n = m.size();
  Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  std::vector<PyObject*> rows(n);  // borrowed from `list`
  for (std::size_t i = 0; i < n; ++i) {
    rows[i] = PyList_New(static_cast<Py_ssize_t>(n));
    if (!rows[i]) return nullptr;  // the rows made so far go with `list`
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), rows[i]);
  }
  norvalis::interrupt::Ticker tick;
  for (std::size_t b = 0; b < n; ++b) {
    tick(binding::kItemWork * (n - b));
    const double* col = m.column(b);
    for (std::size_t a = b; a < n; ++a) {
      PyObject* v = PyFloat_FromDouble(col[a]);
      if (!v) return nullptr;  // a list may hold empty slots, and these go with `list`
      PyList_SetItem(rows[a], static_cast<Py_ssize_t>(b), v);
      if (a != b) {
        Py_INCREF(v);
        PyList_SetItem(rows[b], static_cast<Py_ssize_t>(a), v);
      }
    }
  }
  return list.release();
}

PyObject* map_err(const PortfolioError& e) {
  PyErr_SetString(PyExc_ValueError, e.display().c_str());
  return nullptr;
}

namespace {

// run(view) over the float64 array `o` while its memory is held; false,
// with nothing run, when `o` is no such array (a list never is).
template <class Run>
bool with_array(PyObject* o, Run&& run) {
  return !PyList_CheckExact(o) && binding::with_float_rows_memory(o, [&](const binding::FloatRows& m) {
    run(ReturnsView{m.base, m.rows, m.cols, m.row_stride, m.col_stride});
  });
}

// A matrix argument as converted, its shape not yet checked: a call converts
// all its arguments, in signature order, before it looks at any of them.
struct MatrixArg {
  Matrix matrix;                          // a float64 array, copied as it is
  std::vector<std::vector<double>> rows;  // the rows of anything else
  bool from_array = false;

  bool convert(PyObject* o, const char* name) {
    from_array = with_array(o, [&](const ReturnsView& v) { fill_matrix(matrix, v.rows, v.cols, v); });
    return from_array || binding::to_f64_rows(o, rows, name);
  }
  // The shape check ("matrix is empty", ...), leaving the T x N matrix in
  // `matrix`.
  bool finish() {
    if (!from_array) return matrix_from_rows(rows, matrix);
    return check_rows(static_cast<std::size_t>(matrix.rows()), static_cast<std::size_t>(matrix.cols()), true);
  }
};

// The converted arguments of one call. Optional slots left out keep the
// defaults of the text signatures.
struct Args {
  MatrixArg matrix;
  std::vector<double> mean;
  std::vector<Bound> bound_pairs;
  bool has_bounds = false;
  double tol = 1e-10;
  std::uint64_t max_iter = 200;
  bool is_cov = false;

  Bounds bounds() const { return has_bounds ? Bounds(bound_pairs) : std::nullopt; }
};

// The returns argument for estimate(view), after `convert_rest` has
// converted the arguments that follow it and its shape has passed: a
// float64 array is read where it lies, anything else through a matrix of
// its rows; the result's list is built once the array is let go.
template <class ConvertRest, class Estimate>
PyObject* over_returns(PyObject* o, ConvertRest&& convert_rest, Estimate&& estimate) {
  std::optional<Symmetric> result;  // stays empty when an error is set
  if (!with_array(o, [&](const ReturnsView& v) {
        if (convert_rest() && check_rows(v.rows, v.cols, true)) result = estimate(v);
      })) {
    MatrixArg returns;
    if (!returns.convert(o, "returns") || !convert_rest() || !returns.finish()) return nullptr;
    result = estimate(ReturnsView::of(returns.matrix));
  }
  return result ? matrix_to_rows(*result) : nullptr;
}

// None, or a sequence of (low, high) pairs (tuples or any other sequence).
bool convert_bounds(PyObject* o, Args& a) {
  if (!o || o == Py_None) return true;
  std::vector<std::vector<double>> pairs;
  if (!binding::to_f64_rows(o, pairs, "bounds")) return false;
  a.bound_pairs.reserve(pairs.size());
  for (const auto& p : pairs) {
    if (p.size() != 2) {
      PyErr_Format(PyExc_TypeError, "argument 'bounds': expected (low, high) pairs, got a sequence of length %zu",
                   p.size());
      return false;
    }
    a.bound_pairs.push_back({p[0], p[1]});
  }
  a.has_bounds = true;
  return true;
}

using Run = PyObject* (*)(PyObject* const* slots);

// One function of the module: its name, parameters (the first `required`
// without defaults), text signature and docstring, and its body.
struct Function {
  const char* name;
  const char* const* params;
  int count;
  int required;
  const char* signature;
  const char* doc;
  Run run;
};

template <class T>
PyObject* weights(const T& w) {
  return binding::float_list(w.data(), w.size());
}

// Every function converts all its arguments in signature order (a
// conversion failure names its argument), then checks the matrix's shape,
// then runs the core, whose checks of the values come in its own order: a
// badly typed argument is reported before anything wrong in the matrix.

// sample_cov and ledoit_wolf_cov: the returns alone.
template <Symmetric (*Estimate)(const ReturnsView&)>
PyObject* run_estimator(PyObject* const* s) {
  return over_returns(s[0], [] { return true; }, [](const ReturnsView& v) { return Estimate(v); });
}

PyObject* run_ewma_cov(PyObject* const* s) {
  double halflife = 0.0;
  return over_returns(s[0], [&] { return binding::to_f64(s[1], halflife, "halflife"); },
                      [&](const ReturnsView& v) { return core::covariance::ewma_cov(v, halflife); });
}

PyObject* run_min_variance(PyObject* const* s) {
  Args a;
  if (!a.matrix.convert(s[0], "cov") || !convert_bounds(s[1], a) || !a.matrix.finish()) return nullptr;
  return weights(core::optimizers::min_variance(a.matrix.matrix, a.bounds()));
}

PyObject* run_max_sharpe(PyObject* const* s) {
  Args a;
  if (!binding::to_f64_vec(s[0], a.mean, "mean") || !a.matrix.convert(s[1], "cov") || !convert_bounds(s[2], a) ||
      !a.matrix.finish())
    return nullptr;
  return weights(core::optimizers::max_sharpe(a.mean, a.matrix.matrix, a.bounds()));
}

PyObject* run_risk_parity(PyObject* const* s) {
  Args a;
  if (!a.matrix.convert(s[0], "cov") || !convert_bounds(s[1], a) ||
      (s[2] && !binding::to_u64(s[2], a.max_iter, "max_iter")) || (s[3] && !binding::to_f64(s[3], a.tol, "tol")) ||
      !a.matrix.finish())
    return nullptr;
  return weights(core::optimizers::risk_parity(a.matrix.matrix, a.bounds(), a.max_iter, a.tol));
}

PyObject* run_hrp(PyObject* const* s) {
  Args a;
  if (!a.matrix.convert(s[0], "returns_or_cov") || !convert_bounds(s[1], a) ||
      (s[2] && !binding::to_bool(s[2], a.is_cov, "is_cov")) || !a.matrix.finish())
    return nullptr;
  return weights(core::hrp::hrp(a.matrix.matrix, a.bounds(), a.is_cov));
}

constexpr const char* kReturns[] = {"returns"};
constexpr const char* kReturnsHalflife[] = {"returns", "halflife"};
constexpr const char* kCovBounds[] = {"cov", "bounds"};
constexpr const char* kMeanCovBounds[] = {"mean", "cov", "bounds"};
constexpr const char* kRiskParity[] = {"cov", "bounds", "max_iter", "tol"};
constexpr const char* kHrp[] = {"returns_or_cov", "bounds", "is_cov"};

constexpr Function kFunctions[] = {
    {"sample_cov", kReturns, 1, 1, "(returns)",
     "Sample covariance matrix (`np.cov(returns, rowvar=False, ddof=1)` equivalent).",
     &run_estimator<&core::covariance::sample_cov>},
    {"ewma_cov", kReturnsHalflife, 2, 2, "(returns, halflife)",
     "Exponentially weighted covariance matrix (halflife in observations, newest weighted most, mean removed).",
     &run_ewma_cov},
    {"ledoit_wolf_cov", kReturns, 1, 1, "(returns)",
     "Ledoit-Wolf shrinkage covariance estimator (identity-scaled target).",
     &run_estimator<&core::covariance::ledoit_wolf_cov>},
    {"min_variance", kCovBounds, 2, 1, "(cov, bounds=None)",
     "Minimum-variance portfolio weights: `w ∝ Σ⁻¹·1` scaled to sum to 1 where it lies within the bounds (long only "
     "when none are given), else the exact minimum-variance portfolio within bounds+budget.",
     &run_min_variance},
    {"max_sharpe", kMeanCovBounds, 3, 2, "(mean, cov, bounds=None)",
     "Maximum-Sharpe (tangency) portfolio weights: `w ∝ Σ⁻¹·μ` scaled to sum to 1 where that sum is positive and the "
     "weights lie within the bounds (long only when none are given), else the exact maximum-Sharpe portfolio within "
     "bounds+budget.",
     &run_max_sharpe},
    {"risk_parity", kRiskParity, 4, 1, "(cov, bounds=None, max_iter=200, tol=1e-10)",
     "Equal-risk-contribution (\"risk parity\") portfolio weights from a fixed-point iteration, projected onto "
     "bounds+budget.",
     &run_risk_parity},
    {"hrp", kHrp, 3, 1, "(returns_or_cov, bounds=None, is_cov=False)",
     "Hierarchical risk parity (HRP) portfolio weights, projected onto bounds+budget.\n\n"
     "`returns_or_cov` is either a `(T, N)` returns matrix (`is_cov=False`) or a precomputed `(N, N)` "
     "covariance matrix (`is_cov=True`).",
     &run_hrp},
};

template <const Function& F>
PyObject* call(PyObject*, PyObject* args, PyObject* kwargs) {
  return binding::guarded([&]() -> PyObject* {
    static constexpr binding::Signature sig{nullptr, F.name, F.params, F.count, F.required};
    PyObject* slots[4];
    if (!binding::bind(sig, args, kwargs, slots)) return nullptr;
    // The cross products, factorisations and iterations may run long: a
    // signal stops them, and nothing of the call outlives it.
    binding::StoppableCall stoppable;
    try {
      return F.run(slots);
    } catch (const PortfolioError& e) {
      return map_err(e);
    }
  });
}

template <std::size_t... I>
constexpr std::array<PyCFunctionWithKeywords, sizeof...(I)> entry_points(std::index_sequence<I...>) {
  return {&call<kFunctions[I]>...};
}

}  // namespace

int register_(PyObject* module) {
  constexpr std::size_t n = std::size(kFunctions);
  static constexpr auto entries = entry_points(std::make_index_sequence<n>{});
  static std::string docs[n];
  static PyMethodDef defs[n];
  Ref modname(PyModule_GetNameObject(module));
  if (!modname) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    const Function& f = kFunctions[i];
    docs[i] = std::string(f.name) + f.signature + "\n--\n\n" + f.doc;
    defs[i] = {f.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entries[i])),
               METH_VARARGS | METH_KEYWORDS, docs[i].c_str()};
    Ref fn(PyCFunction_NewEx(&defs[i], module, modname.get()));
    if (!fn || add(module, f.name, fn.get()) < 0) return -1;
  }
  return 0;
}

}  // namespace norvalis_py::portfolio
