// Settings of a backtest: costs, execution, stops, the risk overlay and the
// multi-symbol options. Plain values, copied whole by whoever needs them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace norvalis::backtest {

// Basis-point costs and starting cash of one simulated account.
struct CostModel {
  double commission_bps = 5.0;
  double slippage_bps = 2.0;
  double initial_cash = 100000.0;
  bool operator==(const CostModel&) const = default;
};

enum class ExecutionDelay : uint8_t { SameBar = 0, NextBar = 1 };
enum class PortfolioMode : uint8_t { IndependentBooks = 0, SharedCapital = 1 };
enum class PortfolioAllocator : uint8_t { EqualWeight = 0, SignalWeighted = 1 };
enum class SignalType : uint8_t { Shares = 0, Weight = 1, TargetPct = 2 };

// A volatility-scaling block (vol_target and inverse_vol share the fields).
struct VolScaling {
  double target_annual_vol = 0.0;
  uint64_t lookback = 0;
  double bars_per_year = 252.0;
  double min_scale = 0.0;
  double max_scale = 1.0;
  bool operator==(const VolScaling&) const = default;
};

struct PositionLimit {
  std::optional<double> max_abs_exposure;  // cap on |target| in units
  std::optional<double> max_leverage;      // cap on close * |target| / equity
  bool operator==(const PositionLimit&) const = default;
};

struct PreTrade {
  std::optional<double> max_notional;  // cap on close * |target|
  std::optional<double> max_leverage;
  bool veto_on_breach = false;  // a breach sets the target to 0 instead of clamping
  bool operator==(const PreTrade&) const = default;
};

// Risk overlay applied to every target; each block is optional.
struct RiskModel {
  std::optional<VolScaling> vol_target;
  std::optional<VolScaling> inverse_vol;
  std::optional<PositionLimit> position_limit;
  std::optional<PreTrade> pre_trade;

  // Throws BacktestError (InvalidInput) for a scaling block whose bounds are
  // NaN or reversed: the clamp has no meaning for them.
  void validate() const;

  // The adjusted target for bar i: closes are the book's closes, p the bar's
  // close and equity the book's equity at the moment of the call.
  double apply(std::span<const double> closes, size_t i, double target, double p, double equity) const;

  bool operator==(const RiskModel&) const = default;
};

// When the shared-capital mode trades towards new targets.
struct RebalancePolicy {
  struct Calendar {
    uint64_t every_n_bars = 1;
    bool operator==(const Calendar&) const = default;
  };
  struct Drift {
    double threshold = 0.0;
    bool operator==(const Drift&) const = default;
  };
  struct Signal {
    bool operator==(const Signal&) const = default;
  };
  struct Turnover {
    double min_turnover = 0.0;
    bool operator==(const Turnover&) const = default;
  };
  std::variant<Calendar, Drift, Signal, Turnover> rule;
  bool operator==(const RebalancePolicy&) const = default;
};

struct BacktestConfig {
  std::string signal_col = "signal";
  std::string timestamp_col = "timestamp";
  std::string close_col = "close";
  std::optional<std::string> high_col;
  std::optional<std::string> low_col;
  // Read only with touched_exit: where a bar opens, so that a stop the bar
  // gapped through fills at the open. Without it the bar's own end nearest
  // the level stands in for the open.
  std::optional<std::string> open_col;
  std::optional<std::string> symbol_col;
  std::optional<std::string> entry_filter_col;
  std::optional<std::string> size_multiplier_col;
  // These three mirror cost_model; the simulations read only cost_model.
  double initial_cash = 100000.0;
  double commission_bps = 5.0;
  double slippage_bps = 2.0;
  ExecutionDelay execution_delay = ExecutionDelay::NextBar;
  std::optional<double> stop_loss_pct;
  std::optional<double> take_profit_pct;
  std::optional<double> trailing_stop_pct;
  bool touched_exit = false;
  PortfolioMode portfolio_mode = PortfolioMode::IndependentBooks;
  PortfolioAllocator portfolio_allocator = PortfolioAllocator::EqualWeight;
  SignalType signal_type = SignalType::Weight;
  std::optional<RiskModel> risk_model;
  std::optional<RebalancePolicy> rebalance_policy;
  CostModel cost_model;

  static BacktestConfig defaults() { return {}; }
  BacktestConfig clone() const { return *this; }
  // Rejects settings that cannot be simulated (see RiskModel::validate).
  void validate() const {
    if (risk_model) risk_model->validate();
  }
  bool operator==(const BacktestConfig&) const = default;
};

}  // namespace norvalis::backtest
