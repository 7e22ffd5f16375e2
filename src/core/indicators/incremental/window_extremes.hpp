// The extreme of a sliding window in O(1) amortised per input: a monotonic
// deque of the values that can still become the extreme (each value enters
// and leaves it once), instead of a rescan of the window.
//
// Used by every windowed maximum and minimum of the classic set (MAX, MIN,
// their index forms, MIDPOINT, MIDPRICE, the stochastic ranges, WILLR and
// AROON), each with its own tie and NaN rule on top.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::incremental {

namespace extremes_detail {
// Windows up to kScanWindow long are scanned directly from the inputs, by
// pieces of kScanPiece rows.
inline constexpr std::uint64_t kScanWindow = 64;
inline constexpr std::uint64_t kScanPiece = 512;
// out[i] for i in [from, n), from >= w - 1, w in [1, kScanWindow]: the
// maximum (Greater) or minimum of x[i - w + 1 .. i], none of them NaN; of
// equal values (zeros of both signs) the newest with Newest, else the
// oldest. wide = false keeps to two rows per instruction even where the
// processor has wider vectors (for tests of that path).
template <bool Greater, bool Newest>
void window_scan(const double* x, double* out, std::uint64_t from, std::uint64_t n, std::uint64_t w, bool wide = true);
extern template void window_scan<true, false>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
extern template void window_scan<false, false>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t,
                                               bool);
extern template void window_scan<true, true>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
extern template void window_scan<false, true>(const double*, double*, std::uint64_t, std::uint64_t, std::uint64_t, bool);
// The same with at[i] the input number of the extreme (x[0] being number
// `base`): of equal values the newest with Newest, else the oldest.
template <bool Greater, bool Newest>
void window_scan_at(const double* x, std::uint64_t* at, std::uint64_t base, std::uint64_t from, std::uint64_t n,
                    std::uint64_t w, bool wide = true);
extern template void window_scan_at<true, false>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t,
                                                 std::uint64_t, std::uint64_t, bool);
extern template void window_scan_at<false, false>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t,
                                                  std::uint64_t, std::uint64_t, bool);
extern template void window_scan_at<true, true>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t,
                                                std::uint64_t, std::uint64_t, bool);
extern template void window_scan_at<false, true>(const double*, std::uint64_t*, std::uint64_t, std::uint64_t,
                                                 std::uint64_t, std::uint64_t, bool);
}  // namespace extremes_detail

// Values must not be NaN (callers map or skip them). Greater keeps the
// maximum. Equal values: with TiesToNewest a new value equal to the extreme
// takes its place, otherwise the oldest of them stays the extreme.
template <bool Greater, bool TiesToNewest>
class MonotonicDeque {
 public:
  // Room for a window of `w` inputs (w >= 1), checked whole; the slots grow
  // as entries arrive, doubling up to that room.
  explicit MonotonicDeque(std::uint64_t w)
      : capacity_(utils::ring_capacity_for(w)),
        slots_((utils::check_window(w, capacity_, sizeof(Entry)), capacity_ < 16 ? capacity_ : 16)),
        mask_(slots_.size() - 1),
        w_(w) {}

  // Input number i (increasing from push to push, gaps allowed) with value v;
  // inputs numbered i - w and earlier leave the window first.
  void push(std::uint64_t i, double v) {
    expire(i);
    while (tail_ != head_ && dominated(slots_[(tail_ - 1) & mask_].value, v)) --tail_;
    if (tail_ - head_ + 1 >= slots_.size() && mask_ + 1 < capacity_) [[unlikely]] grow();
    slots_[tail_ & mask_] = {i, v};
    ++tail_;
  }
  // Drops the entries that have left the window of input number i.
  void expire(std::uint64_t i) {
    while (tail_ != head_ && slots_[head_ & mask_].index + w_ <= i) ++head_;
  }

  bool empty() const { return tail_ == head_; }
  void clear() { head_ = tail_; }
  double value() const { return slots_[head_ & mask_].value; }
  std::uint64_t index() const { return slots_[head_ & mask_].index; }

 private:
  struct Entry {
    std::uint64_t index;
    double value;
  };
  // Twice the slots, every entry at its counter's slot in the larger ones.
  void grow() {
    const std::uint64_t size = (mask_ + 1) * 2, mask = size - 1;
    std::vector<Entry> bigger(size);
    for (std::uint64_t c = head_; c != tail_; ++c) bigger[c & mask] = slots_[c & mask_];
    slots_ = std::move(bigger);
    mask_ = mask;
  }
  // True when `old` can never again be the extreme once `v` is in.
  static bool dominated(double old, double v) {
    if constexpr (Greater) return TiesToNewest ? old <= v : old < v;
    else return TiesToNewest ? old >= v : old > v;
  }

  std::uint64_t capacity_;
  std::vector<Entry> slots_;
  std::uint64_t mask_;
  std::uint64_t w_;
  std::uint64_t head_ = 0, tail_ = 0;
};

// The extreme of the last w inputs by blocks of w inputs (van Herk and
// Gil-Werman): the window ending at input i covers the tail of the previous
// block and the head of the current one, so its extreme is the better of
// the previous block's suffix extreme at the window's start and the current
// block's prefix extreme. A block's suffix extremes are formed once, when
// the block is complete: O(1) per input with no branch on the data, which a
// monotonic deque cannot avoid. Values must not be NaN (callers map them).
// Of equal values the oldest is the extreme, the newest with Newest (for
// the value alone that shows only in the sign of a zero). With Indexed, the
// input number of the extreme is kept too.
template <bool Greater, bool Indexed, bool Newest = false>
class BlockExtreme {
 public:
  // Two blocks of values and, indexed, one of positions, refused by name
  // when they cannot fit; they are made as inputs arrive: the first block
  // grows with them, the rest is made when it completes.
  explicit BlockExtreme(std::uint64_t w) : w_(w == 0 ? 1 : w) {
    constexpr std::uint64_t tables = Indexed ? 3 : 2;
    if (w_ > std::numeric_limits<std::uint64_t>::max() / tables - 1) utils::refuse_window(w);
    utils::check_window(w_, tables * (w_ + 1), sizeof(double));
  }

  // As constructed, without allocating.
  void reset() {
    values_.clear();
    cur_ = j_ = block_start_ = 0;
    full_ = false;
    pre_ = value_ = 0.0;
    pre_at_ = index_ = 0;
  }

  void push(double v) {
    // Members are read before the store into the block: a store through a
    // double* could otherwise alias them and force reloads.
    const std::uint64_t j = j_, w = w_;
    if (!full_ && j >= values_.size()) [[unlikely]] grow_first_block(j);
    double* cur = values_.data() + cur_;
    // The previous block's suffix ([w] holds the worst value); none before
    // the first block completes.
    const double tail = full_ ? values_[(w + 1 - cur_) + j + 1] : worst();
    if constexpr (Indexed) {
      double pre = pre_;
      std::uint64_t pre_at = pre_at_;
      if (j == 0 || newer_wins(v, pre)) {
        pre = v;
        pre_at = j;
      }
      // The window is the whole current block when it starts the block, and
      // the head of the first block while no block is complete; equal
      // values go to the older block.
      if (j + 1 == w || !full_ || newer_wins(pre, tail)) {
        value_ = pre;
        index_ = block_start_ + pre_at;
      } else {
        value_ = tail;
        index_ = block_start_ - w + at_[j + 1];
      }
      pre_ = pre;
      pre_at_ = pre_at;
    } else {
      const double pre = j == 0 ? v : join(pre_, v);
      pre_ = pre;
      value_ = join(tail, pre);
    }
    cur[j] = v;
    j_ = j + 1;
    if (j + 1 == w) complete();
  }

  // n inputs at once, none of them NaN, with the window's extreme after
  // each written to out: the same values as n calls of push(), from a loop
  // that keeps its state in registers and leaves block ends, the only
  // calls, between its runs. Two inputs per step: the running extreme moves
  // by the better of the pair, one comparison deep.
  //
  // Short windows over many inputs go another way to the same values: the
  // first w - 1 rows by blocks (their windows reach back before x), the
  // others scanned from x directly (a few vector passes, no chain of
  // dependent comparisons), then the blocks laid out as those pushes would
  // have left them.
  void push_many(const double* x, double* out, std::uint64_t n)
    requires(!Indexed)
  {
    const std::uint64_t w = w_;
    if (w <= extremes_detail::kScanWindow && n >= 2 * w + kScanAtLeast) {
      blocks_many(x, out, w - 1);
      extremes_detail::window_scan<Greater, Newest>(x, out, w - 1, n, w);
      resume_after(x, n - (w - 1), n);
      value_ = out[n - 1];
      return;
    }
    blocks_many(x, out, n);
  }

  // n inputs at once, none of them NaN, with index() + shift after each
  // written to at: short windows over many inputs scanned as in push_many,
  // the others by blocks.
  void push_many_at(const double* x, std::uint64_t* at, std::uint64_t n, std::uint64_t shift = 0)
    requires Indexed
  {
    const std::uint64_t w = w_;
    const bool scan = w <= extremes_detail::kScanWindow && n >= 2 * w + kScanAtLeast;
    const std::uint64_t first = block_start_ + j_;  // input number of x[0]
    blocks_many_at(x, at, scan ? w - 1 : n, shift);
    if (!scan) return;
    extremes_detail::window_scan_at<Greater, Newest>(x, at, first + shift, w - 1, n, w);
    resume_after(x, n - (w - 1), n);
    index_ = at[n - 1] - shift;
    value_ = x[index_ - first];
  }

  double value() const { return value_; }
  std::uint64_t index() const { return index_; }

  static constexpr std::size_t kBytesPerInput = Indexed ? 24 : 16;

 private:
  // Fewer inputs than this beyond two windows go by blocks.
  static constexpr std::uint64_t kScanAtLeast = 64;

  // The state after `pushed` more pushes, the last n of them x[0..n) (n at
  // least 2w - 1, so the last complete block is in x): the previous block's
  // suffix extremes formed from its inputs, the current block's inputs and
  // prefix extreme (with their positions, indexed). value_ and index_ are
  // the caller's.
  void resume_after(const double* x, std::uint64_t pushed, std::uint64_t n) {
    const std::uint64_t w = w_;
    const std::uint64_t total = block_start_ + j_ + pushed;
    const std::uint64_t j = total % w;
    if (!full_) lay_out_blocks();
    double* prev = values_.data() + (w + 1 - cur_);
    double* cur = values_.data() + cur_;
    const double* block = x + (n - j - w);
    std::copy(block, block + w, prev);
    if constexpr (Indexed) suffix_positions(prev, at_.data(), w);
    else suffix_extremes(prev, w);
    double pre = worst();
    std::uint64_t pre_at = 0;
    for (std::uint64_t k = 0; k < j; ++k) {
      const double v = block[w + k];
      cur[k] = v;
      if constexpr (Indexed) {
        if (k == 0 || newer_wins(v, pre)) {
          pre = v;
          pre_at = k;
        }
      } else {
        pre = join(pre, v);
      }
    }
    pre_ = pre;
    pre_at_ = pre_at;
    j_ = j;
    block_start_ = total - j;
    full_ = true;
  }

  // n pushes with index() + shift after each written to at, as a loop over
  // the blocks with the state in locals and selects instead of branches on
  // the data (the comparisons of push()).
  void blocks_many_at(const double* x, std::uint64_t* at, std::uint64_t n, std::uint64_t shift)
    requires Indexed
  {
    std::uint64_t done = 0;
    for (; done < n && !full_; ++done) {
      push(x[done]);
      at[done] = index_ + shift;
    }
    if (done == n) return;
    const std::uint64_t w = w_;
    std::uint64_t j = j_, pre_at = pre_at_;
    double pre = pre_, value = value_;
    while (done < n) {
      double* cur = values_.data() + cur_;
      const double* prev = values_.data() + (w + 1 - cur_);
      const std::uint64_t* prev_at = at_.data();
      const std::uint64_t start = block_start_ + shift, m = n - done < w - j ? n - done : w - j;
      for (std::uint64_t k = 0; k < m; ++k) {
        const std::uint64_t p = j + k;
        const double v = x[done + k];
        const bool take = (p == 0) | newer_wins(v, pre);
        pre = take ? v : pre;
        pre_at = take ? p : pre_at;
        const double tail = prev[p + 1];
        const bool own = (p + 1 == w) | newer_wins(pre, tail);
        value = own ? pre : tail;
        at[done + k] = own ? start + pre_at : start - w + prev_at[p + 1];
        cur[p] = v;
      }
      done += m;
      j = moved_on(j + m);
    }
    j_ = j;
    pre_ = pre;
    pre_at_ = pre_at;
    value_ = value;
    index_ = at[n - 1] - shift;
  }

  // n pushes as a loop over the blocks (push_many's general way).
  void blocks_many(const double* x, double* out, std::uint64_t n)
    requires(!Indexed)
  {
    std::uint64_t done = 0;
    for (; done < n && !full_; ++done) {
      push(x[done]);
      out[done] = value_;
    }
    const std::uint64_t w = w_;
    std::uint64_t j = j_;
    const __m128d worst_v = _mm_set_sd(worst());
    __m128d pre = _mm_set_sd(pre_);
    while (done < n) {
      double* cur = values_.data() + cur_;
      const double* prev = values_.data() + (w + 1 - cur_);
      const std::uint64_t m = n - done < w - j ? n - done : w - j;
      if (j == 0) pre = worst_v;
      const double* in = x + done;
      double* to = out + done;
      std::uint64_t k = 0;
      for (; k + 1 < m; k += 2) {
        const __m128d v0 = _mm_load_sd(in + k), v1 = _mm_load_sd(in + k + 1);
        const __m128d p0 = join(pre, v0);
        pre = join(pre, join(v0, v1));
        _mm_store_sd(cur + j + k, v0);
        _mm_store_sd(cur + j + k + 1, v1);
        _mm_store_sd(to + k, join(_mm_load_sd(prev + j + k + 1), p0));
        _mm_store_sd(to + k + 1, join(_mm_load_sd(prev + j + k + 2), pre));
      }
      if (k < m) {
        const __m128d v = _mm_load_sd(in + k);
        pre = join(pre, v);
        _mm_store_sd(cur + j + k, v);
        _mm_store_sd(to + k, join(_mm_load_sd(prev + j + k + 1), pre));
      }
      done += m;
      j = moved_on(j + m);
    }
    if (n > 0) value_ = out[n - 1];
    j_ = j;
    pre_ = _mm_cvtsd_f64(pre);
  }

  // The position in the current block after inputs up to position j (a
  // complete block becomes the previous one).
  [[gnu::always_inline]] std::uint64_t moved_on(std::uint64_t j) {
    if (j != w_) return j;
    j_ = j;
    complete();
    return 0;
  }
  // Room in the first block for input j (doubling, up to the block).
  [[gnu::noinline]] void grow_first_block(std::uint64_t j) {
    std::uint64_t size = values_.size() < 8 ? 16 : 2 * values_.size();
    if (size > w_) size = w_;
    if (size <= j) size = j + 1;
    values_.resize(size, worst());
  }
  // The complete block becomes the previous one (both blocks and the
  // positions are made whole when the first one completes).
  [[gnu::noinline]] void complete() {
    if (!full_) lay_out_blocks();
    double* cur = values_.data() + cur_;
    if constexpr (Indexed) suffix_positions(cur, at_.data(), w_);
    else suffix_extremes(cur, w_);
    cur_ = w_ + 1 - cur_;
    j_ = 0;
    full_ = true;
    block_start_ += w_;
  }

  // Both blocks and the positions made whole (the first block's inputs
  // stay where they are).
  void lay_out_blocks() {
    values_.resize(2 * (w_ + 1), worst());
    values_[w_] = worst();
    if constexpr (Indexed) at_.resize(w_ + 1, 0);
  }

  static constexpr double worst() {
    return Greater ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  static bool better(double a, double b) { return Greater ? a > b : a < b; }
  // Whether a newer value takes over from an older one of the same rank.
  static bool newer_wins(double newer, double older) { return Newest ? !better(older, newer) : better(newer, older); }
  static double best(double a, double b) { return better(a, b) ? a : b; }
  // The same in the low lane, as the one instruction it is (maxsd / minsd,
  // which give b unless a is better): never a branch on the data.
  static __m128d best(__m128d a, __m128d b) { return Greater ? _mm_max_sd(a, b) : _mm_min_sd(a, b); }
  // The extreme of an older and a newer value, equal values going to the
  // newer with Newest, else to the older: best() with the operand that
  // wins a tie second.
  template <class V>
  static V join(V older, V newer) {
    return Newest ? best(older, newer) : best(newer, older);
  }


  // A complete block's values turned into its suffix extremes, by quarters
  // so that the chains of dependent comparisons are short: first the last
  // quarter's suffix extremes together with the extremes of the three
  // others, then the three others' suffix extremes side by side, each
  // starting from the extreme of everything after it. Every value is read
  // before it is overwritten and only in the width it was stored in (a
  // wider load of narrower fresh stores would stall).
  static void suffix_extremes(double* cur, std::uint64_t w) {
    const std::uint64_t q = w / 4;
    if (q == 0) {
      for (std::uint64_t k = w - 1; k-- > 0;) _mm_store_sd(cur + k, join(_mm_load_sd(cur + k), _mm_load_sd(cur + k + 1)));
      return;
    }
    // The last quarter is [3q, w): first its part above 4q.
    __m128d a3 = _mm_set_sd(worst());
    for (std::uint64_t k = w; k-- > 4 * q;) {
      a3 = join(_mm_load_sd(cur + k), a3);
      _mm_store_sd(cur + k, a3);
    }
    __m128d m0 = _mm_set_sd(worst()), m1 = m0, m2 = m0;
    for (std::uint64_t t = q; t-- > 0;) {
      m0 = join(_mm_load_sd(cur + t), m0);
      m1 = join(_mm_load_sd(cur + q + t), m1);
      m2 = join(_mm_load_sd(cur + 2 * q + t), m2);
      a3 = join(_mm_load_sd(cur + 3 * q + t), a3);
      _mm_store_sd(cur + 3 * q + t, a3);
    }
    __m128d b2 = a3, b1 = join(m2, b2), b0 = join(m1, b1);
    for (std::uint64_t t = q; t-- > 0;) {
      b0 = join(_mm_load_sd(cur + t), b0);
      b1 = join(_mm_load_sd(cur + q + t), b1);
      b2 = join(_mm_load_sd(cur + 2 * q + t), b2);
      _mm_store_sd(cur + t, b0);
      _mm_store_sd(cur + q + t, b1);
      _mm_store_sd(cur + 2 * q + t, b2);
    }
  }

  // The same with the position of each suffix extreme; among equal values
  // the older wins (the newer with Newest).
  static void suffix_positions(double* cur, std::uint64_t* at, std::uint64_t w) {
    double m = cur[w - 1];
    std::uint64_t p = w - 1;
    at[w - 1] = p;
    for (std::uint64_t k = w - 1; k-- > 0;) {
      const double v = cur[k];
      const bool take = !newer_wins(m, v);
      m = take ? v : m;
      p = take ? k : p;
      cur[k] = m;
      at[k] = p;
    }
  }

  std::uint64_t w_;
  // Two blocks of w values and a sentinel each: the current block's inputs
  // (from cur_) and the previous block's suffix extremes.
  std::vector<double> values_;
  std::vector<std::uint64_t> at_;  // suffix positions of the previous block
  std::uint64_t cur_ = 0;
  std::uint64_t j_ = 0;  // position in the current block
  std::uint64_t block_start_ = 0;
  bool full_ = false;
  double pre_ = 0.0;
  std::uint64_t pre_at_ = 0;
  double value_ = 0.0;
  std::uint64_t index_ = 0;
};

// A NaN never wins a maximum (Greater) or a minimum: it counts as the value
// every other value beats.
template <bool Greater>
inline double nan_never_wins(double x) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return x != x ? (Greater ? -inf : inf) : x;
}

}  // namespace norvalis::indicators::incremental
