// Threshold regimes: a value's position among sorted thresholds. Below
// every threshold LowVolatility, above every threshold HighVolatility,
// strictly between t[k-1] and t[k] State k, exactly on t[k] State k + 1
// (payloads truncated to 8 bits).
#pragma once

#include <vector>

#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::tar {

class TAR {
 public:
  // The thresholds sorted ascending (stable, NaN last).
  static TAR multi(std::vector<double> thresholds);

  // No thresholds: LowVolatility. A NaN value (or a NaN threshold met by
  // the search) counts as "on" the threshold found.
  MarketRegime next(double x) const;

  const std::vector<double>& thresholds() const { return thresholds_; }

 private:
  explicit TAR(std::vector<double> thresholds) : thresholds_(std::move(thresholds)) {}
  std::vector<double> thresholds_;
};

}  // namespace norvalis::regimes::tar

namespace norvalis::regimes {
using tar::TAR;
}
