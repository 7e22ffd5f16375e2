// Internal to the regime models: the parameter-shape check that guards every
// pass against short lists, and the forward and backward recursions on flat
// time-major buffers ([t * n + i]) shared by decoding, fitting and the public
// passes.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/regimes/emission_density.hpp"
#include "core/regimes/gaussian_hmm.hpp"

namespace norvalis::regimes::gaussian_hmm::kernels {

// The density of one state of the parameters (the state must exist).
EmissionDensity density_of(const GaussianHmmParams& params, std::uint64_t state);

std::vector<EmissionDensity> densities(const GaussianHmmParams& params);

// Errors that would otherwise read outside a list: no observations, or lists
// or transition rows whose lengths do not match n_states.
std::optional<GaussianHmmError> shape_error(const GaussianHmmParams& params, std::uint64_t n_obs);

// Emission table E[t * n + j] = b_j(x_t).
void emissions(const std::vector<EmissionDensity>& dens, std::span<const double> obs, std::vector<double>& e);

// Flat row-major copy of the transition matrix.
std::vector<double> flat_gamma(const GaussianHmmParams& params);

// Scaled forward pass into a (T x n); returns the negative log-likelihood.
double forward(std::span<const double> delta, std::span<const double> gamma, std::uint64_t n, std::uint64_t t_len,
               std::span<const double> e, std::vector<double>& a);

// Scaled backward pass and smoothing from a finished forward pass; b is
// scratch, s receives the smoothed probabilities (T x n).
void smooth(std::span<const double> gamma, std::uint64_t n, std::uint64_t t_len, std::span<const double> e,
            std::span<const double> a, std::vector<double>& b, std::vector<double>& s);

// Time-major (T x n) to state-major rows.
Matrix to_state_major(std::span<const double> flat, std::uint64_t n, std::uint64_t t_len);

}  // namespace norvalis::regimes::gaussian_hmm::kernels
