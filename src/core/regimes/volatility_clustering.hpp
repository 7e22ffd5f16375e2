// Volatility clusterer: the true range of (high, low, close) bars smoothed
// by an EMA, a sliding window of the smoothed values and k centroids
// updated online (k-means); the label is the rank of the nearest centroid
// among the centroids by value: 0 LowVolatility, k - 1 HighVolatility,
// others State r.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/indicators/ring_buffer.hpp"
#include "core/regimes/market_regime.hpp"

namespace norvalis::regimes::volatility_clustering {

class VolatilityClusterer {
 public:
  // EMA weight 2 / (atr_period + 1); a window of at most
  // max(window_size, 1) values; labels only once the window holds
  // max(window_size, 10 k) values, so 10 k > window_size gives
  // LowVolatility for ever. The centroids start from evenly spaced
  // quantiles of the window once it holds k values (and again whenever they
  // are all 0); bars before that leave them alone. k < 2 labels every bar
  // LowVolatility. Sizes
  // that cannot be represented throw std::length_error before allocating.
  VolatilityClusterer(std::uint64_t atr_period, std::uint64_t window_size, std::uint64_t k);

  // A bar with a NaN or infinite value changes nothing and repeats the last
  // label (LowVolatility before any).
  MarketRegime next(double high, double low, double close);

  const std::vector<double>& centroids() const { return centroids_; }
  std::uint64_t min_samples() const { return min_samples_; }

 private:
  std::optional<double> prev_close_, ema_;
  double alpha_;
  utils::RingBuffer<double> window_;
  std::vector<double> centroids_;
  std::vector<std::uint64_t> counts_;
  std::uint64_t window_size_, k_, min_samples_;
  std::vector<double> sorted_;        // scratch for the quantiles
  MarketRegime last_ = MarketRegime::LowVolatility();
};

}  // namespace norvalis::regimes::volatility_clustering

namespace norvalis::regimes {
using volatility_clustering::VolatilityClusterer;
}
