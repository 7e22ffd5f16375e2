// Parameters of the hidden Markov model: construction, validation, emission
// densities, the error type and the online filter.
#include "core/regimes/gaussian_hmm.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/regimes/hmm_kernels.hpp"
#include "core/float_text.hpp"
#include "core/regimes/distributions.hpp"

namespace norvalis::regimes::gaussian_hmm {

namespace {

// Shortest decimal text that reads back to the same double, never in
// exponent form; whole numbers carry no decimal point ("0.9", "2").
std::string format_float(double v) { return float_text::plain_decimal(v); }

// Escapes quote, backslash and three control characters so the message reads as a string literal
// inside InvalidParams(...); every other byte passes through unchanged.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Only lambdas may be empty, meaning every state is Gaussian; gamma is checked for its row count
// alone, and row lengths are checked by the callers.
bool list_lengths_match(const GaussianHmmParams& p) {
  const std::uint64_t n = p.n_states;
  return p.delta.size() == n && p.gamma.size() == n && p.means.size() == n && p.stds.size() == n &&
         (p.lambdas.empty() || p.lambdas.size() == n);
}

constexpr const char* kLengthsMessage = "parameter vector lengths must match n_states";

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// A NaN sum fails too: it cannot be a distribution.
bool sums_to_one(double sum) { return std::fabs(sum - 1.0) <= 1e-8; }

double plain_sum(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

}  // namespace

// ---- error ---------------------------------------------------------------

GaussianHmmError GaussianHmmError::insufficient_data(std::uint64_t min, std::uint64_t got) {
  GaussianHmmError e(Kind::InsufficientData);
  e.min_ = min;
  e.got_ = got;
  return e;
}

GaussianHmmError GaussianHmmError::em_not_converged(std::uint64_t max_iter) {
  GaussianHmmError e(Kind::EmNotConverged);
  e.max_iter_ = max_iter;
  return e;
}

GaussianHmmError GaussianHmmError::invalid_params(std::string message) {
  GaussianHmmError e(Kind::InvalidParams);
  e.message_ = std::move(message);
  return e;
}

// Only the fields of the active kind are printed; InvalidParams falls out of the switch so that
// every path reaches a return.
std::string GaussianHmmError::debug_string() const {
  switch (kind_) {
    case Kind::InsufficientData:
      return "InsufficientData { min: " + std::to_string(min_) + ", got: " + std::to_string(got_) + " }";
    case Kind::EmNotConverged: return "EmNotConverged { max_iter: " + std::to_string(max_iter_) + " }";
    case Kind::InvalidParams: break;
  }
  return "InvalidParams(" + quoted(message_) + ")";
}

// ---- parameters ------------------------------------------------------------

Result<GaussianHmmParams, GaussianHmmError> GaussianHmmParams::new_with_lambdas(std::vector<double> delta,
                                                                                Matrix gamma,
                                                                                std::vector<double> means,
                                                                                std::vector<double> stds,
                                                                                std::vector<double> lambdas) {
  // n_states is taken from delta, so a wrongly sized delta shows up as a length mismatch against
  // the other lists, and an empty delta as n_states = 0.
  const std::uint64_t n = delta.size();
  GaussianHmmParams p{std::move(delta), std::move(gamma), std::move(means), std::move(stds), std::move(lambdas), n};
  if (auto msg = p.validate()) return failure(GaussianHmmError::invalid_params(std::move(*msg)));
  return p;
}

// Checks run in a fixed order and stop at the first failure: count, list lengths, shapes, delta
// sum, each gamma row's length and sum, then scales. Example: delta {0.5, 0.4} reports "delta must
// sum to 1, got 0.9".
std::optional<std::string> GaussianHmmParams::validate() const {
  const std::uint64_t n = n_states;
  if (n == 0) return "n_states must be > 0";
  if (!list_lengths_match(*this)) return kLengthsMessage;
  for (std::size_t i = 0; i < lambdas.size(); ++i)
    if (!positive_finite(lambdas[i])) return "lambdas[" + std::to_string(i) + "] must be positive and finite";
  const double dsum = plain_sum(delta);
  if (!sums_to_one(dsum)) return "delta must sum to 1, got " + format_float(dsum);
  for (std::size_t i = 0; i < gamma.size(); ++i) {
    if (gamma[i].size() != n) return "gamma row " + std::to_string(i) + " length mismatch";
    const double rsum = plain_sum(gamma[i]);
    if (!sums_to_one(rsum)) return "gamma row " + std::to_string(i) + " must sum to 1, got " + format_float(rsum);
  }
  for (std::size_t i = 0; i < stds.size(); ++i)
    if (!positive_finite(stds[i])) return "stds[" + std::to_string(i) + "] must be positive and finite";
  return std::nullopt;
}

// Only means and stds are bounds-checked; a missing shape falls back to 1 inside density_of,
// giving a Gaussian. The constants are rebuilt on every call.
double GaussianHmmParams::emission_pdf(std::uint64_t state, double x) const {
  if (state >= means.size() || state >= stds.size()) throw std::out_of_range("HMM state index out of range");
  return kernels::density_of(*this, state)(x);
}

GaussianHmmFilter GaussianHmmParams::filter() const { return GaussianHmmFilter(*this); }

// ---- emission densities and kernels shared with the passes -------------------

EmissionDensity EmissionDensity::make(double mu, double s, double lambda) {
  EmissionDensity d;
  d.mu = mu;
  d.s = s;
  d.gaussian = is_gaussian_shape(lambda);
  if (d.gaussian) {
    const double var = s * s;
    d.two_var = 2.0 * var;
    // 6.283185307179586 is 2 pi, so norm is sqrt(2 pi s^2).
    d.norm = std::sqrt(6.283185307179586 * var);
  } else {
    // Example: lambda = 2 gives p = 1 and coef = 1 / (2 s Gamma(1)) = 1 / (2 s), the Laplace
    // density; lambda = 0.5 gives p = 4.
    d.p = 2.0 / lambda;
    d.coef = d.p / (2.0 * s * special::gamma(1.0 / d.p));
  }
  return d;
}

namespace kernels {

EmissionDensity density_of(const GaussianHmmParams& params, std::uint64_t state) {
  // A state past the end of lambdas, including every state when the list is empty, is treated as
  // Gaussian with lambda 1.
  const double lambda = state < params.lambdas.size() ? params.lambdas[state] : 1.0;
  return EmissionDensity::make(params.means[state], params.stds[state], lambda);
}

std::vector<EmissionDensity> densities(const GaussianHmmParams& params) {
  std::vector<EmissionDensity> out;
  out.reserve(params.n_states);
  for (std::uint64_t i = 0; i < params.n_states; ++i) out.push_back(density_of(params, i));
  return out;
}

std::optional<GaussianHmmError> shape_error(const GaussianHmmParams& params, std::uint64_t n_obs) {
  // An empty series is reported as needing at least one observation, got zero, before any shape
  // check.
  if (n_obs == 0) return GaussianHmmError::insufficient_data(1, 0);
  const std::uint64_t n = params.n_states;
  // Only shapes are checked here, not values: sums, signs and finiteness are left to validate.
  if (!list_lengths_match(params)) return GaussianHmmError::invalid_params(kLengthsMessage);
  for (std::size_t i = 0; i < params.gamma.size(); ++i)
    if (params.gamma[i].size() != n)
      return GaussianHmmError::invalid_params("gamma row " + std::to_string(i) + " length mismatch");
  return std::nullopt;
}

}  // namespace kernels

// ---- online filter -----------------------------------------------------------

GaussianHmmFilter::GaussianHmmFilter(GaussianHmmParams params) : params_(std::move(params)) {
  // One observation stands in for "some": only the list shapes matter here.
  if (auto err = kernels::shape_error(params_, 1)) throw std::invalid_argument(err->message());
  // Densities are built once from the copied parameters, so next evaluates them without
  // recomputing any Gamma constant.
  dens_ = kernels::densities(params_);
  probs_.assign(params_.n_states, 0.0);
  scratch_.assign(params_.n_states, 0.0);
}

std::vector<double> GaussianHmmFilter::next(double x) {
  const std::size_t n = probs_.size();
  std::vector<double>& p = scratch_;
  for (std::size_t i = 0; i < n; ++i) {
    const double b = dens_[i](x);
    // First step: delta times emission. Later steps: the predicted mass sum_j probs_j gamma[j][i]
    // times emission, an O(n^2) pass per observation.
    if (!started_) {
      p[i] = params_.delta[i] * b;
    } else {
      double pred = 0.0;
      for (std::size_t j = 0; j < n; ++j) pred += probs_[j] * params_.gamma[j][i];
      p[i] = pred * b;
    }
  }
  started_ = true;
  double total = 0.0;
  for (double v : p) total += v;
  // If the total is 0 or NaN the step is returned unnormalised; after an all-zero step every later
  // prediction is 0 as well, so the output stays zero.
  if (total > 0.0)
    for (double& v : p) v /= total;
  // After the swap scratch_ holds the previous step, which the next call overwrites; the caller
  // receives a copy of probs_.
  probs_.swap(p);
  return probs_;
}

// Before any call to next, the initial distribution is returned rather than the zero-filled
// probs_.
std::vector<double> GaussianHmmFilter::state_probabilities() const { return started_ ? probs_ : params_.delta; }

}  // namespace norvalis::regimes::gaussian_hmm
