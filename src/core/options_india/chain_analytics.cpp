#include "core/options_india/chain_analytics.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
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

double max_pain(std::span<const double> strikes, std::span<const std::uint64_t> ce_oi,
                std::span<const std::uint64_t> pe_oi, std::uint32_t lot_size) {
  const std::size_t n = strikes.size();
  if (n == 0) return 0.0;
  require_cover(n, {ce_oi.size(), pe_oi.size()});

  // Non-finite strikes, taken as the per-strike sum takes them: a NaN
  // strike is neither above nor below any candidate, so it adds nothing and
  // as a candidate owes nothing (total 0). An infinite distance times any
  // open interest is infinite or NaN, so a candidate that has an infinite
  // strike on one side, or is infinite with a strike on the other, loses.
  std::size_t finite = 0, pos_inf = 0, neg_inf = 0;
  for (const double a : strikes) {
    if (std::isfinite(a)) ++finite;
    else if (a > 0) ++pos_inf;
    else if (a < 0) ++neg_inf;
  }

  // The finite strikes in ascending order, measured from a reference
  // strike among them so that the sums stay small next to the strikes.
  std::vector<std::size_t> order;
  order.reserve(finite);
  for (std::size_t i = 0; i < n; ++i)
    if (std::isfinite(strikes[i])) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return strikes[a] < strikes[b]; });
  const double ref = finite > 0 ? strikes[order[finite / 2]] : 0.0;
  std::vector<double> sorted(finite);
  // Open interest of the calls strictly below and of the puts from k on,
  // and the same weighted by (A - ref).
  std::vector<double> calls(finite + 1, 0.0), calls_at(finite + 1, 0.0), puts(finite + 1, 0.0),
      puts_at(finite + 1, 0.0);
  for (std::size_t k = 0; k < finite; ++k) {
    const std::size_t i = order[k];
    sorted[k] = strikes[i];
    const double ce = static_cast<double>(ce_oi[i]);
    calls[k + 1] = calls[k] + ce;
    calls_at[k + 1] = calls_at[k] + (strikes[i] - ref) * ce;
  }
  for (std::size_t k = finite; k-- > 0;) {
    const std::size_t i = order[k];
    const double pe = static_cast<double>(pe_oi[i]);
    puts[k] = puts[k + 1] + pe;
    puts_at[k] = puts_at[k + 1] + (strikes[i] - ref) * pe;
  }

  const double lot = static_cast<double>(lot_size);
  const auto total = [&](double w) {
    if (std::isnan(w)) return 0.0;
    if (std::isinf(w)) {
      const bool alone = finite == 0 && (w > 0 ? neg_inf == 0 : pos_inf == 0);
      return alone ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (pos_inf + neg_inf > 0) return std::numeric_limits<double>::infinity();
    // Strikes equal to w owe nothing: the calls strictly below, the puts
    // strictly above.
    const std::size_t below = std::lower_bound(sorted.begin(), sorted.end(), w) - sorted.begin();
    const std::size_t above = std::upper_bound(sorted.begin(), sorted.end(), w) - sorted.begin();
    const double d = w - ref;
    return ((d * calls[below] - calls_at[below]) + (puts_at[above] - d * puts[above])) * lot;
  };

  double best = std::numeric_limits<double>::max(), answer = strikes[0];
  for (const double w : strikes) {
    const double t = total(w);
    if (t < best) {
      best = t;
      answer = w;
    }
  }
  return answer;
}

std::pair<std::vector<double>, std::vector<double>> oi_zones(std::span<const double> strikes,
                                                             std::span<const std::uint64_t> ce_oi,
                                                             std::span<const std::uint64_t> pe_oi, std::uint64_t n) {
  return {top_strikes(strikes, ce_oi, n), top_strikes(strikes, pe_oi, n)};
}

}  // namespace norvalis::options_india::chain_analytics
