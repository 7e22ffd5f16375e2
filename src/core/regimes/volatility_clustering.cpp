#include "core/regimes/volatility_clustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/numeric.hpp"
#include "core/sorting.hpp"

namespace norvalis::regimes::volatility_clustering {

namespace {
std::uint64_t checked_min_samples(std::uint64_t window_size, std::uint64_t k) {
  if (k > std::numeric_limits<std::uint64_t>::max() / 10) throw std::length_error("volatility clusterer: k is too large");
  return std::max(window_size, 10 * k);
}
}  // namespace

VolatilityClusterer::VolatilityClusterer(std::uint64_t atr_period, std::uint64_t window_size, std::uint64_t k)
    : alpha_(2.0 / (static_cast<double>(atr_period) + 1.0)),
      window_(utils::RingBuffer<double>::with_capacity(window_size)),
      window_size_(window_size),
      k_(k),
      min_samples_(checked_min_samples(window_size, k)) {
  if (k >= 2) {
    if (k > std::numeric_limits<std::size_t>::max() / sizeof(double))
      throw std::length_error("volatility clusterer: k is too large");
    centroids_.assign(k, 0.0);
    counts_.assign(k, 0);
  }
}

MarketRegime VolatilityClusterer::next(double h, double l, double c) {
  if (k_ < 2) return MarketRegime::LowVolatility();
  if (!std::isfinite(h) || !std::isfinite(l) || !std::isfinite(c)) return last_;

  double tr = h - l;
  if (prev_close_)
    tr = numeric::fmax_inline(numeric::fmax_inline(tr, std::fabs(h - *prev_close_)), std::fabs(l - *prev_close_));
  prev_close_ = c;
  const double v = ema_ ? alpha_ * tr + (1.0 - alpha_) * *ema_ : tr;
  ema_ = v;

  if (window_.len() >= window_size_ && window_.len() != 0) window_.pop_front();
  window_.push_back(v);

  const std::uint64_t k = k_;
  if (std::all_of(centroids_.begin(), centroids_.end(), [](double x) { return x == 0.0; })) {
    // Not started: the centroids wait for k values in the window. Moving
    // one towards a bar before that would make it non-zero and the start
    // from the window's quantiles would never happen.
    if (window_.len() < k) return last_ = MarketRegime::LowVolatility();
    // Evenly spaced quantiles of the window.
    sorted_.clear();
    for (std::uint64_t i = 0; i < window_.len(); ++i) sorted_.push_back(*window_.get(i));
    numeric::stable_sort_nan_last(sorted_.begin(), sorted_.end());
    const unsigned __int128 m1 = sorted_.size() - 1;
    for (std::uint64_t j = 0; j < k; ++j) {
      centroids_[j] = sorted_[static_cast<std::size_t>(j * m1 / (k - 1))];
      counts_[j] = 1;
    }
  }

  std::size_t nearest = 0;
  double best = std::numeric_limits<double>::max();
  for (std::size_t j = 0; j < k; ++j) {
    const double d = std::fabs(v - centroids_[j]);
    if (d < best) {
      best = d;
      nearest = j;
    }
  }
  counts_[nearest] += 1;
  centroids_[nearest] += (v - centroids_[nearest]) / std::sqrt(static_cast<double>(counts_[nearest]));

  if (window_.len() < min_samples_) return last_ = MarketRegime::LowVolatility();
  // Rank of the nearest centroid in a stable ascending order of the
  // centroids (NaN last): those before it, and equal ones with a lower index.
  const double mine = centroids_[nearest];
  std::uint64_t rank = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const double other = centroids_[j];
    const bool before = numeric::nan_last_less(other, mine);
    const bool tied = !before && !numeric::nan_last_less(mine, other);
    rank += before || (tied && j < nearest);
  }
  if (rank == 0) return last_ = MarketRegime::LowVolatility();
  if (rank == k - 1) return last_ = MarketRegime::HighVolatility();
  return last_ = MarketRegime::State(static_cast<std::uint8_t>(rank));
}

}  // namespace norvalis::regimes::volatility_clustering
