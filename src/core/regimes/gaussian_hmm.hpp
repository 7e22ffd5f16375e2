// Hidden Markov model with one-dimensional Gaussian or generalised-error
// emissions: parameters and their validation, the batch passes (scaled
// forward pass, smoothing, Viterbi decoding, information criterion), EM
// fitting and the online filter.
//
// Probability matrices are state-major: n rows of T entries, [i][t] being
// state i at time t.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/regimes/emission_density.hpp"
#include "core/regimes/result.hpp"

namespace norvalis::regimes {

namespace hmm_forecast {
struct GaussianHmmDiagnostics;
}

namespace gaussian_hmm {

using Matrix = std::vector<std::vector<double>>;

class GaussianHmmError {
 public:
  enum class Kind { InsufficientData, EmNotConverged, InvalidParams };

  static GaussianHmmError insufficient_data(std::uint64_t min, std::uint64_t got);
  static GaussianHmmError em_not_converged(std::uint64_t max_iter);
  static GaussianHmmError invalid_params(std::string message);

  Kind kind() const { return kind_; }
  std::uint64_t min() const { return min_; }
  std::uint64_t got() const { return got_; }
  std::uint64_t max_iter() const { return max_iter_; }
  const std::string& message() const { return message_; }

  // Structural text: `InsufficientData { min: 3, got: 2 }`,
  // `EmNotConverged { max_iter: 5 }`, `InvalidParams("...")`.
  std::string debug_string() const;

  friend bool operator==(const GaussianHmmError&, const GaussianHmmError&) = default;

 private:
  explicit GaussianHmmError(Kind k) : kind_(k) {}
  Kind kind_;
  std::uint64_t min_ = 0, got_ = 0, max_iter_ = 0;
  std::string message_;
};

struct GaussianHmmDecode;
class GaussianHmmFilter;

struct GaussianHmmParams {
  std::vector<double> delta;    // initial state distribution
  Matrix gamma;                 // gamma[i][j]: probability of moving from i to j
  std::vector<double> means;    // per-state location
  std::vector<double> stds;     // per-state scale
  std::vector<double> lambdas;  // per-state shape; empty means every state Gaussian
  std::uint64_t n_states = 0;

  // Takes the lists as given, sets n_states to the length of delta and
  // validates.
  static Result<GaussianHmmParams, GaussianHmmError> new_with_lambdas(std::vector<double> delta, Matrix gamma,
                                                                      std::vector<double> means,
                                                                      std::vector<double> stds,
                                                                      std::vector<double> lambdas);

  // The first failing check's message, or nothing.
  std::optional<std::string> validate() const;

  // Density of x in state i: normal when |lambda - 1| < 1e-12, else the
  // generalised error density with exponent 2 / lambda. Throws
  // std::out_of_range for a state the parameters do not hold.
  double emission_pdf(std::uint64_t state, double x) const;

  // Smoothed and filtered probabilities, Viterbi path and negative
  // log-likelihood. Expects validated parameters.
  Result<GaussianHmmDecode, GaussianHmmError> decode(std::span<const double> obs) const;

  // 2 NLL + k ln T with k = n(n + 3) - 2, plus n when the shapes were fitted.
  Result<double, GaussianHmmError> bic_with_options(std::span<const double> obs, bool lambdas_fitted) const;

  // An online filter over a copy of these parameters. Throws
  // std::invalid_argument when a list is too short for n_states.
  GaussianHmmFilter filter() const;

  Result<hmm_forecast::GaussianHmmDiagnostics, std::string> diagnostics(const GaussianHmmDecode& decode,
                                                                       std::span<const double> obs) const;
};

struct GaussianHmmDecode {
  Matrix smoothed;
  Matrix filtered;
  std::vector<std::uint64_t> viterbi_path;
  double neg_log_likelihood = 0.0;
};

// Filtered probabilities (n x T) and the negative log-likelihood. No floor:
// a step whose total is 0 gives NaN probabilities from then on. Fails for an
// empty observation list or lists too short for n_states.
Result<std::pair<Matrix, double>, GaussianHmmError> scaled_forward(const GaussianHmmParams& params,
                                                                   std::span<const double> obs);

// Smoothed probabilities (n x T); steps whose totals are not positive give 0.
Result<Matrix, GaussianHmmError> forward_backward_smooth(const GaussianHmmParams& params,
                                                         std::span<const double> obs);

struct GaussianHmmFitConfig {
  std::uint64_t n_states = 2;
  std::uint64_t max_iter = 100;
  double tol = 1e-6;
  // The shape search runs (and the criteria count n more parameters) only
  // when both are set.
  bool fit_lambdas = false;
  bool search_lambdas = false;
};

struct GaussianHmmFitResult {
  GaussianHmmParams params;
  double log_likelihood = 0.0;
  double aic = 0.0;
  double bic = 0.0;
  std::uint64_t iterations = 0;
};

// Expectation-maximisation from a data-driven start. Needs at least
// n_states + 1 observations; stops when the negative log-likelihood moves by
// less than tol or after max_iter iterations (returning the last estimate).
Result<GaussianHmmFitResult, GaussianHmmError> fit_em(std::span<const double> obs, const GaussianHmmFitConfig& config);

// Forward recursion one observation at a time.
class GaussianHmmFilter {
 public:
  explicit GaussianHmmFilter(GaussianHmmParams params);

  // The filtered probabilities after x; left unnormalised when their total
  // is not positive.
  std::vector<double> next(double x);

  // delta before the first observation, the last output afterwards.
  std::vector<double> state_probabilities() const;

  const GaussianHmmParams& params() const { return params_; }

 private:
  GaussianHmmParams params_;
  std::vector<EmissionDensity> dens_;
  std::vector<double> probs_;
  std::vector<double> scratch_;
  bool started_ = false;
};

}  // namespace gaussian_hmm

// Commonly used names one level up.
using gaussian_hmm::GaussianHmmDecode;
using gaussian_hmm::GaussianHmmError;
using gaussian_hmm::GaussianHmmFilter;
using gaussian_hmm::GaussianHmmFitConfig;
using gaussian_hmm::GaussianHmmFitResult;
using gaussian_hmm::GaussianHmmParams;

}  // namespace norvalis::regimes
