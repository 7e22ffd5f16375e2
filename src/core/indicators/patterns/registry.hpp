// Name-to-pattern registry of the candlestick patterns.
//
// Each entry names a pattern ("CDLHAMMER") and its column plugin
// ("cdl_hammer"), says from which bar on and with which codes it can signal,
// and offers two ways to run it: a fresh streaming object behind one virtual
// `next`, and a row loop compiled for that pattern alone (no dispatch per
// row) for callers that hold whole columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/indicators/patterns/frame.hpp"

namespace norvalis::indicators::patterns {

class AnyCandlePattern {
 public:
  virtual ~AnyCandlePattern() = default;
  virtual double next(double open, double high, double low, double close) = 0;
};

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

struct CandlePatternEntry {
  std::string_view name;        // "CDLHAMMER"
  std::string_view plugin;      // "cdl_hammer"
  std::uint64_t first_signal;   // first bar (from 1) that can give a nonzero code
  PatternCodes codes;           // the nonzero codes it can give
  std::unique_ptr<AnyCandlePattern> (*make)();
  void (*run)(const CandleColumns& in, double* out);  // out has in.len slots
};

// Every pattern, ordered by plugin name.
std::span<const CandlePatternEntry> candle_patterns();

// Looks a pattern up by its name or its plugin name; null when unknown.
const CandlePatternEntry* find_candle_pattern(std::string_view name);

}  // namespace norvalis::indicators::patterns
