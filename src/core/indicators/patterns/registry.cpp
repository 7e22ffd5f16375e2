/*
 * Builds one registry entry per pattern at compile time from the pattern table, each pairing a
 * type-erased streaming factory with a column runner. The entries sit in one array sorted by
 * plugin name, which candle_patterns exposes and find_candle_pattern scans.
 */
#include "core/indicators/patterns/registry.hpp"

#include <algorithm>
#include <array>

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {

// Holds its pattern by value, so each object from make() keeps its own history and setup state.
template <class P>
class Erased final : public AnyCandlePattern {
 public:
  double next(double open, double high, double low, double close) override { return p_.next(open, high, low, close); }

 private:
  P p_;
};

template <class P>
std::unique_ptr<AnyCandlePattern> make() {
  return std::make_unique<Erased<P>>();
}

template <class P>
void run(const CandleColumns& in, double* out) {
  CandleColumnRun(P::def()).feed(in, out);
}

template <class P>
constexpr CandlePatternEntry entry() {
  constexpr const PatternDef& d = P::def();
  return {d.name, d.plugin, d.first_signal, d.codes, &make<P>, &run<P>};
}

#define NORVALIS_ENTRY(TYPE, ...) entry<TYPE>(),
constexpr auto kSorted = [] {
  std::array entries{NORVALIS_CANDLE_PATTERNS(NORVALIS_ENTRY)};
  // Runs during constant evaluation, so the order is fixed before any lookup.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.plugin < b.plugin; });
  return entries;
}();
#undef NORVALIS_ENTRY

}  // namespace

std::span<const CandlePatternEntry> candle_patterns() { return kSorted; }

const CandlePatternEntry* find_candle_pattern(std::string_view name) {
  // Linear scan over all entries, accepting either the type name or the plugin name.
  for (const CandlePatternEntry& e : candle_patterns())
    if (e.name == name || e.plugin == name) return &e;
  return nullptr;
}

}  // namespace norvalis::indicators::patterns
