// Feeding columns to a pattern's kernel, kRows rows at a time. Where the rows
// before them were fed in turn, the kernel reads the block's rows where they
// are and writes their codes in place; otherwise the rows to feed are
// gathered into the block, stretch by stretch between the rows not fed, and
// their codes go back the same way.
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

bool none_skipped(const CandleColumns& in, std::size_t from, std::size_t n) {
  if (in.skip == nullptr) return true;
  bool any = false;
  for (std::size_t j = from; j < from + n; ++j) any |= in.skip[j] != 0;
  return !any;
}

// The rows of one block that are not fed: a row flagged in skip (its code
// 0.0) or with a NaN price (NaN), in order.
struct Unfed {
  std::array<std::uint16_t, kRows> row;
  std::array<bool, kRows> skipped;
  std::size_t count = 0;
};

// Finds the unfed rows among [from, from + n), two rows at a time; they are
// rare, so each pair costs a few instructions and one branch hardly ever
// taken.
template <bool Skips>
void find_unfed(const CandleColumns& in, std::size_t from, std::size_t n, Unfed& u) {
  constexpr std::size_t W = 2;
  const double* col[] = {in.open + from, in.high + from, in.low + from, in.close + from};
  const std::uint8_t* skip = Skips ? in.skip + from : nullptr;
  u.count = 0;
  auto note = [&](std::size_t i, bool nan) {
    const bool skipped = Skips && skip[i] != 0;
    u.row[u.count] = static_cast<std::uint16_t>(i);
    u.skipped[u.count] = skipped;
    u.count += skipped || nan;
  };
  std::size_t i = 0;
  for (; i + W <= n; i += W) {
    lanes::Bits<W> nan = lanes::load<W>(col[0] + i).v != lanes::load<W>(col[0] + i).v;
    for (std::size_t k = 1; k < 4; ++k) nan = lanes::bit_or<W>(nan, lanes::load<W>(col[k] + i).v != lanes::load<W>(col[k] + i).v);
    bool any = (nan[0] | nan[1]) != 0;
    if constexpr (Skips) any |= (skip[i] | skip[i + 1]) != 0;
    if (any) [[unlikely]] {
      note(i, nan[0] != 0);
      note(i + 1, nan[1] != 0);
    }
  }
  for (; i < n; ++i) note(i, col[0][i] != col[0][i] || col[1][i] != col[1][i] || col[2][i] != col[2][i] || col[3][i] != col[3][i]);
}

// Calls f(first, count, fed_before) for every stretch of fed rows of a block
// of n rows, fed_before being the fed rows before the stretch.
template <class F>
void for_each_fed_stretch(const Unfed& u, std::size_t n, F&& f) {
  std::size_t first = 0, fed = 0;
  for (std::size_t k = 0; k <= u.count; ++k) {
    const std::size_t end = k < u.count ? u.row[k] : n;
    if (end > first) f(first, end - first, fed);
    fed += end - first;
    first = end + 1;
  }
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
  Unfed unfed;
  const double* col[] = {in.open, in.high, in.low, in.close};
  double* own[] = {b.open, b.high, b.low, b.close};
  std::size_t fed_run = 0;  // consecutive fed rows of `in` just before `start`
  bool clean = false;       // the last block was all fed, and all finite
  for (std::size_t start = 0; start < in.len; start += kRows) {
    const std::size_t rows = std::min(kRows, in.len - start);
    // Straight from the columns when the rows before the block were fed in
    // turn: no copy, the codes written in place. A NaN or infinite price
    // sends the block the long way (found only by trying, so not tried again
    // right after such a block).
    if (clean && fed_run >= kPre && rows % CandleBlock::kMaxWidth == 0 && none_skipped(in, start, rows)) {
      b.prices = {col[0] + start - kPre, col[1] + start - kPre, col[2] + start - kPre, col[3] + start - kPre};
      if (kernel_(b, rows, out + start, false)) {
        fed_run += rows;
        continue;
      }
    }
    if (in.skip != nullptr) find_unfed<true>(in, start, rows, unfed);
    else find_unfed<false>(in, start, rows, unfed);
    b.prices = {b.open, b.high, b.low, b.close};
    for_each_fed_stretch(unfed, rows, [&](std::size_t first, std::size_t count, std::size_t fed) {
      for (std::size_t k = 0; k < 4; ++k) std::memcpy(own[k] + kPre + fed, col[k] + start + first, count * sizeof(double));
    });
    const std::size_t n = rows - unfed.count;
    // The lanes past the last bar see zeros, never a stale non-finite price.
    for (std::size_t k = 0; k < 4; ++k) std::fill_n(own[k] + kPre + n, CandleBlock::kMaxWidth, 0.0);
    const bool finite = n > 0 && kernel_(b, n, b.codes, false);
    if (n > 0 && !finite) kernel_(b, n, b.codes, true);
    clean = unfed.count == 0 && finite;
    for_each_fed_stretch(unfed, rows, [&](std::size_t first, std::size_t count, std::size_t fed) {
      std::memcpy(out + start + first, b.codes + fed, count * sizeof(double));
    });
    for (std::size_t k = 0; k < unfed.count; ++k)
      out[start + unfed.row[k]] = unfed.skipped[k] ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    const std::size_t last_unfed = unfed.count > 0 ? unfed.row[unfed.count - 1] + 1 : 0;
    fed_run = unfed.count > 0 ? rows - last_unfed : fed_run + rows;
  }
}

}  // namespace norvalis::indicators::patterns
