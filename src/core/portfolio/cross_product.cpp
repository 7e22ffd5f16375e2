#include "core/portfolio/cross_product.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

// The 32-byte vector helpers below are always inlined into code built for
// AVX; GCC still warns that their stand-alone form would pass such vectors
// differently without AVX, which never happens here.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norvalis::portfolio::cross_product {

Panels::Panels(std::size_t rows, std::size_t cols)
    : rows_(rows), cols_(cols), panels_(2 * ((cols + 2 * kLanes - 1) / (2 * kLanes))),
      data_(std::make_unique_for_overwrite<double[]>(panels_ * rows * kLanes)) {
  for (std::size_t j = cols; j < panels_ * kLanes; ++j) {
    double* col = column(j);
    for (std::size_t t = 0; t < rows; ++t) col[kLanes * t] = 0.0;
  }
}

namespace {

constexpr std::size_t kL = Panels::kLanes;

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// A vector of `s` in every lane, built without arithmetic (0 + s would not
// be s for s = -0).
template <class V>
[[gnu::always_inline]] inline V splat(double s) {
  if constexpr (sizeof(V) == 4 * sizeof(double))
    return V{s, s, s, s};
  else
    return V{s, s};
}

// Adds sum_t u(t, a) * v(t, b) into c(a, b) for the eight rows a of the
// panel pair at `u0` and the B columns b starting at `v` (within one
// panel). The accumulators stay in registers through the whole sum, which
// runs over t in order, one rounded product and one rounded sum a step.
template <class V, int B>
[[gnu::always_inline]] inline void tile(const double* __restrict u0, const double* __restrict u1,
                                        const double* __restrict v, double* __restrict c, std::size_t ldc,
                                        std::size_t rows) {
  constexpr int L = sizeof(V) / sizeof(double), H = static_cast<int>(kL) / L;
  V acc[B][2 * H];
#pragma GCC unroll 4
  for (int r = 0; r < B; ++r)
#pragma GCC unroll 4
    for (int h = 0; h < 2 * H; ++h) acc[r][h] = load<V>(c + r * ldc + h * L);
  for (std::size_t t = 0; t < rows; ++t) {
    V x[2 * H];
#pragma GCC unroll 4
    for (int h = 0; h < H; ++h) {
      x[h] = load<V>(u0 + kL * t + h * L);
      x[H + h] = load<V>(u1 + kL * t + h * L);
    }
#pragma GCC unroll 4
    for (int r = 0; r < B; ++r) {
      const V b = splat<V>(v[kL * t + r]);
#pragma GCC unroll 4
      for (int h = 0; h < 2 * H; ++h) acc[r][h] += x[h] * b;
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < B; ++r)
#pragma GCC unroll 4
    for (int h = 0; h < 2 * H; ++h) store<V>(c + r * ldc + h * L, acc[r][h]);
}

// Every tile of the lower triangle: rows a in the panel pair (ka, ka + 1),
// columns b in panel jb <= ka + 1 (the tiles on the diagonal also fill some
// elements above it, which nobody reads). B columns at a time.
template <class V, int B>
[[gnu::always_inline]] inline void all_tiles(const Panels& u, const Panels& v, double* c) {
  const std::size_t rows = u.rows(), np = u.panels(), ldc = np * kL;
  for (std::size_t ka = 0; ka < np; ka += 2) {
    const double* u0 = u.panel(ka);
    const double* u1 = u.panel(ka + 1);
    for (std::size_t jb = 0; jb <= ka + 1; ++jb)
      for (std::size_t r = 0; r < kL; r += B)
        tile<V, B>(u0, u1, v.panel(jb) + r, c + (jb * kL + r) * ldc + ka * kL, ldc, rows);
  }
}

typedef double Vec2 __attribute__((vector_size(16)));
#if defined(__GNUC__) && defined(__x86_64__)
typedef double Vec4 __attribute__((vector_size(32)));
#endif

}  // namespace

namespace detail {

void kernel_baseline(const Panels& u, const Panels& v, double* c) { all_tiles<Vec2, 2>(u, v, c); }

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx"))) static void kernel_avx_body(const Panels& u, const Panels& v, double* c) {
  all_tiles<Vec4, 4>(u, v, c);
}

bool kernel_avx(const Panels& u, const Panels& v, double* c) {
  static const bool has_avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx") != 0);
  if (!has_avx) return false;
  kernel_avx_body(u, v, c);
  return true;
}
#else
bool kernel_avx(const Panels&, const Panels&, double*) { return false; }
#endif

}  // namespace detail

Eigen::MatrixXd lower_mirrored(const Panels& u, const Panels& v, double divisor) {
  if (u.rows() != v.rows() || u.cols() != v.cols())
    throw std::invalid_argument("cross product of panels of different shapes");
  const std::size_t n = u.cols(), ldc = u.panels() * kL;
  std::vector<double> c(ldc * ldc, 0.0);
  if (!detail::kernel_avx(u, v, c.data())) detail::kernel_baseline(u, v, c.data());
  const auto ni = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd out(ni, ni);
  // The lower triangle down the columns, then the upper one from it in
  // square blocks, so that neither side is read or written across a whole
  // row at a time.
  for (std::size_t b = 0; b < n; ++b) {
    double* col = out.col(static_cast<Eigen::Index>(b)).data();
    const double* src = c.data() + b * ldc;
    for (std::size_t a = b; a < n; ++a) col[a] = src[a] / divisor;
  }
  constexpr std::size_t kBlock = 32;
  for (std::size_t b0 = 0; b0 < n; b0 += kBlock)
    for (std::size_t a0 = b0; a0 < n; a0 += kBlock)
      for (std::size_t a = a0; a < std::min(n, a0 + kBlock); ++a)
        for (std::size_t b = b0; b < std::min({n, b0 + kBlock, a}); ++b)
          out(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(a)) =
              out(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b));
  return out;
}

}  // namespace norvalis::portfolio::cross_product
