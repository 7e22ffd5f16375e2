// Feeding columns to a pattern's kernel, kRows rows at a time. Where the rows
// before them were fed in turn, the kernel reads the block's rows where they
// are and writes their codes in place; otherwise the rows to feed are
// gathered into the block and their codes go back to their rows.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>

#include "core/indicators/patterns/column_run.hpp"
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {

constexpr std::size_t kPre = CandleBlock::kPre;
constexpr std::size_t kRows = CandleBlock::kRows;

enum RowState : std::uint8_t { kFed = 0, kSkipped = 1, kNaN = 2 };

bool none_skipped(const CandleColumns& in, std::size_t from, std::size_t n) {
  if (in.skip == nullptr) return true;
  bool any = false;
  for (std::size_t j = from; j < from + n; ++j) any |= in.skip[j] != 0;
  return !any;
}

// Copies rows [from, from + n) into the block; false when one of them has a
// NaN price or is flagged in skip (the copy is then redone row by row).
bool copy_all_fed(const CandleColumns& in, std::size_t from, std::size_t n, CandleBlock& b) {
  constexpr std::size_t W = 2;
  lanes::Bits<W> nan{};
  const double* src[] = {in.open + from, in.high + from, in.low + from, in.close + from};
  double* dst[] = {b.open + kPre, b.high + kPre, b.low + kPre, b.close + kPre};
  std::size_t i = 0;
  for (; i + W <= n; i += W) {
    for (std::size_t k = 0; k < 4; ++k) {
      const lanes::Num<W> x = lanes::load<W>(src[k] + i);
      lanes::store<W>(dst[k] + i, x);
      nan = lanes::bit_or<W>(nan, x.v != x.v);
    }
  }
  bool any = false;
  for (std::size_t k = 0; k < W; ++k) any |= nan[k] != 0;
  for (; i < n; ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      dst[k][i] = src[k][i];
      any |= src[k][i] != src[k][i];
    }
  }
  return !any && none_skipped(in, from, n);
}

bool avx2_supported() {
#if NORVALIS_CANDLE_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

std::atomic<bool>& wide_flag() {
  static std::atomic<bool> wide{avx2_supported()};
  return wide;
}

}  // namespace

bool columns::wide_lanes() { return wide_flag().load(std::memory_order_relaxed); }

bool set_candle_wide_lanes(bool wide) {
  wide_flag().store(wide && avx2_supported(), std::memory_order_relaxed);
  return columns::wide_lanes();
}

CandleColumnRun::CandleColumnRun(const PatternDef& def)
    : kernel_(def.columns), block_(std::make_unique<CandleBlock>()) {}

CandleColumnRun::~CandleColumnRun() = default;

void CandleColumnRun::feed(const CandleColumns& in, double* out) {
  CandleBlock& b = *block_;
  std::array<std::uint8_t, kRows> state;
  std::size_t fed_run = 0;  // consecutive fed rows of `in` just before `start`
  for (std::size_t start = 0; start < in.len; start += kRows) {
    const std::size_t rows = std::min(kRows, in.len - start);
    // Straight from the columns when the rows before the block were fed in
    // turn: no copy, the codes written in place. A NaN or infinite price
    // sends the block the long way.
    if (fed_run >= kPre && rows % CandleBlock::kMaxWidth == 0 && none_skipped(in, start, rows)) {
      b.prices = {in.open + start - kPre, in.high + start - kPre, in.low + start - kPre, in.close + start - kPre};
      if (kernel_(b, rows, out + start, false)) {
        fed_run += rows;
        continue;
      }
    }
    b.prices = {b.open, b.high, b.low, b.close};
    std::size_t n = 0;
    const bool plain = copy_all_fed(in, start, rows, b);
    if (plain) {
      n = rows;
    } else {
      for (std::size_t i = 0; i < rows; ++i) {
        const double o = in.open[start + i], h = in.high[start + i], l = in.low[start + i], c = in.close[start + i];
        const bool skip = in.skip != nullptr && in.skip[start + i] != 0;
        state[i] = skip ? kSkipped : (o != o) | (h != h) | (l != l) | (c != c) ? kNaN : kFed;
        // Written in any case, kept only when fed.
        b.open[kPre + n] = o;
        b.high[kPre + n] = h;
        b.low[kPre + n] = l;
        b.close[kPre + n] = c;
        n += state[i] == kFed;
      }
    }
    // The lanes past the last bar see zeros, never a stale non-finite price.
    for (std::size_t k = kPre + n; k < kPre + n + CandleBlock::kMaxWidth; ++k) b.open[k] = b.high[k] = b.low[k] = b.close[k] = 0.0;
    if (n > 0 && !kernel_(b, n, b.codes, false)) kernel_(b, n, b.codes, true);
    if (plain) {
      std::memcpy(out + start, b.codes, rows * sizeof(double));
      fed_run += rows;
      continue;
    }
    std::size_t k = 0;
    fed_run = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      out[start + i] = state[i] == kFed ? b.codes[k] : state[i] == kSkipped ? 0.0 : std::numeric_limits<double>::quiet_NaN();
      k += state[i] == kFed;
      fed_run = state[i] == kFed ? fed_run + 1 : 0;
    }
  }
}

}  // namespace norvalis::indicators::patterns
