// What a fitted and decoded hidden Markov model says about the future and
// about its own fit: state forecasts p * Gamma^h, mixture mean and
// volatility, normal-scale probability-integral-transform residuals,
// per-bar and per-state weighted statistics, and the diagnostics record.
//
// Every function validates the parameters first; errors are message texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/regimes/gaussian_hmm.hpp"

namespace norvalis::regimes::hmm_forecast {

using gaussian_hmm::Matrix;

struct HmmStateObsStats {
  std::uint64_t state = 0;
  double weight = 0.0;  // sum of the state's probabilities over all bars
  double mean = 0.0;
  double std = 0.0;
  double lambda = 1.0;
};

struct HmmDecodeStatsRow {
  double mean = 0.0;    // probability-weighted state mean
  double vol = 0.0;     // mixture volatility
  double lambda = 0.0;  // probability-weighted shape
};

struct GaussianHmmDiagnostics {
  std::vector<double> pseudo_residuals;
  std::vector<HmmDecodeStatsRow> decode_stats;
  std::vector<HmmStateObsStats> state_stats;
  std::vector<double> forecast_state_h1;
  std::vector<double> forecast_state_h2;
  double forecast_vol_h1 = 0.0;
  double forecast_vol_h2 = 0.0;
  double forecast_mean_h1 = 0.0;
};

// State distribution h steps ahead; h = 0 returns current_probs unchanged.
Result<std::vector<double>, std::string> forecast_state(const GaussianHmmParams& params,
                                                        std::span<const double> current_probs, std::uint64_t h);

Result<double, std::string> forecast_observation_mean(const GaussianHmmParams& params,
                                                      std::span<const double> current_probs, std::uint64_t h);

Result<double, std::string> forecast_volatility(const GaussianHmmParams& params,
                                                std::span<const double> current_probs, std::uint64_t h);

// Standard deviation of the mixture with the given weights and state means
// (scales and shapes from params). 0 for no weights or a NaN total. Throws
// std::invalid_argument when there are more weights than state means or
// scales.
double mixture_vol(std::span<const double> weights, std::span<const double> means, const GaussianHmmParams& params);

// Phi^-1 of the filtered mixture's distribution function at each
// observation, clamped to [1e-12, 1 - 1e-12] first.
Result<std::vector<double>, std::string> pseudo_residuals(const GaussianHmmParams& params, const Matrix& filtered,
                                                          std::span<const double> obs);

Result<std::vector<HmmStateObsStats>, std::string> calc_stats_from_obs(const GaussianHmmParams& params,
                                                                       std::span<const double> obs,
                                                                       const Matrix& state_probs);

Result<std::vector<HmmDecodeStatsRow>, std::string> decode_stats_history(const GaussianHmmParams& params,
                                                                         const Matrix& state_probs);

}  // namespace norvalis::regimes::hmm_forecast

namespace norvalis::regimes {
using hmm_forecast::GaussianHmmDiagnostics;
}
