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
// * Running sums: `WindowSum` (`RunningSum`) is the oldest-first running sum
//   of the last n values with the library rules: a window holding only
//   zeros sums to exactly 0.0 (no rounding leftovers), a NaN or ±inf stops
//   affecting the sum once it has left, and rounding drift stays bounded
//   (the window is re-summed then, on a clock, and when a value far larger
//   than those held has left). Between re-sums it is `sum += x; sum -= left`.
// * `floor_zero` before every square root of a sum of squares (keeps NaN),
//   `is_noise_variance` where an indicator tests a variance computed from
//   sums against zero (form those sums from values minus a value of the
//   window, its newest say, never from the raw values), `clamp_unit` for
//   correlations.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/indicators/ring_buffer.hpp"
#include "core/lanes.hpp"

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

// The non-finite half of WindowTally, for running sums that never test
// themselves against zero (averages and plain sums).
struct NonfiniteTally {
  std::uint64_t nonfinite = 0;
  void enter(double x) { nonfinite += !std::isfinite(x); }
  bool leave(double x) {
    if (std::isfinite(x)) return false;
    return --nonfinite == 0;
  }
};


// The largest finite double.
inline constexpr double kMaxFinite = std::numeric_limits<double>::max();

// The most pushes between two exact re-sums of a window of fewer values.
inline constexpr std::uint64_t kResumRows = 64;
// The same for the plain running sums (ResumClock::plain).
inline constexpr std::uint64_t kPlainResumRows = 4096;

// Counts the pushes since the sums were last formed afresh: due every
// max(n, kResumRows) pushes, so a re-sum costs at most one read of a value
// per push. (Fields public for the owners' loops over many rows.)
struct ResumClock {
  explicit ResumClock(std::uint64_t n) : every(n > kResumRows ? n : kResumRows) {}
  // For a plain running sum of a window of w values, whose rounding grows
  // far more slowly than that of sums feeding a difference of large terms
  // (a slope, a variance): due every max(16·w, kPlainResumRows) pushes, so
  // that a re-sum costs a sixteenth of an addition per push.
  static ResumClock plain(std::uint64_t w) {
    ResumClock c(0);
    c.every = w > kPlainResumRows / 16 ? (w > ~std::uint64_t{0} / 16 ? ~std::uint64_t{0} : 16 * w) : kPlainResumRows;
    return c;
  }
  // One push; true when the sums are due to be formed afresh (the owner
  // then calls reset()).
  bool tick() { return ++age >= every; }
  void reset() { age = 0; }
  // How many of m more pushes leave the sums before they are due (the
  // owners' loops over many rows stop there and leave the push that is due
  // to push()).
  std::uint64_t rows_before_due(std::uint64_t m) const {
    const std::uint64_t left = every - age - 1;
    return m < left ? m : left;
  }

  std::uint64_t every;
  std::uint64_t age = 0;
};


// Sums of squares (or of sizes) that fall below this share of their largest
// value since the last re-sum are formed afresh: values far larger than
// those now held have left, and their rounding would otherwise stay in the
// sums.
inline constexpr double kDrop = 1.0 / 64.0;

// How a running window sum takes a value in as another leaves: the new
// value added first, (s + x) − left, or the leaving one taken out first,
// (s − left) + x. Each indicator keeps the order its definition states.
enum class SumOrder { AddFirst, SubtractFirst };

// The arithmetic of a running window sum of the newest w values, for owners
// that keep the window themselves: enter() and leave() in the order the
// owner's definition states, then settle(); when settle() says so, the owner
// forms the sum afresh with exact(), oldest value first (the sum a per-row
// re-add gives). Afresh, so that
// * rounding drift stays bounded: every max(16·w, 4096) pushes
//   (ResumClock::plain);
// * a value far larger than those now held leaves no rounding behind: when
//   every value held is below kDrop of the largest magnitude the sum has
//   seen since it was last formed afresh (so a window come to hold only
//   zeros sums to exactly 0.0 again);
// * a NaN or ±inf stops counting once it has left, and a sum that overflowed
//   comes back once the values held allow it.
// The far larger value is followed by the number of the newest value held
// within kDrop of the largest magnitude: no sum of magnitudes to keep.
struct SumState {
  explicit SumState(std::uint64_t w) : w(w), clock(ResumClock::plain(w)) {}
  void enter(double x) {
    sum += x;
    weigh(std::fabs(x), ++count);
    tally.enter(x);
  }
  void leave(double x) {
    sum -= x;
    rebuild |= tally.leave(x);
  }
  // After a push's enter() and leave(): whether the sum is to be formed afresh.
  bool settle() {
    const bool due = clock.tick();
    const bool resum = tally.nonfinite == 0 && (rebuild || due || !holds_large() || !(std::fabs(sum) <= kMaxFinite));
    rebuild = false;
    return resum;
  }
  // The sum formed afresh from the len values held, value(i) being the
  // i-th oldest.
  template <class Value>
  void exact(std::uint64_t len, Value&& value) {
    clock.reset();
    double s = 0.0;
    hi = 0.0;
    const std::uint64_t first = count - len;
    for (std::uint64_t i = 0; i < len; ++i) {
      const double v = value(i);
      s += v;
      weigh(std::fabs(v), first + i + 1);
    }
    sum = s;
  }
  // Whether the newest value within kDrop of the largest magnitude is held.
  bool holds_large() const { return large + w > count; }
  // The largest magnitude so far, and the number of the newest value within
  // kDrop of it, after value number c of magnitude a.
  static void weigh(double a, std::uint64_t c, double& hi, std::uint64_t& large) {
    hi = a > hi ? a : hi;
    large = a >= kDrop * hi ? c : large;
  }
  void weigh(double a, std::uint64_t c) { weigh(a, c, hi, large); }

  std::uint64_t w;
  double sum = 0.0;
  double hi = 0.0;            // the largest magnitude entered since the sum was last formed afresh
  std::uint64_t count = 0;    // values entered; the newest is number count
  std::uint64_t large = 0;    // the newest value within kDrop of hi
  bool rebuild = false;       // the last non-finite value held has left
  NonfiniteTally tally;
  ResumClock clock;
};

// The largest and smallest magnitude of m values, and whether none of them
// is NaN or larger than `limit` (top 0 and bottom +inf for no value). Eight
// values per step, each bound in four registers of its own so that no chain
// of maxima holds the loop up (SSE2, in every x86-64).
struct Magnitudes {
  double top, bottom;
  bool within;
};
[[gnu::always_inline]] inline Magnitudes magnitudes(const double* v, std::uint64_t m, double limit) {
  const __m128d sign = _mm_set1_pd(-0.0), lim = _mm_set1_pd(limit), inf = _mm_set1_pd(std::numeric_limits<double>::infinity());
  __m128d t0 = _mm_setzero_pd(), t1 = t0, t2 = t0, t3 = t0;
  __m128d b0 = inf, b1 = inf, b2 = inf, b3 = inf;
  __m128d w0 = _mm_cmpeq_pd(t0, t0), w1 = w0, w2 = w0, w3 = w0;
  const auto step = [&](__m128d& t, __m128d& b, __m128d& w, __m128d x) __attribute__((always_inline)) {
    const __m128d a = _mm_andnot_pd(sign, x);
    t = _mm_max_pd(t, a);
    b = _mm_min_pd(b, a);
    w = _mm_and_pd(w, _mm_cmple_pd(a, lim));
  };
  std::uint64_t j = 0;
  for (; j + 8 <= m; j += 8) {
    step(t0, b0, w0, _mm_loadu_pd(v + j));
    step(t1, b1, w1, _mm_loadu_pd(v + j + 2));
    step(t2, b2, w2, _mm_loadu_pd(v + j + 4));
    step(t3, b3, w3, _mm_loadu_pd(v + j + 6));
  }
  for (; j < m; ++j) step(t0, b0, w0, _mm_set1_pd(v[j]));
  t0 = _mm_max_pd(_mm_max_pd(t0, t1), _mm_max_pd(t2, t3));
  b0 = _mm_min_pd(_mm_min_pd(b0, b1), _mm_min_pd(b2, b3));
  w0 = _mm_and_pd(_mm_and_pd(w0, w1), _mm_and_pd(w2, w3));
  const __m128d t = _mm_max_sd(t0, _mm_unpackhi_pd(t0, t0));
  const __m128d b = _mm_min_sd(b0, _mm_unpackhi_pd(b0, b0));
  return {_mm_cvtsd_f64(t), _mm_cvtsd_f64(b), _mm_movemask_pd(w0) == 3};
}

// The magnitudes of two runs together.
[[gnu::always_inline]] inline Magnitudes merge(const Magnitudes& a, const Magnitudes& b) {
  return {a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom, a.within && b.within};
}

// Magnitudes gathered two values at a time where the values are at hand
// (finite ones: `within` is left to the caller).
struct PairMagnitudes {
  __m128d top = _mm_setzero_pd(), bottom = _mm_set1_pd(std::numeric_limits<double>::infinity());
  [[gnu::always_inline]] void add(__m128d v) {
    const __m128d a = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
    top = _mm_max_pd(top, a);
    bottom = _mm_min_pd(bottom, a);
  }
  [[gnu::always_inline]] Magnitudes get(bool within) const {
    const __m128d t = _mm_max_sd(top, _mm_unpackhi_pd(top, top));
    const __m128d b = _mm_min_sd(bottom, _mm_unpackhi_pd(bottom, bottom));
    return {_mm_cvtsd_f64(t), _mm_cvtsd_f64(b), within};
  }
};

// out[j] = out[j] / d for rows [from, to), two rows per instruction in any
// x86-64 (for loops compiled without AVX, where divide_rows' four lanes go
// through memory).
[[gnu::always_inline]] inline void divide_pairs(double* out, std::uint64_t from, std::uint64_t to, double d) {
  const __m128d dd = _mm_set1_pd(d);
  std::uint64_t j = from;
  for (; j + 2 <= to; j += 2) _mm_storeu_pd(out + j, _mm_div_pd(_mm_loadu_pd(out + j), dd));
  if (j < to) out[j] = out[j] / d;
}

// Running sum of the last w values (oldest-first window) under SumState's
// rules: each push adds the new value and subtracts the one that leaves, in
// the order given. w = 0 holds nothing: every value leaves as it comes.
template <SumOrder Order>
class RunningSum {
 public:
  explicit RunningSum(std::uint64_t w) : ring_(window_ring(w)), s_(w) {}

  void push(double x) {
    if constexpr (Order == SumOrder::SubtractFirst) {
      if (ring_.len() >= s_.w && ring_.len() != 0) s_.leave(*ring_.pop_front());
    }
    ring_.push_back(x);
    s_.enter(x);
    if constexpr (Order == SumOrder::AddFirst) {
      if (ring_.len() > s_.w) s_.leave(*ring_.pop_front());
    }
    if (s_.settle()) s_.exact(ring_.len(), [this](std::uint64_t i) { return ring_.at_unchecked(i); });
  }

  double sum() const { return s_.sum; }
  std::uint64_t len() const { return ring_.len(); }
  std::uint64_t period() const { return s_.w; }
  // A full window of values no larger than kSafe: Steady rows can be taken.
  bool steady() const { return s_.w != 0 && ring_.len() == s_.w && s_.tally.nonfinite == 0 && s_.hi <= kSafe; }

  // Values no larger than this, held and entering, cannot take a running
  // sum of them (or of their means) out of the double range, whatever the
  // window's length: 2^64 of them sum below 2^1022.
  static constexpr double kSafe = 0x1p958;

  // A steady window's state in locals, for loops over many rows. admits(v)
  // tells, without the sum, whether push(v) would do nothing but the
  // running update (v no larger than kSafe, the largest value still held,
  // in h and l); take(v, h, l) then does it. Nothing changes on a row
  // admits() refuses: that row is left to push() after commit(). A loop
  // takes at most rows() rows (the clock's re-sum is left to push()).
  struct Steady {
    double* slot;
    std::uint64_t mask, w, t;
    double sum, hi;
    // As a ring counter: the value entering at counter c is number
    // c + count - (tail - 1).
    std::uint64_t large;
    explicit Steady(RunningSum& r)
        : slot(r.ring_.slots()), mask(r.ring_.mask()), w(r.s_.w), t(r.ring_.tail()), sum(r.s_.sum), hi(r.s_.hi),
          large(r.s_.large - (r.s_.count - (t - 1))) {}
    static std::uint64_t rows(const RunningSum& r, std::uint64_t m) { return r.s_.clock.rows_before_due(m); }
    [[gnu::always_inline]] bool admits(double v, double& h, std::uint64_t& l) const {
      const double a = std::fabs(v);
      h = hi;
      l = large;
      SumState::weigh(a, t, h, l);
      return a <= kSafe && l + w > t;
    }
    // Whether every value no larger than kSafe would be admitted next.
    [[gnu::always_inline]] bool admits_any() const { return large + w > t; }
    [[gnu::always_inline]] void take(double v, double h, std::uint64_t l) {
      take_lean(v);
      hi = h;
      large = l;
    }
    // Whether a run of values with magnitudes g can be taken by take_lean()
    // alone: none larger than kSafe, and each within kDrop of the largest
    // magnitude held or entering, so that every one of them enters as the
    // newest large value (what weigh() makes of it) and admits() would
    // pass it. `top` receives that largest magnitude, for settle_lean().
    [[gnu::always_inline]] bool lean(const Magnitudes& g, double& top) const { return lean(g, hi, top); }
    // The same after earlier runs that left the largest magnitude at h.
    [[gnu::always_inline]] static bool lean(const Magnitudes& g, double h, double& top) {
      top = g.top > h ? g.top : h;
      return g.within && g.bottom >= kDrop * top;
    }
    // take() of a value of a run that lean() passed: the update alone.
    [[gnu::always_inline]] void take_lean(double v) {
      const double left = slot[(t - w) & mask];
      sum = Order == SumOrder::AddFirst ? (sum + v) - left : (sum - left) + v;
      slot[t & mask] = v;
      ++t;
    }
    // take_lean(v) whose leaving value the caller has at hand (it is held
    // elsewhere too: the slot is left as it was, and keep() writes it).
    [[gnu::always_inline]] void take_lean(double v, double left) {
      sum = Order == SumOrder::AddFirst ? (sum + v) - left : (sum - left) + v;
      ++t;
    }
    // The slots of the values v[0, m) taken last by take_lean(v, left):
    // those still in the window written.
    [[gnu::always_inline]] void keep(const double* v, std::uint64_t m) {
      for (std::uint64_t i = m > w ? m - w : 0; i < m; ++i) slot[(t - m + i) & mask] = v[i];
    }
    // After take_lean() of one or more values of that run.
    [[gnu::always_inline]] void settle_lean(double top) {
      hi = top;
      large = t - 1;
    }
    // For a value no larger than kSafe when admits_any().
    [[gnu::always_inline]] void take(double v) {
      double h;
      std::uint64_t l;
      admits(v, h, l);
      take(v, h, l);
    }
    void commit(RunningSum& r) const {
      const std::uint64_t t0 = r.ring_.tail(), done = t - t0;
      r.s_.large = large + (r.s_.count - (t0 - 1));
      r.ring_.rotate(done);
      r.s_.clock.age += done;
      r.s_.count += done;
      r.s_.sum = sum;
      // (Stored apart: the two in one vector would tie their chains together.)
      double h = hi;
      asm("" : "+x"(h));
      r.s_.hi = h;
    }
  };

  // Rows looked at together by the steady loops: a run whose values are all
  // within kDrop of its largest (prices, say) is taken by take_lean().
  static constexpr std::uint64_t kLeanRun = 256;

  // push(x[k]) for k < m on a steady window while push() would do nothing
  // but the running update: emit(k, sum()) after each, from locals. Returns
  // the rows done; the row it stopped at is left to push(). (A function of
  // its own: inlined into a large caller, its loop loses registers.) The
  // emitter is copied in: what it captures stays in registers, where through
  // the reference every store to the output could have changed it.
  template <class Emit>
  [[gnu::noinline]] std::uint64_t run_steady(const double* x, std::uint64_t m, Emit&& emit) {
    auto put = emit;
    Steady st(*this);
    const std::uint64_t rows = Steady::rows(*this, m);
    std::uint64_t k = 0;
    while (k < rows) {
      const std::uint64_t e = rows - k < kLeanRun ? rows : k + kLeanRun;
      double top;
      if (st.lean(magnitudes(x + k, e - k, kSafe), top)) {
        for (; k < e; ++k) {
          st.take_lean(x[k]);
          put(k, st.sum);
        }
        st.settle_lean(top);
        continue;
      }
      for (; k < e; ++k) {
        double h;
        std::uint64_t l;
        if (!st.admits(x[k], h, l)) break;
        st.take(x[k], h, l);
        put(k, st.sum);
      }
      if (k < e) break;
    }
    st.commit(*this);
    return k;
  }

  // push(x[k]) for k < n: steady rows with the state in locals, then
  // full(k, sum()); the others through push(), then row(k, sum(), len() as
  // a double).
  template <class Full, class Row>
  [[gnu::always_inline]] void push_many(const double* x, std::uint64_t n, Full&& full, Row&& row) {
    for (std::uint64_t k = 0; k < n;) {
      if (steady()) {
        k += run_steady(x + k, n - k, [full, k](std::uint64_t j, double s) __attribute__((always_inline)) { full(k + j, s); });
        if (k == n) return;
      }
      push(x[k]);
      row(k, s_.sum, static_cast<double>(ring_.len()));
      ++k;
    }
  }

 private:
  utils::RingBuffer<double> ring_;
  SumState s_;
};

// The streaming library's running sum: the new value added first.
using WindowSum = RunningSum<SumOrder::AddFirst>;

// out[j] = out[j] / d for rows [from, to), four rows at a time (the sums of
// a loop turned into means after it, off the loop's chain).
[[gnu::always_inline]] inline void divide_rows(double* out, std::uint64_t from, std::uint64_t to, double d) {
  lanes::rows(from, to, [out, d]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
    L::store(out + j, L::load(out + j) / d);
  });
}

}  // namespace norvalis::indicators::windows
