// Keyword records of the TA indicator plugins beyond the single-period one
// (plugin.hpp): fields in record order, which is also the order of the
// positional form. Kind bytes (matype and the like) are kept as given; the
// plugins map them to moving-average kinds when they build their cores.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins {

namespace momentum {

// Apo and ppo read this record through Oscillator. The single matype serves both averages: ma_kind
// checks it once against fastperiod and once against slowperiod, so a windowed kind refuses either
// period if its window cannot be allocated.
struct ApoKwargs {
  std::uint64_t fastperiod, slowperiod;
  std::uint8_t matype;
  static constexpr std::string_view record_name = "ApoKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastperiod", &ApoKwargs::fastperiod),
                      kwargs::field("slowperiod", &ApoKwargs::slowperiod), kwargs::field("matype", &ApoKwargs::matype)};
  }
};

// The sar plugin passes both doubles to the SAR core without converting them and checks no window.
struct SarKwargs {
  double optinacceleration, optinmaximum;
  static constexpr std::string_view record_name = "SarKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("optinacceleration", &SarKwargs::optinacceleration),
                      kwargs::field("optinmaximum", &SarKwargs::optinmaximum)};
  }
};

// Ultosc checks one window, the largest of the three periods plus one. For example, periods 7, 14
// and 28 check a window of 29. The core receives the periods in record order.
struct UltoscKwargs {
  std::uint64_t timeperiod1, timeperiod2, timeperiod3;
  static constexpr std::string_view record_name = "UltoscKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("timeperiod1", &UltoscKwargs::timeperiod1),
                      kwargs::field("timeperiod2", &UltoscKwargs::timeperiod2),
                      kwargs::field("timeperiod3", &UltoscKwargs::timeperiod3)};
  }
};

// Only fastk_period gets a direct window check. Each matype is mapped by ma_kind against the
// period just before it: slowk_matype with slowk_period and slowd_matype with slowd_period. A byte
// of 0 or above 8 therefore gives a simple average over that period.
struct StochKwargs {
  std::uint64_t fastk_period, slowk_period;
  std::uint8_t slowk_matype;
  std::uint64_t slowd_period;
  std::uint8_t slowd_matype;
  static constexpr std::string_view record_name = "StochKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastk_period", &StochKwargs::fastk_period),
                      kwargs::field("slowk_period", &StochKwargs::slowk_period),
                      kwargs::field("slowk_matype", &StochKwargs::slowk_matype),
                      kwargs::field("slowd_period", &StochKwargs::slowd_period),
                      kwargs::field("slowd_matype", &StochKwargs::slowd_matype)};
  }
};

// Stochf checks fastk_period as a window and maps fastd_matype against fastd_period.
struct StochfKwargs {
  std::uint64_t fastk_period, fastd_period;
  std::uint8_t fastd_matype;
  static constexpr std::string_view record_name = "StochfKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastk_period", &StochfKwargs::fastk_period),
                      kwargs::field("fastd_period", &StochfKwargs::fastd_period),
                      kwargs::field("fastd_matype", &StochfKwargs::fastd_matype)};
  }
};

// The stochrsi plugin gives timeperiod to the core without a window check. It checks fastk_period
// and maps fastd_matype against fastd_period.
struct StochrsiKwargs {
  std::uint64_t timeperiod, fastk_period, fastd_period;
  std::uint8_t fastd_matype;
  static constexpr std::string_view record_name = "StochrsiKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("timeperiod", &StochrsiKwargs::timeperiod),
                      kwargs::field("fastk_period", &StochrsiKwargs::fastk_period),
                      kwargs::field("fastd_period", &StochrsiKwargs::fastd_period),
                      kwargs::field("fastd_matype", &StochrsiKwargs::fastd_matype)};
  }
};

}  // namespace momentum

namespace overlap {

// Each matype byte is mapped and checked against the period stored just before it, so the fast,
// slow and signal stages may each use a different kind.
struct MacdExtKwargs {
  std::uint64_t fastperiod;
  std::uint8_t fastmatype;
  std::uint64_t slowperiod;
  std::uint8_t slowmatype;
  std::uint64_t signalperiod;
  std::uint8_t signalmatype;
  static constexpr std::string_view record_name = "MacdExtKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastperiod", &MacdExtKwargs::fastperiod),
                      kwargs::field("fastmatype", &MacdExtKwargs::fastmatype),
                      kwargs::field("slowperiod", &MacdExtKwargs::slowperiod),
                      kwargs::field("slowmatype", &MacdExtKwargs::slowmatype),
                      kwargs::field("signalperiod", &MacdExtKwargs::signalperiod),
                      kwargs::field("signalmatype", &MacdExtKwargs::signalmatype)};
  }
};

// Macdfix takes only the signal period and passes it to the core without a window check.
struct MacdFixKwargs {
  std::uint64_t signalperiod;
  static constexpr std::string_view record_name = "MacdFixKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("signalperiod", &MacdFixKwargs::signalperiod)}; }
};

// The t3 plugin passes timeperiod to the core without a window check.
struct T3Kwargs {
  std::uint64_t timeperiod;
  double vfactor;
  static constexpr std::string_view record_name = "T3Kwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("timeperiod", &T3Kwargs::timeperiod), kwargs::field("vfactor", &T3Kwargs::vfactor)};
  }
};

}  // namespace overlap

namespace statistics {

// The stddev and var plugins check timeperiod as a window before building their cores and hand
// nbdev over with it. The custom frame versions read their own records, whose period field is
// named period.
struct DevKwargs {
  std::uint64_t timeperiod;
  double nbdev;
  static constexpr std::string_view record_name = "DevKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("timeperiod", &DevKwargs::timeperiod), kwargs::field("nbdev", &DevKwargs::nbdev)};
  }
};

}  // namespace statistics

namespace volume {

// Adosc passes both periods to the core as given, with no window check and no ordering of fast
// against slow.
struct AdoscKwargs {
  std::uint64_t fastperiod, slowperiod;
  static constexpr std::string_view record_name = "AdoscKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastperiod", &AdoscKwargs::fastperiod),
                      kwargs::field("slowperiod", &AdoscKwargs::slowperiod)};
  }
};

}  // namespace volume

}  // namespace norvalis_py::plugins
