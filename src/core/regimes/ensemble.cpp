#include "core/regimes/ensemble.hpp"

#include <cmath>

namespace norvalis::regimes::ensemble {

MarketRegime RegimeEnsemble::vote(std::span<const MarketRegime> regimes) {
  if (regimes.empty()) return MarketRegime::LowVolatility();
  // Distinct labels in order of first appearance with their totals; the
  // voters of one bar are a handful of columns, so a linear scan is enough.
  std::vector<std::pair<MarketRegime, double>>& totals = scratch_;
  totals.clear();
  for (std::size_t i = 0; i < regimes.size(); ++i) {
    const double w = i < weights_.size() ? weights_[i] : 1.0;
    std::size_t k = 0;
    while (k < totals.size() && !(totals[k].first == regimes[i])) ++k;
    if (k == totals.size()) totals.emplace_back(regimes[i], 0.0);
    totals[k].second += w;
  }
  std::size_t win = 0;
  for (std::size_t k = 1; k < totals.size(); ++k) {
    const double t = totals[k].second, best = totals[win].second;
    if (t > best || (std::isnan(best) && !std::isnan(t))) win = k;
  }
  return totals[win].first;
}

}  // namespace norvalis::regimes::ensemble
