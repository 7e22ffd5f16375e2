// Helpers shared by the classic-set tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace norvalis::test {

inline const double NaN = std::numeric_limits<double>::quiet_NaN();

// Exact comparison where the arithmetic is exact, a few ulps otherwise; NaN
// must match NaN.
inline void expect_seq(const std::vector<double>& got, const std::vector<double>& want, const char* what = "") {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]))
      EXPECT_TRUE(std::isnan(got[i])) << what << " at " << i << ": " << got[i];
    else
      EXPECT_DOUBLE_EQ(got[i], want[i]) << what << " at " << i;
  }
}

inline std::size_t leading_nans(const std::vector<double>& v) {
  std::size_t i = 0;
  while (i < v.size() && std::isnan(v[i])) ++i;
  return i;
}

// Feeds the columns row by row through ind.next and collects the outputs.
// Columns of different lengths are a mistake in the test: reported, and only
// the common rows are fed.
template <class Ind, class... Cols>
std::vector<double> feed(Ind& ind, const std::vector<double>& first, const Cols&... rest) {
  std::size_t n = first.size();
  for (std::size_t m : std::initializer_list<std::size_t>{rest.size()...}) {
    EXPECT_EQ(m, first.size()) << "columns of different lengths";
    n = std::min(n, m);
  }
  std::vector<double> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ind.next(first[i], rest[i]...));
  return out;
}

// Feeds rows [0, rows) to two copies of an indicator made by make(): one row
// by row, row(ind, k, outs) writing row k's K outputs to outs[f][0]; the
// other in stretches of random lengths (empty ones, short ones and ones
// longer than any piece a bulk loop takes), many(ind, k, m, outs) writing
// rows [k, k + m) to outs[f][0 .. m), with every fifth stretch fed row by
// row instead. The two must agree bit for bit, NaN included.
template <std::size_t K, class Make, class Row, class Many>
void expect_stretches_give_rows(std::size_t rows, Make&& make, Row&& row, Many&& many, const std::string& what) {
  using Outs = std::array<double*, K>;
  const auto at = [](std::array<std::vector<double>, K>& cols, std::size_t k) {
    Outs o;
    for (std::size_t f = 0; f < K; ++f) o[f] = cols[f].data() + k;
    return o;
  };
  const auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  for (std::uint64_t seed : {1, 2, 3}) {
    std::mt19937_64 cuts(seed);
    std::uniform_int_distribution<std::size_t> len(0, seed == 1 ? 40 : 700);
    auto one = make(), split = make();
    std::array<std::vector<double>, K> got, want;
    for (std::size_t f = 0; f < K; ++f) got[f].assign(rows, 0.0), want[f].assign(rows, 0.0);
    for (std::size_t k = 0; k < rows;) {
      const std::size_t m = std::min(rows - k, len(cuts));
      if (m % 5 == 1) {
        for (std::size_t j = k; j < k + m; ++j) row(split, j, at(got, j));
      } else {
        many(split, k, m, at(got, k));
      }
      k += m;
    }
    for (std::size_t k = 0; k < rows; ++k) row(one, k, at(want, k));
    for (std::size_t f = 0; f < K; ++f)
      for (std::size_t k = 0; k < rows; ++k)
        ASSERT_EQ(bits(got[f][k]), bits(want[f][k]))
            << what << " seed " << seed << " output " << f << " row " << k << ": " << got[f][k] << " vs " << want[f][k];
  }
}

}  // namespace norvalis::test
