// The macd and bbands plugins: three values per row as one struct column.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "py/plugins/classic_kwargs.hpp"
#include "py/plugins/plugin.hpp"
#include "py/plugins/ta_frame.hpp"

namespace norvalis_py::plugins {

namespace {

namespace classic = norvalis::indicators::incremental;

// The two periods are ordered by the indicator: fast 26 / slow 12 is MACD(12, 26).
struct Macd {
  using Kwargs = MacdKwargs;
  static constexpr std::string_view struct_name = "macd";
  static constexpr std::array<std::string_view, 3> struct_fields = {"macd", "signal", "hist"};
  static classic::MACD make(const Kwargs& k) { return classic::MACD(k.fast, k.slow, k.signal); }
  static std::array<double, 3> row(classic::MACD& s, double x) {
    const classic::MacdOut o = s.next(x);
    return {o.macd, o.signal, o.hist};
  }
};

// matype 1..8 selects that average for the middle band; 0 and 9..255 the
// window mean.
struct Bbands {
  using Kwargs = BbandsKwargs;
  static constexpr std::string_view struct_name = "bbands";
  static constexpr bool join_pieces = true;
  static constexpr std::array<std::string_view, 3> struct_fields = {"upper", "middle", "lower"};
  static classic::BBANDS make(const Kwargs& k) {
    check_window(k.timeperiod);
    return classic::BBANDS(k.timeperiod, ma_kind(k.timeperiod, k.matype), k.nbdevup, k.nbdevdn);
  }
  static std::array<double, 3> row(classic::BBANDS& s, double x) {
    const classic::BandsOut o = s.next(x);
    return {o.upper, o.middle, o.lower};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins

NORVALIS_PLUGIN(macd, norvalis_py::plugins::Macd)
NORVALIS_PLUGIN(bbands, norvalis_py::plugins::Bbands)
