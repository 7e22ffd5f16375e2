#include "core/indicators/patterns/registry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/indicators/patterns/patterns.hpp"

namespace norvalis::indicators::patterns {
namespace {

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
  P p;
  for (std::size_t i = 0; i < in.len; ++i) {
    if (in.skip != nullptr && in.skip[i] != 0) {
      out[i] = 0.0;
      continue;
    }
    const double o = in.open[i], h = in.high[i], l = in.low[i], c = in.close[i];
    if (std::isnan(o) || std::isnan(h) || std::isnan(l) || std::isnan(c)) {
      out[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    out[i] = p.next(o, h, l, c);
  }
}

// "cdl_" and the name without its CDL prefix, in lower case.
struct PluginName {
  std::array<char, 32> text{};
  std::size_t len = 0;

  constexpr explicit PluginName(std::string_view name) {
    for (char ch : std::string_view("cdl_")) text[len++] = ch;
    for (char ch : name.substr(3)) text[len++] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  constexpr std::string_view view() const { return {text.data(), len}; }
};

template <class P>
struct Names {
  static constexpr PluginName plugin{P::def().name};
};

template <class P>
constexpr CandlePatternEntry entry() {
  return {P::def().name, Names<P>::plugin.view(), P::def().first_signal, P::def().codes, &make<P>, &run<P>};
}

#define NORVALIS_ENTRY(TYPE, ...) entry<TYPE>(),
constinit const std::array kEntries{NORVALIS_CANDLE_FRAME_PATTERNS(NORVALIS_ENTRY) entry<CDLHIKKAKE>(),
                                    entry<CDLHIKKAKEMOD>()};
#undef NORVALIS_ENTRY

}  // namespace

std::span<const CandlePatternEntry> candle_patterns() {
  static const std::array<CandlePatternEntry, kEntries.size()> sorted = [] {
    auto s = kEntries;
    std::sort(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.plugin < b.plugin; });
    return s;
  }();
  return sorted;
}

const CandlePatternEntry* find_candle_pattern(std::string_view name) {
  for (const CandlePatternEntry& e : candle_patterns())
    if (e.name == name || e.plugin == name) return &e;
  return nullptr;
}

}  // namespace norvalis::indicators::patterns
