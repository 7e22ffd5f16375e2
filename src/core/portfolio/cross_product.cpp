#include "core/portfolio/cross_product.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/interrupt.hpp"
#include "core/numeric.hpp"

// The 32- and 64-byte vector helpers below are always inlined into code
// built for AVX or AVX-512; GCC still warns that their stand-alone form
// would pass such vectors differently without those, which never happens
// here.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace norvalis::portfolio::cross_product {

namespace {
constexpr std::align_val_t kLine{64};

// a * b, or bad_alloc when it does not fit a size.
std::size_t count_of(std::size_t a, std::size_t b) {
  if (b != 0 && a > std::numeric_limits<std::size_t>::max() / b) throw std::bad_alloc();
  return a * b;
}

Lines allocate_lines(std::size_t count) {
  return Lines(static_cast<double*>(::operator new[](count_of(count, sizeof(double)), kLine)));
}
}  // namespace

void FreeLines::operator()(double* p) const { ::operator delete[](p, kLine); }

Panels::Panels(std::size_t rows, std::size_t cols)
    : rows_(rows), cols_(cols), panels_((cols + kLanes - 1) / kLanes),
      data_(allocate_lines(count_of(count_of(panels_, rows), kLanes))) {
  for (std::size_t j = cols; j < panels_ * kLanes; ++j) {
    double* col = column(j);
    for (std::size_t t = 0; t < rows; ++t) col[kLanes * t] = 0.0;
  }
}

Lower::Lower(std::size_t n, std::size_t panels) : n_(n), ld_(count_of(panels, kL)) {
  if (n > ld_) throw std::invalid_argument("a triangle wider than its panels");
  // kL (ld - kL g) elements for each panel g: kL^2 panels (panels + 1) / 2.
  data_ = allocate_lines(count_of(count_of(count_of(panels, panels + 1) / 2, kL), kL));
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
// be s for s = -0). Left to the compiler's own unrolling: forced early, it
// turned a panel row of such lanes into one load and a shuffle per lane,
// where a broadcast from memory costs no arithmetic unit.
template <class V>
[[gnu::always_inline]] inline V splat(double s) {
  V v;
  for (int l = 0; l < static_cast<int>(sizeof(V) / sizeof(double)); ++l) v[l] = s;
  return v;
}

// Writes sum_t u(t, a) * v(t, b) to c(a, b) for the eight rows a of the
// panel at `u` and the B columns b starting at `v` (within one panel),
// column b + r at c + r ldc. The accumulators start at +0 and stay in
// registers through the whole sum, which runs over t in order, one rounded
// product and one rounded sum a step.
template <class V, int B>
[[gnu::always_inline]] inline void tile(const double* __restrict u, const double* __restrict v,
                                        double* __restrict c, std::size_t ldc, std::size_t rows) {
  constexpr int H = static_cast<int>(kL * sizeof(double) / sizeof(V));  // vectors to a panel row
  V acc[B][H];
#pragma GCC unroll 8
  for (int r = 0; r < B; ++r)
#pragma GCC unroll 8
    for (int h = 0; h < H; ++h) acc[r][h] = splat<V>(0.0);
  for (std::size_t t = 0; t < rows; ++t) {
    V x[H];
#pragma GCC unroll 8
    for (int h = 0; h < H; ++h) x[h] = load<V>(u + kL * t + h * (kL / H));
#pragma GCC unroll 8
    for (int r = 0; r < B; ++r) {
      const V b = splat<V>(v[kL * t + r]);
#pragma GCC unroll 8
      for (int h = 0; h < H; ++h) acc[r][h] += x[h] * b;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < B; ++r)
#pragma GCC unroll 8
    for (int h = 0; h < H; ++h) store<V>(c + r * ldc + h * (kL / H), acc[r][h]);
}

// Every tile of the lower triangle: rows a in panel ka, columns b in panel
// jb <= ka (the tiles on the diagonal also fill the elements above it
// within their square, which nobody reads), B columns at a time; eight
// accumulators in every form.
template <class V, int B>
[[gnu::always_inline]] inline void all_tiles(const Panels& u, const Panels& v, Lower& c) {
  const std::size_t rows = u.rows(), np = u.panels();
  interrupt::Ticker tick;
  for (std::size_t ka = 0; ka < np; ++ka)
    for (std::size_t jb = 0; jb <= ka; ++jb) {
      tick(static_cast<std::uint64_t>(rows) * kL * kL);
      for (std::size_t r = 0; r < kL; r += B) {
        const std::size_t b = jb * kL + r;
        tile<V, B>(u.panel(ka), v.panel(jb) + r, c.column(b) + ka * kL, c.stride(b), rows);
      }
    }
}

typedef double Vec2 __attribute__((vector_size(16)));
#if defined(__GNUC__) && defined(__x86_64__)
typedef double Vec4 __attribute__((vector_size(32)));
typedef double Vec8 __attribute__((vector_size(64)));

// Runs a wider form where the processor has its instructions, else says so.
template <void (*Body)(const Panels&, const Panels&, Lower&)>
bool where_supported(bool supported, const Panels& u, const Panels& v, Lower& c) {
  if (!supported) return false;
  Body(u, v, c);
  return true;
}

__attribute__((target("avx"))) void avx_body(const Panels& u, const Panels& v, Lower& c) {
  all_tiles<Vec4, 4>(u, v, c);
}
__attribute__((target("avx512f"))) void avx512_body(const Panels& u, const Panels& v, Lower& c) {
  all_tiles<Vec8, 8>(u, v, c);
}
#endif

}  // namespace

namespace detail {

void kernel_baseline(const Panels& u, const Panels& v, Lower& c) { all_tiles<Vec2, 2>(u, v, c); }

#if defined(__GNUC__) && defined(__x86_64__)
bool kernel_avx(const Panels& u, const Panels& v, Lower& c) {
  return where_supported<&avx_body>(numeric::cpu_has_avx(), u, v, c);
}
bool kernel_avx512(const Panels& u, const Panels& v, Lower& c) {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  return where_supported<&avx512_body>(has, u, v, c);
}
#else
bool kernel_avx(const Panels&, const Panels&, Lower&) { return false; }
bool kernel_avx512(const Panels&, const Panels&, Lower&) { return false; }
#endif

}  // namespace detail

Lower lower(const Panels& u, const Panels& v) {
  if (u.rows() != v.rows() || u.cols() != v.cols())
    throw std::invalid_argument("cross product of panels of different shapes");
  Lower c(u.cols(), u.panels());
  if (!detail::kernel_avx512(u, v, c) && !detail::kernel_avx(u, v, c)) detail::kernel_baseline(u, v, c);
  return c;
}

Eigen::MatrixXd Lower::full() const {
  const auto n = static_cast<Eigen::Index>(n_);
  Eigen::MatrixXd out(n, n);
  // The lower triangle down the columns, then the upper one from it in
  // square blocks, so that neither side is read or written across a whole
  // row at a time.
  for (Eigen::Index b = 0; b < n; ++b) {
    const double* src = column(static_cast<std::size_t>(b));
    for (Eigen::Index a = b; a < n; ++a) out(a, b) = src[a];
  }
  constexpr Eigen::Index kBlock = 32;
  for (Eigen::Index b0 = 0; b0 < n; b0 += kBlock)
    for (Eigen::Index a0 = b0; a0 < n; a0 += kBlock)
      for (Eigen::Index a = a0; a < std::min(n, a0 + kBlock); ++a)
        for (Eigen::Index b = b0; b < std::min({n, b0 + kBlock, a}); ++b) out(b, a) = out(a, b);
  return out;
}

}  // namespace norvalis::portfolio::cross_product
