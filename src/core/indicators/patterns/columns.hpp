// The column evaluation of the candlestick patterns: the rules over lanes of
// several bars, and the kernels that run a pattern over blocks of bars.
// Included by the .cpp files that define rules (not by users of the
// patterns: column_run.hpp is the interface).
//
// A pattern over columns gives exactly what its streaming type gives bar by
// bar. The streaming type, per bar, records the candle, updates one running
// sum per setting and tests its rule, whose && chain stops at the first false
// condition; on real bars that chain mispredicts a branch or two per bar, and
// each average it reads costs a division. A kernel does the same work in
// another order, over a block of up to kRows bars:
//  - the measures (body, range, shadows) the pattern's averages sum;
//  - each running sum, bar by bar with the streaming average's operations in
//    the same order (the same bits); settings of the same period and range
//    share one sum (kSumOf), as their streaming sums are equal;
//  - each sum divided by its period, once per bar, several bars at a time;
//  - the rule, on lanes of W bars at a time: comparisons give lane masks, &&
//    and || evaluate both sides and pick chooses per lane, so a rule compiles
//    without branches. An average is its factor times the quotient above,
//    the operations the streaming average performs when it is read.
// Every array keeps kPre bars before the block, the candles the rules and the
// running sums look back to. Before the first bar they hold 0.0: a running
// sum minus 0.0 is the same sum, so the partial sums of the first bars come
// out as the streaming average's.
//
// Lanes are 2 bars wide (SSE2, every x86-64) or, where the processor has
// AVX2, 4 bars wide for the fast form of the kernels. Each lane performs the
// one-bar operations (IEEE additions, subtractions, products, quotients and
// comparisons; no fused multiply-add), so both widths give the same bits.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/indicators/patterns/column_run.hpp"
#include "core/indicators/patterns/patterns.hpp"

// Lanes are taken by reference and, being always inlined, never passed at
// all; GCC would still warn that returning 4-bar lanes from a function
// compiled without AVX differs from the AVX convention.
#pragma GCC diagnostic ignored "-Wpsabi"

#if defined(__x86_64__) && defined(__SSE2__)
#define NORVALIS_CANDLE_AVX2 1
#else
#define NORVALIS_CANDLE_AVX2 0
#endif

namespace norvalis::indicators::patterns {

namespace lanes {

template <std::size_t W>
struct Types {
  typedef double Doubles __attribute__((vector_size(8 * W)));
  typedef std::int64_t Bits __attribute__((vector_size(8 * W)));
  // Unaligned loads and stores typed as doubles: a store of lanes may change
  // only doubles (memcpy could change anything, the block's pointers
  // included, which the compiler would then reload after every store).
  typedef double Unaligned __attribute__((vector_size(8 * W), aligned(alignof(double))));
};
template <std::size_t W>
using Doubles = typename Types<W>::Doubles;
template <std::size_t W>
using Bits = typename Types<W>::Bits;

// One price of W consecutive bars, and what comparing such prices gives (all
// bits set in a lane where the comparison holds).
template <std::size_t W>
struct Num {
  Doubles<W> v;
};
template <std::size_t W>
struct Mask {
  Bits<W> m;
};

#define NORVALIS_LANE [[gnu::always_inline]] inline

template <std::size_t W>
NORVALIS_LANE Num<W> lift(const Num<W>& x) {
  return x;
}
template <std::size_t W>
NORVALIS_LANE Num<W> lift(double x) {
  Num<W> r;
  for (std::size_t i = 0; i < W; ++i) r.v[i] = x;
  return r;
}
template <std::size_t W>
NORVALIS_LANE Num<W> load(const double* p) {
  return {*reinterpret_cast<const typename Types<W>::Unaligned*>(p)};
}
template <std::size_t W>
NORVALIS_LANE void store(double* p, const Num<W>& x) {
  *reinterpret_cast<typename Types<W>::Unaligned*>(p) = x.v;
}

template <class T>
inline constexpr std::size_t width_of = 0;
template <std::size_t W>
inline constexpr std::size_t width_of<Num<W>> = W;

// Lanes, or a double standing for the same value in every lane.
template <class T>
concept Value = std::same_as<T, double> || width_of<T> != 0;
template <class A, class B>
concept Operands = Value<A> && Value<B> && (width_of<A> | width_of<B>) != 0 &&
                   (width_of<A> == 0 || width_of<B> == 0 || width_of<A> == width_of<B>);
template <class A, class B>
inline constexpr std::size_t width_of_both = width_of<A> | width_of<B>;

// Lane by lane the operation of one bar: the same rounding, the same NaN rule
// (an ordered comparison with NaN is false).
#define NORVALIS_LANE_OPERATOR(OP, R)                                                    \
  template <class A, class B>                                                            \
    requires Operands<A, B>                                                              \
  NORVALIS_LANE R<width_of_both<A, B>> operator OP(const A& a, const B& b) {             \
    constexpr std::size_t W = width_of_both<A, B>;                                       \
    return {lift<W>(a).v OP lift<W>(b).v};                                               \
  }
NORVALIS_LANE_OPERATOR(+, Num)
NORVALIS_LANE_OPERATOR(-, Num)
NORVALIS_LANE_OPERATOR(*, Num)
NORVALIS_LANE_OPERATOR(/, Num)
NORVALIS_LANE_OPERATOR(<, Mask)
NORVALIS_LANE_OPERATOR(<=, Mask)
NORVALIS_LANE_OPERATOR(>, Mask)
NORVALIS_LANE_OPERATOR(>=, Mask)
#undef NORVALIS_LANE_OPERATOR

// The bitwise steps of masks and selections. Written with plain vector
// operators, GCC turns an and/or of comparison masks into a per-lane select
// and, lacking a blend instruction in SSE2, lowers that to scalar moves; the
// SSE2 operations keep them single instructions. (With AVX2 the plain
// operators become blends.)
template <std::size_t W>
NORVALIS_LANE Bits<W> bit_and(const Bits<W>& a, const Bits<W>& b) {
#if defined(__SSE2__)
  if constexpr (W == 2) return (Bits<2>)_mm_and_pd((__m128d)a, (__m128d)b);
#endif
  return a & b;
}
template <std::size_t W>
NORVALIS_LANE Bits<W> bit_or(const Bits<W>& a, const Bits<W>& b) {
#if defined(__SSE2__)
  if constexpr (W == 2) return (Bits<2>)_mm_or_pd((__m128d)a, (__m128d)b);
#endif
  return a | b;
}
template <std::size_t W>
NORVALIS_LANE Bits<W> bit_xor(const Bits<W>& a, const Bits<W>& b) {
#if defined(__SSE2__)
  if constexpr (W == 2) return (Bits<2>)_mm_xor_pd((__m128d)a, (__m128d)b);
#endif
  return a ^ b;
}
// ~a & b
template <std::size_t W>
NORVALIS_LANE Bits<W> bit_and_not(const Bits<W>& a, const Bits<W>& b) {
#if defined(__SSE2__)
  if constexpr (W == 2) return (Bits<2>)_mm_andnot_pd((__m128d)a, (__m128d)b);
#endif
  return ~a & b;
}

// Both sides always evaluated: no branch.
template <std::size_t W>
NORVALIS_LANE Mask<W> operator&&(const Mask<W>& a, const Mask<W>& b) {
  return {bit_and<W>(a.m, b.m)};
}
template <std::size_t W>
NORVALIS_LANE Mask<W> operator||(const Mask<W>& a, const Mask<W>& b) {
  return {bit_or<W>(a.m, b.m)};
}
template <std::size_t W>
NORVALIS_LANE Mask<W> operator!(const Mask<W>& a) {
  return {bit_xor<W>(a.m, Bits<W>{} == Bits<W>{})};
}
template <std::size_t W>
NORVALIS_LANE Mask<W> operator!=(const Mask<W>& a, const Mask<W>& b) {
  return {bit_xor<W>(a.m, b.m)};
}
template <std::size_t W>
NORVALIS_LANE Mask<W> operator==(const Mask<W>& a, const Mask<W>& b) {
  return !(a != b);
}

template <std::size_t W, Value A, Value B>
NORVALIS_LANE Num<W> pick(const Mask<W>& m, const A& a, const B& b) {
  const Bits<W> x = (Bits<W>)lift<W>(a).v;
  const Bits<W> y = (Bits<W>)lift<W>(b).v;
  return {(Doubles<W>)bit_or<W>(bit_and<W>(m.m, x), bit_and_not<W>(m.m, y))};
}

template <std::size_t W>
NORVALIS_LANE Num<W> abs_of(const Num<W>& x) {
  return {(Doubles<W>)bit_and_not<W>((Bits<W>)lift<W>(-0.0).v, (Bits<W>)x.v)};
}
// The larger (smaller) of two prices; for prices in a frame, which are never
// NaN, the same as the one-bar forms (`a > b ? a : b`, one instruction).
template <std::size_t W>
NORVALIS_LANE Num<W> max_of(const Num<W>& a, const Num<W>& b) {
#if defined(__SSE2__)
  if constexpr (W == 2) return {(Doubles<2>)_mm_max_pd(a.v, b.v)};
#endif
  return {a.v > b.v ? a.v : b.v};
}
template <std::size_t W>
NORVALIS_LANE Num<W> min_of(const Num<W>& a, const Num<W>& b) {
#if defined(__SSE2__)
  if constexpr (W == 2) return {(Doubles<2>)_mm_min_pd(a.v, b.v)};
#endif
  return {a.v < b.v ? a.v : b.v};
}

// True when every lane is zero (a number times zero: neither NaN nor
// infinite).
template <std::size_t W>
NORVALIS_LANE bool all_zero(const Num<W>& x) {
  bool ok = true;
  for (std::size_t i = 0; i < W; ++i) ok &= x.v[i] == 0.0;
  return ok;
}

}  // namespace lanes

// The bars of one block and what the kernels derive from them, each array
// with kPre bars before the block; plus everything carried from block to
// block.
struct CandleBlock {
  static constexpr std::size_t kPre = 16;
  static constexpr std::size_t kRows = 512;
  static constexpr std::size_t kMaxWidth = 4;
  // Room for the last lanes of a block whose length is not a multiple of the
  // width; those lanes' results are not used.
  static constexpr std::size_t kLen = kPre + kRows + kMaxWidth;
  static_assert(kRows % kMaxWidth == 0);

  alignas(64) double open[kLen]{};
  alignas(64) double high[kLen]{};
  alignas(64) double low[kLen]{};
  alignas(64) double close[kLen]{};
  // Measures by CandleRange.
  alignas(64) double measure[3][kLen]{};
  // By setting (only those standing for their sum, kSumOf): the running sum
  // before each bar, divided by the period.
  alignas(64) double base[kCandleSettingCount][kLen]{};
  alignas(64) double codes[kRows + kMaxWidth]{};
  // Where the kernels read the prices (open, high, low, close) of block row
  // r: prices[k][r]. The arrays above, or the caller's columns themselves
  // when the block's bars and the kPre bars before them are consecutive rows
  // of those columns.
  std::array<const double*, 4> prices{open, high, low, close};
  // The running sums after the last bar and how many non-finite measures
  // each window holds.
  std::array<double, kCandleSettingCount> sum{};
  std::array<std::uint32_t, kCandleSettingCount> nonfinite{};
  std::uint64_t bars = 0;  // bars fed before this block
  HikkakeSetup setup;      // the hikkakes' pending setup
};

// Every window and every look-back fits in the bars kept before a block.
static_assert(std::ranges::all_of(kSettingParams, [](const CandleSettingParams& p) { return p.period <= CandleBlock::kPre; }));

// The frame of the rules over lanes: bars row, row + 1, ... row + W - 1 of a
// block.
template <std::size_t W>
class ColumnFrame {
 public:
  using Code = lanes::Num<W>;

  ColumnFrame(const CandleBlock& b, std::size_t row)
      : b_(b), open_(b.prices[0]), high_(b.prices[1]), low_(b.prices[2]), close_(b.prices[3]), row_(row) {}

  NORVALIS_LANE BasicCandle<Code> candle(std::uint64_t back) const {
    const std::size_t r = row_ - back;
    return {lanes::load<W>(open_ + r), lanes::load<W>(high_ + r), lanes::load<W>(low_ + r), lanes::load<W>(close_ + r)};
  }

  // The streaming average's value as of candle `back`: the factor times the
  // sum's quotient (or the candle's own measure for period 0), halved for the
  // two shadows of the Shadows range.
  NORVALIS_LANE Code avg(CandleSetting s, std::uint64_t back) const {
    const CandleSettingParams p = params(s);
    const Code base = p.period == 0 ? measure(p.range, candle(back))
                                    : lanes::load<W>(b_.base[static_cast<std::size_t>(kSumOf[static_cast<std::size_t>(s)])] + row_ - back);
    return p.range == CandleRange::Shadows ? p.factor * base / 2.0 : p.factor * base;
  }

 private:
  const CandleBlock& b_;
  const double* open_;
  const double* high_;
  const double* low_;
  const double* close_;
  std::size_t row_;
};

namespace columns {

inline constexpr std::size_t kPre = CandleBlock::kPre;

// The running sums a list of settings needs, one per period and range.
struct SumList {
  std::array<CandleSetting, SettingList::kMax> items{};
  std::size_t count = 0;
  unsigned ranges = 0;  // bit r: CandleRange r is measured
};

constexpr SumList sums_of(const SettingList& l) {
  SumList out;
  for (std::size_t i = 0; i < l.count; ++i) {
    const CandleSetting k = kSumOf[static_cast<std::size_t>(l.items[i])];
    if (params(k).period == 0) continue;
    bool seen = false;
    for (std::size_t j = 0; j < out.count; ++j) seen |= out.items[j] == k;
    if (seen) continue;
    out.items[out.count++] = k;
    out.ranges |= 1u << static_cast<unsigned>(params(k).range);
  }
  return out;
}

constexpr std::size_t at(CandleSetting s) { return static_cast<std::size_t>(s); }
constexpr std::size_t at(CandleRange r) { return static_cast<std::size_t>(r); }

// Whether the fast form runs 4 bars at a time (set in columns.cpp).
bool wide_lanes();

// The measures of range R of bars j.., kept for the windows, when the sums S
// need them; the finiteness check takes them in.
template <SumList S, CandleRange R, std::size_t W>
NORVALIS_LANE void fresh_measure(CandleBlock& b, std::size_t j, const BasicCandle<lanes::Num<W>>& c,
                                 lanes::Num<W>& zero) {
  if constexpr ((S.ranges & (1u << at(R))) != 0) {
    const lanes::Num<W> m = measure(R, c);
    lanes::store<W>(b.measure[at(R)] + j, m);
    zero = zero + m * 0.0;
  }
}

// Bars j, j + 1, ... (`steps` of them, at most W) of the running sum standing
// for K: the sum before each bar, divided by the period, is the bar's base.
// The streaming update for a window of finite measures: `sum -= old;
// sum = m + sum` (the old measure is 0.0 while the window fills).
template <CandleSetting K, std::size_t W, std::size_t... I>
NORVALIS_LANE void sum_steps(CandleBlock& b, std::size_t j, double& sum, std::size_t steps, std::index_sequence<I...>) {
  constexpr std::size_t period = params(K).period;
  const double* m = b.measure[at(params(K).range)] + j;
  const double* old = m - period;
  double base[W];
  ((base[I] = sum, sum = I < steps ? m[I] + (sum - old[I]) : sum), ...);
  lanes::store<W>(b.base[at(K)] + j, lanes::Num<W>{lanes::Doubles<W>{base[I]...}} / static_cast<double>(period));
}

// Bars j, j + 1, ... (W of them; the running sums take `steps`) of the fast
// form below.
template <SumList S, class Rule, std::size_t W, std::size_t... I>
NORVALIS_LANE void fast_bars(CandleBlock& b, std::size_t j, [[maybe_unused]] std::size_t steps, double* codes,
                             lanes::Num<W>& zero, [[maybe_unused]] double* sum, std::index_sequence<I...>) {
  const ColumnFrame<W> f(b, j);
  const BasicCandle<lanes::Num<W>> c = f.candle(0);
  zero = zero + ((c.open + c.high) + (c.low + c.close)) * 0.0;
  fresh_measure<S, CandleRange::RealBody>(b, j, c, zero);
  fresh_measure<S, CandleRange::HighLow>(b, j, c, zero);
  fresh_measure<S, CandleRange::Shadows>(b, j, c, zero);
  (sum_steps<S.items[I], W>(b, j, sum[I], steps, std::make_index_sequence<W>{}), ...);
  lanes::store<W>(codes + (j - kPre), Rule::apply(f));
}
template <SumList S, class Rule, std::size_t W>
NORVALIS_LANE void fast_bars(CandleBlock& b, std::size_t j, std::size_t steps, double* codes, lanes::Num<W>& zero,
                             double* sum) {
  fast_bars<S, Rule, W>(b, j, steps, codes, zero, sum, std::make_index_sequence<S.count>{});
}

// The fast form of a kernel's work on a block, in one pass: per W bars their
// measures, the running sums bar by bar, their quotients, and the rule. With
// several sums their chains of dependent additions overlap, and the rule's
// work overlaps them all. Returns false, leaving the sums as they were, when
// a price or a measure of the block (or a window) is not finite.
template <SumList S, class Rule, std::size_t W, std::size_t... I>
NORVALIS_LANE bool fast_pass(CandleBlock& b, std::size_t n, double* codes, std::index_sequence<I...>) {
  if ((false || ... || (b.nonfinite[at(S.items[I])] != 0))) return false;
  double sum[] = {b.sum[at(S.items[I])]..., 0.0};
  lanes::Num<W> zero = lanes::lift<W>(0.0);  // stays zero while everything is finite
  std::size_t j = kPre;
  for (; j + W <= kPre + n; j += W) fast_bars<S, Rule, W>(b, j, W, codes, zero, sum);
  if (j < kPre + n) fast_bars<S, Rule, W>(b, j, kPre + n - j, codes, zero, sum);
  if (!lanes::all_zero(zero)) return false;
  ((b.sum[at(S.items[I])] = sum[I]), ...);
  return true;
}

template <SumList S, class Rule>
bool fast_pass_narrow(CandleBlock& b, std::size_t n, double* codes) {
  return fast_pass<S, Rule, 2>(b, n, codes, std::make_index_sequence<S.count>{});
}
#if NORVALIS_CANDLE_AVX2
template <SumList S, class Rule>
[[gnu::target("avx2")]] bool fast_pass_wide(CandleBlock& b, std::size_t n, double* codes) {
  return fast_pass<S, Rule, 4>(b, n, codes, std::make_index_sequence<S.count>{});
}
#endif

// The exact form, in steps over the whole block: measures, sums, quotients,
// rule. Windows holding a non-finite measure take the streaming update as it
// is, summing the window afresh once the last such measure has left.

template <CandleRange R>
void fill_measures(CandleBlock& b, std::size_t n) {
  for (std::size_t j = kPre; j < kPre + n; j += 2)
    lanes::store<2>(b.measure[at(R)] + j, measure(R, ColumnFrame<2>(b, j).candle(0)));
}

template <CandleSetting K>
void sum_exact(CandleBlock& b, std::size_t n) {
  constexpr std::size_t period = params(K).period;
  const double* m = b.measure[at(params(K).range)];
  double* base = b.base[at(K)];
  double sum = b.sum[at(K)];
  std::uint32_t held = b.nonfinite[at(K)];
  for (std::size_t j = kPre; j < kPre + n; ++j) {
    base[j] = sum;
    const std::uint32_t held_before = held;
    const double old = m[j - period];
    held -= !std::isfinite(old);
    sum -= old;
    held += !std::isfinite(m[j]);
    if (held_before != 0 && held == 0) {
      sum = 0.0;
      for (std::size_t t = j + 1 - period; t <= j; ++t) sum += m[t];
    } else {
      sum = m[j] + sum;
    }
  }
  b.sum[at(K)] = sum;
  b.nonfinite[at(K)] = held;
  for (std::size_t j = kPre; j < kPre + n; j += 2)
    lanes::store<2>(base + j, lanes::load<2>(base + j) / static_cast<double>(period));
}

template <SumList S, class Rule, std::size_t... I>
void exact_pass(CandleBlock& b, std::size_t n, double* codes, std::index_sequence<I...>) {
  if constexpr (S.ranges & (1u << at(CandleRange::RealBody))) fill_measures<CandleRange::RealBody>(b, n);
  if constexpr (S.ranges & (1u << at(CandleRange::HighLow))) fill_measures<CandleRange::HighLow>(b, n);
  if constexpr (S.ranges & (1u << at(CandleRange::Shadows))) fill_measures<CandleRange::Shadows>(b, n);
  (sum_exact<S.items[I]>(b, n), ...);
  for (std::size_t j = kPre; j < kPre + n; j += 2) lanes::store<2>(codes + (j - kPre), Rule::apply(ColumnFrame<2>(b, j)));
}

// The codes of the block's `n` bars by the settings L and the rule: the fast
// form (false when it gives up) or the exact one.
template <SettingList L, class Rule>
bool run_rule(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  constexpr SumList S = sums_of(L);
  if (exact) {
    exact_pass<S, Rule>(b, n, codes, std::make_index_sequence<S.count>{});
    return true;
  }
#if NORVALIS_CANDLE_AVX2
  if (wide_lanes()) return fast_pass_wide<S, Rule>(b, n, codes);
#endif
  return fast_pass_narrow<S, Rule>(b, n, codes);
}

// Keeps the block's last kPre bars (of every array the settings L use) for
// the next block.
template <SettingList L>
void carry(CandleBlock& b, std::size_t n) {
  constexpr SumList S = sums_of(L);
  double* own[] = {b.open, b.high, b.low, b.close};
  for (std::size_t k = 0; k < 4; ++k) std::memmove(own[k], b.prices[k] + n, kPre * sizeof(double));
  auto keep = [&](double* a) { std::memmove(a, a + n, kPre * sizeof(double)); };
  for (std::size_t r = 0; r < 3; ++r)
    if (S.ranges & (1u << r)) keep(b.measure[r]);
  for (std::size_t i = 0; i < S.count; ++i) keep(b.base[at(S.items[i])]);
  b.bars += n;
}

// The kernel of a frame pattern: its rule on every bar, 0.0 before its first
// signal bar.
template <const PatternDef& D, class Rule>
bool frame_kernel(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  if (!run_rule<D.settings, Rule>(b, n, codes, exact)) return false;
  if (b.bars + 1 < D.first_signal) std::fill_n(codes, std::min<std::uint64_t>(n, D.first_signal - 1 - b.bars), 0.0);
  carry<D.settings>(b, n);
  return true;
}

}  // namespace columns

// The streaming rule and the column kernel of frame pattern TYPE, from the
// rule written for both (rules::generic::TYPE<F>, in the including file).
#define NORVALIS_FRAME_PATTERN(TYPE)                                                     \
  double rules::TYPE(const CandleFrame& f) { return rules::generic::TYPE<CandleFrame>(f); } \
  namespace {                                                                           \
  struct TYPE##_rule {                                                                  \
    template <class F>                                                                  \
    NORVALIS_RULE static typename F::Code apply(const F& f) {                           \
      return rules::generic::TYPE<F>(f);                                                \
    }                                                                                   \
  };                                                                                    \
  }                                                                                     \
  bool column_kernels::TYPE(CandleBlock& b, std::size_t n, double* codes, bool exact) { \
    return columns::frame_kernel<defs::TYPE, TYPE##_rule>(b, n, codes, exact);          \
  }

}  // namespace norvalis::indicators::patterns
