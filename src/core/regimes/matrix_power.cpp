/*
 * Raises a row-major square matrix to an integer power by binary exponentiation. A private
 * triple-loop multiply writes each product into a separate buffer, which is then swapped into
 * place.
 */
#include "core/regimes/matrix_power.hpp"

#include <limits>
#include <stdexcept>

namespace norvalis::regimes {

namespace {

// out = a * b (n x n, row-major); out must not alias a or b.
void multiply(const std::vector<double>& a, const std::vector<double>& b, std::uint64_t n, std::vector<double>& out) {
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t j = 0; j < n; ++j) {
      double acc = 0.0;
      for (std::uint64_t k = 0; k < n; ++k) acc += a[i * n + k] * b[k * n + j];
      out[i * n + j] = acc;
    }
}

}  // namespace

std::vector<double> matrix_power(std::span<const double> m, std::uint64_t n, std::uint64_t h) {
  // Checks that n * n fits in size_t before the multiplication on the next line, which could
  // otherwise wrap.
  if (n != 0 && n > std::numeric_limits<std::size_t>::max() / n) throw std::length_error("matrix too large");
  if (m.size() != n * n) throw std::invalid_argument("matrix_power needs n * n entries");
  std::vector<double> result(n * n, 0.0);
  if (h == 0) {
    for (std::uint64_t i = 0; i < n; ++i) result[i * n + i] = 1.0;
    return result;
  }
  std::vector<double> base(m.begin(), m.end()), tmp(n * n);
  // have records whether result holds a product yet. The first set bit copies base into result
  // instead of multiplying by the identity.
  bool have = false;
  while (true) {
    if (h & 1u) {
      if (have) {
        multiply(result, base, n, tmp);
        result.swap(tmp);
      } else {
        result = base;
        have = true;
      }
    }
    h >>= 1;
    if (h == 0) break;
    // No squaring happens after the top bit. h = 5 (binary 101) therefore costs two squarings and
    // one multiply.
    multiply(base, base, n, tmp);
    base.swap(tmp);
  }
  return result;
}

}  // namespace norvalis::regimes
