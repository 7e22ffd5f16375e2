// Name-to-pattern registry of the candlestick patterns.
//
// Each entry names a pattern ("CDLHAMMER") and its column plugin
// ("cdl_hammer"), says from which bar on and with which codes it can signal,
// and offers two ways to run it: a fresh streaming object behind one virtual
// `next`, and its column evaluation (no dispatch per row) for callers that
// hold whole columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/indicators/patterns/column_run.hpp"

namespace norvalis::indicators::patterns {

class AnyCandlePattern {
 public:
  virtual ~AnyCandlePattern() = default;
  virtual double next(double open, double high, double low, double close) = 0;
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
