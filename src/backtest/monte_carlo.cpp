/*
 * Runs two seeded resampling studies over a finished backtest. The return-path study takes the
 * per-bar returns of the account's equity curve and compounds randomly drawn ones from the initial
 * cash. The trade bootstrap adds randomly drawn trade pnls to the initial cash. Both pass their
 * step to one simulate loop that draws indexes from a single ChaCha12 stream, then sort the
 * outcomes and read percentiles and the share that ended below the starting cash.
 */
#include "backtest/monte_carlo.hpp"

#include <cmath>
#include <new>

#include "backtest/error.hpp"
#include "backtest/metrics.hpp"
#include "core/interrupt.hpp"
#include "core/numeric.hpp"
#include "core/random.hpp"
#include "core/sorting.hpp"

namespace norvalis::backtest::monte_carlo {

using frame::TypeId;

// The product is rounded, then clamped to n - 1 so that q above 1 cannot index past the end. For n
// = 100, q = 0.05 gives round(4.95) = 5 and q = 0.95 gives round(94.05) = 94; n = 1 gives 0.
size_t percentile_index(size_t n, double q) {
  const size_t i = numeric::saturating_cast<size_t>(std::round(static_cast<double>(n - 1) * q));
  return i < n - 1 ? i : n - 1;
}

// Returns are simple ratios between consecutive kept values: equities 100, 110, 0, 50 give 0.1,
// -1.0 and 0.0, the last because that bar starts from zero. Without a Float64 "equity" column, or
// with fewer than two kept rows, the result is empty.
std::vector<double> extract_bar_returns(const BacktestResult& result) {
  std::vector<double> r;
  const frame::Column* eq = result.equity_curve.find("equity");
  if (!eq || eq->dtype().id != TypeId::Float64) return r;
  // A multi-symbol curve lists every symbol's rows before the portfolio
  // rows; the account's path is the portfolio rows alone.
  const frame::Column* sym = result.equity_curve.find("symbol");
  // A symbol column that is not String is treated as absent, so every row is kept.
  const bool portfolio_only = sym && sym->dtype().id == TypeId::String;
  const auto v = eq->f64();
  std::vector<double> values;
  values.reserve(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i)
    if (!portfolio_only || !sym->is_valid(i)) values.push_back(v.is_valid(i) ? v.value(i) : 0.0);
  if (values.size() < 2) return r;
  r.reserve(values.size() - 1);
  for (size_t i = 0; i + 1 < values.size(); ++i)
    r.push_back(values[i] == 0.0 ? 0.0 : (values[i + 1] - values[i]) / values[i]);
  return r;
}

std::vector<double> extract_trade_pnls(const BacktestResult& result) { return metrics::extract_trade_pnls(result); }

namespace {

struct Percentiles {
  double p5, p50, p95;
};

// The values sorted ascending in place (NaN after every number) and read at
// the three percentile indexes.
Percentiles sorted_percentiles(std::vector<double>& v) {
  numeric::stable_sort_nan_last(v.begin(), v.end());
  const size_t n = v.size();
  return {v[percentile_index(n, 0.05)], v[percentile_index(n, 0.5)], v[percentile_index(n, 0.95)]};
}

double share_below(const std::vector<double>& v, double bound) {
  size_t below = 0;
  for (double x : v) below += x < bound;
  return static_cast<double>(below) / static_cast<double>(v.size());
}

// The outcome of every simulation, simulation by simulation: from `start`,
// `steps` times draw j uniformly from [0, range) and apply step(e, j).
template <class Step>
std::vector<double> simulate(uint64_t seed, uint64_t n_simulations, uint64_t steps, uint64_t range, double start,
                             Step step) {
  // The count is checked against the vector's limit before the cast to size_t, so an oversized
  // request fails as an allocation error instead of wrapping.
  if (n_simulations > std::vector<double>().max_size()) throw std::bad_alloc();
  std::vector<double> out;
  out.reserve(static_cast<size_t>(n_simulations));
  // One generator serves all simulations in turn, so each simulation continues the stream where
  // the previous one stopped, and the same seed reproduces every outcome.
  random::ChaCha12 rng(seed);
  interrupt::Ticker tick;
  for (uint64_t s = 0; s < n_simulations; ++s) {
    tick(steps + 1);
    double e = start;
    for (uint64_t k = 0; k < steps; ++k) e = step(e, rng.uniform(0, range));
    out.push_back(e);
  }
  return out;
}

}  // namespace

ReturnPathsResult monte_carlo_return_paths(const BacktestResult& result, uint64_t n_simulations, uint64_t seed,
                                           uint64_t n_bars_forward) {
  if (n_simulations == 0 || n_bars_forward == 0)
    throw BacktestError::invalid_input("n_simulations and n_bars_forward must be > 0");
  if (n_bars_forward > interrupt::kMaxForecastBars)
    throw BacktestError::invalid_input(
        interrupt::ParameterTooLarge("n_bars_forward", interrupt::kMaxForecastBars, n_bars_forward).what());
  const std::vector<double> r = extract_bar_returns(result);
  const auto it = result.stats.find("initial_cash");
  // Without an "initial_cash" statistic the paths start from 100000.0.
  const double c0 = it != result.stats.end() ? it->second : 100000.0;
  ReturnPathsResult out;
  // With no returns to draw, all three percentiles are the starting cash, and the loss
  // probability, var_95 and cvar_95 stay 0.0.
  if (r.empty()) {
    out.p5_terminal_equity = out.p50_terminal_equity = out.p95_terminal_equity = c0;
    return out;
  }
  std::vector<double> terminal =
      simulate(seed, n_simulations, n_bars_forward, r.size(), c0, [&](double e, uint64_t j) { return e * (r[j] + 1.0); });
  const Percentiles p = sorted_percentiles(terminal);
  out.p5_terminal_equity = p.p5;
  out.p50_terminal_equity = p.p50;
  out.p95_terminal_equity = p.p95;
  // A NaN outcome never counts as below c0, because the comparison is false.
  out.probability_of_loss = share_below(terminal, c0);
  std::vector<double>& pnl = terminal;  // reused: the terminal values are no longer needed
  for (double& x : pnl) x = x - c0;
  numeric::stable_sort_nan_last(pnl.begin(), pnl.end());
  out.var_95 = pnl[percentile_index(pnl.size(), 0.05)];
  double sum = 0.0;
  size_t tail = 0;
  for (double x : pnl) {
    // The negated test also skips NaN pnls; if var_95 itself is NaN no value qualifies and cvar_95
    // falls back to it.
    if (!(x <= out.var_95)) continue;
    sum += x;
    ++tail;
  }
  out.cvar_95 = tail > 0 ? sum / static_cast<double>(tail) : out.var_95;
  return out;
}

TradeBootstrapResult monte_carlo_trade_bootstrap(const BacktestResult& result, double initial_cash,
                                                 uint64_t n_simulations, uint64_t seed) {
  if (n_simulations == 0) throw BacktestError::invalid_input("n_simulations must be > 0");
  const std::vector<double> p = extract_trade_pnls(result);
  TradeBootstrapResult out;
  out.n_simulations = n_simulations;
  // Without trades every equity figure is initial_cash, and probability_of_loss and
  // n_trades_sampled stay 0.
  if (p.empty()) {
    out.mean_final_equity = out.p5_final_equity = out.p50_final_equity = out.p95_final_equity = initial_cash;
    return out;
  }
  // Each simulation draws as many pnls as there are trades, with replacement, so one trade can
  // count several times in a simulation and another not at all.
  std::vector<double> finals =
      simulate(seed, n_simulations, p.size(), p.size(), initial_cash, [&](double e, uint64_t j) { return e + p[j]; });
  const Percentiles q = sorted_percentiles(finals);
  double sum = 0.0;
  for (double x : finals) sum += x;
  out.mean_final_equity = sum / static_cast<double>(n_simulations);
  out.p5_final_equity = q.p5;
  out.p50_final_equity = q.p50;
  out.p95_final_equity = q.p95;
  out.probability_of_loss = share_below(finals, initial_cash);
  out.n_trades_sampled = p.size();
  return out;
}

}  // namespace norvalis::backtest::monte_carlo
