// Statistics of one expiry's option chain, given as parallel sequences
// indexed by strike (entry i of every sequence belongs to strike i; nothing
// sorts or checks the strikes). Open interest is an unsigned 64-bit count.
//
// Sequences too short for an entry a computation needs throw
// std::out_of_range and give no partial result.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace norvalis::options_india::chain_analytics {

// sum(pe_oi) / sum(ce_oi), each sequence summed whole (wrapping modulo
// 2^64); 0.0 when the call sum is 0.
double chain_pcr(std::span<const std::uint64_t> ce_oi, std::span<const std::uint64_t> pe_oi);

// pe_oi[i] / ce_oi[i] (0.0 where ce_oi[i] is 0), over the shorter length.
std::vector<double> strike_pcr(std::span<const std::uint64_t> ce_oi, std::span<const std::uint64_t> pe_oi);

// (call GEX, put GEX, net GEX) per strike. Every per-strike sequence must be
// at least as long as `strikes` (checked in the order ce_oi, ce_gamma,
// pe_oi, pe_gamma).
std::vector<std::array<double, 3>> gex_per_strike(double spot, std::span<const double> strikes,
                                                  std::span<const double> ce_gamma, std::span<const double> pe_gamma,
                                                  std::span<const std::uint64_t> ce_oi,
                                                  std::span<const std::uint64_t> pe_oi, std::uint32_t lot_size);

// strikes[i] + (ce_ltp[i] - pe_ltp[i]); ce_ltp, then pe_ltp, must cover
// every strike.
std::vector<double> synthetic_futures(std::span<const double> strikes, std::span<const double> ce_ltp,
                                      std::span<const double> pe_ltp);

// Max pain: the strike at which the option writers' total payout at expiry,
// lot_size times the sum over strikes A of (w - A) ce_oi below w and
// (A - w) pe_oi above it, is smallest. Ties keep the earlier strike; a
// candidate whose total is NaN or not below the largest finite double never
// wins (so the first strike is the answer when none does); 0.0 for no
// strikes. ce_oi and pe_oi must cover every strike. O(n log n): one sort of
// the strikes and prefix sums of open interest.
double max_pain(std::span<const double> strikes, std::span<const std::uint64_t> ce_oi,
                std::span<const std::uint64_t> pe_oi, std::uint32_t lot_size);

// The strikes of the n largest call and put open interests (largest first,
// ties in input order): (resistance, support).
std::pair<std::vector<double>, std::vector<double>> oi_zones(std::span<const double> strikes,
                                                             std::span<const std::uint64_t> ce_oi,
                                                             std::span<const std::uint64_t> pe_oi, std::uint64_t n);

}  // namespace norvalis::options_india::chain_analytics
