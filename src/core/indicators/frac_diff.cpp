/*
 * The weights are built once at construction and then used as a fixed-width filter: next keeps the
 * last len(weights) inputs, oldest first, and returns their weighted sum.
 */
#include "core/indicators/frac_diff.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace norvalis::indicators::frac_diff {

namespace {
constexpr int kMaxOrder = 10000;  // the last weight index ever appended

double clamp_order(double d) { return d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d); }
}  // namespace

std::vector<double> frac_diff_weights(double d, double threshold) {
  std::vector<double> w{1.0};
  for (int k = 1; k <= kMaxOrder; ++k) {
    const double kf = static_cast<double>(k);
    // With d = 0.5: w1 = −0.5 and w2 = −0.125. With d = 1, w2 = 0, so the weights are {1, −1}, a
    // plain difference. With d = 0, the weights are {1}.
    const double next = -w.back() * (d - kf + 1.0) / kf;
    if (std::fabs(next) < threshold) break;
    w.push_back(next);
  }
  return w;
}

FracDiff::FracDiff(double d, double threshold)
    : weights_(frac_diff_weights(clamp_order(d), numeric::fmax_inline(threshold, 1e-12))),
      window_(utils::RingBuffer<double>::with_capacity(std::max<std::uint64_t>(weights_.size(), 1))),
      d_(clamp_order(d)) {}

double FracDiff::next(double x) {
  if (std::isnan(x)) return x;
  const std::uint64_t len = weights_.size();
  window_.push_oldest_first(x, len);
  // Returns NaN until the window is full, so for d = 1 the first output comes on the second input.
  if (window_.len() < len) return std::numeric_limits<double>::quiet_NaN();
  // w_0 multiplies the newest value.
  double sum = 0.0;
  for (std::uint64_t k = 0; k < len; ++k) sum += weights_[k] * window_.at_unchecked(len - 1 - k);
  return sum;
}

}  // namespace norvalis::indicators::frac_diff
