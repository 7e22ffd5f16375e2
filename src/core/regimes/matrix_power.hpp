// Integer powers of a square transition matrix, shared by the HMM state
// forecast and the regime analytics. Explicit loops, each entry summed over
// k in index order, so that the bits never depend on the machine.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace norvalis::regimes {

// m^h of the n x n row-major matrix m (n * n entries), by repeated
// squaring; h = 0 gives the identity. Throws std::length_error when n * n
// does not fit in memory sizes.
std::vector<double> matrix_power(std::span<const double> m, std::uint64_t n, std::uint64_t h);

}  // namespace norvalis::regimes
