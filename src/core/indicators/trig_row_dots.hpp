// Dot products of one vector with every row of a cosine and a sine table,
// as the cycle power measures need them: re[r] = Σ_i v[i]·cos[r·n + i] and
// im[r] likewise, each summed from i = 0 up (the order fixes the bits).
// Four rows run side by side so that their independent sums overlap in the
// processor instead of waiting on one another; the result is the same as
// one row at a time.
#pragma once

#include <cstddef>

namespace norvalis::indicators::trig {

inline void row_dots(const double* cos, const double* sin, std::size_t rows, std::size_t n, const double* v,
                     double* re, double* im) {
  std::size_t r = 0;
  for (; r + 4 <= rows; r += 4) {
    const double *c0 = cos + r * n, *c1 = c0 + n, *c2 = c1 + n, *c3 = c2 + n;
    const double *s0 = sin + r * n, *s1 = s0 + n, *s2 = s1 + n, *s3 = s2 + n;
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double x = v[i];
      a0 += x * c0[i];
      a1 += x * c1[i];
      a2 += x * c2[i];
      a3 += x * c3[i];
      b0 += x * s0[i];
      b1 += x * s1[i];
      b2 += x * s2[i];
      b3 += x * s3[i];
    }
    re[r] = a0;
    re[r + 1] = a1;
    re[r + 2] = a2;
    re[r + 3] = a3;
    im[r] = b0;
    im[r + 1] = b1;
    im[r + 2] = b2;
    im[r + 3] = b3;
  }
  for (; r < rows; ++r) {
    const double *c = cos + r * n, *s = sin + r * n;
    double a = 0.0, b = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      a += v[i] * c[i];
      b += v[i] * s[i];
    }
    re[r] = a;
    im[r] = b;
  }
}

}  // namespace norvalis::indicators::trig
