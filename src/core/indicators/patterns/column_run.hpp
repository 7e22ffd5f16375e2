// A candlestick pattern over whole price columns, bar for bar the same codes
// as its streaming type fed row by row, evaluated a block of rows at a time
// (columns.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/indicators/patterns/frame.hpp"

namespace norvalis::indicators::patterns {

// Four price columns of `len` rows. Rows flagged in `skip` (one byte per
// row, nonzero = skip; may be null) are left out: their value is 0.0 and the
// pattern never sees them. A row with a NaN price gives NaN and is not fed
// either. Every other row gives the pattern's code.
struct CandleColumns {
  const double* open = nullptr;
  const double* high = nullptr;
  const double* low = nullptr;
  const double* close = nullptr;
  std::size_t len = 0;
  const std::uint8_t* skip = nullptr;
};

// One pattern over columns given in pieces: each call continues where the
// last one stopped, as one stream would.
class CandleColumnRun {
 public:
  explicit CandleColumnRun(const PatternDef& def);
  ~CandleColumnRun();
  CandleColumnRun(const CandleColumnRun&) = delete;
  CandleColumnRun& operator=(const CandleColumnRun&) = delete;

  // Writes out[0..in.len).
  void feed(const CandleColumns& in, double* out);

 private:
  CandleKernel kernel_;
  std::unique_ptr<CandleBlock> block_;
};

// The fast form of the column kernels runs 4 bars at a time where the
// processor has AVX2, else 2; the codes are the same. Tests narrow it (false)
// to check that. Returns whether the wide form is in force.
bool set_candle_wide_lanes(bool wide);

}  // namespace norvalis::indicators::patterns
