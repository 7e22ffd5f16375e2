// Keyword records of the macd and bbands plugins (fields in record order:
// a positional pickle fills them in this order).
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins {

struct MacdKwargs {
  std::uint64_t fast, slow, signal;
  static constexpr std::string_view record_name = "MacdKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fast", &MacdKwargs::fast), kwargs::field("slow", &MacdKwargs::slow),
                      kwargs::field("signal", &MacdKwargs::signal)};
  }
};

struct BbandsKwargs {
  std::uint64_t timeperiod;
  double nbdevup, nbdevdn;
  std::uint8_t matype;
  static constexpr std::string_view record_name = "BbandsKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("timeperiod", &BbandsKwargs::timeperiod),
                      kwargs::field("nbdevup", &BbandsKwargs::nbdevup),
                      kwargs::field("nbdevdn", &BbandsKwargs::nbdevdn), kwargs::field("matype", &BbandsKwargs::matype)};
  }
};

}  // namespace norvalis_py::plugins
