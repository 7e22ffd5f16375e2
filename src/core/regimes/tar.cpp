#include "core/regimes/tar.hpp"

#include <cstdint>

#include "core/sorting.hpp"

namespace norvalis::regimes::tar {

TAR TAR::multi(std::vector<double> thresholds) {
  numeric::stable_sort_nan_last(thresholds.begin(), thresholds.end());
  return TAR(std::move(thresholds));
}

MarketRegime TAR::next(double x) const {
  const std::size_t n = thresholds_.size();
  if (n == 0) return MarketRegime::LowVolatility();
  const double* t = thresholds_.data();
  // Position of the last threshold not greater than x.
  std::size_t base = 0, size = n;
  while (size > 1) {
    const std::size_t half = size / 2, mid = base + half;
    if (!(x < t[mid])) base = mid;
    size -= half;
  }
  // Neither below nor above (equal, or NaN on either side): on the
  // threshold.
  if (!(t[base] < x) && !(t[base] > x)) return MarketRegime::State(static_cast<std::uint8_t>(base + 1));
  const std::size_t below = t[base] < x ? base + 1 : base;
  if (below == 0) return MarketRegime::LowVolatility();
  if (below == n) return MarketRegime::HighVolatility();
  return MarketRegime::State(static_cast<std::uint8_t>(below));
}

}  // namespace norvalis::regimes::tar
