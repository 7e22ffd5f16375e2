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
//  1. the measures (body, range, shadows) the pattern's averages sum;
//  2. each running sum, bar by bar with the streaming average's operations
//     in the same order (the same bits); settings of the same period and
//     range share one sum (kSumOf), as their streaming sums are equal;
//  3. each sum divided by its period, once per bar, in lanes;
//  4. the rule, kWidth bars at a time: comparisons give lane masks, && and
//     || evaluate both sides and pick chooses per lane, so a rule compiles
//     without branches. An average is its factor times the quotient of step
//     3, the operations the streaming average performs when it is read.
// Every array keeps kPre bars before the block, the candles the rules and
// the running sums look back to. Before the first bar they hold 0.0: a
// running sum minus 0.0 is the same sum, so the partial sums of the first
// bars come out as the streaming average's.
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

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {

namespace lanes {

inline constexpr std::size_t kWidth = 2;
typedef double Doubles __attribute__((vector_size(8 * kWidth)));
typedef std::int64_t Bits __attribute__((vector_size(8 * kWidth)));

// One price of kWidth consecutive bars, and what comparing such prices gives
// (all bits set in a lane where the comparison holds).
struct Num {
  Doubles v;
};
struct Mask {
  Bits m;
};

#define NORVALIS_LANE [[gnu::always_inline]] inline

NORVALIS_LANE Num lift(Num x) { return x; }
NORVALIS_LANE Num lift(double x) {
  Num r;
  for (std::size_t i = 0; i < kWidth; ++i) r.v[i] = x;
  return r;
}
// Unaligned loads and stores typed as doubles: a store of lanes may change
// only doubles (memcpy could change anything, the block's pointers
// included, which the compiler would then reload after every store).
typedef double Unaligned __attribute__((vector_size(8 * kWidth), aligned(alignof(double))));
NORVALIS_LANE Num load(const double* p) { return {*reinterpret_cast<const Unaligned*>(p)}; }
NORVALIS_LANE void store(double* p, Num x) { *reinterpret_cast<Unaligned*>(p) = x.v; }
NORVALIS_LANE Num pair(double a, double b) { return {Doubles{a, b}}; }

template <class T>
concept Value = std::same_as<T, Num> || std::same_as<T, double>;
template <class A, class B>
concept Operands = Value<A> && Value<B> && (std::same_as<A, Num> || std::same_as<B, Num>);

// Lane by lane the operation of one bar: the same rounding, the same NaN rule
// (an ordered comparison with NaN is false).
#define NORVALIS_LANE_OPERATOR(OP, R)                \
  template <class A, class B>                        \
    requires Operands<A, B>                          \
  NORVALIS_LANE R operator OP(A a, B b) {            \
    return {lift(a).v OP lift(b).v};                 \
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
// SSE2 operations (always there on x86-64) keep them as single instructions.
#if defined(__SSE2__)
static_assert(sizeof(Bits) == sizeof(__m128d));
NORVALIS_LANE Bits bit_and(Bits a, Bits b) { return (Bits)_mm_and_pd((__m128d)a, (__m128d)b); }
NORVALIS_LANE Bits bit_or(Bits a, Bits b) { return (Bits)_mm_or_pd((__m128d)a, (__m128d)b); }
NORVALIS_LANE Bits bit_xor(Bits a, Bits b) { return (Bits)_mm_xor_pd((__m128d)a, (__m128d)b); }
NORVALIS_LANE Bits bit_and_not(Bits a, Bits b) { return (Bits)_mm_andnot_pd((__m128d)a, (__m128d)b); }  // ~a & b
#else
NORVALIS_LANE Bits bit_and(Bits a, Bits b) { return a & b; }
NORVALIS_LANE Bits bit_or(Bits a, Bits b) { return a | b; }
NORVALIS_LANE Bits bit_xor(Bits a, Bits b) { return a ^ b; }
NORVALIS_LANE Bits bit_and_not(Bits a, Bits b) { return ~a & b; }
#endif
NORVALIS_LANE Bits all_ones() { return Bits{} == Bits{}; }

// Both sides always evaluated: no branch.
NORVALIS_LANE Mask operator&&(Mask a, Mask b) { return {bit_and(a.m, b.m)}; }
NORVALIS_LANE Mask operator||(Mask a, Mask b) { return {bit_or(a.m, b.m)}; }
NORVALIS_LANE Mask operator!(Mask a) { return {bit_xor(a.m, all_ones())}; }
NORVALIS_LANE Mask operator==(Mask a, Mask b) { return !Mask{bit_xor(a.m, b.m)}; }
NORVALIS_LANE Mask operator!=(Mask a, Mask b) { return {bit_xor(a.m, b.m)}; }

template <Value A, Value B>
NORVALIS_LANE Num pick(Mask m, A a, B b) {
  const Bits x = (Bits)lift(a).v;
  const Bits y = (Bits)lift(b).v;
  return {(Doubles)bit_or(bit_and(m.m, x), bit_and_not(m.m, y))};
}

NORVALIS_LANE Num abs_of(Num x) { return {(Doubles)bit_and_not((Bits)lift(-0.0).v, (Bits)x.v)}; }
// As the one-bar forms: a NaN operand yields the other operand.
NORVALIS_LANE Num max_of(Num a, Num b) { return pick(Mask{bit_or(a.v > b.v, b.v != b.v)}, a, b); }
NORVALIS_LANE Num min_of(Num a, Num b) { return pick(Mask{bit_or(a.v < b.v, b.v != b.v)}, a, b); }

// True when every lane is a number (neither NaN nor infinite) times zero.
NORVALIS_LANE bool all_zero(Num x) {
  bool ok = true;
  for (std::size_t i = 0; i < kWidth; ++i) ok &= x.v[i] == 0.0;
  return ok;
}

}  // namespace lanes

// The bars of one block and what the kernels derive from them, each array
// with kPre bars before the block; plus everything carried from block to
// block.
struct CandleBlock {
  static constexpr std::size_t kPre = 16;
  static constexpr std::size_t kRows = 512;
  // Room for the last lanes of a block whose length is not a multiple of the
  // width; those lanes' results are not used.
  static constexpr std::size_t kLen = kPre + kRows + lanes::kWidth;
  static_assert(kRows % lanes::kWidth == 0);

  alignas(64) double open[kLen]{};
  alignas(64) double high[kLen]{};
  alignas(64) double low[kLen]{};
  alignas(64) double close[kLen]{};
  // Measures by CandleRange.
  alignas(64) double measure[3][kLen]{};
  // By setting (only those standing for their sum, kSumOf): the running sum
  // before each bar, divided by the period.
  alignas(64) double base[kCandleSettingCount][kLen]{};
  alignas(64) double codes[kRows + lanes::kWidth]{};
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

// The frame of the rules over lanes: bars row, row + 1, ... of a block.
class ColumnFrame {
 public:
  using Code = lanes::Num;

  ColumnFrame(const CandleBlock& b, std::size_t row)
      : b_(b), open_(b.prices[0]), high_(b.prices[1]), low_(b.prices[2]), close_(b.prices[3]), row_(row) {}

  NORVALIS_LANE BasicCandle<lanes::Num> candle(std::uint64_t back) const {
    const std::size_t r = row_ - back;
    return {lanes::load(open_ + r), lanes::load(high_ + r), lanes::load(low_ + r), lanes::load(close_ + r)};
  }

  // The streaming average's value as of candle `back`: the factor times the
  // sum's quotient (or the candle's own measure for period 0), halved for the
  // two shadows of the Shadows range.
  NORVALIS_LANE lanes::Num avg(CandleSetting s, std::uint64_t back) const {
    const CandleSettingParams p = params(s);
    const lanes::Num base = p.period == 0 ? measure(p.range, candle(back))
                                          : lanes::load(b_.base[static_cast<std::size_t>(kSumOf[static_cast<std::size_t>(s)])] + row_ - back);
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
using lanes::kWidth;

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

// The measures of range R of bars j, j + 1 (kept for the windows), when the
// sums S need them; the sums' finiteness check takes them in.
template <SumList S, CandleRange R>
NORVALIS_LANE lanes::Num fresh_measure(CandleBlock& b, std::size_t j, const BasicCandle<lanes::Num>& c,
                                       lanes::Num& zero) {
  if constexpr (!(S.ranges & (1u << at(R)))) {
    return lanes::lift(0.0);
  } else {
    const lanes::Num m = measure(R, c);
    lanes::store(b.measure[at(R)] + j, m);
    zero = zero + m * 0.0;
    return m;
  }
}

NORVALIS_LANE lanes::Num pick_range(CandleRange r, lanes::Num body, lanes::Num range, lanes::Num shadows) {
  return r == CandleRange::RealBody ? body : r == CandleRange::HighLow ? range : shadows;
}

// Bars j and j + 1 (or only j) of the running sum standing for K, whose
// measures there are m: the sum before each bar, divided by the period, is
// the bar's base.
template <CandleSetting K, bool Both>
NORVALIS_LANE void sum_step(CandleBlock& b, std::size_t j, lanes::Num m, double& sum) {
  constexpr std::size_t period = params(K).period;
  const double* old = b.measure[at(params(K).range)] + j - period;
  const double first = sum;
  sum = m.v[0] + (sum - old[0]);
  const double second = sum;
  if constexpr (Both) sum = m.v[1] + (sum - old[1]);
  lanes::store(b.base[at(K)] + j, lanes::pair(first, second) / static_cast<double>(period));
}

// The fast form of a kernel's work on a block, in one pass: per kWidth bars
// their measures, the running sums bar by bar, their quotients, and the rule.
// The running sums take the streaming update for windows of finite measures
// (`sum -= old; sum = m + sum`; the old measure is 0.0 while the window
// fills); with several sums their chains of dependent additions overlap, and
// the rule's work overlaps them all. Returns false, leaving the sums as they
// were, when a price or a measure of the block (or a window) is not finite.
template <SumList S, auto Rule, std::size_t... I>
[[gnu::flatten]] bool fast_pass(CandleBlock& b, std::size_t n, double* codes, std::index_sequence<I...>) {
  if ((false || ... || (b.nonfinite[at(S.items[I])] != 0))) return false;
  double sum[] = {b.sum[at(S.items[I])]..., 0.0};
  lanes::Num zero = lanes::lift(0.0);  // stays zero while everything is finite
  // Bars j and j + 1; for an odd block's last bar (Both false) the running
  // sums stop after bar j.
  auto bars = [&]<bool Both>(std::size_t j, std::bool_constant<Both>) {
    const ColumnFrame f(b, j);
    const BasicCandle<lanes::Num> c = f.candle(0);
    zero = zero + ((c.open + c.high) + (c.low + c.close)) * 0.0;
    [[maybe_unused]] const lanes::Num body = fresh_measure<S, CandleRange::RealBody>(b, j, c, zero);
    [[maybe_unused]] const lanes::Num range = fresh_measure<S, CandleRange::HighLow>(b, j, c, zero);
    [[maybe_unused]] const lanes::Num shadows = fresh_measure<S, CandleRange::Shadows>(b, j, c, zero);
    (sum_step<S.items[I], Both>(b, j, pick_range(params(S.items[I]).range, body, range, shadows), sum[I]), ...);
    lanes::store(codes + (j - kPre), Rule(f));
  };
  std::size_t j = kPre;
  for (; j + kWidth <= kPre + n; j += kWidth) bars(j, std::true_type{});
  if (j < kPre + n) bars(j, std::false_type{});
  if (!lanes::all_zero(zero)) return false;
  ((b.sum[at(S.items[I])] = sum[I]), ...);
  return true;
}
static_assert(kWidth == 2, "fast_pass steps the running sums two bars at a time");

// The exact form, in steps: measures, sums, quotients, rule, each over the
// whole block. Windows holding a non-finite measure take the streaming update
// as it is, summing the window afresh once the last such measure has left.

template <CandleRange R>
void fill_measures(CandleBlock& b, std::size_t n) {
  for (std::size_t j = kPre; j < kPre + n; j += kWidth)
    lanes::store(b.measure[at(R)] + j, measure(R, ColumnFrame(b, j).candle(0)));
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
  for (std::size_t j = kPre; j < kPre + n; j += kWidth)
    lanes::store(base + j, lanes::load(base + j) / static_cast<double>(period));
}

template <SumList S, auto Rule, std::size_t... I>
void exact_pass(CandleBlock& b, std::size_t n, double* codes, std::index_sequence<I...>) {
  if constexpr (S.ranges & (1u << at(CandleRange::RealBody))) fill_measures<CandleRange::RealBody>(b, n);
  if constexpr (S.ranges & (1u << at(CandleRange::HighLow))) fill_measures<CandleRange::HighLow>(b, n);
  if constexpr (S.ranges & (1u << at(CandleRange::Shadows))) fill_measures<CandleRange::Shadows>(b, n);
  (sum_exact<S.items[I]>(b, n), ...);
  for (std::size_t j = kPre; j < kPre + n; j += kWidth) lanes::store(codes + (j - kPre), Rule(ColumnFrame(b, j)));
}

// The codes of the block's `n` bars by the settings L and the rule (the fast
// form, or the exact one); then the block's last kPre bars are kept for the
// next block.
template <SettingList L, auto Rule>
bool run_rule(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  constexpr SumList S = sums_of(L);
  if (exact) exact_pass<S, Rule>(b, n, codes, std::make_index_sequence<S.count>{});
  else if (!fast_pass<S, Rule>(b, n, codes, std::make_index_sequence<S.count>{})) return false;
  return true;
}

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
template <const PatternDef& D, auto Rule>
bool frame_kernel(CandleBlock& b, std::size_t n, double* codes, bool exact) {
  if (!run_rule<D.settings, Rule>(b, n, codes, exact)) return false;
  if (b.bars + 1 < D.first_signal) std::fill_n(codes, std::min<std::uint64_t>(n, D.first_signal - 1 - b.bars), 0.0);
  carry<D.settings>(b, n);
  return true;
}

}  // namespace columns

// The streaming rule and the column kernel of frame pattern TYPE, compiled
// where its rule is defined.
#define NORVALIS_FRAME_PATTERN(TYPE)                                                       \
  template double rules::TYPE<CandleFrame>(const CandleFrame&);                           \
  bool column_kernels::TYPE(CandleBlock& b, std::size_t n, double* codes, bool exact) {   \
    return columns::frame_kernel<defs::TYPE, &rules::TYPE<ColumnFrame>>(b, n, codes, exact); \
  }

}  // namespace norvalis::indicators::patterns
