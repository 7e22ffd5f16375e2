// One book, bar by bar: targets from signals, trades at the close with
// basis-point costs, stops, one equity point per bar.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/records.hpp"

namespace norvalis::backtest {

struct SimulationOutput {
  std::vector<Trade> trades;         // in the order they were closed
  std::vector<EquityPoint> equity;   // exactly one per bar
};

// All sequences have one length n; highs and lows may be empty (not read)
// and hold nullopt where a price is missing. Signals are the effective
// signals (finite). Throws BacktestError (Invariant) when lengths differ.
SimulationOutput run_simulation(std::span<const UtcTimestamp> timestamps, std::span<const double> closes,
                                std::span<const std::optional<double>> highs,
                                std::span<const std::optional<double>> lows, std::span<const double> signals,
                                const BacktestConfig& config);

}  // namespace norvalis::backtest
