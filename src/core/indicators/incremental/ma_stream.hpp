// The classic set's moving averages and `MaStream`, the average of selectable
// kind behind every classic function with an MA-kind parameter (STOCH, STOCHF,
// STOCHRSI, APO, PPO, MACDEXT, BBANDS).
//
// Classic warm-up convention: every stage returns NaN until it has seen its
// lookback, then a number on every input. These are not the streaming
// library's SMA/WMA/EMA/TEMA (core/indicators/smoothing.hpp), which start
// at the first input.
//
// Kinds (shared by all callers, see `MaKind`):
//   0 SMA  ClassicSma     lookback n-1      5 TRIMA TRIMA      lookback n-1
//   1 EMA  SeededEma      lookback n-1      6 KAMA  KAMA       lookback n
//   2 WMA  ClassicWma     lookback n-1      7 MAMA  ClassicMama lookback 32 (period ignored)
//   3 DEMA DEMA           lookback 2(n-1)   8 T3    T3 (v=0.7)  lookback 6(n-1)
//   4 TEMA ClassicTema    lookback 3(n-1)
// Period 0 gives NaN for ever for every kind but MAMA.
//
// NaN inputs: EMA, DEMA, TEMA and T3 skip them (NaN out, state untouched);
// SMA, WMA and TRIMA take them in and give NaN while one is in their window;
// KAMA takes them in and stays NaN afterwards.
//
// Usage:
//   MaStream ma(period, kind);          // kind: 0 to 255, above 8 selects T3
//   double y = ma.next(x);
//   MaStream ma2(period, ma_kind_from_keyword(byte));  // plugin keyword rule
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <variant>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/window_sums.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators::incremental {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using windows::window_ring;

// The tallies of a running window sum (windows::WindowTally).
using windows::NonfiniteTally;
using windows::WindowTally;

using windows::bulk_rows;

// Simple average over the last n inputs from a running sum (the oldest
// value taken out first), under windows::RunningSum's rules: re-summed on a
// clock, when a far larger value has left and when the last non-finite one
// has.
class ClassicSma {
  using Sum = windows::RunningSum<windows::SumOrder::SubtractFirst>;

 public:
  explicit ClassicSma(std::uint64_t n) : sum_(n), n_(n), dn_(static_cast<double>(n)) {}
  double next(double x) {
    if (n_ == 0) return kNaN;
    sum_.push(x);
    return sum_.len() == n_ ? sum_.sum() / dn_ : kNaN;
  }
  // next() of n inputs in a row, none of them NaN. Each row's division is
  // off the running sum's chain of additions: in the same loop it costs
  // nothing, where a pass of its own after the loop would.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    if (n_ == 0) {
      for (std::uint64_t k = 0; k < n; ++k) out[k] = kNaN;
      return;
    }
    // Rows before the window is full (row k holds have + k + 1 values).
    const std::uint64_t have = sum_.len(), w = n_;
    const std::uint64_t filling = have >= w ? 0 : (w - have - 1 < n ? w - have - 1 : n);
    const double dn = dn_;
    sum_.push_many(
        x, n, [out, dn](std::uint64_t k, double s) __attribute__((always_inline)) { out[k] = s / dn; },
        [out, filling, dn](std::uint64_t k, double s, double) { out[k] = k < filling ? kNaN : s / dn; });
  }
  // a.next_many(x, out_a, n) and b.next_many(x, out_b, n) in one loop, so
  // that the two running sums advance side by side; the divisions of each
  // block of rows after it, off the chains.
  [[gnu::always_inline]] static void next_many_pair(ClassicSma& a, ClassicSma& b, const double* x, double* out_a,
                                                    double* out_b, std::uint64_t n) {
    bulk_rows(
        n, [&] { return a.full() && b.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          Sum::Steady sa(a.sum_), sb(b.sum_);
          const std::uint64_t rows = k + Sum::Steady::rows(b.sum_, Sum::Steady::rows(a.sum_, n - k));
          std::uint64_t j = k;
          while (j < rows) {
            const std::uint64_t e = rows - j < Sum::kLeanRun ? rows : j + Sum::kLeanRun;
            const windows::Magnitudes g = windows::magnitudes(x + j, e - j, Sum::kSafe);
            double top_a, top_b;
            const bool lean_a = sa.lean(g, top_a), lean_b = sb.lean(g, top_b);
            if (lean_a && lean_b) {
              for (std::uint64_t from = j; j < e; from = j) {
                const std::uint64_t block = e - j < kBlock ? e : j + kBlock;
                for (; j < block; ++j) {
                  sa.take_lean(x[j]);
                  sb.take_lean(x[j]);
                  out_a[j] = sa.sum;
                  out_b[j] = sb.sum;
                }
                windows::divide_rows(out_a, from, j, a.dn_);
                windows::divide_rows(out_b, from, j, b.dn_);
              }
              sa.settle_lean(top_a);
              sb.settle_lean(top_b);
              continue;
            }
            const std::uint64_t from = j;
            for (; j < e; ++j) {
              const double v = x[j];
              double ha, hb;
              std::uint64_t la, lb;
              if (!(sa.admits(v, ha, la) && sb.admits(v, hb, lb))) break;
              sa.take(v, ha, la);
              sb.take(v, hb, lb);
              out_a[j] = sa.sum;
              out_b[j] = sb.sum;
            }
            windows::divide_rows(out_a, from, j, a.dn_);
            windows::divide_rows(out_b, from, j, b.dn_);
            if (j < e) break;
          }
          sa.commit(a.sum_);
          sb.commit(b.sum_);
          return j - k;
        },
        [&](std::uint64_t k) {
          out_a[k] = a.next(x[k]);
          out_b[k] = b.next(x[k]);
        });
  }
  // a.next() of each input fed to b.next() (TRIMA), for inputs without NaN
  // once both windows are full. Returns the rows done; the row it stopped
  // at (a re-sum due, a non-finite value) is left to next(). (A function of
  // its own: inlined into a large caller, its loop loses registers, and the
  // counters it carries from row to row go through memory.)
  //
  // Where a run of inputs is lean (RunningSum::Steady::lean), a block of
  // rows at a time: the first sums, their divisions into means (two rows
  // per instruction, off the chains), then the second sums of those means.
  // The second sums of a block run in one loop with the first sums of the
  // next, so that the two chains of additions advance side by side. The
  // second sum takes a block of means by its exact rules: leanly where the
  // block's means allow, else row by row, push() taking a row that is due
  // to be re-summed.
  [[gnu::noinline]] static std::uint64_t chained_run(ClassicSma& a, ClassicSma& b, const double* x, double* out,
                                                          std::uint64_t n) {
    Sum::Steady sa(a.sum_), sb(b.sum_);
    const std::uint64_t rows = Sum::Steady::rows(b.sum_, Sum::Steady::rows(a.sum_, n));
    // The means of a block from its first sums (rows [from, m) still to be
    // divided), and whether the second sum takes them leanly (with the
    // largest magnitude it then holds).
    double mean[2][kBlock];
    struct Block {
      std::uint64_t at, m;
      bool lean;
      double top;
    };
    const auto means = [&](double* sums, Block& blk, std::uint64_t from,
                           const windows::Magnitudes& before) __attribute__((always_inline)) {
      windows::divide_pairs(sums, from, blk.m, a.dn_);
      const windows::Magnitudes g = windows::merge(before, windows::magnitudes(sums + from, blk.m - from, Sum::kSafe));
      blk.lean = sb.lean(g, blk.top);
    };
    // The second sums of a block that is not lean, row by row.
    const auto checked = [&](const double* sums, const Block& blk) __attribute__((always_inline)) {
      for (std::uint64_t i = 0; i < blk.m; ++i) {
        double h;
        std::uint64_t l;
        if (sb.admits(sums[i], h, l)) {
          sb.take(sums[i], h, l);
          out[blk.at + i] = sb.sum;
          continue;
        }
        // A mean of values no larger than kSafe is no larger either:
        // refused, it is one whose window is due to be re-summed.
        sb.commit(b.sum_);
        b.sum_.push(sums[i]);
        out[blk.at + i] = b.sum_.sum();
        sb = Sum::Steady(b.sum_);
      }
    };
    std::uint64_t j = 0;
    while (j < rows) {
      // The lean runs from j on, up to kLeanSpan rows: one pass of blocks
      // through them, so that the second sums start and finish alone once.
      std::uint64_t e = j;
      double top_a = sa.hi;
      while (e < rows && e - j < kLeanSpan) {
        const std::uint64_t to = rows - e < Sum::kLeanRun ? rows : e + Sum::kLeanRun;
        double top;
        if (!Sum::Steady::lean(windows::magnitudes(x + e, to - e, Sum::kSafe), top_a, top)) break;
        top_a = top;
        e = to;
      }
      if (e > j) {
        int cur = 0;
        Block blk{j, e - j < kBlock ? e - j : kBlock, false, 0.0};
        for (std::uint64_t i = 0; i < blk.m; ++i) {
          sa.take_lean(x[j + i]);
          mean[cur][i] = sa.sum;
        }
        means(mean[cur], blk, 0, windows::PairMagnitudes{}.get(true));
        j += blk.m;
        for (;;) {
          const double* now = mean[cur];
          double* next = mean[cur ^ 1];
          // The next block (no longer than this one).
          Block nb{j, e - j < kBlock ? e - j : kBlock, false, 0.0};
          std::uint64_t i = 0, divided = 0;
          // The magnitudes of the means the loop below divides (those of
          // values no larger than kSafe are no larger either).
          windows::PairMagnitudes seen;
          if (blk.lean) {
            // Two rows of each sum per step, each pair's two divisions in
            // one instruction as soon as its sums are there. (The sums'
            // state in plain locals: nothing the loop stores can then be
            // taken to change them.)
            Sum::Steady la = sa, lb = sb;
            double* o = out + blk.at;
            const __m128d d1 = _mm_set1_pd(a.dn_), d2 = _mm_set1_pd(b.dn_);
            const auto pairs = [&](auto first) __attribute__((always_inline)) {
              for (; i + 2 <= nb.m; i += 2) {
                first(j + i);
                const double a0 = la.sum;
                first(j + i + 1);
                lb.take_lean(now[i]);
                const double b0 = lb.sum;
                lb.take_lean(now[i + 1]);
                const __m128d m = _mm_div_pd(_mm_set_pd(la.sum, a0), d1);
                _mm_storeu_pd(next + i, m);
                seen.add(m);
                _mm_storeu_pd(o + i, _mm_div_pd(_mm_set_pd(lb.sum, b0), d2));
              }
            };
            // The value leaving the first sum is one of this call's inputs
            // from row w on: read there, its slot written once it is known
            // to stay in the window (keep()).
            if (j >= la.w) {
              pairs([&](std::uint64_t r) __attribute__((always_inline)) { la.take_lean(x[r], x[r - la.w]); });
              la.keep(x + j, i);
            } else {
              pairs([&](std::uint64_t r) __attribute__((always_inline)) { la.take_lean(x[r]); });
            }
            divided = i;
            for (std::uint64_t q = i; q < blk.m; ++q) {
              lb.take_lean(now[q]);
              o[q] = lb.sum;
            }
            lb.settle_lean(blk.top);
            sa = la;
            sb = lb;
          } else {
            checked(now, blk);
          }
          for (; i < nb.m; ++i) {
            sa.take_lean(x[j + i]);
            next[i] = sa.sum;
          }
          windows::divide_pairs(out, blk.at + divided, blk.at + blk.m, b.dn_);
          if (nb.m == 0) break;
          means(next, nb, divided, seen.get(true));
          j += nb.m;
          blk = nb;
          cur ^= 1;
        }
        sa.settle_lean(top_a);
        continue;
      }
      e = rows - j < Sum::kLeanRun ? rows : j + Sum::kLeanRun;
      const std::uint64_t from = j;
      for (; j < e; ++j) {
        const double v = x[j];
        double ha;
        std::uint64_t la;
        // The second average takes a mean of values no larger than kSafe: it
        // is admitted whatever it is while its largest value stays held.
        if (!(sa.admits(v, ha, la) && sb.admits_any())) break;
        sa.take(v, ha, la);
        sb.take(sa.sum / a.dn_);
        out[j] = sb.sum;
      }
      windows::divide_pairs(out, from, j, b.dn_);
      if (j < e) break;
    }
    sa.commit(a.sum_);
    sb.commit(b.sum_);
    return j;
  }
  // A full window of values no larger than RunningSum::kSafe (the loops
  // above can take rows).
  bool full() const { return n_ != 0 && sum_.steady(); }
  std::uint64_t period() const { return n_; }

 private:
  // Rows whose sums are divided together, after the block's chains.
  static constexpr std::uint64_t kBlock = 64;
  // The most rows of lean runs a chained pass takes at once.
  static constexpr std::uint64_t kLeanSpan = 4096;

  Sum sum_;
  std::uint64_t n_;
  double dn_;
};

// Exponential stage seeded with the mean of its first n inputs.
class SeededEma {
 public:
  explicit SeededEma(std::uint64_t n)
      : n_(n), alpha_(2.0 / (static_cast<double>(n) + 1.0)), seed_index_(n == 0 ? 0 : n - 1) {}

  // One raw step; the caller guarantees n >= 1 (NaN inputs are its business).
  double step(double x) {
    const std::uint64_t c = count_++;
    if (c < seed_index_) {
      seed_sum_ += x;
    } else if (c == seed_index_) {
      seed_sum_ += x;
      value_ = seed_sum_ / static_cast<double>(n_);
    } else {
      value_ = std::fma(alpha_, x - value_, value_);
    }
    return value_;
  }
  // The EMA kind: NaN inputs and period 0 give NaN and leave the state alone.
  double next(double x) {
    if (n_ == 0 || std::isnan(x)) return kNaN;
    return step(x);
  }
  // Past the seed: every step is the exponential one.
  bool seeded() const { return n_ != 0 && count_ > seed_index_; }
  // `rows` seeded steps taken outside, ending at `value`.
  void advance_seeded(double value, std::uint64_t rows) {
    value_ = value;
    count_ += rows;
  }
  // next() of n inputs in a row, none of them NaN.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return seeded(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          double v = value_;
          const double a = alpha_;
          for (std::uint64_t j = k; j < n; ++j) {
            v = std::fma(a, x[j] - v, v);
            out[j] = v;
          }
          advance_seeded(v, n - k);
          return n - k;
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }
  // a.next_many(x, out_a, n) and b.next_many(x, out_b, n) in one loop, so
  // that the two recurrences advance side by side.
  [[gnu::always_inline]] static void next_many_pair(SeededEma& a, SeededEma& b, const double* x, double* out_a,
                                                    double* out_b, std::uint64_t n) {
    bulk_rows(
        n, [&] { return a.seeded() && b.seeded(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          double va = a.value_, vb = b.value_;
          const double ka = a.alpha_, kb = b.alpha_;
          for (std::uint64_t j = k; j < n; ++j) {
            va = std::fma(ka, x[j] - va, va);
            vb = std::fma(kb, x[j] - vb, vb);
            out_a[j] = va;
            out_b[j] = vb;
          }
          a.advance_seeded(va, n - k);
          b.advance_seeded(vb, n - k);
          return n - k;
        },
        [&](std::uint64_t k) {
          out_a[k] = a.next(x[k]);
          out_b[k] = b.next(x[k]);
        });
  }
  double value() const { return value_; }
  std::uint64_t period() const { return n_; }
  double alpha() const { return alpha_; }

 private:
  std::uint64_t n_;
  double alpha_;
  std::uint64_t seed_index_;
  std::uint64_t count_ = 0;
  double seed_sum_ = 0.0;
  double value_ = kNaN;
};

// Weighted average, newest weight n, oldest weight 1, from running sums
// (windows::WeightedSums: a non-finite input counts while it is held).
class ClassicWma {
 public:
  explicit ClassicWma(std::uint64_t n)
      : sums_(n), n_(n), divisor_((static_cast<double>(n) + 1.0) * static_cast<double>(n) * 0.5) {}
  double next(double x) {
    if (n_ == 0) return kNaN;
    sums_.push(x);
    return sums_.len() == n_ ? sums_.weighted() / divisor_ : kNaN;
  }
  // next() of n inputs in a row, none of them NaN: once the window is full,
  // the running sums in locals (WeightedSums::run_full).
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return sums_.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          double* o = out + k;
          const double d = divisor_;
          return sums_.run_full(
              x + k, n - k, [o, d](std::uint64_t j, double w, double) __attribute__((always_inline)) { o[j] = w / d; });
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }
  // a.next_many(x, out_a, n) and b.next_many(x, out_b, n) in one loop, so
  // that the two pairs of running sums advance side by side.
  [[gnu::always_inline]] static void next_many_pair(ClassicWma& a, ClassicWma& b, const double* x, double* out_a,
                                                    double* out_b, std::uint64_t n) {
    bulk_rows(
        n, [&] { return a.sums_.full() && b.sums_.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          return full_pair(a, b, x + k, out_a + k, out_b + k, n - k);
        },
        [&](std::uint64_t k) {
          out_a[k] = a.next(x[k]);
          out_b[k] = b.next(x[k]);
        });
  }

 private:
  // The rows of next_many_pair() that both sums take in their steady loop
  // (WeightedSums::run_full_pair), each two rows' divisions of each average
  // in one instruction as soon as their sums are there, off the chains.
  // Returns the rows done. (A function of its own: inlined into a large
  // caller, its loop loses registers, and the sums' counters go through
  // memory.)
  [[gnu::noinline]] static std::uint64_t full_pair(ClassicWma& a, ClassicWma& b, const double* x, double* out_a,
                                                   double* out_b, std::uint64_t n) {
    const __m128d da = _mm_set1_pd(a.divisor_), db = _mm_set1_pd(b.divisor_);
    double pa = 0.0, pb = 0.0;
    const std::uint64_t r = windows::WeightedSums::run_full_pair(
        a.sums_, b.sums_, x, n, [&](std::uint64_t j, double wa, double wb) __attribute__((always_inline)) {
          if ((j & 1) == 0) {
            pa = wa;
            pb = wb;
            return;
          }
          _mm_storeu_pd(out_a + j - 1, _mm_div_pd(_mm_set_pd(wa, pa), da));
          _mm_storeu_pd(out_b + j - 1, _mm_div_pd(_mm_set_pd(wb, pb), db));
        });
    if (r & 1) {
      out_a[r - 1] = pa / a.divisor_;
      out_b[r - 1] = pb / b.divisor_;
    }
    return r;
  }

  windows::WeightedSums sums_;
  std::uint64_t n_;
  double divisor_;
};

// Chain of K seeded EMA stages; a stage is fed only once the stage before it
// has a value. Returns false when the chain has no output yet.
template <std::size_t K>
class EmaChain {
 public:
  explicit EmaChain(std::uint64_t n) : EmaChain(n, std::make_index_sequence<K>{}) {}
  // out[i] receives stage i's value for every stage that produced one.
  bool step(double x, double (&out)[K]) {
    double v = x;
    for (std::size_t i = 0; i < K; ++i) {
      v = stages_[i].step(v);
      if (std::isnan(v)) return false;
      out[i] = v;
    }
    return true;
  }
  std::uint64_t period() const { return stages_[0].period(); }
  bool seeded() const {
    for (const SeededEma& s : stages_)
      if (!s.seeded()) return false;
    return true;
  }
  // Rows while every stage is seeded: emit(k, e) with row k's stage values,
  // or, when a stage's value is NaN (a NaN reaches the last stage), nan(k)
  // for the row step() refuses. Every stage takes the row: once one stage is
  // NaN it stays NaN (its recurrence keeps it), so step() refuses every later
  // row whatever the stages after it hold, and they are never read again.
  template <class Emit, class Nan>
  [[gnu::always_inline]] void run_seeded(const double* x, std::uint64_t n, Emit&& emit, Nan&& nan) {
    double v[K], a[K];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < K; ++i) {
      v[i] = stages_[i].value();
      a[i] = stages_[i].alpha();
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      double u = x[k];
#pragma GCC unroll 8
      for (std::size_t i = 0; i < K; ++i) u = v[i] = std::fma(a[i], u - v[i], v[i]);
      if (u != u) nan(k);
      else emit(k, static_cast<const double(&)[K]>(v));
    }
#pragma GCC unroll 8
    for (std::size_t i = 0; i < K; ++i) stages_[i].advance_seeded(v[i], n);
  }
  // The bulk form of a chain's owner: slow(k) for a row before the chain is
  // seeded, emit(k, e) after, kNaN written to out where step() refuses.
  template <class Emit, class Slow>
  [[gnu::always_inline]] void many(const double* x, double* out, std::uint64_t n, Emit&& emit, Slow&& slow) {
    bulk_rows(
        n, [&] { return seeded(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          run_seeded(
              x + k, n - k,
              [&](std::uint64_t j, const double(&e)[K]) __attribute__((always_inline)) { emit(k + j, e); },
              [&](std::uint64_t j) __attribute__((always_inline)) { out[k + j] = kNaN; });
          return n - k;
        },
        slow);
  }

 private:
  template <std::size_t... I>
  EmaChain(std::uint64_t n, std::index_sequence<I...>) : stages_{((void)I, SeededEma(n))...} {}
  SeededEma stages_[K];
};

class DEMA {
 public:
  explicit DEMA(std::uint64_t timeperiod) : chain_(timeperiod) {}
  double next(double x) {
    if (std::isnan(x) || chain_.period() == 0) return kNaN;
    double e[2];
    if (!chain_.step(x, e)) return kNaN;
    return e[0] + e[0] - e[1];
  }
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    chain_.many(
        x, out, n,
        [out](std::uint64_t k, const double(&e)[2]) __attribute__((always_inline)) { out[k] = e[0] + e[0] - e[1]; },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  EmaChain<2> chain_;
};

class ClassicTema {
 public:
  explicit ClassicTema(std::uint64_t timeperiod) : chain_(timeperiod) {}
  double next(double x) {
    if (std::isnan(x) || chain_.period() == 0) return kNaN;
    double e[3];
    if (!chain_.step(x, e)) return kNaN;
    return e[0] * 3.0 - e[1] * 3.0 + e[2];
  }
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    chain_.many(
        x, out, n,
        [out](std::uint64_t k, const double(&e)[3]) __attribute__((always_inline)) {
          out[k] = e[0] * 3.0 - e[1] * 3.0 + e[2];
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  EmaChain<3> chain_;
};

// Triangular average: an SMA of ceil(n/2) fed into an SMA of floor(n/2) + 1.
class TRIMA {
 public:
  explicit TRIMA(std::uint64_t timeperiod)
      : first_(timeperiod - timeperiod / 2), second_(timeperiod / 2 + 1), n_(timeperiod) {}
  double next(double x) {
    const double y = first_.next(x);
    if (std::isnan(y)) return kNaN;
    return second_.next(y);
  }
  // next() of n inputs in a row, none of them NaN: once both windows are
  // full, the two averages in one loop.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return first_.full() && second_.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          return ClassicSma::chained_run(first_, second_, x + k, out + k, n - k);
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  ClassicSma first_, second_;
  std::uint64_t n_;
};

// Kaufman's adaptive average; the volatility is re-summed from the window.
class KAMA {
 public:
  // Also a conversion from a period.
  KAMA(std::uint64_t timeperiod) : ring_(window_ring(timeperiod, 1)), n_(timeperiod), clock_(timeperiod) {}
  double next(double x);
  // next() of n inputs in a row, none of them NaN: once past the seed, rows
  // whose changes are finite and leave the volatility to run on, in locals.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return steady(); },
        [&](std::uint64_t k) __attribute__((always_inline)) { return run_seeded(x + k, out + k, n - k); },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }
  // a.next_many(x, out_a, n) and b.next_many(x, out_b, n) over the same
  // inputs (fed the same inputs before): windows of up to kPairWindow
  // changes step side by side in one loop, from one array of the changes.
  static void next_many_pair(KAMA& a, KAMA& b, const double* x, double* out_a, double* out_b, std::uint64_t n);

 private:
  struct Lane;
  // The longest window next_many_pair() steps side by side (the arrays of a
  // block hold the longer window's values before it).
  static constexpr std::uint64_t kPairWindow = 256;
  bool steady() const { return n_ != 0 && count_ > n_ && tally_.nonfinite == 0 && value_ == value_; }
  static std::uint64_t side_by_side(KAMA& a, KAMA& b, const double* x, double* out_a, double* out_b,
                                    std::uint64_t m);
  [[gnu::always_inline]] std::uint64_t run_seeded(const double* x, double* out, std::uint64_t m) {
    constexpr double fast = 2.0 / 3.0, slow = 2.0 / 31.0;
    double* slot = ring_.slots();
    const std::uint64_t mask = ring_.mask(), w = n_ + 1, rows = clock_.rows_before_due(m);
    std::uint64_t t = ring_.tail(), nonzero = tally_.nonzero;
    double vol = volatility_, hi = hi_volatility_, value = value_, pushed = changes_.sum;
    std::uint64_t k = 0;
    for (; k < rows; ++k) {
      const double v = x[k], oldest = slot[(t - w) & mask], second = slot[(t - w + 1) & mask];
      const double left = std::fabs(second - oldest), change = std::fabs(v - slot[(t - 1) & mask]);
      double nvol = (vol - left) + change;
      const double nhi = windows::larger(nvol, hi);
      if (!(change <= windows::kMaxFinite) || nvol < windows::kDrop * nhi) break;
      nonzero = nonzero + (change != 0.0) - (left != 0.0);
      if (nonzero == 0) [[unlikely]] nvol = 0.0;
      vol = nvol;
      hi = nhi;
      pushed += change;
      slot[t++ & mask] = v;
      const double er = vol == 0.0 ? 0.0 : std::fabs(v - second) / vol;
      const double sc = er * (fast - slow) + slow;
      value = value + (v - value) * (sc * sc);
      out[k] = value;
    }
    ring_.rotate(k);
    count_ += k;
    changes_ = {pushed, changes_.count + k};
    volatility_ = vol;
    hi_volatility_ = hi;
    value_ = value;
    clock_.age += k;
    tally_.nonzero = nonzero;
    return k;
  }

  utils::RingBuffer<double> ring_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
  double value_ = 0.0;
  double volatility_ = 0.0;  // Σ|Δ| of the values held, O(1) per input
  double hi_volatility_ = 0.0;  // its largest since it was last re-summed
  WindowTally tally_;        // of the |Δ| terms
  windows::ResumClock clock_;
  windows::PushedSum changes_;  // the |Δ| terms since the last re-sum
};

// Tillson's T3: six chained seeded EMA stages blended by the volume factor.
class T3 {
 public:
  T3(std::uint64_t timeperiod, double vfactor);
  double next(double x) {
    if (std::isnan(x) || chain_.period() == 0) return kNaN;
    double e[6];
    if (!chain_.step(x, e)) return kNaN;
    return c1_ * e[5] + c2_ * e[4] + c3_ * e[3] + c4_ * e[2];
  }
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    const double c1 = c1_, c2 = c2_, c3 = c3_, c4 = c4_;
    chain_.many(
        x, out, n,
        [=](std::uint64_t k, const double(&e)[6]) __attribute__((always_inline)) {
          out[k] = c1 * e[5] + c2 * e[4] + c3 * e[3] + c4 * e[2];
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  EmaChain<6> chain_;
  double v_, c1_, c2_, c3_, c4_;
};

// The MESA adaptive stage lives with the Hilbert set; it is large, so the
// stream holds it on the heap. Copying a stream copies the stage.
namespace hilbert_ta {
class ClassicMama;
}
using hilbert_ta::ClassicMama;
class MamaStage {
 public:
  MamaStage();
  MamaStage(const MamaStage& o);
  MamaStage(MamaStage&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  MamaStage& operator=(MamaStage o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~MamaStage();
  ClassicMama& get() { return *p_; }

 private:
  ClassicMama* p_;
};

enum class MaKind : std::uint8_t { Sma = 0, Ema, Wma, Dema, Tema, Trima, Kama, Mama, T3 };

// The keyword rule of the plugins: 1..8 are used as given, 0 and 9..255 select SMA.
constexpr std::uint8_t ma_kind_from_keyword(std::uint8_t v) { return (v >= 1 && v <= 8) ? v : 0; }

class MaStream {
 public:
  MaStream(std::uint64_t period, std::uint8_t kind);

  double next(double x) {
    switch (stage_.index()) {
      case 0: return std::get_if<0>(&stage_)->next(x);
      case 1: return std::get_if<1>(&stage_)->next(x);
      case 2: return std::get_if<2>(&stage_)->next(x);
      case 3: return std::get_if<3>(&stage_)->next(x);
      case 4: return std::get_if<4>(&stage_)->next(x);
      case 5: return std::get_if<5>(&stage_)->next(x);
      case 6: return std::get_if<6>(&stage_)->next(x);
      case 7: return mama_next(x);
      default: return std::get_if<8>(&stage_)->next(x);
    }
  }
  // next() of n inputs in a row, none of them NaN: the kind chosen once,
  // not per row.
  void next_many(const double* x, double* out, std::uint64_t n);
  // next_many() of this stream and `other` over the same inputs; two
  // streams of the same simple, exponential or weighted kind step side by
  // side.
  void next_many_pair(MaStream& other, const double* x, double* out, double* out_other, std::uint64_t n);
  // The kind actually built (0..8).
  std::uint8_t kind() const { return static_cast<std::uint8_t>(stage_.index()); }

 private:
  double mama_next(double x);
  using Stage = std::variant<ClassicSma, SeededEma, ClassicWma, DEMA, ClassicTema, TRIMA, KAMA, MamaStage, T3>;
  static Stage make_stage(std::uint64_t period, std::uint8_t kind);
  Stage stage_;
};

}  // namespace norvalis::indicators::incremental
