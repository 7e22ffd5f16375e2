// Volatility estimate of the risk overlay (RiskModel::apply is in config.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace norvalis::backtest::risk {

// sqrt(bars_per_year) times the sample standard deviation of the log returns
// over the lookback + 1 closes ending at bar i; pairs with a non-positive or
// non-finite price are skipped. None with fewer than two returns, a zero
// variance, lookback < 2, i < lookback or i outside the closes.
std::optional<double> trailing_annualized_vol(std::span<const double> closes, size_t i, uint64_t lookback,
                                              double bars_per_year);

}  // namespace norvalis::backtest::risk
