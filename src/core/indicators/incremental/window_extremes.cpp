#include "core/indicators/incremental/window_extremes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "core/lanes.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental::extremes_detail {

namespace {

// Whether a is better than b, lane by lane.
template <bool Greater, class V>
[[gnu::always_inline]] inline auto better(V a, V b) {
  if constexpr (Greater) return a > b;
  else return a < b;
}

// One pass of the scan, four spans into one: for u in [0, n),
// dst[u] = join(join(src[u], src[u + a]), join(src[u + b], src[u + c])),
// 0 <= a <= b <= c, the older span first in every join; with Two, only
// join(src[u], src[u + c]) (for windows two spans cover). Equal values go
// to the newer span with Newest, to the older one otherwise; without
// positions that decides only the sign of a zero, and the join is the max /
// min instruction with the span that wins a tie as its second operand. With
// positions (src_at, dst_at: input positions as doubles) the position goes
// with the value. Callers place dst on 32-byte boundaries where they can:
// the stores are what such a pass waits for.
template <bool Greater, bool Newest, bool Indexed, bool Two>
[[gnu::always_inline]] inline void quad(const double* src, const double* src_at, std::uint64_t a, std::uint64_t b,
                                        std::uint64_t c, double* dst, double* dst_at, std::uint64_t n) {
  lanes::rows(0, n, [&](auto L, std::uint64_t u) __attribute__((always_inline)) {
    using V = decltype(L.load(src));
    struct Span {
      V v, at;
    };
    const auto span = [&](std::uint64_t k) __attribute__((always_inline)) {
      return Span{L.load(src + k), Indexed ? L.load(src_at + k) : V{}};
    };
    const auto join = [](Span older, Span newer) __attribute__((always_inline)) {
      if constexpr (!Indexed && Newest) {
        return Span{better<Greater>(older.v, newer.v) ? older.v : newer.v, V{}};
      } else if constexpr (!Indexed) {
        return Span{better<Greater>(newer.v, older.v) ? newer.v : older.v, V{}};
      } else if constexpr (Newest) {
        const auto keep = better<Greater>(older.v, newer.v);
        return Span{keep ? older.v : newer.v, keep ? older.at : newer.at};
      } else {
        const auto take = better<Greater>(newer.v, older.v);
        return Span{take ? newer.v : older.v, take ? newer.at : older.at};
      }
    };
    const Span r = Two ? join(span(u), span(u + c)) : join(join(span(u), span(u + a)), join(span(u + b), span(u + c)));
    L.store(dst + u, r.v);
    if constexpr (Indexed) L.store(dst_at + u, r.at);
  });
}

using Quad = void (*)(const double*, const double*, std::uint64_t, std::uint64_t, std::uint64_t, double*, double*,
                      std::uint64_t);

// The same compiled for AVX (one instruction per four rows) and without.
template <bool Greater, bool Newest, bool Indexed, bool Two>
[[gnu::target("avx")]] void quad_avx(const double* src, const double* src_at, std::uint64_t a, std::uint64_t b,
                                     std::uint64_t c, double* dst, double* dst_at, std::uint64_t n) {
  quad<Greater, Newest, Indexed, Two>(src, src_at, a, b, c, dst, dst_at, n);
}
template <bool Greater, bool Newest, bool Indexed, bool Two>
void quad_sse2(const double* src, const double* src_at, std::uint64_t a, std::uint64_t b, std::uint64_t c, double* dst,
               double* dst_at, std::uint64_t n) {
  quad<Greater, Newest, Indexed, Two>(src, src_at, a, b, c, dst, dst_at, n);
}
template <bool Greater, bool Newest, bool Indexed, bool Two>
Quad quad_for(bool wide) {
  return wide ? quad_avx<Greater, Newest, Indexed, Two> : quad_sse2<Greater, Newest, Indexed, Two>;
}

constexpr std::uint64_t kSpan = kScanPiece + kScanWindow;

// 0, 1, 2, ...: the positions of a piece's inputs.
alignas(64) constexpr std::array<double, kSpan> kPositions = [] {
  std::array<double, kSpan> p{};
  for (std::uint64_t k = 0; k < kSpan; ++k) p[k] = static_cast<double>(k);
  return p;
}();

// By pieces of output rows, in passes of spans: a span of s at u is the
// extreme of the s inputs from u on (the inputs are spans of 1), and four
// spans of s at offsets 0, s, 2s, 3s make one of 4s. The last pass puts
// four spans of s at offsets up to w - s (two where they cover it) together
// into windows of w (overlapping where w is short of 4s or 2s: the extreme
// is the same). Each join is of two overlapping or adjacent runs, so the
// rule for equal values holds for the window as it does for each join.
// Without positions the pieces after the first start where out is aligned;
// with them, the positions land in at[] as input numbers from `base` (that
// of x[0]).
template <bool Greater, bool Newest, bool Indexed>
void scan(const double* x, double* out, std::uint64_t* at, std::uint64_t base, std::uint64_t from, std::uint64_t n,
          std::uint64_t w, bool wide) {
  if (w == 0 || w > kScanWindow || from + 1 < w) throw std::logic_error("window scan outside its windows");
  wide = wide && numeric::cpu_has_avx();
  const Quad quad = quad_for<Greater, Newest, Indexed, false>(wide);
  alignas(64) double buf[2][kSpan];
  alignas(64) double buf_at[Indexed ? 3 : 1][Indexed ? kSpan : 1];
  const auto misaligned = [&](std::uint64_t i) { return (reinterpret_cast<std::uintptr_t>(out + i) / 8) % 4; };
  for (std::uint64_t i0 = from; i0 < n;) {
    const std::uint64_t lead = Indexed || misaligned(i0) == 0 ? kScanPiece : 4 - misaligned(i0);
    const std::uint64_t m = std::min(lead, n - i0);
    const double* src = x + (i0 + 1 - w);
    const double* src_at = kPositions.data();
    std::uint64_t s = 1, count = m + w - 1;  // spans of s at src[0 .. count)
    int next = 0;
    while (4 * s < w) {
      count -= 3 * s;
      quad(src, src_at, s, 2 * s, 3 * s, buf[next], buf_at[Indexed ? next : 0], count);
      src = buf[next];
      src_at = buf_at[Indexed ? next : 0];
      next ^= 1;
      s *= 4;
    }
    const std::uint64_t last = w - s;
    const Quad final = w <= 2 * s ? quad_for<Greater, Newest, Indexed, true>(wide) : quad;
    if constexpr (Indexed) {
      final(src, src_at, std::min(s, last), std::min(2 * s, last), last, buf[next], buf_at[2], m);
      const std::uint64_t first = base + i0 + 1 - w;
      for (std::uint64_t k = 0; k < m; ++k) at[i0 + k] = first + static_cast<std::uint64_t>(buf_at[2][k]);
    } else {
      final(src, src_at, std::min(s, last), std::min(2 * s, last), last, out + i0, buf_at[0], m);
    }
    i0 += m;
  }
}

}  // namespace

template <bool Greater, bool Newest>
void window_scan(const double* x, double* out, std::uint64_t from, std::uint64_t n, std::uint64_t w, bool wide) {
  scan<Greater, Newest, false>(x, out, nullptr, 0, from, n, w, wide);
}

template <bool Greater, bool Newest>
void window_scan_at(const double* x, std::uint64_t* at, std::uint64_t base, std::uint64_t from, std::uint64_t n,
                    std::uint64_t w, bool wide) {
  scan<Greater, Newest, true>(x, nullptr, at, base, from, n, w, wide);
}

template void window_scan<true, false>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
template void window_scan<false, false>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
template void window_scan<true, true>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
template void window_scan<false, true>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
template void window_scan_at<true, false>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t, std::uint64_t,
                                          std::uint64_t, bool);
template void window_scan_at<false, false>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t, std::uint64_t,
                                           std::uint64_t, bool);
template void window_scan_at<true, true>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t, std::uint64_t,
                                         std::uint64_t, bool);
template void window_scan_at<false, true>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t, std::uint64_t,
                                          std::uint64_t, bool);

}  // namespace norvalis::indicators::incremental::extremes_detail
