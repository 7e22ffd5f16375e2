// Window pieces shared by the streaming indicators.
//
// How to use them (every windowed indicator should, rather than writing its
// own):
// * Sizes: build every ring through `window_ring(n, extra)` and compute sizes
//   such as 2·L or length + lags with `checked_add` / `checked_mul`. A size
//   that does not fit, or a window larger than the memory still available,
//   throws utils::WindowTooLarge (a std::length_error) naming the window,
//   which the Python layer turns into MemoryError and the plugin layer into
//   an error text; never let it wrap into a tiny window. Tables of n values
//   built up front (weights, bins, blocks) go through `checked_tables(n, k)`
//   before they are allocated; a ring checks itself.
// * Windows read whole every bar: `NewestFirst` keeps the newest n values
//   as one contiguous array, item 0 the newest, for tight loops (dot
//   products with weights, pair counts) without ring arithmetic.
// * Extremes: `window_range` scans a ring once; `RollingRange` keeps the
//   lowest and highest of the newest n values in O(1) amortised, without
//   data-dependent branches. Both pass over NaN (a NaN never wins) and give
//   the caller's starting values for an empty or all-NaN window, so nothing
//   ever reads item 0 of an empty window. Pick the starting values the
//   indicator defines (±inf, ±DBL_MAX, 0.0 ...). Windows that need the
//   position of the extreme (with a tie rule) are not served here.
// * Running sums: `WindowSum` is the oldest-first running sum of the last n
//   values with the two library rules: a window holding only zeros sums to
//   exactly 0.0 (no rounding leftovers), and a NaN or ±inf stops affecting
//   the sum once it has left (the window is re-summed then, as after an
//   overflow of finite values). On finite data with non-zero values that
//   do not overflow it is bit-identical to `sum += x; sum -= left`.
// * `floor_zero` before every square root of a sum of squares (keeps NaN),
//   `is_noise_variance` where an indicator tests a variance computed from
//   sums against zero (form those sums from values minus a value of the
//   window, its newest say, never from the raw values), `clamp_unit` for
//   correlations.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::windows {

// a + b, refused when it does not fit in 64 bits. The refusal names the
// larger operand: the caller's window, the other being a small extra.
inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) utils::refuse_window(a > b ? a : b);
  return a + b;
}

// a · b, refused when it does not fit in 64 bits (named as checked_add).
inline std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) utils::refuse_window(a > b ? a : b);
  return a * b;
}

// k tables of n doubles built up front (weights, bins, a doubled window),
// checked against the memory available like a ring: refused, naming the
// window n, before anything is allocated. Returns n, so a constructor can
// check in its first member initialiser.
inline std::uint64_t checked_tables(std::uint64_t n, std::uint64_t k = 1) {
  utils::check_window(n, checked_mul(n, k), sizeof(double));
  return n;
}

// An empty ring made for n + extra items (the ring's own capacity rule).
template <class T = double>
utils::RingBuffer<T> window_ring(std::uint64_t n, std::uint64_t extra = 0) {
  return utils::RingBuffer<T>::with_capacity(checked_add(n, extra));
}

// max(x, 0.0) that keeps NaN: a sum of squares that rounding left slightly
// negative becomes 0 before its square root.
inline double floor_zero(double x) { return x < 0.0 ? 0.0 : x; }

// A correlation clamped to [-1, 1]; NaN stays NaN.
inline double clamp_unit(double r) { return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r); }

// The relative rounding of one double operation.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// True when n_var = n·Σd² − (Σd)², formed from n values d taken relative to
// a value inside their window, is no real variance. Sums of values shifted
// that way keep rounding leftovers in proportion to the window's swings, not
// to its level, so the test reads the same at any price level: the values
// are all equal (n_var is 0), or n_var is within what rounding leaves in
// those sums (4·n·ε times n_sum_sq = n·Σd²), or within n²·noise², the spread
// of values that differ only by the rounding they carry from how they were
// formed (`noise`: 0 for inputs taken as given, a few ulps of the level for
// smoothed or averaged values).
inline bool is_noise_variance(double n, double n_var, double n_sum_sq, double noise = 0.0) {
  const double spread = n * noise;
  return !(n_var > 4.0 * n * kEpsilon * n_sum_sq) || !(n_var > spread * spread);
}

struct Range {
  double lo;
  double hi;
};

// Lowest and highest item of a ring, passing over NaN; lo0/hi0 are the
// starting values, returned as they are when no item beats them.
inline Range window_range(const utils::RingBuffer<double>& w, double lo0, double hi0) {
  Range r{lo0, hi0};
  for (std::uint64_t i = 0, n = w.len(); i < n; ++i) {
    const double v = w.at_unchecked(i);
    if (v < r.lo) r.lo = v;
    if (v > r.hi) r.hi = v;
  }
  return r;
}

// The newest n values, newest first, contiguous: each value is stored twice,
// m apart in an array of 2m, so the window is always len consecutive
// doubles. m grows with the values held, doubling up to n (the whole
// window is checked at construction and costs its memory once it fills).
class NewestFirst {
 public:
  explicit NewestFirst(std::uint64_t n) : n_(checked_tables(n, 2)) {}

  // x becomes item 0; with n values held the oldest leaves.
  void push(double x) {
    if (n_ == 0) return;
    if (len_ == m_ && m_ < n_) [[unlikely]] grow();
    pos_ = (pos_ == 0 ? m_ : pos_) - 1;
    buf_[pos_] = x;
    buf_[pos_ + m_] = x;
    if (len_ < n_) ++len_;
  }

  // Item k (0 = newest) at data()[k], for k < len().
  const double* data() const { return buf_.data() + pos_; }
  double operator[](std::uint64_t k) const { return buf_[pos_ + k]; }
  std::uint64_t len() const { return len_; }
  std::uint64_t size() const { return n_; }
  bool full() const { return len_ == n_; }

 private:
  // Room for twice the values (the items held keep their order).
  void grow() {
    const std::uint64_t m = m_ < 8 ? (n_ < 16 ? n_ : 16) : (2 * m_ < n_ ? 2 * m_ : n_);
    std::vector<double> bigger(2 * m);
    for (std::uint64_t k = 0; k < len_; ++k) bigger[k] = bigger[k + m] = buf_[pos_ + k];
    buf_ = std::move(bigger);
    m_ = m;
    pos_ = 0;
  }

  std::vector<double> buf_;
  std::uint64_t n_;
  std::uint64_t m_ = 0;  // the values buf_ has room for
  std::uint64_t pos_ = 0;
  std::uint64_t len_ = 0;
};

// Lowest and highest of the newest n values pushed, in O(1) amortised time
// without data-dependent branches (van Herk / Gil-Werman): inputs are cut
// into blocks of n; the window is the tail of the previous block, whose
// suffix extremes are computed once when that block completes, plus the head
// of the current block, whose prefix extremes run along. NaN values occupy a
// place in the window but never win. The result is the extreme of the
// caller's starting values and the window's numbers, as `window_range` of
// the same window gives it.
class RollingRange {
 public:
  // The three tables of n values are checked whole and made as inputs
  // arrive: the first block grows with them, the suffix tables are made
  // when it completes.
  RollingRange(std::uint64_t n, double lo0, double hi0)
      : n_(checked_tables(n, 3)), lo0_(lo0), hi0_(hi0), prefix_lo_(lo0), prefix_hi_(hi0) {}

  void push(double x) {
    ++count_;
    if (n_ == 0) return;
    if (!full_) [[unlikely]] make_room();
    block_[pos_] = x;
    prefix_lo_ = x < prefix_lo_ ? x : prefix_lo_;
    prefix_hi_ = x > prefix_hi_ ? x : prefix_hi_;
    if (++pos_ == n_) {
      double lo = lo0_, hi = hi0_;
      for (std::uint64_t i = n_; i-- > 0;) {
        const double v = block_[i];
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        suffix_lo_[i] = lo;
        suffix_hi_[i] = hi;
      }
      pos_ = 0;
      prefix_lo_ = lo0_;
      prefix_hi_ = hi0_;
      full_ = true;
    }
  }

  // Number of values pushed, saturating at n: how full the window is.
  std::uint64_t len() const { return count_ < n_ ? count_ : n_; }

  Range range() const {
    Range r{prefix_lo_, prefix_hi_};
    if (full_) {
      const double lo = suffix_lo_[pos_], hi = suffix_hi_[pos_];
      r.lo = lo < r.lo ? lo : r.lo;
      r.hi = hi > r.hi ? hi : r.hi;
    }
    return r;
  }

 private:
  // In the first block: room for the input at pos_ (doubling), and the
  // suffix tables when it is the block's last.
  void make_room() {
    if (pos_ >= block_.size()) {
      const std::uint64_t size = block_.size() < 8 ? 16 : 2 * block_.size();
      block_.resize(size < n_ ? size : n_);
    }
    if (pos_ + 1 == n_) {
      suffix_lo_.resize(n_);
      suffix_hi_.resize(n_);
    }
  }

  std::uint64_t n_;
  double lo0_, hi0_;
  std::vector<double> block_;  // the current block's inputs, by position
  std::vector<double> suffix_lo_, suffix_hi_;  // of the previous block
  double prefix_lo_, prefix_hi_;  // of the current block
  std::uint64_t pos_ = 0;         // position in the current block
  std::uint64_t count_ = 0;
  bool full_ = false;             // a whole block has been seen
};

// Running sum of the last n values (oldest-first window): each push adds the
// new value, then, when the window holds more than n values, subtracts the
// one that leaves. See the header comment for the zero and non-finite rules.
class WindowSum {
 public:
  explicit WindowSum(std::uint64_t n) : window_(window_ring(n)), n_(n) {}

  void push(double x) {
    window_.push_back(x);
    sum_ += x;
    nonzero_ += x != 0.0;
    if (!std::isfinite(x)) ++nonfinite_;
    if (window_.len() > n_) {
      const double left = *window_.pop_front();
      sum_ -= left;
      nonzero_ -= left != 0.0;
      if (!std::isfinite(left)) --nonfinite_;
    }
    // A sum left non-finite by values that have gone (or by finite values
    // that overflowed) is rebuilt from the window.
    if (nonfinite_ == 0 && !std::isfinite(sum_)) {
      sum_ = 0.0;
      for (std::uint64_t i = 0, m = window_.len(); i < m; ++i) sum_ += window_.at_unchecked(i);
    }
    if (nonzero_ == 0) sum_ = 0.0;
  }

  double sum() const { return sum_; }
  std::uint64_t len() const { return window_.len(); }
  std::uint64_t period() const { return n_; }

  // push(x[k]) for k < n, emit(k, sum(), len() as a double) after each:
  // while the window is full and holds only finite values, the same
  // arithmetic with the state in locals; a row where a non-finite value
  // enters, the sum leaves the finite range or the window comes to hold
  // only zeros takes push().
  template <class Emit>
  [[gnu::always_inline]] void push_many(const double* x, std::uint64_t n, Emit&& emit) {
    for (std::uint64_t k = 0; k < n;) {
      if (n_ > 0 && window_.len() == n_ && nonfinite_ == 0) {
        double* slot = window_.slots();
        const std::uint64_t mask = window_.mask();
        const double len = static_cast<double>(n_);
        std::uint64_t t = window_.tail(), nonzero = nonzero_, j = k;
        double s = sum_;
        for (; j < n; ++j) {
          const double v = x[j], left = slot[(t - n_) & mask];
          const double next = (s + v) - left;
          const std::uint64_t nz = nonzero + (v != 0.0) - (left != 0.0);
          // Branches, not selects: the sum's chain stays two additions long.
          if (nz == 0 || !std::isfinite(next)) break;
          slot[t & mask] = v;
          ++t;
          s = next;
          nonzero = nz;
          emit(j, s, len);
        }
        window_.rotate(j - k);
        sum_ = s;
        nonzero_ = nonzero;
        k = j;
        if (k == n) return;
      }
      push(x[k]);
      emit(k, sum_, static_cast<double>(window_.len()));
      ++k;
    }
  }

 private:
  utils::RingBuffer<double> window_;
  std::uint64_t n_;
  double sum_ = 0.0;
  std::uint64_t nonzero_ = 0;
  std::uint64_t nonfinite_ = 0;
};

}  // namespace norvalis::indicators::windows
