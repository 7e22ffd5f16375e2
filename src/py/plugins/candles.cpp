// The 61 candlestick plugins, one per pattern, generated from the pattern
// list: `cdl_<name>` runs a fresh pattern over four Float64 columns (open,
// high, low, close; later inputs are ignored) and gives its code per row.
// Rows with a null in any of the four give null and rows with a NaN give
// NaN; neither reaches the pattern, so its warm-up and every comparison with
// earlier candles count valid rows only. No keyword arguments: whatever bytes
// the host passes are not read.
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/indicators/patterns/patterns.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::candles {

// The row visitor owns its pattern and writes through a pointer that cannot
// alias it, so the pattern's state stays in registers and cache lines of its
// own between rows instead of being reloaded after every stored code.
template <class Pattern>
struct Rows {
  Pattern pattern;
  double* __restrict out;
  NullMask& mask;
  std::int64_t rows;
  std::int64_t i = 0;
  void null() {
    mask.set_null(i, rows);
    out[i++] = 0.0;
  }
  void nan() { out[i++] = detail::canonical_nan(); }
  void valid(const std::array<double, 4>& x) { out[i++] = pattern.next(x[0], x[1], x[2], x[3]); }
};

inline bool plain(const std::array<ColumnView<double>, 4>& cols) {
  for (const auto& c : cols)
    if (c.chunks.size() != 1 || c.chunks[0].validity != nullptr) return false;
  return true;
}

template <class Pattern>
struct CandlePlugin {
  static Column compute(Inputs& in) {
    std::array<ColumnView<double>, 4> cols;
    for (std::size_t j = 0; j < 4; ++j) cols[j] = in.float64(j);
    std::int64_t rows = cols[0].length;
    for (const auto& c : cols) rows = c.length < rows ? c.length : rows;
    PrimitiveBuilder<double> b(rows);
    Rows<Pattern> visit{Pattern(), b.data(), b.mask(), rows};
    if (plain(cols)) {
      // One chunk per column and no nulls: the rows straight from the four
      // value buffers.
      const double* o = cols[0].chunks[0].values;
      const double* h = cols[1].chunks[0].values;
      const double* l = cols[2].chunks[0].values;
      const double* c = cols[3].chunks[0].values;
      for (std::int64_t i = 0; i < rows; ++i) {
        const double x0 = o[i], x1 = h[i], x2 = l[i], x3 = c[i];
        visit.out[i] = x0 != x0 || x1 != x1 || x2 != x2 || x3 != x3 ? detail::canonical_nan()
                                                                     : visit.pattern.next(x0, x1, x2, x3);
      }
    } else {
      detail::walk_rows<4>(cols, rows, visit);
    }
    b.set_len(rows);
    return std::move(b).finish("");
  }
};

}  // namespace norvalis_py::plugins::candles

#define NORVALIS_CANDLE_PLUGIN(TYPE, SUFFIX, ...) \
  NORVALIS_PLUGIN(cdl_##SUFFIX, ::norvalis_py::plugins::candles::CandlePlugin<::norvalis::indicators::patterns::TYPE>)
NORVALIS_CANDLE_PATTERNS(NORVALIS_CANDLE_PLUGIN)
#undef NORVALIS_CANDLE_PLUGIN
