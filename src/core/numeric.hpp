// Small numeric helpers shared by every subsystem.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace norvalis::numeric {

// Float-to-integer conversion that saturates: NaN gives 0 and values beyond
// the target's range give its limit. Fractions are truncated toward zero.
template <std::integral I>
constexpr I saturating_cast(double x) {
  if (std::isnan(x)) return I{0};
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  // 2^bits for unsigned / 2^(bits-1) for signed: the first value that no
  // longer fits, exactly representable as a double.
  constexpr double hi_excl = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// Whether the processor (and the system) runs fused multiply-add
// instructions: loops whose arithmetic uses std::fma are compiled twice,
// and the copy for such processors does it in one instruction instead of a
// call into the maths library (the results are the same: fma is exactly
// rounded).
inline bool cpu_has_fma() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx");
  }();
  return has;
}

// Whether the processor (and the system) runs AVX instructions: loops
// compiled for four lanes of doubles in one instruction are chosen by it.
inline bool cpu_has_avx() noexcept {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return has;
}

// std::fmax / std::fmin without the library call (they are not inlined
// under strict floating point): a NaN operand yields the other operand.
// Written as a max (min) instruction and a select, without branches on the data.
inline double fmax_inline(double a, double b) { return b != b ? a : (a > b ? a : b); }
inline double fmin_inline(double a, double b) { return b != b ? a : (a < b ? a : b); }

// Signed 64-bit addition and subtraction that stop at the type's limits.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}
constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace norvalis::numeric
