#include "core/portfolio/covariance.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace norvalis::portfolio {

namespace {
using K = PortfolioError::Kind;

void set_blocking() { Eigen::setCpuCacheSizes(32 * 1024, 1024 * 1024, 8 * 1024 * 1024); }

// Fixed at load time as well, before any thread of the host can be inside an
// Eigen product whose blocking this would change.
const bool kBlockingFixedAtLoad = (set_blocking(), true);
}  // namespace

void fix_eigen_blocking() {
  static const bool fixed = (set_blocking(), true);
  (void)fixed;
  (void)kBlockingFixedAtLoad;
}

namespace covariance {
namespace {

constexpr std::size_t kL = cross_product::Panels::kLanes;
// Columns are read a panel's width at a time.
constexpr std::size_t kBlock = kL;

bool all_finite(const Matrix& m) {
  const double* p = m.data();
  for (Eigen::Index i = 0; i < m.size(); ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}

// Two doubles side by side: the baseline vector of every x86-64 processor,
// which the loops below use explicitly (the compiler would not, through
// the pointers they write).
typedef double Pair __attribute__((vector_size(16)));

// From memory of any alignment.
Pair load_pair(const char* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
Pair load_pair(const double* p) { return load_pair(reinterpret_cast<const char*>(p)); }

void store_pair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

// f(t, j0, v) for every row t in order and, within it, every block of
// kBlock columns from j0 in order, v pointing at the bytes of x(t, j0) ...
// (zeros past the last column; read them with load_pair). A row at a time
// across the whole width: the reads follow the memory of a row-major
// array, and a block's running sums are not needed again until the next
// row.
template <class F>
void by_blocks(const ReturnsView& x, F&& f) {
  const bool contiguous = x.col_stride == static_cast<std::ptrdiff_t>(sizeof(double));
  double v[kBlock];
  for (std::size_t t = 0; t < x.rows; ++t) {
    const char* row = x.base + static_cast<std::ptrdiff_t>(t) * x.row_stride;
    for (std::size_t j0 = 0; j0 < x.cols; j0 += kBlock) {
      const std::size_t w = std::min(kBlock, x.cols - j0);
      const char* first = row + static_cast<std::ptrdiff_t>(j0) * x.col_stride;
      if (contiguous && w == kBlock) {
        f(t, j0, first);
        continue;
      }
      for (std::size_t k = 0; k < kBlock; ++k) v[k] = 0.0;
      for (std::size_t k = 0; k < w; ++k)
        std::memcpy(v + k, first + static_cast<std::ptrdiff_t>(k) * x.col_stride, sizeof(double));
      f(t, j0, reinterpret_cast<const char*>(v));
    }
  }
}

bool all_finite(const ReturnsView& x) {
  // a - a is +0 for every finite a and NaN for an infinity or a NaN, which
  // a sum keeps.
  Pair seen[kBlock / 2] = {};
  by_blocks(x, [&](std::size_t, std::size_t, const char* v) {
    for (std::size_t k = 0; k < kBlock / 2; ++k) {
      const Pair a = load_pair(v + 2 * k * sizeof(double));
      seen[k] += a - a;
    }
  });
  Pair all = {};
  for (const Pair& p : seen) all += p;
  return all[0] == 0.0 && all[1] == 0.0;
}

void check_shape(const ReturnsView& x) {
  if (x.rows == 0 || x.cols == 0) throw PortfolioError(K::Empty, "returns");
  if (x.rows < 2) throw PortfolioError(K::TooFewObservations);
}

// x^n by square-and-multiply.
double integer_power(double x, std::uint64_t n) {
  double result = 1.0;
  while (n) {
    if (n & 1u) result *= x;
    n >>= 1;
    if (n) x *= x;
  }
  return result;
}

// Column sums of weight(t, x(t, j)) (each summed in row order; `weight`
// takes and gives two columns side by side), padded with zeros to whole
// panels.
template <class Weight>
std::vector<double> column_sums(const ReturnsView& x, std::size_t padded, Weight weight) {
  std::vector<double> sums(padded, 0.0);
  by_blocks(x, [&](std::size_t t, std::size_t j0, const char* v) {
    for (std::size_t k = 0; k < kBlock; k += 2) {
      double* s = sums.data() + j0 + k;
      store_pair(s, load_pair(s) + weight(t, load_pair(v + k * sizeof(double))));
    }
  });
  return sums;
}

// Every element (t, j) of the panels set to f(t, x(t, j), j) (the padding
// columns to f(t, 0, j)); f takes and gives columns j and j + 1 side by
// side.
template <class F>
void fill(const ReturnsView& x, cross_product::Panels& y, F f) {
  by_blocks(x, [&](std::size_t t, std::size_t j0, const char* v) {
    double* d = y.column(j0) + kL * t;
    for (std::size_t k = 0; k < kL; k += 2) store_pair(d + k, f(t, load_pair(v + k * sizeof(double)), j0 + k));
  });
}

// The column-centred returns, laid out for the cross-product kernel; the
// returns' check for NaN and infinities on the way.
cross_product::Panels centred(const ReturnsView& x) {
  const double tf = static_cast<double>(x.rows);
  cross_product::Panels y(x.rows, x.cols);
  std::vector<double> m = column_sums(x, y.panels() * kL, [](std::size_t, Pair v) { return v; });
  // A NaN or an infinity leaves its column's sum non-finite for good (NaN
  // stays NaN; an infinity stays one or meets its opposite in a NaN), so
  // finite sums clear every element; only a sum that is not finite (such a
  // value, or an overflow) needs the elements looked at.
  bool finite = true;
  for (double s : m) finite &= std::isfinite(s);
  if (!finite && !all_finite(x)) throw PortfolioError(K::NonFinite, "returns");
  for (double& s : m) s /= tf;
  fill(x, y, [&](std::size_t, Pair v, std::size_t j) { return v - load_pair(&m[j]); });
  return y;
}

// Every element (a, b), a >= b, of c replaced by f(element), two side by
// side at a time (the compiler leaves loops of unknown length unvectorised).
template <class F>
void update(Symmetric& c, F f) {
  const std::size_t n = c.size();
  for (std::size_t b = 0; b < n; ++b) {
    double* col = c.column(b);
    std::size_t a = b;
    for (; a + 2 <= n; a += 2) store_pair(col + a, f(load_pair(col + a)));
    if (a < n) col[a] = f(Pair{col[a], col[a]})[0];
  }
}

void check_result(const Symmetric& c, const char* name) {
  // As in all_finite: +0 while every element is finite, NaN after; two
  // sums side by side, so that neither waits for the other.
  Pair seen = {0.0, 0.0};
  for (std::size_t b = 0; b < c.size(); ++b) {
    const double* col = c.column(b);
    std::size_t a = b;
    for (; a + 2 <= c.size(); a += 2) {
      const Pair v = load_pair(col + a);
      seen += v - v;
    }
    if (a < c.size()) seen[0] += col[a] - col[a];
  }
  if (seen[0] != 0.0 || seen[1] != 0.0) throw PortfolioError(K::NonFinite, name);
}

// Columns i0 .. i0 + w - 1 of c / tf, both halves, into out (column k at
// out + k n). The half above the diagonal lies in rows i0 .. of the columns
// before, and is read along those rows: a cache line at a time, not a line
// per element.
void gather_columns(const Symmetric& c, double tf, std::size_t i0, std::size_t w, double* out) {
  const std::size_t n = c.size();
  const Pair by = {tf, tf};
  for (std::size_t j = 0; j < i0; ++j) {
    const double* from = c.column(j) + i0;
    if (w == kBlock) {
      for (std::size_t k = 0; k < kBlock; k += 2) {
        const Pair q = load_pair(from + k) / by;
        out[k * n + j] = q[0];
        out[(k + 1) * n + j] = q[1];
      }
    } else {
      for (std::size_t k = 0; k < w; ++k) out[k * n + j] = from[k] / tf;
    }
  }
  for (std::size_t k = 0; k < w; ++k) {
    const std::size_t i = i0 + k;
    double* to = out + k * n;
    for (std::size_t j = i0; j < i; ++j) to[j] = c(i, j) / tf;
    const double* from = c.column(i);
    std::size_t j = i;
    for (; j + 2 <= n; j += 2) store_pair(to + j, load_pair(from + j) / by);
    if (j < n) to[j] = from[j] / tf;
  }
}

// The running sums of d2 and of the squared norm of S side by side, after
// adding, in the order of j, (s_j - mu [j = diagonal])^2 and s_j^2.
Pair add_squares(const double* s, std::size_t n, std::size_t diagonal, double mu, Pair sums) {
  for (std::size_t j = 0; j < n; ++j) {
    const Pair v = {s[j] - (j == diagonal ? mu : 0.0), s[j]};
    sums += v * v;
  }
  return sums;
}

}  // namespace

ReturnsView ReturnsView::of(const Matrix& m) {
  return {reinterpret_cast<const char*>(m.data()), static_cast<std::size_t>(m.rows()),
          static_cast<std::size_t>(m.cols()), static_cast<std::ptrdiff_t>(sizeof(double)),
          static_cast<std::ptrdiff_t>(sizeof(double)) * m.rows()};
}

void check_returns_matrix(const ReturnsView& returns) {
  check_shape(returns);
  if (!all_finite(returns)) throw PortfolioError(K::NonFinite, "returns");
}

void check_returns_matrix(const Matrix& returns) { check_returns_matrix(ReturnsView::of(returns)); }

void check_cov(const Matrix& cov) {
  if (cov.rows() != cov.cols())
    throw PortfolioError(K::NonSquareCovariance, static_cast<std::uint64_t>(cov.rows()),
                         static_cast<std::uint64_t>(cov.cols()));
  if (cov.rows() == 0) throw PortfolioError(K::Empty, "covariance");
  if (!all_finite(cov)) throw PortfolioError(K::NonFinite, "covariance");
}

Symmetric sample_cov(const ReturnsView& returns) {
  check_shape(returns);
  const cross_product::Panels y = centred(returns);
  Symmetric c = cross_product::lower(y, y);
  const double divisor = static_cast<double>(returns.rows - 1);
  update(c, [by = Pair{divisor, divisor}](Pair v) { return v / by; });
  return c;
}

Symmetric ewma_cov(const ReturnsView& returns, double halflife) {
  check_returns_matrix(returns);
  if (halflife <= 0.0) throw PortfolioError(K::InvalidHalflife, halflife);
  const std::size_t t = returns.rows, n = returns.cols;
  const double lambda = std::pow(2.0, -1.0 / halflife);

  std::vector<double> w(t);
  double total = 0.0;
  for (std::size_t j = 0; j < t; ++j) {
    w[j] = integer_power(lambda, static_cast<std::uint64_t>(t - 1 - j));
    total += w[j];
  }
  for (double& x : w) x /= total;

  // Element (a, b), a >= b, gains d_b * (d_a * w_t) row after row, one
  // rounded product and one rounded sum each; the upper triangle mirrors
  // it, so the result is exactly symmetric.
  cross_product::Panels d(t, n), dw(t, n);
  const auto both = [](double s) { return Pair{s, s}; };
  const std::vector<double> mu =
      column_sums(returns, d.panels() * kL, [&](std::size_t r, Pair v) { return both(w[r]) * v; });
  fill(returns, d, [&](std::size_t, Pair v, std::size_t j) { return v - load_pair(&mu[j]); });
  fill(returns, dw, [&](std::size_t r, Pair v, std::size_t j) { return (v - load_pair(&mu[j])) * both(w[r]); });
  // The bias correction of weighted covariances, where it is defined.
  double u = 0.0;
  for (double x : w) u += x * x;
  const double divisor = 1.0 - u > 1e-12 ? 1.0 - u : 1.0;
  Symmetric acc = cross_product::lower(dw, d);
  update(acc, [by = Pair{divisor, divisor}](Pair v) { return v / by; });
  check_result(acc, "ewma_cov result");
  return acc;
}

Symmetric ledoit_wolf_cov(const ReturnsView& returns) {
  check_shape(returns);
  const std::size_t t = returns.rows, n = returns.cols;
  if (n == 1) return sample_cov(returns);
  const double tf = static_cast<double>(t);

  const cross_product::Panels y = centred(returns);
  Symmetric c = cross_product::lower(y, y);  // Y'Y, then the estimate in place
  // S = Y'Y / T, element by element.
  double trace = 0.0;
  for (std::size_t i = 0; i < n; ++i) trace += c(i, i) / tf;
  const double mu = trace / static_cast<double>(n);

  // d2 and the squared norm of S, one sum each over rows i, then columns j
  // (read down the columns: S is exactly symmetric).
  Pair sums = {0.0, 0.0};
  std::vector<double> block(kBlock * n);
  for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
    const std::size_t w = std::min(kBlock, n - i0);
    gather_columns(c, tf, i0, w, block.data());
    for (std::size_t k = 0; k < w; ++k) sums = add_squares(block.data() + k * n, n, i0 + k, mu, sums);
  }
  const double d2 = sums[0], s2 = sums[1];

  // b2 = sum_t sum_jk (y_tj y_tk - S_jk)^2. Since sum_t y_tj y_tk = T S_jk,
  // the square expands to sum_t |y_t|^4 - T |S|^2: O(T N) instead of
  // O(T N^2), as rounded as the other sums of the estimate (both terms are
  // of the size of b2 itself unless the rows are nearly collinear).
  std::vector<double> row_sq(t, 0.0);
  for (std::size_t p = 0; p < y.panels(); ++p) {
    const double* panel = y.panel(p);
    for (std::size_t r = 0; r < t; ++r) {
      double q = row_sq[r];
      for (std::size_t k = 0; k < kL; ++k) q += panel[kL * r + k] * panel[kL * r + k];
      row_sq[r] = q;
    }
  }
  double fourth = 0.0;
  for (double q : row_sq) fourth += q * q;
  const double b2 = fourth - tf * s2;

  double delta = 0.0;
  if (!(d2 < 1e-18)) {
    delta = ((b2 / tf) / d2) / tf;
    if (delta < 0.0) delta = 0.0;
    if (delta > 1.0) delta = 1.0;
  }

  // (1 - delta) C + delta mu I, C = Y'Y / (T - 1).
  const Pair by = {tf - 1.0, tf - 1.0}, kept = {1.0 - delta, 1.0 - delta};
  update(c, [by, kept](Pair v) { return v / by * kept; });
  for (std::size_t i = 0; i < n; ++i) c.column(i)[i] += delta * mu;
  check_result(c, "ledoit_wolf_cov result");
  return c;
}

Matrix sample_cov(const Matrix& returns) { return sample_cov(ReturnsView::of(returns)).full(); }
Matrix ewma_cov(const Matrix& returns, double halflife) {
  return ewma_cov(ReturnsView::of(returns), halflife).full();
}
Matrix ledoit_wolf_cov(const Matrix& returns) { return ledoit_wolf_cov(ReturnsView::of(returns)).full(); }

}  // namespace covariance
}  // namespace norvalis::portfolio
