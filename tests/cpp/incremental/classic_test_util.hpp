// Helpers shared by the classic-set tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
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

}  // namespace norvalis::test
