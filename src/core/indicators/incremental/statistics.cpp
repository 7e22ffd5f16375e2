/*
 * Computes the out-of-line statistics helpers: scaling a buffer of variances into standard
 * deviations in place (AVX when the processor has it, SSE2 otherwise), the correlation's per-row
 * guards, and the beta's fresh sum over its held returns.
 */
#include "core/indicators/incremental/statistics.hpp"

#include <immintrin.h>

#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace rolling_variance {

namespace {

// Four rows per instruction: only called where the processor has AVX.
[[gnu::target("avx")]] void sqrt_scaled_avx(double* o, std::uint64_t m, double scale) {
  const __m256d s = _mm256_set1_pd(scale);
  std::uint64_t j = 0;
  // Four rows per step, the scalar loop takes the rest: m = 6 gives one vector step and two scalar
  // rows.
  for (; j + 4 <= m; j += 4) _mm256_storeu_pd(o + j, _mm256_mul_pd(_mm256_sqrt_pd(_mm256_loadu_pd(o + j)), s));
  for (; j < m; ++j) o[j] = std::sqrt(o[j]) * scale;
}

}  // namespace

void sqrt_scaled(double* o, std::uint64_t m, double scale) {
  if (numeric::cpu_has_avx()) return sqrt_scaled_avx(o, m, scale);
  const __m128d s = _mm_set1_pd(scale);
  std::uint64_t j = 0;
  // Two rows per step: m = 5 gives two vector steps and one scalar row.
  for (; j + 2 <= m; j += 2) _mm_storeu_pd(o + j, _mm_mul_pd(_mm_sqrt_pd(_mm_loadu_pd(o + j)), s));
  for (; j < m; ++j) o[j] = std::sqrt(o[j]) * scale;
}

}  // namespace rolling_variance

double TaCORREL::next(double x, double y) {
  sums_.push(x, y);
  if (!sums_.full() || sums_.holds_nonfinite()) return kNaN;
  // correlation() divides by the square roots of both spreads, so a flat series must be turned
  // away here first.
  if (sums_.no_variance_y() || sums_.no_variance_x()) return kNaN;
  return correlation(sums_.m(), sums_.sx(), sums_.sy(), sums_.sxy(), sums_.vx(), sums_.vy());
}

void TaBETA::rebuild() {
  // Summing afresh from the held returns clears a NaN or infinity that subtraction can never take
  // out of running sums.
  sums_.sx = sums_.sy = sums_.sxx = sums_.sxy = 0.0;
  for (std::uint64_t i = 0, len = xs_.len(); i < len; ++i) {
    const double x = xs_.at_unchecked(i), y = ys_.at_unchecked(i);
    sums_.sxx += x * x;
    sums_.sx += x;
    sums_.sy += y;
    sums_.sxy += x * y;
  }
}

}  // namespace norvalis::indicators::incremental
