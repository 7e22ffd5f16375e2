/*
 * Builds small test matrices from nested lists, captures the text of a thrown PortfolioError, and
 * compares double vectors element by element within a tolerance.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/portfolio/covariance.hpp"

namespace helpers {

using norvalis::portfolio::Matrix;
using norvalis::portfolio::PortfolioError;

inline Matrix rows(std::initializer_list<std::initializer_list<double>> r) {
  // The column count comes from the first row, and an empty list gives a 0x0 matrix.
  Matrix m(static_cast<Eigen::Index>(r.size()), r.size() ? static_cast<Eigen::Index>(r.begin()->size()) : 0);
  Eigen::Index i = 0;
  for (const auto& row : r) {
    Eigen::Index j = 0;
    for (double x : row) m(i, j++) = x;
    ++i;
  }
  return m;
}

// The display text of the PortfolioError that `f` throws ("" when none).
inline std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const PortfolioError& e) {
    return e.display();
  }
  return "";
}

inline void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // On a size mismatch the assertion returns before any element is compared.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "index " << i;
}

}  // namespace helpers
