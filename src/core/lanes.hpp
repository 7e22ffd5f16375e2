// Loops over rows that do not depend on each other (a map from input arrays
// to an output array), written once for a lane of four doubles and for one.
//
// A row function is a generic lambda taking the lane type L: L::load(p),
// L::splat(x) and the arithmetic, comparisons and `mask ? a : b` selects of
// its values, which for four lanes are GCC's vector extension. Each lane's
// arithmetic is IEEE's, so a lane gives the bits the scalar code gives; the
// compiler makes one AVX instruction of a four-lane operation where the
// caller is compiled for AVX (the plugins' fused multiply-add copy). Without
// AVX the arithmetic becomes pairs of SSE2 instructions, but GCC writes the
// compares and selects lane by lane in scalar code: a row function meant to
// be fast belongs in code that the AVX copy inlines. Everything here is
// inlined: vectors never cross a call.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/numeric.hpp"

// Functions taking or returning four lanes are inlined everywhere, so the
// note that their calling convention differs with and without AVX does not
// concern them (nor the files that write such row functions).
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norvalis::lanes {

using F64x4 = double __attribute__((vector_size(32)));

struct Four {
  using V = F64x4;
  static constexpr std::uint64_t width = 4;
  [[gnu::always_inline]] static V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static void store(double* p, V v) { std::memcpy(p, &v, sizeof v); }
  [[gnu::always_inline]] static V splat(double x) { return V{x, x, x, x}; }
  [[gnu::always_inline]] static V fabs(V x) {
    using I = long long __attribute__((vector_size(32)));
    return (V)((I)x & (I){kMagnitude, kMagnitude, kMagnitude, kMagnitude});
  }
  // numeric::fmax_inline and fmin_inline lane by lane (a NaN b gives a).
  [[gnu::always_inline]] static V fmax(V a, V b) { return b != b ? a : (a > b ? a : b); }
  [[gnu::always_inline]] static V fmin(V a, V b) { return b != b ? a : (a < b ? a : b); }
  static constexpr long long kMagnitude = 0x7fffffffffffffffLL;
};

struct One {
  using V = double;
  static constexpr std::uint64_t width = 1;
  [[gnu::always_inline]] static V load(const double* p) { return *p; }
  [[gnu::always_inline]] static void store(double* p, V v) { *p = v; }
  [[gnu::always_inline]] static V splat(double x) { return x; }
  [[gnu::always_inline]] static V fabs(V x) { return std::fabs(x); }
  [[gnu::always_inline]] static V fmax(V a, V b) { return numeric::fmax_inline(a, b); }
  [[gnu::always_inline]] static V fmin(V a, V b) { return numeric::fmin_inline(a, b); }
};

// row(L{}, j) for rows [from, to): four at a time, then one at a time; the
// row loads the lane's values at j and stores its result there.
template <class Row>
[[gnu::always_inline]] inline void rows(std::uint64_t from, std::uint64_t to, Row&& row) {
  std::uint64_t j = from;
  for (; j + 4 <= to; j += 4) row(Four{}, j);
  for (; j < to; ++j) row(One{}, j);
}

}  // namespace norvalis::lanes
