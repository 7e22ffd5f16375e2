// What the TA indicator plugins share beyond the plugin template: their
// keyword records, the moving-average kind rule, and the size checks that
// refuse a window before a core tries to allocate it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/indicators/incremental/ma_stream.hpp"
#include "py/plugins/plugin.hpp"
#include "py/plugins/ta_kwargs.hpp"

namespace norvalis_py::plugins {

namespace classic = norvalis::indicators::incremental;

// A window of n values plus `extra` more (n + 1 for the "n bars back"
// forms); a sum beyond 64 bits is as impossible as any other huge window.
inline void check_window_plus(std::uint64_t n, std::uint64_t extra) {
  check_window(n > std::numeric_limits<std::uint64_t>::max() - extra ? std::numeric_limits<std::uint64_t>::max()
                                                                     : n + extra);
}

// The kind byte of a keyword record as a moving-average kind (1..8 kept,
// 0 and 9..255 the simple average), its window checked for the period.
inline std::uint8_t ma_kind(std::uint64_t period, std::uint8_t byte) {
  const std::uint8_t kind = classic::ma_kind_from_keyword(byte);
  switch (static_cast<classic::MaKind>(kind)) {
    case classic::MaKind::Sma:
    case classic::MaKind::Wma:
    case classic::MaKind::Trima: check_window(period); break;
    case classic::MaKind::Kama: check_window_plus(period, 1); break;
    default: break;  // the exponential kinds and MAMA keep no window
  }
  return kind;
}

// A core over a window of `timeperiod` values (plus `Extra`: the input n
// rows back needs n + 1), the window refused up front when it cannot be
// allocated. Window cores take whole runs of clean pieces (joins_pieces).
template <class Core, std::size_t Inputs = 1, std::uint64_t Extra = 0>
struct Windowed {
  using Kwargs = statistics::SinglePeriodKwargs;
  static constexpr std::size_t inputs = Inputs;
  static constexpr bool join_pieces = true;
  static Core make(const Kwargs& k) {
    check_window_plus(k.timeperiod, Extra);
    return Core(k.timeperiod);
  }
};

// A core without a window, built from `timeperiod` alone.
template <class Core, std::size_t Inputs = 1>
struct Periodic {
  using Kwargs = statistics::SinglePeriodKwargs;
  static constexpr std::size_t inputs = Inputs;
  static Core make(const Kwargs& k) { return Core(k.timeperiod); }
};

}  // namespace norvalis_py::plugins
