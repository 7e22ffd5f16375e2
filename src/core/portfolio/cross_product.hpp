// Cross products U'V of two T x N matrices, the one O(T N^2) step of the
// covariance estimators.
//
// Every element is one running sum over the rows in row order,
// c(a, b) = (((u_0a v_0b) + u_1a v_1b) + ...), whatever the machine: the
// kernel vectorises across elements, never along a sum, so its AVX form and
// its baseline form give the same bits, and so does the plain loop a reader
// would write.
#pragma once

#include <cstddef>
#include <memory>

#include <Eigen/Core>

namespace norvalis::portfolio::cross_product {

// A T x N matrix laid out for the kernel: columns in groups of four
// ("panels", padded with zero columns to a whole number of eight-column
// pairs), each panel row-major, so element (t, j) sits at column(j)[4 t].
class Panels {
 public:
  static constexpr std::size_t kLanes = 4;

  // Columns 0 .. cols - 1 start unset (the caller fills them); the padding
  // is zero.
  Panels(std::size_t rows, std::size_t cols);

  std::size_t rows() const { return rows_; }
  std::size_t cols() const { return cols_; }
  std::size_t panels() const { return panels_; }
  // Element (t, j) is column(j)[kLanes * t].
  double* column(std::size_t j) { return data_.get() + (j / kLanes) * rows_ * kLanes + j % kLanes; }
  const double* panel(std::size_t p) const { return data_.get() + p * rows_ * kLanes; }

 private:
  std::size_t rows_, cols_, panels_;
  std::unique_ptr<double[]> data_;
};

// The N x N matrix with c(a, b) = c(b, a) = (sum over t of u(t, a) v(t, b))
// / divisor for a >= b (the lower triangle computed, the upper one
// mirrored). `u` and `v` may be the same object.
Eigen::MatrixXd lower_mirrored(const Panels& u, const Panels& v, double divisor = 1.0);

namespace detail {
// The two forms of the kernel, for the test that they agree to the bit;
// `lower_mirrored` picks the AVX one where the processor has it. Each adds
// into `c`, a column-major (4 panels) x (4 panels) matrix.
void kernel_baseline(const Panels& u, const Panels& v, double* c);
bool kernel_avx(const Panels& u, const Panels& v, double* c);  // false: no AVX here
}  // namespace detail

}  // namespace norvalis::portfolio::cross_product
