// Cross products U'V of two T x N matrices, the one O(T N^2) step of the
// covariance estimators.
//
// Every element is one running sum over the rows in row order,
// c(a, b) = (((u_0a v_0b) + u_1a v_1b) + ...), whatever the machine: the
// kernel vectorises across elements, never along a sum, and rounds each
// product and each sum on its own, so its AVX-512, AVX and baseline forms
// give the same bits, and so does the plain loop a reader would write.
#pragma once

#include <cstddef>
#include <memory>

#include <Eigen/Core>

namespace norvalis::portfolio::cross_product {

// Doubles on cache-line boundaries and left unset, so that a panel row's
// vector loads never straddle two lines (where the allocator's usual 16
// bytes would split every other one) and nothing is written before it is
// needed.
struct FreeLines {
  void operator()(double* p) const;
};
using Lines = std::unique_ptr<double[], FreeLines>;

// A T x N matrix laid out for the kernel: columns in groups of eight
// ("panels", the last one padded with zero columns), each panel row-major,
// so element (t, j) sits at column(j)[8 t] and a panel's row is one cache
// line.
class Panels {
 public:
  static constexpr std::size_t kLanes = 8;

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
  Lines data_;
};

// The lower triangle of a symmetric N x N result where the kernel writes
// it: column b holds the rows from the start of b's panel down to the
// padded width, columns one after another, about half the square.
// Element (a, b), a >= b, is column(b)[a].
class Lower {
 public:
  // For `panels` panels of columns (at least N); elements unset.
  Lower(std::size_t n, std::size_t panels);

  std::size_t size() const { return n_; }
  double* column(std::size_t b) { return data_.get() + start(b); }
  const double* column(std::size_t b) const { return data_.get() + start(b); }
  double operator()(std::size_t a, std::size_t b) const { return column(b)[a]; }  // a >= b
  // The distance between two columns of one panel.
  std::size_t stride(std::size_t b) const { return ld_ - b / kL * kL; }
  // Both triangles, the upper one mirrored from the lower.
  Eigen::MatrixXd full() const;

 private:
  static constexpr std::size_t kL = Panels::kLanes;
  // Where column b would begin if it held every row: the panels before b's
  // hold kL (ld - kL g) elements each, the columns of b's panel before b
  // (ld - kL g) each, and b's own rows begin at kL g.
  std::size_t start(std::size_t b) const {
    const std::size_t g = b / kL;
    return kL * g * ld_ - kL * kL * ((g * g - g) / 2) + (b % kL) * (ld_ - kL * g) - kL * g;
  }

  std::size_t n_, ld_;
  Lines data_;
};

// The lower triangle of U'V: element (a, b), a >= b, is the sum over t of
// u(t, a) v(t, b). `u` and `v` may be the same object.
Lower lower(const Panels& u, const Panels& v);

namespace detail {
// The forms of the kernel, for the test that they agree to the bit; `lower`
// picks the widest the processor has. Each writes every element of the
// lower triangle of `c` (made for u's shape). The wider forms return false,
// writing nothing, where the processor lacks their instructions.
void kernel_baseline(const Panels& u, const Panels& v, Lower& c);
bool kernel_avx(const Panels& u, const Panels& v, Lower& c);
bool kernel_avx512(const Panels& u, const Panels& v, Lower& c);
}  // namespace detail

}  // namespace norvalis::portfolio::cross_product
