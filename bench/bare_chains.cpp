// Bare loops of a few plugins' chains, for bench_talib.py's "bare" column:
// what the plugin's arithmetic costs with nothing around it (no frame, no
// NaN test, no state kept between calls), and the core's bulk form alone
// over the same arrays. Built by the benchmark with the project's flags:
//
//   g++ -std=c++20 -O2 -ffp-contract=off -shared -fPIC -Isrc bench/bare_chains.cpp
//
// Every function takes arrays of n rows without NaN and writes n outputs.
#include <cmath>
#include <cstdint>

#include "core/indicators/incremental/rsi_atr.hpp"

namespace {

constexpr double kNaN = __builtin_nan("");

inline double fmax2(double a, double b) { return b != b ? a : (a > b ? a : b); }
inline double true_range(double h, double l, double pc) {
  return fmax2(fmax2(h - l, std::fabs(h - pc)), std::fabs(l - pc));
}

// Wilder's ATR over n rows (NaN for the first p), as a percentage of the
// close with Percent: the mean of the first p true ranges, then
// (tr + avg * (p - 1)) / p.
template <bool Percent>
void wilder(const double* h, const double* l, const double* c, double* out, std::int64_t n, std::int64_t p) {
  if (p <= 0 || n <= p) {
    for (std::int64_t k = 0; k < n; ++k) out[k] = kNaN;
    return;
  }
  const double d = static_cast<double>(p), m = d - 1.0;
  double sum = 0.0, pc = c[0];
  out[0] = kNaN;
  for (std::int64_t k = 1; k < p; ++k) {
    sum = true_range(h[k], l[k], pc) + sum;
    pc = c[k];
    out[k] = kNaN;
  }
  sum = true_range(h[p], l[p], pc) + sum;
  pc = c[p];
  double avg = sum / d;
  out[p] = Percent ? (c[p] == 0.0 ? 0.0 : avg / c[p] * 100.0) : avg;
  for (std::int64_t k = p + 1; k < n; ++k) {
    avg = (true_range(h[k], l[k], pc) + avg * m) / d;
    pc = c[k];
    out[k] = Percent ? (c[k] == 0.0 ? 0.0 : avg / c[k] * 100.0) : avg;
  }
}

}  // namespace

extern "C" {

void bare_atr(const double* h, const double* l, const double* c, double* out, std::int64_t n, std::int64_t p) {
  wilder<false>(h, l, c, out, n, p);
}
void bare_natr(const double* h, const double* l, const double* c, double* out, std::int64_t n, std::int64_t p) {
  wilder<true>(h, l, c, out, n, p);
}

// The cores' bulk forms over the whole arrays in one call.
void kernel_atr(const double* h, const double* l, const double* c, double* out, std::int64_t n, std::int64_t p) {
  norvalis::indicators::incremental::TaATR core(static_cast<std::uint64_t>(p));
  core.next_many(h, l, c, out, static_cast<std::uint64_t>(n));
}
void kernel_natr(const double* h, const double* l, const double* c, double* out, std::int64_t n, std::int64_t p) {
  norvalis::indicators::incremental::TaNATR core(static_cast<std::uint64_t>(p));
  core.next_many(h, l, c, out, static_cast<std::uint64_t>(n));
}

}  // extern "C"
