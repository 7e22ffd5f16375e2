// The 61 candlestick plugins, one per pattern, generated from the pattern
// list: `cdl_<name>` runs a fresh pattern over four Float64 columns (open,
// high, low, close; later inputs are ignored) and gives its code per row.
// Rows with a null in any of the four give null and rows with a NaN give
// NaN; neither reaches the pattern, so its warm-up and every comparison with
// earlier candles count valid rows only. No keyword arguments: whatever bytes
// the host passes are not read.
//
// The pattern runs over the columns (core/indicators/patterns/column_run.hpp):
// straight from the four value buffers when each column is one chunk without
// nulls, otherwise from pieces gathered row by row.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/indicators/patterns/column_run.hpp"
#include "core/indicators/patterns/patterns.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::candles {

namespace patterns = norvalis::indicators::patterns;

// The row visitor of chunked or masked columns: gathers rows into pieces of
// the four prices plus a skip flag (null rows) and feeds each piece to the
// pattern, whose codes land in the piece's rows of the output.
struct Pieces {
  static constexpr std::size_t kPiece = 4096;
  patterns::CandleColumnRun& run;
  double* out;
  NullMask& mask;
  std::int64_t rows;
  std::int64_t i = 0;        // the next row
  std::int64_t start = 0;    // the first row of the current piece
  std::size_t n = 0;         // rows in the current piece
  std::vector<double> price = std::vector<double>(4 * kPiece);
  std::vector<std::uint8_t> skip = std::vector<std::uint8_t>(kPiece);

  void add(double o, double h, double l, double c, bool skipped) {
    price[n] = o;
    price[kPiece + n] = h;
    price[2 * kPiece + n] = l;
    price[3 * kPiece + n] = c;
    skip[n] = skipped;
    ++i;
    if (++n == kPiece) flush();
  }
  void flush() {
    const double* p = price.data();
    run.feed({p, p + kPiece, p + 2 * kPiece, p + 3 * kPiece, n, skip.data()}, out + start);
    start += static_cast<std::int64_t>(n);
    n = 0;
  }
  void null() {
    mask.set_null(i, rows);
    add(0.0, 0.0, 0.0, 0.0, true);
  }
  void nan() {
    const double x = detail::canonical_nan();
    add(x, x, x, x, false);
  }
  void valid(const std::array<double, 4>& x) { add(x[0], x[1], x[2], x[3], false); }
};

inline bool plain(const std::array<ColumnView<double>, 4>& cols) {
  for (const auto& c : cols)
    if (c.chunks.size() != 1 || c.chunks[0].validity != nullptr) return false;
  return true;
}

inline Column compute_pattern(Inputs& in, const patterns::PatternDef& def) {
  std::array<ColumnView<double>, 4> cols;
  for (std::size_t j = 0; j < 4; ++j) cols[j] = in.float64(j);
  std::int64_t rows = cols[0].length;
  for (const auto& c : cols) rows = c.length < rows ? c.length : rows;
  PrimitiveBuilder<double> b(rows);
  patterns::CandleColumnRun run(def);
  if (plain(cols)) {
    run.feed({cols[0].chunks[0].values, cols[1].chunks[0].values, cols[2].chunks[0].values, cols[3].chunks[0].values,
              static_cast<std::size_t>(rows), nullptr},
             b.data());
  } else {
    Pieces pieces{run, b.data(), b.mask(), rows};
    detail::walk_rows<4>(cols, rows, pieces);
    pieces.flush();
  }
  b.set_len(rows);
  return std::move(b).finish("");
}

template <class Pattern>
struct CandlePlugin {
  static Column compute(Inputs& in) { return compute_pattern(in, Pattern::def()); }
};

}  // namespace norvalis_py::plugins::candles

#define NORVALIS_CANDLE_PLUGIN(TYPE, SUFFIX, ...) \
  NORVALIS_PLUGIN(cdl_##SUFFIX, ::norvalis_py::plugins::candles::CandlePlugin<::norvalis::indicators::patterns::TYPE>)
NORVALIS_CANDLE_PATTERNS(NORVALIS_CANDLE_PLUGIN)
#undef NORVALIS_CANDLE_PLUGIN
