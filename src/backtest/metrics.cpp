/*
 * Turns a backtest's trade pnls and equity curve into performance figures. from_result reads the
 * portfolio rows of the equity curve and the net pnls of the trades, takes the start and end
 * values from the result's stats where present, and hands everything to compute. from_raw does the
 * same from plain spans. compute marks each NaN figure as coming either from unknown inputs or
 * from an empty denominator. diagnostics() later turns those marks into warnings.
 */
#include "backtest/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace norvalis::backtest {

namespace {

constexpr double EPS = std::numeric_limits<double>::epsilon();
// The square root of 252, which scales a per-bar Sharpe or Sortino ratio to 252 bars.
constexpr double SQRT_252 = 15.874507866387544;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool all_finite(std::span<const double> xs) {
  for (double x : xs)
    if (!std::isfinite(x)) return false;
  return true;
}

bool any_nan(std::span<const double> xs) {
  for (double x : xs)
    if (std::isnan(x)) return true;
  return false;
}

// Largest fall from a running peak, as a share of that peak; for 100, 120, 90 it is (120 - 90) /
// 120 = 0.25. While the peak is within EPS of zero or below it, no drawdown is taken, so nothing
// divides by it.
double max_drawdown(std::span<const double> equity) {
  if (equity.empty()) return 0.0;
  double peak = equity[0], worst = 0.0;
  for (double v : equity) {
    if (v > peak) peak = v;
    if (peak > EPS) worst = std::fmax(worst, (peak - v) / peak);
  }
  return worst;
}

// Shared body of from_result and from_raw once the inputs are plain values.
// A figure whose inputs hold a value that is not a number has no value
// itself (NaN): a hole in the curve must never read as a flat, riskless
// stretch. Only a truly flat record (no trades, no change, a curve of
// numbers) gets the all-zero figures.
PerformanceMetrics compute(double initial, double final_equity, std::span<const double> pnls,
                           std::span<const double> equity) {
  PerformanceMetrics m;
  const bool curve_known = all_finite(equity);
  const bool pnls_known = !any_nan(pnls);
  // Which NaN values come from their inputs. Return, growth, final equity
  // and the mean pnl have no empty denominator: a NaN there is always one.
  const auto tag_unknown_inputs = [&] {
    // Indexed like standard_values(). A NaN in a flagged slot sets that metric's bit in
    // nan_from_inputs, which diagnostics() reads to tell unknown inputs from empty denominators.
    const std::array<bool, kStandardMetricNames.size()> unknown = {
        false, !pnls_known, !pnls_known, !curve_known, true, !curve_known, !curve_known, true, true, true};
    const auto values = m.standard_values();
    for (size_t k = 0; k < values.size(); ++k)
      if (unknown[k] && std::isnan(values[k])) m.nan_from_inputs |= static_cast<uint16_t>(1u << k);
  };
  m.final_equity = final_equity;
  // An initial value within EPS of zero yields 0.0 instead of a division; 1000 to 1100 gives 0.1.
  m.total_return = std::isnan(initial)            ? NaN
                   : std::fabs(initial) > EPS     ? (final_equity - initial) / initial
                                                  : 0.0;
  m.max_drawdown_pct = curve_known ? max_drawdown(equity) : NaN;
  const size_t n = pnls.size();
  // A NaN return fails the comparison, so it never takes this path. Snapping to 0.0 clears a
  // residue below 1e-12, and every figure not set here keeps its default.
  if (n == 0 && std::fabs(m.total_return) < 1e-12 && curve_known) {
    m.total_return = 0.0;
    tag_unknown_inputs();
    return m;
  }
  if (n > 0) {
    double gross_profit = 0.0, gross_loss = 0.0, sum = 0.0;
    size_t wins = 0;
    // A zero pnl counts toward the trade count but neither as a win nor as a loss. A NaN pnl makes
    // the sum, and so the mean, NaN.
    for (double x : pnls) {
      if (x > 0.0) {
        gross_profit += x;
        ++wins;
      } else if (x < 0.0) {
        gross_loss += std::fabs(x);
      }
      sum += x;
    }
    m.num_trades = static_cast<double>(n);
    m.win_rate = pnls_known ? static_cast<double>(wins) / static_cast<double>(n) : NaN;
    // For pnls 30, -10, -5 this gives 30 / 15 = 2. Profit with no loss has no denominator and
    // gives NaN, while no profit and no loss gives 0.0.
    m.profit_factor = !pnls_known          ? NaN
                      : gross_loss > EPS   ? gross_profit / gross_loss
                      : gross_profit > EPS ? NaN
                                           : 0.0;
    m.avg_trade_pnl = sum / static_cast<double>(n);
  }
  const size_t bars = equity.size();
  // Growth compounded to 252 bars: from 100 to 121 over 504 bars gives 1.21^0.5 - 1 = 0.1. A
  // non-positive start, an empty curve or a non-positive ratio leaves the default.
  if (std::isnan(initial) || std::isnan(final_equity))
    m.cagr = NaN;
  else if (initial > EPS && bars > 0 && final_equity / initial > 0.0)
    m.cagr = std::pow(final_equity / initial, 252.0 / static_cast<double>(bars)) - 1.0;

  // Bars whose previous equity is within EPS of zero give no return, so count can be below bars -
  // 1.
  const std::vector<double> r = metrics::per_bar_returns(equity);
  const size_t count = r.size();
  if (!curve_known) {
    m.sharpe_ratio = NaN;
  } else if (count >= 2) {
    double sum = 0.0;
    for (double x : r) sum += x;
    const double mean = sum / static_cast<double>(count);
    double ss = 0.0;
    for (double x : r) ss += (x - mean) * (x - mean);
    const double sd = std::sqrt(ss / static_cast<double>(count - 1));
    m.sharpe_ratio = sd > EPS ? mean / sd * SQRT_252 : (std::fabs(mean) > EPS ? NaN : 0.0);
  }
  m.sortino_ratio = curve_known ? metrics::compute_sortino(r) : NaN;
  // A positive growth with no drawdown gives NaN, and otherwise 0.0 when the drawdown is within
  // EPS.
  m.calmar_ratio = std::isnan(m.cagr) || std::isnan(m.max_drawdown_pct) ? NaN
                   : m.max_drawdown_pct > EPS                          ? m.cagr / m.max_drawdown_pct
                   : m.cagr > 0.0                                       ? NaN
                                                                        : 0.0;
  if (curve_known) std::tie(m.var_95, m.cvar_95) = metrics::compute_var_cvar(r);
  else m.var_95 = m.cvar_95 = NaN;
  tag_unknown_inputs();
  return m;
}

// A stat recorded in the result wins, then the fallback, then last.
double stat_or(const BacktestResult& r, const char* key, std::optional<double> fallback, double last) {
  if (auto it = r.stats.find(key); it != r.stats.end()) return it->second;
  return fallback.value_or(last);
}

}  // namespace

namespace metrics {

// Null equity rows are dropped. When a String symbol column exists, rows with a symbol are
// per-symbol samples and are skipped, leaving only the rows whose symbol is null. A missing or
// non-Float64 equity column gives an empty curve.
std::vector<double> portfolio_equity_values(const BacktestResult& result) {
  std::vector<double> out;
  const frame::Column* eq = result.equity_curve.find("equity");
  if (!eq || eq->dtype().id != frame::TypeId::Float64) return out;
  const auto v = eq->f64();
  const frame::Column* sym = result.equity_curve.find("symbol");
  const bool by_symbol = sym && sym->dtype().id == frame::TypeId::String;
  out.reserve(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) {
    if (!v.is_valid(i)) continue;
    if (by_symbol && sym->is_valid(i)) continue;
    out.push_back(v.value(i));
  }
  return out;
}

// A null pnl counts as a 0.0 trade. A missing or non-Float64 column gives no trades.
std::vector<double> extract_trade_pnls(const BacktestResult& result) {
  std::vector<double> out;
  const frame::Column* pnl = result.trades.find("pnl_net");
  if (!pnl || pnl->dtype().id != frame::TypeId::Float64) return out;
  const auto v = pnl->f64();
  out.reserve(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.get(i).value_or(0.0));
  return out;
}

// For 100, 0, 50 this gives -1 only, since the step from 0 has no base.
std::vector<double> per_bar_returns(std::span<const double> equity) {
  std::vector<double> r;
  if (equity.size() > 1) r.reserve(equity.size() - 1);
  for (size_t k = 1; k < equity.size(); ++k)
    if (std::fabs(equity[k - 1]) > EPS) r.push_back((equity[k] - equity[k - 1]) / equity[k - 1]);
  return r;
}

double compute_sortino(std::span<const double> r) {
  if (r.empty()) return 0.0;
  double sum = 0.0, down_sq = 0.0;
  size_t down = 0;
  for (double x : r) {
    sum += x;
    if (x < 0.0) {
      down_sq += x * x;
      ++down;
    }
  }
  if (down == 0) return NaN;
  const double dd = std::sqrt(down_sq / static_cast<double>(down));
  return dd > EPS ? (sum / static_cast<double>(r.size())) / dd * SQRT_252 : NaN;
}

std::pair<double, double> compute_var_cvar(std::span<const double> returns) {
  if (returns.empty()) return {0.0, 0.0};
  // A return that is not a number has no place in the order: the tail, and
  // so both figures, are unknown.
  if (any_nan(returns)) return {NaN, NaN};
  std::vector<double> sorted(returns.begin(), returns.end());
  const size_t n = sorted.size();
  const double tail_share = 1.0 - 0.95;
  // The 1e-9 keeps float error from pushing an exact count up: 1.0 - 0.95 is slightly above 0.05,
  // so 100 returns would give ceil(5.0000000000000044) = 6 without it, and 5 with it.
  const size_t k = numeric::saturating_cast<size_t>(std::ceil(static_cast<double>(n) * tail_share - 1e-9));
  const size_t t = k == 0 ? 1 : std::min(k, n);
  // Only the t smallest values matter, and in ascending order: equal doubles
  // are interchangeable, so selecting and sorting them gives exactly the
  // prefix (and the left-to-right sum) of a full stable sort.
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(t - 1), sorted.end());
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(t));
  double sum = 0.0;
  for (size_t j = 0; j < t; ++j) sum += sorted[j];
  // VaR is the negated t-th smallest return and CVaR the negated mean of the t smallest, both
  // floored at 0. With 20 returns t is 1, so a worst return of -0.03 gives 0.03 for both.
  return {std::fmax(-sorted[t - 1], 0.0), std::fmax(-sum / static_cast<double>(t), 0.0)};
}

}  // namespace metrics

PerformanceMetrics PerformanceMetrics::from_result(const BacktestResult& result) {
  const std::vector<double> equity = metrics::portfolio_equity_values(result);
  const std::optional<double> first = equity.empty() ? std::nullopt : std::optional<double>(equity.front());
  const std::optional<double> last = equity.empty() ? std::nullopt : std::optional<double>(equity.back());
  // With no stat and no equity, the start is 0.0, and the end falls back to the start.
  const double initial = stat_or(result, "initial_cash", first, 0.0);
  const double final_equity = stat_or(result, "final_equity", last, initial);
  return compute(initial, final_equity, metrics::extract_trade_pnls(result), equity);
}

PerformanceMetrics PerformanceMetrics::from_raw(std::span<const double> pnls, std::span<const double> equity,
                                                double initial_cash) {
  // With an empty curve the end equals the start, so the return is 0.
  const double final_equity = equity.empty() ? initial_cash : equity.back();
  return compute(initial_cash, final_equity, pnls, equity);
}

PerformanceMetrics PerformanceMetrics::from_result_with_benchmark(const BacktestResult& result,
                                                                  std::span<const double> b) {
  PerformanceMetrics m = from_result(result);
  const std::vector<double> s = metrics::per_bar_returns(metrics::portfolio_equity_values(result));
  // Strategy and benchmark returns are paired from their first element over the shorter length.
  const size_t n = std::min(s.size(), b.size());
  if (n < 2) return m;
  double ms = 0.0, mb = 0.0;
  for (size_t k = 0; k < n; ++k) {
    ms += s[k];
    mb += b[k];
  }
  ms /= static_cast<double>(n);
  mb /= static_cast<double>(n);
  double cov = 0.0, varb = 0.0;
  for (size_t k = 0; k < n; ++k) {
    cov += (s[k] - ms) * (b[k] - mb);
    varb += (b[k] - mb) * (b[k] - mb);
  }
  varb /= static_cast<double>(n - 1);
  // A benchmark without variance (also a NaN one) leaves the benchmark figures unset.
  if (!(varb > EPS)) return m;
  BenchmarkMetrics bm;
  bm.beta = (cov / static_cast<double>(n - 1)) / varb;
  // The per-bar intercept scaled by 252.
  bm.alpha = (ms - bm.beta * mb) * 252.0;
  double cs = 1.0, cb = 1.0;
  for (size_t k = 0; k < n; ++k) {
    cs *= 1.0 + s[k];
    cb *= 1.0 + b[k];
  }
  bm.cumulative_return = cs - 1.0;
  bm.benchmark_cumulative_return = cb - 1.0;
  bm.excess_cumulative_return = bm.cumulative_return - bm.benchmark_cumulative_return;
  m.benchmark = bm;
  return m;
}

// The order here fixes each metric's bit in nan_from_inputs and its index in kStandardMetricNames.
std::array<double, 10> PerformanceMetrics::standard_values() const {
  return {num_trades, win_rate,      profit_factor, max_drawdown_pct, cagr,
          sharpe_ratio, sortino_ratio, total_return, final_equity,     avg_trade_pnl};
}

MetricsDiagnostics PerformanceMetrics::diagnostics() const {
  MetricsDiagnostics d;
  d.num_trades = numeric::saturating_cast<uint64_t>(num_trades);
  d.low_sample_size = d.num_trades < d.min_trades_for_reliable_ratios;
  const auto values = standard_values();
  std::string empty_denominator, unknown_inputs;
  for (size_t k = 0; k < values.size(); ++k) {
    if (!std::isnan(values[k])) continue;
    d.undefined_metrics.push_back(kStandardMetricNames[k]);
    // A set bit puts the name among the unknown inputs, a clear bit among the empty denominators.
    std::string& names = (nan_from_inputs >> k) & 1u ? unknown_inputs : empty_denominator;
    names += std::string(names.empty() ? "" : ", ") + kStandardMetricNames[k];
  }
  if (d.low_sample_size)
    d.warnings.push_back("Only " + std::to_string(d.num_trades) + " closed trade(s) \xE2\x80\x94 below the " +
                         std::to_string(d.min_trades_for_reliable_ratios) +
                         "-trade threshold. sharpe_ratio, sortino_ratio, profit_factor and win_rate are "
                         "statistically unreliable at this sample size and should not be read as evidence of edge.");
  if (!empty_denominator.empty())
    d.warnings.push_back("Undefined (NaN) metric(s): " + empty_denominator +
                         ". Their denominator was empty (e.g. no losing trades, or no downside deviation), so the "
                         "ratio has no value.");
  if (!unknown_inputs.empty())
    d.warnings.push_back("Undefined (NaN) metric(s): " + unknown_inputs +
                         ". Their inputs held a NaN or infinite value (e.g. an equity row or a trade valued at a "
                         "missing close), so the metric has no value.");
  return d;
}

}  // namespace norvalis::backtest
