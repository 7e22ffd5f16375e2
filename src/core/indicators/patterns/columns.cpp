// Feeding columns to a pattern's kernel: the valid rows of each stretch of
// kRows rows are gathered into the block, the kernel gives their codes, and
// the codes go back to their rows.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/indicators/patterns/column_run.hpp"
#include "core/indicators/patterns/columns.hpp"

namespace norvalis::indicators::patterns {
namespace {

constexpr std::size_t kPre = CandleBlock::kPre;
constexpr std::size_t kRows = CandleBlock::kRows;

enum RowState : std::uint8_t { kFed = 0, kSkipped = 1, kNaN = 2 };

// Whether rows [0, n) hold no NaN price (and none is flagged in skip).
bool all_fed(const CandleColumns& in, std::size_t from, std::size_t n) {
  bool nan = false;
  for (std::size_t i = from; i < from + n; ++i) {
    const double o = in.open[i], h = in.high[i], l = in.low[i], c = in.close[i];
    nan |= (o != o) | (h != h) | (l != l) | (c != c);
  }
  if (in.skip != nullptr)
    for (std::size_t i = from; i < from + n; ++i) nan |= in.skip[i] != 0;
  return !nan;
}

}  // namespace

CandleColumnRun::CandleColumnRun(const PatternDef& def)
    : kernel_(def.columns), block_(std::make_unique<CandleBlock>()) {}

CandleColumnRun::~CandleColumnRun() = default;

void CandleColumnRun::feed(const CandleColumns& in, double* out) {
  CandleBlock& b = *block_;
  std::array<std::uint8_t, kRows> state;
  for (std::size_t start = 0; start < in.len; start += kRows) {
    const std::size_t rows = std::min(kRows, in.len - start);
    std::size_t n = 0;
    const bool plain = all_fed(in, start, rows);
    if (plain) {
      std::memcpy(b.open + kPre, in.open + start, rows * sizeof(double));
      std::memcpy(b.high + kPre, in.high + start, rows * sizeof(double));
      std::memcpy(b.low + kPre, in.low + start, rows * sizeof(double));
      std::memcpy(b.close + kPre, in.close + start, rows * sizeof(double));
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
    for (std::size_t k = kPre + n; k < kPre + n + lanes::kWidth; ++k) b.open[k] = b.high[k] = b.low[k] = b.close[k] = 0.0;
    if (n > 0) kernel_(b, n);
    if (plain) {
      std::memcpy(out + start, b.codes, rows * sizeof(double));
      continue;
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      out[start + i] = state[i] == kFed ? b.codes[k] : state[i] == kSkipped ? 0.0 : std::numeric_limits<double>::quiet_NaN();
      k += state[i] == kFed;
    }
  }
}

}  // namespace norvalis::indicators::patterns
