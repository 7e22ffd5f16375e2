// Forecasts and diagnostics of a fitted hidden Markov model.
#include "core/regimes/hmm_forecast.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/regimes/emission_density.hpp"
#include "core/regimes/distributions.hpp"
#include "core/regimes/matrix_power.hpp"

namespace norvalis::regimes::hmm_forecast {

namespace {

// Shape of state i, or 1.0 when params.lambdas has no entry i, so a short or empty shape list
// still gives every caller here a value.
double shape_of(const GaussianHmmParams& params, std::size_t i) {
  return i < params.lambdas.size() ? params.lambdas[i] : 1.0;
}

// Distribution function of one state at x.
double state_cdf(double x, double mu, double sigma, double lambda) {
  // Gaussian-shaped states use the normal distribution function, and a NaN mean or non-positive
  // scale gives 0.5. Other shapes use z and p = 2 / lambda, take g from special::gamma_p at |z|^p,
  // and mirror the result about mu: 0.5 + g/2 above it and 0.5 - g/2 below it.
  if (gaussian_hmm::is_gaussian_shape(lambda))
    return (!std::isnan(mu) && sigma > 0.0) ? special::normal_cdf(x, mu, sigma) : 0.5;
  const double p = 2.0 / lambda;
  const double z = (x - mu) / sigma;
  const double g = special::gamma_p(1.0 / p, std::pow(std::fabs(z), p));
  return z >= 0.0 ? 0.5 + 0.5 * g : 0.5 - 0.5 * g;
}

// Clamp that lets NaN through.
double clamp_probability(double u) {
  // Keeps the value given to normal_quantile strictly inside (0, 1), so a mixture value of exactly
  // 0 or 1 still gives a finite residual. NaN fails both tests and comes back unchanged.
  constexpr double lo = 1e-12, hi = 0.999999999999;
  if (u < lo) return lo;
  if (u > hi) return hi;
  return u;
}

bool rows_have_length(const Matrix& m, std::size_t len) {
  for (const auto& row : m)
    if (row.size() != len) return false;
  return true;
}

}  // namespace

// Returns p * Gamma^h as a row vector, where out[j] sums current_probs[i] times entry (i, j) of
// the power. With Gamma [[0.9, 0.1], [0.2, 0.8]] and p = [1, 0], h = 1 gives [0.9, 0.1] and h = 2
// gives [0.83, 0.17]. The input is not checked to sum to 1.
Result<std::vector<double>, std::string> forecast_state(const GaussianHmmParams& params,
                                                        std::span<const double> current_probs, std::uint64_t h) {
  if (auto msg = params.validate()) return failure(std::move(*msg));
  const std::uint64_t n = params.n_states;
  if (current_probs.size() != n) return failure(std::string("current_probs length must match n_states"));
  // Returns before the transition matrix is examined, so an empty or ragged matrix is an error
  // only for h >= 1.
  if (h == 0) return std::vector<double>(current_probs.begin(), current_probs.end());
  if (params.gamma.empty()) return failure(std::string("empty transition matrix"));
  std::uint64_t entries = 0;
  for (const auto& row : params.gamma) entries += row.size();
  // The entry count and the per-row length together pin the matrix to n rows of n, which the
  // flattening loop indexes unchecked.
  if (entries != n * n || !rows_have_length(params.gamma, n))
    return failure(std::string("transition matrix must be square"));
  std::vector<double> g(n * n);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j) g[i * n + j] = params.gamma[i][j];
  const std::vector<double> p = matrix_power(g, n, h);
  std::vector<double> out(n, 0.0);
  for (std::uint64_t j = 0; j < n; ++j) {
    double acc = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) acc += current_probs[i] * p[i * n + j];
    out[j] = acc;
  }
  return out;
}

// Only the first min(means, states) terms are summed, so a short means list drops states instead
// of failing. For example, weights [0.83, 0.17] with means [0.001, -0.002] give 0.00049.
Result<double, std::string> forecast_observation_mean(const GaussianHmmParams& params,
                                                      std::span<const double> current_probs, std::uint64_t h) {
  auto w = forecast_state(params, current_probs, h);
  if (!w) return failure(w.error());
  const std::size_t m = std::min(params.means.size(), w.value().size());
  double acc = 0.0;
  for (std::size_t i = 0; i < m; ++i) acc += w.value()[i] * params.means[i];
  return acc;
}

Result<double, std::string> forecast_volatility(const GaussianHmmParams& params,
                                                std::span<const double> current_probs, std::uint64_t h) {
  auto w = forecast_state(params, current_probs, h);
  if (!w) return failure(w.error());
  return mixture_vol(w.value(), params.means, params);
}

// Applies the law of total variance: m = sum w_i mu_i, then each state adds w_i (v_i + (mu_i -
// m)^2). Here v_i is sigma^2, scaled by Gamma(3/p) / Gamma(1/p) with p = 2 / lambda for
// non-Gaussian shapes. Weights are not normalised. With Gaussian weights [0.5, 0.5], means [0,
// 0.02] and stds [0.01, 0.02], m = 0.01 and total = 3.5e-4, giving about 0.0187.
double mixture_vol(std::span<const double> weights, std::span<const double> means, const GaussianHmmParams& params) {
  if (weights.empty()) return 0.0;
  if (weights.size() > means.size() || weights.size() > params.stds.size())
    throw std::invalid_argument("parameter vector lengths must match n_states");
  double m = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) m += weights[i] * means[i];
  double total = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double sigma = params.stds[i], lambda = shape_of(params, i);
    double v = sigma * sigma;
    if (!gaussian_hmm::is_gaussian_shape(lambda)) {
      const double p = 2.0 / lambda;
      v = v * special::gamma(3.0 / p) / special::gamma(1.0 / p);
    }
    const double d = means[i] - m;
    total += weights[i] * (v + d * d);
  }
  // std::fmax also lifts a negative total, which negative weights could produce, to 0.
  return std::sqrt(std::fmax(total, 0.0));
}

// At bar t, u is the mixture distribution function at obs[t], with each state weighted by
// filtered[j][t]. Those weights already include obs[t] itself. Means and stds are indexed up to
// n_states with no further checks here.
Result<std::vector<double>, std::string> pseudo_residuals(const GaussianHmmParams& params, const Matrix& filtered,
                                                          std::span<const double> obs) {
  if (auto msg = params.validate()) return failure(std::move(*msg));
  const std::uint64_t n = params.n_states;
  if (filtered.size() != n) return failure(std::string("forward_filter rows must match n_states"));
  if (!rows_have_length(filtered, obs.size()))
    return failure(std::string("forward_filter length must match observations"));
  std::vector<double> out(obs.size());
  for (std::size_t t = 0; t < obs.size(); ++t) {
    double u = 0.0;
    for (std::uint64_t j = 0; j < n; ++j)
      u += filtered[j][t] * state_cdf(obs[t], params.means[j], params.stds[j], shape_of(params, j));
    out[t] = special::normal_quantile(clamp_probability(u));
  }
  return out;
}

// For each state, computes the mean and standard deviation of the observations weighted by that
// state's probabilities, dividing by the weight sum with no bias correction. Weights [1, 1, 0] on
// obs [1, 3, 5] give weight 2, mean 2 and std 1.
Result<std::vector<HmmStateObsStats>, std::string> calc_stats_from_obs(const GaussianHmmParams& params,
                                                                       std::span<const double> obs,
                                                                       const Matrix& state_probs) {
  if (auto msg = params.validate()) return failure(std::move(*msg));
  const std::uint64_t n = params.n_states;
  if (state_probs.size() != n || !rows_have_length(state_probs, obs.size()))
    return failure(std::string("state_probs shape must be [n_states][n_obs]"));
  std::vector<HmmStateObsStats> out(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto& w = state_probs[i];
    double w_sum = 0.0, wx = 0.0;
    for (std::size_t t = 0; t < obs.size(); ++t) {
      w_sum += w[t];
      wx += w[t] * obs[t];
    }
    double mean = 0.0, sd = 0.0;
    // Written as a negation so a NaN weight sum still enters and gives NaN statistics. A zero or
    // negative sum leaves mean and std at 0.
    if (!(w_sum <= 0.0)) {
      mean = wx / w_sum;
      double wss = 0.0;
      for (std::size_t t = 0; t < obs.size(); ++t) {
        const double d = obs[t] - mean;
        wss += w[t] * (d * d);
      }
      sd = std::sqrt(wss / w_sum);
    }
    out[i] = HmmStateObsStats{i, w_sum, mean, sd, shape_of(params, i)};
  }
  return out;
}

// Builds one row per bar from a column of state_probs: the weighted mean, the mixture_vol of that
// column and the weighted shape. The buffer w holds the column because mixture_vol reads it whole.
Result<std::vector<HmmDecodeStatsRow>, std::string> decode_stats_history(const GaussianHmmParams& params,
                                                                         const Matrix& state_probs) {
  if (auto msg = params.validate()) return failure(std::move(*msg));
  const std::uint64_t n = params.n_states;
  if (state_probs.size() != n) return failure(std::string("state_probs rows must match n_states"));
  const std::size_t t_len = state_probs[0].size();
  if (!rows_have_length(state_probs, t_len)) return failure(std::string("state_probs rows must have equal length"));
  std::vector<HmmDecodeStatsRow> out(t_len);
  std::vector<double> w(n);
  for (std::size_t t = 0; t < t_len; ++t) {
    double mean = 0.0, lambda = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      w[i] = state_probs[i][t];
      mean += w[i] * params.means[i];
      lambda += w[i] * shape_of(params, i);
    }
    out[t] = HmmDecodeStatsRow{mean, mixture_vol(w, params.means, params), lambda};
  }
  return out;
}

}  // namespace norvalis::regimes::hmm_forecast

namespace norvalis::regimes::gaussian_hmm {

// Each part goes into a local Result, and the first failure returns at once. Values move into d
// only after every step succeeds, so no partly filled record is returned. Forecasts start from the
// last filtered column, while the per-bar and per-state statistics use the smoothed probabilities.
Result<hmm_forecast::GaussianHmmDiagnostics, std::string> GaussianHmmParams::diagnostics(
    const GaussianHmmDecode& decode, std::span<const double> obs) const {
  namespace hf = hmm_forecast;
  const Matrix& filtered = decode.filtered;
  if (filtered.empty() || filtered[0].size() != obs.size())
    return failure(std::string("observations length must match decode"));
  hf::GaussianHmmDiagnostics d;
  auto residuals = hf::pseudo_residuals(*this, filtered, obs);
  if (!residuals) return failure(residuals.error());
  // Only now are n_states and the row count known to agree, so that an
  // unvalidated n_states never sizes an allocation.
  std::vector<double> p_last(n_states, 0.0);
  // With no observations every row is empty, so p_last stays all zero and the forecasts below are
  // zero.
  for (std::size_t i = 0; i < n_states; ++i)
    if (!filtered[i].empty()) p_last[i] = filtered[i].back();
  auto history = hf::decode_stats_history(*this, decode.smoothed);
  if (!history) return failure(history.error());
  auto stats = hf::calc_stats_from_obs(*this, obs, decode.smoothed);
  if (!stats) return failure(stats.error());
  auto s1 = hf::forecast_state(*this, p_last, 1);
  if (!s1) return failure(s1.error());
  auto s2 = hf::forecast_state(*this, p_last, 2);
  if (!s2) return failure(s2.error());
  auto v1 = hf::forecast_volatility(*this, p_last, 1);
  if (!v1) return failure(v1.error());
  auto v2 = hf::forecast_volatility(*this, p_last, 2);
  if (!v2) return failure(v2.error());
  auto m1 = hf::forecast_observation_mean(*this, p_last, 1);
  if (!m1) return failure(m1.error());

  d.pseudo_residuals = std::move(residuals.value());
  d.decode_stats = std::move(history.value());
  d.state_stats = std::move(stats.value());
  d.forecast_state_h1 = std::move(s1.value());
  d.forecast_state_h2 = std::move(s2.value());
  d.forecast_vol_h1 = v1.value();
  d.forecast_vol_h2 = v2.value();
  d.forecast_mean_h1 = m1.value();
  return d;
}

}  // namespace norvalis::regimes::gaussian_hmm
