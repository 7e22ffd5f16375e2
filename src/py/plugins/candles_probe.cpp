// Test-only export: a candlestick pattern's streaming core over arrays, so
// the Python tests can check each plugin against the pattern it runs. Every
// candle is fed as given, NaN prices included.
#include <cstddef>
#include <string_view>

#include "core/indicators/patterns/registry.hpp"

// Fills out[0..n) and returns 1; returns 0 for an unknown pattern name (or on
// any failure), writing nothing.
extern "C" __attribute__((visibility("default"))) int norvalis_candle_stream(const char* name, const double* open,
                                                                              const double* high, const double* low,
                                                                              const double* close, std::size_t n,
                                                                              double* out) {
  try {
    if (name == nullptr) return 0;
    const auto* e = norvalis::indicators::patterns::find_candle_pattern(std::string_view(name));
    if (e == nullptr) return 0;
    auto p = e->make();
    for (std::size_t i = 0; i < n; ++i) out[i] = p->next(open[i], high[i], low[i], close[i]);
    return 1;
  } catch (...) {
    return 0;
  }
}
