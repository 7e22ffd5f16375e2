// Weighted vote over the labels several regime models gave for one bar.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::ensemble {

class RegimeEnsemble {
 public:
  // One weight per voter, in voter order; voters beyond the list weigh 1.
  explicit RegimeEnsemble(std::vector<double> weights) : weights_(std::move(weights)) {}

  // The label with the largest total weight; among equal totals the one
  // that appears first in `regimes`, and a NaN total only wins when every
  // total is NaN. No voters: LowVolatility. Not const: it reuses a scratch
  // list between calls.
  MarketRegime vote(std::span<const MarketRegime> regimes);

  const std::vector<double>& weights() const { return weights_; }

 private:
  std::vector<double> weights_;
  std::vector<std::pair<MarketRegime, double>> scratch_;
};

}  // namespace norvalis::regimes::ensemble

namespace norvalis::regimes {
using ensemble::RegimeEnsemble;
}
