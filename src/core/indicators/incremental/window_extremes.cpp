#include "core/indicators/incremental/window_extremes.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/lanes.hpp"

namespace norvalis::indicators::incremental::extremes_detail {

namespace {

// a unless b is at least as good, lane by lane: the max / min instruction,
// which gives its second operand on equal values (and the sign of a zero
// with it).
template <bool Greater, class V>
[[gnu::always_inline]] inline V best(V a, V b) {
  if constexpr (Greater) return a > b ? a : b;
  else return a < b ? a : b;
}

// dst[u] = best(best(src[u], src[u + a]), best(src[u + b], src[u + c])),
// 0 <= a <= b <= c (callers place dst on 32-byte boundaries where they can:
// the stores are what such a pass waits for).
template <bool Greater>
[[gnu::always_inline]] inline void quad(const double* src, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                        double* dst, std::uint64_t n) {
  lanes::rows(0, n, [&](auto L, std::uint64_t u) __attribute__((always_inline)) {
    const auto lo = best<Greater>(L.load(src + u), L.load(src + u + a));
    const auto hi = best<Greater>(L.load(src + u + b), L.load(src + u + c));
    L.store(dst + u, best<Greater>(lo, hi));
  });
}

// The same compiled for AVX (one instruction per four rows) and without.
template <bool Greater>
[[gnu::target("avx")]] void quad_avx(const double* src, std::uint64_t a, std::uint64_t b, std::uint64_t c, double* dst,
                                     std::uint64_t n) {
  quad<Greater>(src, a, b, c, dst, n);
}
template <bool Greater>
void quad_sse2(const double* src, std::uint64_t a, std::uint64_t b, std::uint64_t c, double* dst, std::uint64_t n) {
  quad<Greater>(src, a, b, c, dst, n);
}

bool has_avx() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
  }();
  return has;
}

}  // namespace

// By pieces of output rows, in passes of spans: L_s[u] is the extreme of
// the s inputs from u on (L_1 the inputs), and four spans of s at offsets
// 0, s, 2s, 3s make one of 4s. The last pass puts four spans of s at
// offsets up to w - s together into windows of w (overlapping where w is
// short of 4s: the extreme is the same). Each pairing joins two
// overlapping or adjacent runs, the later one second, so equal values
// resolve to the newest, as the blocks' running extremes do (this decides
// the sign of a zero). Intermediate spans are stored aligned, and the
// pieces after the first start where out is aligned.
template <bool Greater>
void window_scan(const double* x, double* out, std::uint64_t from, std::uint64_t n, std::uint64_t w, bool wide) {
  if (w == 0 || w > kScanWindow || from + 1 < w) throw std::logic_error("window scan outside its windows");
  const auto quad = wide && has_avx() ? quad_avx<Greater> : quad_sse2<Greater>;
  alignas(64) double buf[2][kScanPiece + kScanWindow];
  const auto misaligned = [&](std::uint64_t i) { return (reinterpret_cast<std::uintptr_t>(out + i) / 8) % 4; };
  for (std::uint64_t i0 = from; i0 < n;) {
    const std::uint64_t lead = misaligned(i0) == 0 ? kScanPiece : 4 - misaligned(i0);
    const std::uint64_t m = std::min(lead, n - i0);
    const double* src = x + (i0 + 1 - w);
    std::uint64_t s = 1, count = m + w - 1;  // spans of s at src[0 .. count)
    int next = 0;
    while (4 * s < w) {
      count -= 3 * s;
      quad(src, s, 2 * s, 3 * s, buf[next], count);
      src = buf[next];
      next ^= 1;
      s *= 4;
    }
    const std::uint64_t last = w - s;
    quad(src, std::min(s, last), std::min(2 * s, last), last, out + i0, m);
    i0 += m;
  }
}

template void window_scan<true>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
template void window_scan<false>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);

}  // namespace norvalis::indicators::incremental::extremes_detail
