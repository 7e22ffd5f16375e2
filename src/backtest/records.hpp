// The records every simulator produces: one per round trip, one per bar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backtest/timestamp.hpp"

namespace norvalis::backtest {

struct Trade {
  uint32_t trade_id = 0;  // number of the entry within its run, from 1
  int8_t side = 1;        // +1 long, -1 short
  UtcTimestamp entry_ts;
  double entry_price = 0.0;       // equals entry_fill_price here
  double entry_fill_price = 0.0;  // entry close with slippage
  std::optional<UtcTimestamp> exit_ts;     // absent: still open at the end
  std::optional<double> exit_price;        // the close or the stop level
  std::optional<double> exit_fill_price;   // with slippage; absent when open
  double quantity = 0.0;                   // absolute units
  double pnl_net = 0.0;
  std::optional<std::string> symbol;
};

struct EquityPoint {
  UtcTimestamp ts;
  double equity = 0.0;    // cash + position * close
  double cash = 0.0;
  double position = 0.0;  // signed units after the bar's trades
  double close = 0.0;
  std::optional<std::string> symbol;
};

}  // namespace norvalis::backtest
