#include "core/options_india/chain_analytics.hpp"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace norvalis::options_india::chain_analytics {

namespace {

// Refuses per-strike sequences that do not cover every strike, naming the
// first index that some sequence lacks.
void require_cover(std::size_t strikes, std::initializer_list<std::size_t> lens) {
  const std::size_t first_missing = std::min(lens);
  if (first_missing >= strikes) return;
  throw std::out_of_range("index out of bounds: the len is " + std::to_string(first_missing) + " but the index is " +
                          std::to_string(first_missing));
}

double ratio(std::uint64_t pe, std::uint64_t ce) {
  return ce == 0 ? 0.0 : static_cast<double>(pe) / static_cast<double>(ce);
}

std::vector<double> top_strikes(std::span<const double> strikes, std::span<const std::uint64_t> oi, std::uint64_t n) {
  const std::size_t len = std::min(strikes.size(), oi.size());
  std::vector<std::size_t> order(len);
  for (std::size_t i = 0; i < len; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return oi[a] > oi[b]; });
  const std::size_t take = n < len ? static_cast<std::size_t>(n) : len;
  std::vector<double> out(take);
  for (std::size_t i = 0; i < take; ++i) out[i] = strikes[order[i]];
  return out;
}

}  // namespace

double chain_pcr(std::span<const std::uint64_t> ce_oi, std::span<const std::uint64_t> pe_oi) {
  std::uint64_t ce = 0, pe = 0;
  for (std::uint64_t v : ce_oi) ce += v;
  for (std::uint64_t v : pe_oi) pe += v;
  return ratio(pe, ce);
}

std::vector<double> strike_pcr(std::span<const std::uint64_t> ce_oi, std::span<const std::uint64_t> pe_oi) {
  const std::size_t n = std::min(ce_oi.size(), pe_oi.size());
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = ratio(pe_oi[i], ce_oi[i]);
  return out;
}

std::vector<std::array<double, 3>> gex_per_strike(double spot, std::span<const double> strikes,
                                                  std::span<const double> ce_gamma, std::span<const double> pe_gamma,
                                                  std::span<const std::uint64_t> ce_oi,
                                                  std::span<const std::uint64_t> pe_oi, std::uint32_t lot_size) {
  const std::size_t n = strikes.size();
  require_cover(n, {ce_oi.size(), ce_gamma.size(), pe_oi.size(), pe_gamma.size()});
  const double lot = static_cast<double>(lot_size);
  std::vector<std::array<double, 3>> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double call = ((spot * (ce_gamma[i] * static_cast<double>(ce_oi[i]))) * lot) * 0.01;
    const double put = ((spot * (pe_gamma[i] * static_cast<double>(pe_oi[i]))) * lot) * -0.01;
    out[i] = {call, put, call + put};
  }
  return out;
}

std::vector<double> synthetic_futures(std::span<const double> strikes, std::span<const double> ce_ltp,
                                      std::span<const double> pe_ltp) {
  const std::size_t n = strikes.size();
  require_cover(n, {ce_ltp.size(), pe_ltp.size()});
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = strikes[i] + (ce_ltp[i] - pe_ltp[i]);
  return out;
}

std::pair<std::vector<double>, std::vector<double>> oi_zones(std::span<const double> strikes,
                                                             std::span<const std::uint64_t> ce_oi,
                                                             std::span<const std::uint64_t> pe_oi, std::uint64_t n) {
  return {top_strikes(strikes, ce_oi, n), top_strikes(strikes, pe_oi, n)};
}

}  // namespace norvalis::options_india::chain_analytics
