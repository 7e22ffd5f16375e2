// The option functions of `_norvalis`: Black-Scholes prices and greeks,
// implied volatility, option-chain statistics, moneyness and lot sizes.
// The at-the-money straddle, the gamma-flip strike and the moneyness label
// are computed here; the rest come from the core. The per-strike lists of
// the chain functions that read them entry by entry must match `strikes` in
// length (ValueError otherwise).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/options_india/black_scholes.hpp"
#include "core/options_india/chain_analytics.hpp"
#include "core/options_india/india.hpp"
#include "py/binding/function.hpp"
#include "py/indicators/records.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace bs = norvalis::options_india::black_scholes;
namespace chain = norvalis::options_india::chain_analytics;

using Doubles = std::vector<double>;
using Counts = std::vector<std::uint64_t>;

// The per-strike lists of a chain are parallel to `strikes`: each must hold
// exactly one entry per strike, else ValueError naming the list.
struct PerStrike {
  const char* name;
  std::size_t size;
};
void require_per_strike(const char* function, std::size_t strikes, std::initializer_list<PerStrike> lists) {
  for (const PerStrike& l : lists) {
    if (l.size == strikes) continue;
    throw ValueError(std::string(function) + ": argument '" + l.name + "' has " + std::to_string(l.size) +
                     (l.size == 1 ? " entry" : " entries") + ", expected " + std::to_string(strikes) +
                     " (one per strike)");
  }
}

// The strike with the smallest total payout of the option writers at
// expiry; ties keep the earlier strike, NaN totals never win.
double max_pain(const Doubles& strikes, const Counts& ce_oi, const Counts& pe_oi, std::uint32_t lot_size) {
  require_per_strike("max_pain", strikes.size(), {{"ce_oi", ce_oi.size()}, {"pe_oi", pe_oi.size()}});
  return chain::max_pain(strikes, ce_oi, pe_oi, lot_size);
}

StraddleResult atm_straddle(double spot, const Doubles& strikes, const Doubles& ce_ltp, const Doubles& pe_ltp) {
  require_per_strike("atm_straddle", strikes.size(), {{"ce_ltp", ce_ltp.size()}, {"pe_ltp", pe_ltp.size()}});
  if (strikes.empty()) return {0.0, 0.0, 0.0};
  double best = DBL_MAX;
  std::size_t j = 0;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    const double d = std::fabs(strikes[i] - spot);
    if (d < best) {
      best = d;
      j = i;
    }
  }
  const double premium = ce_ltp[j] + pe_ltp[j];
  return {strikes[j], premium, (premium / spot) * 100.0};
}

// The strike before the first strict change of sign of the net gamma
// exposure (a zero or NaN entry is no sign).
std::optional<double> gex_flip_strike(const Doubles& strikes, const Doubles& net_gex) {
  require_per_strike("gex_flip_strike", strikes.size(), {{"net_gex", net_gex.size()}});
  for (std::size_t i = 0; i + 1 < net_gex.size(); ++i) {
    const double a = net_gex[i], b = net_gex[i + 1];
    if ((a < 0 && b > 0) || (a > 0 && b < 0)) return strikes[i];
  }
  return std::nullopt;
}

// The label of a call: more than 0.2 % in the money, out of it, or at it.
const char* moneyness(double spot, double strike) {
  if (strike < spot * 0.998) return "ITM";
  if (strike > spot * 1.002) return "OTM";
  return "ATM";
}

double nse_risk_free_rate() { return 0.065; }

std::optional<double> implied_vol(double market_price, double s, double k, double r, double t, bool is_call) {
  return bs::implied_vol(market_price, s, k, r, t, is_call);
}

Doubles strike_pcr(const Counts& ce_oi, const Counts& pe_oi) { return chain::strike_pcr(ce_oi, pe_oi); }
double chain_pcr(const Counts& ce_oi, const Counts& pe_oi) { return chain::chain_pcr(ce_oi, pe_oi); }

OIZonesResult oi_zones(const Doubles& strikes, const Counts& ce_oi, const Counts& pe_oi, std::uint64_t n) {
  auto [resistance, support] = chain::oi_zones(strikes, ce_oi, pe_oi, n);
  return {std::move(resistance), std::move(support)};
}

std::vector<GexResult> gex_per_strike(double spot, const Doubles& strikes, const Doubles& ce_gamma,
                                      const Doubles& pe_gamma, const Counts& ce_oi, const Counts& pe_oi,
                                      std::uint32_t lot_size) {
  require_per_strike("gex_per_strike", strikes.size(),
                     {{"ce_gamma", ce_gamma.size()}, {"pe_gamma", pe_gamma.size()}, {"ce_oi", ce_oi.size()},
                      {"pe_oi", pe_oi.size()}});
  const auto triples = chain::gex_per_strike(spot, strikes, ce_gamma, pe_gamma, ce_oi, pe_oi, lot_size);
  std::vector<GexResult> out;
  out.reserve(triples.size());
  for (const auto& g : triples) out.push_back({g[0], g[1], g[2]});
  return out;
}

Doubles synthetic_futures(const Doubles& strikes, const Doubles& ce_ltp, const Doubles& pe_ltp) {
  require_per_strike("synthetic_futures", strikes.size(), {{"ce_ltp", ce_ltp.size()}, {"pe_ltp", pe_ltp.size()}});
  return chain::synthetic_futures(strikes, ce_ltp, pe_ltp);
}

std::optional<std::uint32_t> nse_lot_size(const std::string& symbol) {
  return norvalis::options_india::india::nse_lot_size(symbol);
}

using Prices = Params<F64<"s">, F64<"k">, F64<"r">, F64<"t">, F64<"sigma">>;
using Greeks = Params<F64<"s">, F64<"k">, F64<"r">, F64<"t">, F64<"sigma">, Bool<"is_call">>;

const Entry kOptions[] = {
    entry<Function<"bs_call_price", Prices, &bs::bs_call_price>>(),
    entry<Function<"bs_put_price", Prices, &bs::bs_put_price>>(),
    entry<Function<"bs_delta", Greeks, &bs::bs_delta>>(),
    entry<Function<"bs_gamma", Prices, &bs::bs_gamma>>(),
    entry<Function<"bs_theta", Greeks, &bs::bs_theta>>(),
    entry<Function<"bs_vega", Prices, &bs::bs_vega>>(),
    entry<Function<"bs_rho", Greeks, &bs::bs_rho>>(),
    entry<Function<"implied_vol",
                   Params<F64<"market_price">, F64<"s">, F64<"k">, F64<"r">, F64<"t">, Bool<"is_call">>,
                   &implied_vol>>(),
    entry<Function<"max_pain", Params<F64Seq<"strikes">, U64Seq<"ce_oi">, U64Seq<"pe_oi">, U32<"lot_size">>,
                   &max_pain>>(),
    entry<Function<"strike_pcr", Params<U64Seq<"ce_oi">, U64Seq<"pe_oi">>, &strike_pcr>>(),
    entry<Function<"chain_pcr", Params<U64Seq<"ce_oi">, U64Seq<"pe_oi">>, &chain_pcr>>(),
    entry<Function<"oi_zones", Params<F64Seq<"strikes">, U64Seq<"ce_oi">, U64Seq<"pe_oi">, U64<"n">>, &oi_zones>>(),
    entry<Function<"gex_per_strike",
                   Params<F64<"spot">, F64Seq<"strikes">, F64Seq<"ce_gamma">, F64Seq<"pe_gamma">, U64Seq<"ce_oi">,
                          U64Seq<"pe_oi">, U32<"lot_size">>,
                   &gex_per_strike>>(),
    entry<Function<"gex_flip_strike", Params<F64Seq<"strikes">, F64Seq<"net_gex">>, &gex_flip_strike>>(),
    entry<Function<"atm_straddle", Params<F64<"spot">, F64Seq<"strikes">, F64Seq<"ce_ltp">, F64Seq<"pe_ltp">>,
                   &atm_straddle>>(),
    entry<Function<"synthetic_futures", Params<F64Seq<"strikes">, F64Seq<"ce_ltp">, F64Seq<"pe_ltp">>,
                   &synthetic_futures>>(),
    entry<Function<"moneyness", Params<F64<"spot">, F64<"strike">>, &moneyness>>(),
    entry<Function<"nse_lot_size", Params<Text<"symbol">>, &nse_lot_size>>(),
    entry<Function<"nse_risk_free_rate", Params<>, &nse_risk_free_rate>>(),
};
const Family kOptionsFamily(kOptions);

}  // namespace
}  // namespace norvalis_py::indicators
