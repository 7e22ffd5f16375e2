// Pruned exact linear time (PELT) change-point search with a squared-error
// segment cost, a penalty per segment and a minimum segment length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvalis::regimes::pelt {

class PELT {
 public:
  PELT(double penalty, std::uint64_t min_dist) : penalty_(penalty), min_dist_(min_dist) {}

  // Ascending first indices of the new segments (never 0 or T); empty when
  // T < 2 min_dist. A segment costs the sum of squared deviations of its
  // finite values from their mean (non-finite values are left out, so a
  // null read as NaN does not decide the search); segments are at least
  // min_dist positions long. The result minimises the total cost plus the
  // penalty per segment over every such segmentation (the pruning only
  // drops starts that cannot win); between starts of equal totals the
  // earlier one is kept.
  std::vector<std::uint64_t> detect(std::span<const double> series) const;

  double penalty() const { return penalty_; }
  std::uint64_t min_dist() const { return min_dist_; }

 private:
  double penalty_;
  std::uint64_t min_dist_;
};

}  // namespace norvalis::regimes::pelt

namespace norvalis::regimes {
using pelt::PELT;
}
