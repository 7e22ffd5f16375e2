// Helpers shared by the candlestick pattern tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/indicators/patterns/candle_settings.hpp"
#include "core/indicators/patterns/registry.hpp"

namespace pattern_test {

using norvalis::indicators::patterns::Candle;
using norvalis::indicators::patterns::CandlePatternEntry;

inline const CandlePatternEntry& entry(const std::string& name) {
  const CandlePatternEntry* e = norvalis::indicators::patterns::find_candle_pattern(name);
  if (e == nullptr) throw std::invalid_argument("unknown pattern " + name);
  return *e;
}

// Every output of a fresh pattern fed `bars` in order.
inline std::vector<double> run_stream(const std::string& name, const std::vector<Candle>& bars) {
  auto p = entry(name).make();
  std::vector<double> out;
  out.reserve(bars.size());
  for (const Candle& c : bars) out.push_back(p->next(c.open, c.high, c.low, c.close));
  return out;
}

// `n` copies of `bg` followed by `tail`.
inline std::vector<Candle> after(int n, const Candle& bg, const std::vector<Candle>& tail) {
  std::vector<Candle> bars(static_cast<std::size_t>(n), bg);
  bars.insert(bars.end(), tail.begin(), tail.end());
  return bars;
}

inline std::string describe(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += std::to_string(static_cast<int>(x)) + " ";
  return s;
}

}  // namespace pattern_test
