// Expectation-maximisation fit of the hidden Markov model, with an optional
// per-state search of the generalised-error shape and scale.
#include <cmath>
#include <limits>

#include "core/interrupt.hpp"
#include "core/regimes/gaussian_hmm.hpp"
#include "core/regimes/hmm_kernels.hpp"

namespace norvalis::regimes::gaussian_hmm {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPhi = 1.618033988749895;

GaussianHmmParams start_estimate(std::span<const double> obs, std::uint64_t n) {
  const double t_len = static_cast<double>(obs.size());
  double sum = 0.0;
  for (double x : obs) sum += x;
  const double m = sum / t_len;
  double ss = 0.0;
  for (double x : obs) ss += (x - m) * (x - m);
  double s = std::sqrt(ss / t_len);
  if (s <= 1e-4) s = 1e-4;

  const double nf = static_cast<double>(n);
  const double off = (1.0 - 0.9) / std::fmax(nf - 1.0, 1.0);
  GaussianHmmParams p;
  p.n_states = n;
  p.delta.assign(n, 1.0 / nf);
  p.gamma.assign(n, std::vector<double>(n, off));
  p.means.resize(n);
  p.stds.assign(n, s);
  p.lambdas.assign(n, 1.0);
  for (std::uint64_t i = 0; i < n; ++i) {
    p.gamma[i][i] = 0.9;
    p.means[i] = m + 0.5 * s * (static_cast<double>(i) - (nf - 1.0) / 2.0);
  }
  return p;
}

// The observations that carry weight for one state, in time order.
struct Weighted {
  std::vector<double> w, x;
};

// Weighted negative log-density of one state; +inf outside the shape range
// [1, 8], for a scale <= 1e-8 or once a density is not positive.
double objective(const Weighted& data, double mean, double lambda, double sigma) {
  if (sigma <= 1e-8) return kInf;
  if (!(lambda >= 1.0 && lambda <= 8.0)) return kInf;
  const EmissionDensity dens = EmissionDensity::make(mean, sigma, lambda);
  double sum = 0.0;
  for (std::size_t k = 0; k < data.w.size(); ++k) {
    const double b = dens(data.x[k]);
    if (b <= 0.0) return kInf;
    sum += data.w[k] * std::log(b);
  }
  return -sum;
}

template <class F>
double golden_section(F&& f, double a, double b) {
  double c = b - (b - a) / kPhi, d = a + (b - a) / kPhi;
  double fc = f(c), fd = f(d);
  for (int it = 0; it < 80 && std::fabs(b - a) >= 1e-4; ++it) {
    if (fd <= fc) {
      a = c;
      c = d;
      fc = fd;
      d = a + (b - a) / kPhi;
      fd = f(d);
    } else {
      b = d;
      d = c;
      fd = fc;
      c = b - (b - a) / kPhi;
      fc = f(c);
    }
  }
  return fd <= fc ? d : c;
}

// Three passes of coordinate search: shape on ln lambda in [0, ln 5], then
// scale on ln sigma with the new shape.
void search_shape(const Weighted& data, double mean, double& lambda, double& sigma) {
  const double ln5 = std::log(5.0);
  const double ln_lo = std::log(1e-5);
  for (int pass = 0; pass < 3; ++pass) {
    const double s_fixed = sigma;
    const double u_l = golden_section([&](double u) { return objective(data, mean, std::exp(u), s_fixed); }, 0.0, ln5);
    lambda = std::fmin(std::fmax(std::exp(u_l), 1.0), 5.0);
    const double l_fixed = lambda;
    const double hi = std::log(std::fmax(4.0 * std::fmax(sigma, 1e-4), 0.05));
    const double u_s = golden_section([&](double u) { return objective(data, mean, l_fixed, std::exp(u)); }, ln_lo, hi);
    sigma = std::exp(u_s);
    if (sigma <= 1e-6) sigma = 1e-6;
  }
}

// One M-step of the current estimate from its emissions e, scaled forward
// and backward variables a and b and smoothed probabilities s (all T x n).
// With the shape search, worse[i] tells whether state i's new emission fits
// its weighted data worse than the current emission does.
GaussianHmmParams m_step(const GaussianHmmParams& cur, std::span<const double> obs, std::span<const double> gamma,
                         std::span<const double> e, std::span<const double> a, std::span<const double> b,
                         std::span<const double> s, bool shapes, Weighted& scratch, std::vector<char>& worse) {
  const std::uint64_t n = cur.n_states, t_len = obs.size();
  GaussianHmmParams next;
  next.n_states = n;

  // Expected transitions (Baum-Welch): xi_t(i, j) is proportional to
  // alpha_t(i) gamma(i, j) b_j(x_{t+1}) beta_{t+1}(j). Whatever constants
  // the scaled passes divided by, they cancel once each step's pair matrix
  // is normalised to sum 1; a step whose total is not positive adds nothing.
  std::vector<double> g(n * n, 0.0), xi(n * n);
  for (std::uint64_t t = 0; t + 1 < t_len; ++t) {
    const double* at = &a[t * n];
    const double* en = &e[(t + 1) * n];
    const double* bn = &b[(t + 1) * n];
    double total = 0.0;
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t j = 0; j < n; ++j) {
        xi[i * n + j] = at[i] * gamma[i * n + j] * en[j] * bn[j];
        total += xi[i * n + j];
      }
    if (total > 0.0)
      for (std::uint64_t k = 0; k < n * n; ++k) g[k] += xi[k] / total;
  }

  next.delta.assign(s.begin(), s.begin() + n);
  double d_sum = 0.0;
  for (double v : next.delta) d_sum += v;
  if (d_sum > 0.0)
    for (double& v : next.delta) v /= d_sum;

  next.gamma.assign(n, std::vector<double>(n, 0.0));
  for (std::uint64_t i = 0; i < n; ++i) {
    double r_sum = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) r_sum += g[i * n + j];
    for (std::uint64_t j = 0; j < n; ++j)
      next.gamma[i][j] = r_sum > 0.0 ? g[i * n + j] / r_sum : (i == j ? 1.0 : 0.0);
  }

  next.lambdas = cur.lambdas.size() == n ? cur.lambdas : std::vector<double>(n, 1.0);
  next.means.resize(n);
  next.stds.resize(n);
  worse.assign(n, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    double w_sum = 0.0, wx = 0.0;
    for (std::uint64_t t = 0; t < t_len; ++t) {
      w_sum += s[t * n + i];
      wx += s[t * n + i] * obs[t];
    }
    double mean = 0.0, scale = 0.001;
    if (!(w_sum <= 0.0)) {
      mean = wx / w_sum;
      double wss = 0.0;
      for (std::uint64_t t = 0; t < t_len; ++t) {
        const double d = obs[t] - mean;
        wss += s[t * n + i] * (d * d);
      }
      scale = std::sqrt(wss / w_sum);
      if (scale <= 1e-6) scale = 1e-6;
    }
    if (shapes) {
      scratch.w.clear();
      scratch.x.clear();
      for (std::uint64_t t = 0; t < t_len; ++t)
        if (s[t * n + i] > 0.0) {
          scratch.w.push_back(s[t * n + i]);
          scratch.x.push_back(obs[t]);
        }
      const double old_lambda = next.lambdas[i];
      search_shape(scratch, mean, next.lambdas[i], scale);
      worse[i] = objective(scratch, mean, next.lambdas[i], scale) >
                 objective(scratch, cur.means[i], old_lambda, cur.stds[i]);
    }
    next.means[i] = mean;
    next.stds[i] = scale;
  }
  return next;
}

}  // namespace

Result<GaussianHmmFitResult, GaussianHmmError> fit_em(std::span<const double> obs, const GaussianHmmFitConfig& config) {
  const std::uint64_t n = config.n_states, t_len = obs.size();
  if (t_len <= n) {
    const std::uint64_t min = n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
    return failure(GaussianHmmError::insufficient_data(min, t_len));
  }
  GaussianHmmParams cur = start_estimate(obs, n);
  if (auto msg = cur.validate()) return failure(GaussianHmmError::invalid_params(std::move(*msg)));

  const bool shapes = config.fit_lambdas && config.search_lambdas;
  const std::uint64_t k = n * (n + 3) - 2 + (shapes ? n : 0);
  const double kf = static_cast<double>(k);

  // The forward pass of the current estimate is kept between iterations:
  // the smoother of the next E-step starts from it.
  std::vector<double> gamma = kernels::flat_gamma(cur), e, a, b, s;
  kernels::emissions(kernels::densities(cur), obs, e);
  double nll = kernels::forward(cur.delta, gamma, n, t_len, e, a);
  double prev_nll = kInf;
  const auto converged = [&](std::uint64_t iter) {
    return GaussianHmmFitResult{std::move(cur), -nll, 2.0 * kf + 2.0 * nll,
                                kf * std::log(static_cast<double>(t_len)) + 2.0 * nll, iter};
  };
  Weighted scratch;
  std::vector<char> worse;
  std::vector<double> gamma_next, e_next, a_next;
  interrupt::Ticker tick;
  for (std::uint64_t iter = 1; iter <= config.max_iter; ++iter) {
    tick(t_len * n * n);
    kernels::smooth(gamma, n, t_len, e, a, b, s);
    GaussianHmmParams next = m_step(cur, obs, gamma, e, a, b, s, shapes, scratch, worse);
    if (auto msg = next.validate()) return failure(GaussianHmmError::invalid_params(std::move(*msg)));
    const auto likelihood_of_next = [&] {
      gamma_next = kernels::flat_gamma(next);
      kernels::emissions(kernels::densities(next), obs, e_next);
      return kernels::forward(next.delta, gamma_next, n, t_len, e_next, a_next);
    };
    double nll_next = likelihood_of_next();
    if (shapes && nll_next > nll) {
      // The shape step lowered the likelihood. The safe step keeps the
      // current emission of every state whose new one fits its weighted
      // data worse: a generalised EM step, which cannot lower it.
      for (std::uint64_t i = 0; i < n; ++i)
        if (worse[i]) {
          next.means[i] = cur.means[i];
          next.stds[i] = cur.stds[i];
          next.lambdas[i] = cur.lambdas.size() == n ? cur.lambdas[i] : 1.0;
        }
      nll_next = likelihood_of_next();
      // Left lower only by rounding: nothing better is in reach, and the
      // current estimate stands as converged.
      if (!(nll_next <= nll)) return converged(iter);
    }
    cur = std::move(next);
    gamma.swap(gamma_next);
    e.swap(e_next);
    a.swap(a_next);
    nll = nll_next;
    if (std::fabs(prev_nll - nll) < config.tol) return converged(iter);
    prev_nll = nll;
  }
  // Not converged (or no iteration asked for): the last estimate stands.
  const double bic = cur.bic_with_options(obs, shapes).value();
  return GaussianHmmFitResult{std::move(cur), -nll, 2.0 * kf + 2.0 * nll, bic, config.max_iter};
}

}  // namespace norvalis::regimes::gaussian_hmm
