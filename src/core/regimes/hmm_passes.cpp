// Batch passes over a whole observation sequence: scaled forward pass,
// forward-backward smoothing, Viterbi decoding and the information criterion.
#include <cmath>
#include <limits>

#include "core/regimes/gaussian_hmm.hpp"
#include "core/regimes/hmm_kernels.hpp"

namespace norvalis::regimes::gaussian_hmm {

namespace kernels {

// Fills e time-major as E[t * n + j], with n taken from dens.size() rather than from the
// parameters.
void emissions(const std::vector<EmissionDensity>& dens, std::span<const double> obs, std::vector<double>& e) {
  const std::size_t n = dens.size();
  e.resize(obs.size() * n);
  for (std::size_t t = 0; t < obs.size(); ++t)
    for (std::size_t j = 0; j < n; ++j) e[t * n + j] = dens[j](obs[t]);
}

// Indexes params.gamma unchecked, so it relies on n rows of n entries.
std::vector<double> flat_gamma(const GaussianHmmParams& params) {
  const std::uint64_t n = params.n_states;
  std::vector<double> g(n * n);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j) g[i * n + j] = params.gamma[i][j];
  return g;
}

// Divides each step's raw values by their total c, so every row of a sums to 1, and the
// log-likelihood is the sum of log c. For example, delta [0.5, 0.5] with first emissions [2, 4]
// gives [1, 2], c = 3, row [1/3, 2/3] and log_l = ln 3. Row 0 is read unconditionally, so t_len
// must be at least 1.
double forward(std::span<const double> delta, std::span<const double> gamma, std::uint64_t n, std::uint64_t t_len,
               std::span<const double> e, std::vector<double>& a) {
  a.assign(t_len * n, 0.0);
  // No floor: a step whose total is 0 divides 0 by 0 and the NaN carries on.
  double c = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    a[i] = delta[i] * e[i];
    c += a[i];
  }
  for (std::uint64_t i = 0; i < n; ++i) a[i] /= c;
  double log_l = std::log(c);
  for (std::uint64_t t = 1; t < t_len; ++t) {
    const double* prev = a.data() + (t - 1) * n;
    double* cur = a.data() + t * n;
    const double* et = e.data() + t * n;
    c = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (std::uint64_t i = 0; i < n; ++i) s += prev[i] * gamma[i * n + j];
      cur[j] = et[j] * s;
      c += cur[j];
    }
    for (std::uint64_t j = 0; j < n; ++j) cur[j] /= c;
    log_l += std::log(c);
  }
  return -log_l;
}

// Backward values start at 1 in the last row, and each earlier row is divided by its own total u,
// or set to 0 when u is not positive. That scale cancels because each smoothed row a * b is
// renormalised. The unsigned loop stops at t = 1, so t_len = 1 runs no backward step.
void smooth(std::span<const double> gamma, std::uint64_t n, std::uint64_t t_len, std::span<const double> e,
            std::span<const double> a, std::vector<double>& b, std::vector<double>& s) {
  b.assign(t_len * n, 0.0);
  s.assign(t_len * n, 0.0);
  for (std::uint64_t i = 0; i < n; ++i) b[(t_len - 1) * n + i] = 1.0;
  for (std::uint64_t t = t_len - 1; t >= 1; --t) {
    const double* et = e.data() + t * n;
    const double* bt = b.data() + t * n;
    double* bp = b.data() + (t - 1) * n;
    double u = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      double r = 0.0;
      for (std::uint64_t j = 0; j < n; ++j) r += gamma[i * n + j] * et[j] * bt[j];
      bp[i] = r;
      u += r;
    }
    for (std::uint64_t i = 0; i < n; ++i) bp[i] = u > 0.0 ? bp[i] / u : 0.0;
  }
  for (std::uint64_t t = 0; t < t_len; ++t) {
    double w = 0.0;
    double* st = s.data() + t * n;
    for (std::uint64_t i = 0; i < n; ++i) {
      st[i] = a[t * n + i] * b[t * n + i];
      w += st[i];
    }
    for (std::uint64_t i = 0; i < n; ++i) st[i] = w > 0.0 ? st[i] / w : 0.0;
  }
}

// Transposes [t * n + i] into m[i][t], giving one row per state.
Matrix to_state_major(std::span<const double> flat, std::uint64_t n, std::uint64_t t_len) {
  Matrix m(n, std::vector<double>(t_len));
  for (std::uint64_t t = 0; t < t_len; ++t)
    for (std::uint64_t i = 0; i < n; ++i) m[i][t] = flat[t * n + i];
  return m;
}

}  // namespace kernels

namespace {

// Emissions and the forward pass of one parameter set over one sequence.
struct ForwardRun {
  // Flat transition matrix, emission table and filtered rows. gamma is built in the initialiser
  // list, then e and a in the body, which reads params.delta directly.
  std::vector<double> gamma, e, a;
  double nll = 0.0;

  ForwardRun(const GaussianHmmParams& params, std::span<const double> obs) : gamma(kernels::flat_gamma(params)) {
    kernels::emissions(kernels::densities(params), obs, e);
    nll = kernels::forward(params.delta, gamma, params.n_states, obs.size(), e, a);
  }
};

}  // namespace

// Filtered probabilities as one row per state, together with the negative log-likelihood of the
// same pass.
Result<std::pair<Matrix, double>, GaussianHmmError> scaled_forward(const GaussianHmmParams& params,
                                                                   std::span<const double> obs) {
  if (auto err = kernels::shape_error(params, obs.size())) return failure(std::move(*err));
  const ForwardRun run(params, obs);
  return std::pair<Matrix, double>{kernels::to_state_major(run.a, params.n_states, obs.size()), run.nll};
}

// Smoothed probabilities as one row per state. b is scratch and is discarded on return.
Result<Matrix, GaussianHmmError> forward_backward_smooth(const GaussianHmmParams& params,
                                                         std::span<const double> obs) {
  if (auto err = kernels::shape_error(params, obs.size())) return failure(std::move(*err));
  const ForwardRun run(params, obs);
  std::vector<double> b, s;
  kernels::smooth(run.gamma, params.n_states, obs.size(), run.e, run.a, b, s);
  return kernels::to_state_major(s, params.n_states, obs.size());
}

// One forward pass feeds smoothing, the filtered rows and Viterbi, so emissions are evaluated
// once. The stored negative log-likelihood is the forward one.
Result<GaussianHmmDecode, GaussianHmmError> GaussianHmmParams::decode(std::span<const double> obs) const {
  if (auto err = kernels::shape_error(*this, obs.size())) return failure(std::move(*err));
  const std::uint64_t n = n_states, t_len = obs.size();
  const ForwardRun run(*this, obs);
  std::vector<double> b, s;
  kernels::smooth(run.gamma, n, t_len, run.e, run.a, b, s);

  // Log-space Viterbi. Transitions and the first step get a 1e-300 floor
  // inside the logarithm; later emissions do not, so a zero density scores
  // -inf and never wins.
  std::vector<double> log_gamma(n * n);
  // The floor makes a zero transition score about -690.8 rather than -inf.
  for (std::uint64_t k = 0; k < n * n; ++k) log_gamma[k] = std::log(run.gamma[k] + 1e-300);
  std::vector<double> v(t_len * n, 0.0);
  std::vector<std::uint64_t> ptr(t_len * n, 0);
  for (std::uint64_t i = 0; i < n; ++i) v[i] = std::log(delta[i] * run.e[i] + 1e-300);
  for (std::uint64_t t = 1; t < t_len; ++t) {
    const double* prev = v.data() + (t - 1) * n;
    for (std::uint64_t j = 0; j < n; ++j) {
      const double log_b = std::log(run.e[t * n + j]);
      double best = -std::numeric_limits<double>::infinity();
      std::uint64_t arg = 0;
      for (std::uint64_t i = 0; i < n; ++i) {
        const double score = prev[i] + log_gamma[i * n + j] + log_b;
        // If every score is -inf or NaN, best stays -inf and the back pointer stays 0.
        if (score > best) {
          best = score;
          arg = i;
        }
      }
      v[t * n + j] = best;
      ptr[t * n + j] = arg;
    }
  }
  // Final state: a later state wins ties (and any comparison with NaN),
  // unlike the per-step choice above, which keeps the lowest index.
  const double* last = v.data() + (t_len - 1) * n;
  std::uint64_t state = 0;
  for (std::uint64_t k = 1; k < n; ++k)
    if (!(last[state] > last[k])) state = k;
  std::vector<std::uint64_t> path(t_len, 0);
  // Backtracks from the chosen last state through ptr. The unsigned loop ends after filling
  // path[0].
  if (n > 0) {
    path[t_len - 1] = state;
    for (std::uint64_t t = t_len - 1; t >= 1; --t) path[t - 1] = ptr[t * n + path[t]];
  }

  GaussianHmmDecode d;
  d.smoothed = kernels::to_state_major(s, n, t_len);
  d.filtered = kernels::to_state_major(run.a, n, t_len);
  d.viterbi_path = std::move(path);
  d.neg_log_likelihood = run.nll;
  return d;
}

// Returns 2 NLL + k ln T. With n = 2, k = 8, plus 2 when shapes are fitted. For 100 observations
// the penalty is 8 ln 100 ≈ 36.8.
Result<double, GaussianHmmError> GaussianHmmParams::bic_with_options(std::span<const double> obs,
                                                                    bool lambdas_fitted) const {
  if (auto err = kernels::shape_error(*this, obs.size())) return failure(std::move(*err));
  const ForwardRun run(*this, obs);
  // Unsigned on purpose: the count is an integer, converted once.
  std::uint64_t k = n_states * (n_states + 3) - 2;
  if (lambdas_fitted) k += n_states;
  return 2.0 * run.nll + static_cast<double>(k) * std::log(static_cast<double>(obs.size()));
}

}  // namespace norvalis::regimes::gaussian_hmm
