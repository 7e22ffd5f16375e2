/*
 * Reads regime labels back from their integer numberings and builds the one-hot regime features.
 * Both depend on the numbering table in the header, reached through numbering_row and
 * regime_number.
 */
#include "core/regimes/market_regime.hpp"

#include <stdexcept>

namespace norvalis::regimes {

MarketRegime regime_from_number(std::uint64_t code, RegimeNumbering n) {
  const detail::NumberingRow row = detail::numbering_row(n);
  // TwoState and BullBear give every State label the single code state_base, so they cannot be
  // read back. Only numberings with state_offset set get past this check.
  if (!row.state_offset) throw std::invalid_argument("regime numbering cannot be read back");
  // In Clusterer, code 6 gives State(2). The 8-bit cast wraps larger codes, so code 260 gives
  // State(0).
  if (code >= row.state_base) return MarketRegime::State(static_cast<std::uint8_t>(code - row.state_base));
  constexpr MarketRegime fixed[4] = {MarketRegime::Bull(), MarketRegime::Bear(), MarketRegime::HighVolatility(),
                                     MarketRegime::LowVolatility()};
  // A code below state_base is matched against the four fixed codes in the order Bull, Bear,
  // HighVolatility, LowVolatility. The first match wins, and a code with no match throws.
  for (int i = 0; i < 4; ++i)
    if (row.fixed[i] == code) return fixed[i];
  throw std::invalid_argument("regime numbering cannot be read back");
}

}  // namespace norvalis::regimes

namespace norvalis::features::regime {

std::pair<std::array<double, 5>, regimes::MarketRegime> regime_to_features(regimes::MarketRegime r) {
  std::array<double, 5> v{};
  // For the four fixed labels this id is already their slot.
  const std::uint32_t id = regimes::regime_number(r, regimes::RegimeNumbering::FeatureId);
  // Fixed labels take ids 0..3; State k has id 4 + k and lands on slot k
  // while k < 4.
  std::size_t slot = id;
  if (r.tag() == regimes::MarketRegime::Tag::State) slot = r.payload() < 4 ? r.payload() : 4;
  v[slot] = 1.0;
  return {v, r};
}

}  // namespace norvalis::features::regime
