// The 61 candlestick plugins, one per pattern, generated from the pattern
// list: `cdl_<name>` runs a fresh pattern over four Float64 columns (open,
// high, low, close; later inputs are ignored) and gives its code per row.
// Rows with a null in any of the four give null and rows with a NaN give
// NaN; neither reaches the pattern, so its warm-up and every comparison with
// earlier candles count valid rows only. No keyword arguments: whatever bytes
// the host passes are not read.
//
// The pattern runs over the columns (core/indicators/patterns/column_run.hpp),
// reading the value buffers where they are.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/indicators/patterns/column_run.hpp"
#include "core/indicators/patterns/patterns.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::candles {

namespace patterns = norvalis::indicators::patterns;

// The validity bits of rows row..row + 7 of a chunk (1: valid), all set
// without a bitmap; the eight rows lie inside the chunk, so both bytes read
// belong to its bitmap.
inline unsigned valid8(const ChunkView<double>& c, std::int64_t row) {
  if (c.validity == nullptr) return 0xff;
  const std::int64_t bit = c.validity_bit + row;
  const std::uint8_t* p = c.validity + (bit >> 3);
  const unsigned shift = static_cast<unsigned>(bit & 7);
  unsigned v = p[0] >> shift;
  if (shift != 0) v |= static_cast<unsigned>(p[1]) << (8 - shift);
  return v & 0xff;
}

// The columns in stretches over which each one stays in one chunk (a single
// stretch for one-chunk columns): a stretch's rows are fed where they are,
// a null in any of the four columns flagged as a row to skip (its code 0.0,
// marked null).
inline void feed_stretches(patterns::CandleColumnRun& run, const std::array<ColumnView<double>, 4>& cols,
                           std::int64_t rows, double* out, NullMask& mask) {
  constexpr std::int64_t kPiece = 4096;
  std::vector<std::uint8_t> skip;
  std::array<std::size_t, 4> chunk{};
  std::array<std::int64_t, 4> pos{};
  for (std::int64_t done = 0; done < rows;) {
    std::int64_t stretch = rows - done;
    std::array<const ChunkView<double>*, 4> c;
    bool masked = false;
    for (std::size_t k = 0; k < 4; ++k) {
      while (pos[k] == cols[k].chunks[chunk[k]].length) {
        ++chunk[k];
        pos[k] = 0;
      }
      c[k] = &cols[k].chunks[chunk[k]];
      stretch = std::min(stretch, c[k]->length - pos[k]);
      masked |= c[k]->validity != nullptr;
    }
    auto at = [&](std::size_t k, std::int64_t i) { return c[k]->values + pos[k] + i; };
    if (!masked) {
      run.feed({at(0, 0), at(1, 0), at(2, 0), at(3, 0), static_cast<std::size_t>(stretch), nullptr}, out + done);
    } else {
      skip.resize(static_cast<std::size_t>(std::min(stretch, kPiece)));
      for (std::int64_t from = 0; from < stretch; from += kPiece) {
        const std::int64_t n = std::min(kPiece, stretch - from);
        std::int64_t i = 0;
        // Eight rows at a time while they lie inside the chunks; a byte of
        // all-valid rows (the common case) costs one test.
        for (; i + 8 <= n; i += 8) {
          unsigned valid = 0xff;
          for (std::size_t k = 0; k < 4; ++k) valid &= valid8(*c[k], pos[k] + from + i);
          for (std::int64_t t = 0; t < 8; ++t) skip[static_cast<std::size_t>(i + t)] = !((valid >> t) & 1);
          if (valid != 0xff) [[unlikely]]
            for (std::int64_t t = 0; t < 8; ++t)
              if (!((valid >> t) & 1)) mask.set_null(done + from + i + t, rows);
        }
        for (; i < n; ++i) {
          bool null = false;
          for (std::size_t k = 0; k < 4; ++k)
            null |= c[k]->validity != nullptr && !bit_is_set(c[k]->validity, c[k]->validity_bit + pos[k] + from + i);
          skip[static_cast<std::size_t>(i)] = null;
          if (null) mask.set_null(done + from + i, rows);
        }
        run.feed({at(0, from), at(1, from), at(2, from), at(3, from), static_cast<std::size_t>(n), skip.data()},
                 out + done + from);
      }
    }
    for (std::size_t k = 0; k < 4; ++k) pos[k] += stretch;
    done += stretch;
  }
}

inline Column compute_pattern(Inputs& in, const patterns::PatternDef& def) {
  std::array<ColumnView<double>, 4> cols;
  for (std::size_t j = 0; j < 4; ++j) cols[j] = in.float64(j);
  const std::int64_t rows = cols[0].length;  // one length for all (Inputs::conform)
  PrimitiveBuilder<double> b(rows);
  patterns::CandleColumnRun run(def);
  feed_stretches(run, cols, rows, b.data(), b.mask());
  b.set_len(rows);
  return std::move(b).finish("");
}

template <class Pattern>
struct CandlePlugin {
  static constexpr std::size_t inputs = 4;
  static Column compute(Inputs& in) { return compute_pattern(in, Pattern::def()); }
};

}  // namespace norvalis_py::plugins::candles

#define NORVALIS_CANDLE_PLUGIN(TYPE, SUFFIX, ...) \
  NORVALIS_PLUGIN(cdl_##SUFFIX, ::norvalis_py::plugins::candles::CandlePlugin<::norvalis::indicators::patterns::TYPE>)
NORVALIS_CANDLE_PATTERNS(NORVALIS_CANDLE_PLUGIN)
#undef NORVALIS_CANDLE_PLUGIN
