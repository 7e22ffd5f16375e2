#include <gtest/gtest.h>

#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace helpers;
using norvalis::frame::Column;
using norvalis::frame::DataFrame;

namespace {

constexpr double SQRT_252 = 15.874507866387544;

BacktestResult result_of(const std::vector<std::optional<double>>& equity, const std::vector<std::optional<double>>& pnls,
                         std::unordered_map<std::string, double> stats, std::vector<Column> extra_equity = {}) {
  BacktestResult r;
  std::vector<Column> eq = {f64("equity", equity)};
  for (auto& c : extra_equity) eq.push_back(std::move(c));
  r.equity_curve = DataFrame(std::move(eq));
  r.trades = DataFrame({f64("pnl_net", pnls)});
  r.stats = std::move(stats);
  return r;
}

std::vector<std::string> names(const MetricsDiagnostics& d) {
  return {d.undefined_metrics.begin(), d.undefined_metrics.end()};
}

void expect_same(const PerformanceMetrics& a, const PerformanceMetrics& b) {
  const auto x = a.standard_values(), y = b.standard_values();
  for (size_t k = 0; k < x.size(); ++k) {
    if (std::isnan(x[k])) EXPECT_TRUE(std::isnan(y[k])) << kStandardMetricNames[k];
    else EXPECT_DOUBLE_EQ(x[k], y[k]) << kStandardMetricNames[k];
  }
}

}  // namespace

TEST(Metrics, FlatRunGivesTheFlatRecordAndOneWarning) {
  const auto m = BacktestEngine(costs(1000, 5, 2)).run(bars({10, 11, 9}, {0, 0, 0})).metrics();
  const auto v = m.standard_values();
  for (size_t k = 0; k < v.size(); ++k)
    EXPECT_EQ(v[k], k == 8 ? 1000.0 : 0.0) << kStandardMetricNames[k];
  EXPECT_EQ(m.calmar_ratio, 0.0);
  EXPECT_FALSE(m.benchmark);
  const MetricsDiagnostics d = m.diagnostics();
  EXPECT_TRUE(d.low_sample_size);
  EXPECT_EQ(d.num_trades, 0u);
  EXPECT_EQ(d.min_trades_for_reliable_ratios, 30u);
  EXPECT_TRUE(d.undefined_metrics.empty());
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_EQ(d.warnings[0],
            "Only 0 closed trade(s) \xE2\x80\x94 below the 30-trade threshold. sharpe_ratio, sortino_ratio, "
            "profit_factor and win_rate are statistically unreliable at this sample size and should not be read "
            "as evidence of edge.");
}

TEST(Metrics, TradeStatisticsAndUndefinedRatios) {
  // Only winners: profit factor undefined, listed and explained.
  auto m = PerformanceMetrics::from_result(result_of({100, 110, 120}, {5, 5}, {{"initial_cash", 100}, {"final_equity", 120}}));
  EXPECT_TRUE(std::isnan(m.profit_factor));
  EXPECT_EQ(m.win_rate, 1.0);
  EXPECT_EQ(m.avg_trade_pnl, 5.0);
  EXPECT_TRUE(std::isnan(m.sortino_ratio));  // no negative return
  EXPECT_TRUE(std::isnan(m.calmar_ratio));   // rising, no drawdown: not listed
  auto d = m.diagnostics();
  EXPECT_EQ(names(d), (std::vector<std::string>{"profit_factor", "sortino_ratio"}));
  ASSERT_EQ(d.warnings.size(), 2u);
  EXPECT_EQ(d.warnings[1], "Undefined (NaN) metric(s): profit_factor, sortino_ratio. Their denominator was empty "
                           "(e.g. no losing trades, or no downside deviation), so the ratio has no value.");
  // Break-even trades count as neither win nor loss.
  m = PerformanceMetrics::from_result(result_of({100, 101}, {0, 0, std::nullopt}, {}));
  EXPECT_EQ(m.profit_factor, 0.0);
  EXPECT_EQ(m.win_rate, 0.0);
  EXPECT_EQ(m.num_trades, 3.0);  // a null pnl is a zero, not a missing trade
  // Mixed: G / L.
  m = PerformanceMetrics::from_result(result_of({100, 101}, {6, -2, -1}, {}));
  EXPECT_DOUBLE_EQ(m.profit_factor, 2.0);
  EXPECT_DOUBLE_EQ(m.win_rate, 1.0 / 3);
}

TEST(Metrics, ReturnRatiosOnSmallCurves) {
  // Flat curve with trades: sharpe 0 (sd and mean 0), sortino NaN, calmar 0.
  auto m = PerformanceMetrics::from_result(result_of({100, 100, 100}, {1, -1}, {}));
  EXPECT_EQ(m.sharpe_ratio, 0.0);
  EXPECT_TRUE(std::isnan(m.sortino_ratio));
  EXPECT_EQ(m.calmar_ratio, 0.0);
  // One return: sharpe 0, sortino -sqrt(252) when negative.
  m = PerformanceMetrics::from_result(result_of({100, 90}, {-10}, {}));
  EXPECT_EQ(m.sharpe_ratio, 0.0);
  EXPECT_DOUBLE_EQ(m.sortino_ratio, -SQRT_252);
  EXPECT_DOUBLE_EQ(m.max_drawdown_pct, 0.1);
  EXPECT_DOUBLE_EQ(m.total_return, -0.1);  // no stats: first and last equity
  EXPECT_DOUBLE_EQ(m.cagr, std::pow(0.9, 126.0) - 1.0);
  EXPECT_DOUBLE_EQ(m.calmar_ratio, m.cagr / 0.1);
  // One negative return among three: downside deviation is |r| (divisor 1).
  const std::vector<double> r = {0.1, -0.05, 0.02};
  EXPECT_DOUBLE_EQ(metrics::compute_sortino(r), ((0.1 - 0.05 + 0.02) / 3) / 0.05 * SQRT_252);
  // A zero equity value drops the return that starts from it.
  EXPECT_EQ(metrics::per_bar_returns(std::vector<double>{100, 0, 50, 100}), (std::vector<double>{-1.0, 1.0}));
  // Sharpe on a known series.
  m = PerformanceMetrics::from_result(result_of({100, 110, 99, 108.9}, {1}, {}));
  const double rs[3] = {0.1, -0.1, 0.1};
  const double mean = (rs[0] + rs[1] + rs[2]) / 3;
  const double sd = std::sqrt(((rs[0] - mean) * (rs[0] - mean) * 2 + (rs[1] - mean) * (rs[1] - mean)) / 2);
  EXPECT_NEAR(m.sharpe_ratio, mean / sd * SQRT_252, 1e-12);
}

TEST(Metrics, InputsFromTheResultFrames) {
  // Without pnl_net the trade statistics are 0 but the record is not flat.
  BacktestResult r = result_of({100, 120}, {}, {{"initial_cash", 100}});
  r.trades = DataFrame({f64("other", {1.0})});
  auto m = PerformanceMetrics::from_result(r);
  EXPECT_EQ(m.num_trades, 0.0);
  EXPECT_DOUBLE_EQ(m.total_return, 0.2);  // final equity falls back to the curve
  EXPECT_GT(m.cagr, 0.0);
  // Multi-symbol frames: only rows with a null symbol form the curve.
  norvalis::frame::StringBuilder sb;
  sb.push("A");
  sb.push_null();
  sb.push("A");
  sb.push_null();
  r = result_of({1, 100, 2, 150}, {1}, {}, {sb.finish("symbol")});
  EXPECT_EQ(metrics::portfolio_equity_values(r), (std::vector<double>{100, 150}));
  // ... unless the symbol column is not String.
  r = result_of({1, 100}, {1}, {}, {f64("symbol", {1, std::nullopt})});
  EXPECT_EQ(metrics::portfolio_equity_values(r).size(), 2u);
  // No initial cash and no curve: everything 0.
  r = result_of({}, {}, {});
  m = PerformanceMetrics::from_result(r);
  EXPECT_EQ(m.total_return, 0.0);
  EXPECT_EQ(m.cagr, 0.0);
  EXPECT_EQ(m.final_equity, 0.0);
}

TEST(Metrics, ValueAtRiskTail) {
  std::vector<double> r(20);
  for (size_t k = 0; k < r.size(); ++k) r[k] = 0.01 * double(k) - 0.05;  // worst -0.05, next -0.04
  auto [var, cvar] = metrics::compute_var_cvar(r);
  EXPECT_DOUBLE_EQ(var, 0.05);
  EXPECT_DOUBLE_EQ(cvar, 0.05);
  r.push_back(0.3);
  std::tie(var, cvar) = metrics::compute_var_cvar(r);
  EXPECT_DOUBLE_EQ(var, 0.04);
  EXPECT_DOUBLE_EQ(cvar, 0.045);
  EXPECT_EQ(metrics::compute_var_cvar(std::vector<double>{0.01, 0.02}), (std::pair<double, double>{0, 0}));
  EXPECT_EQ(metrics::compute_var_cvar(std::vector<double>{}), (std::pair<double, double>{0, 0}));
  // A return that is not a number leaves the tail unknown.
  std::tie(var, cvar) = metrics::compute_var_cvar(std::vector<double>{NaN, -0.02, NaN, 0.01});
  EXPECT_TRUE(std::isnan(var));
  EXPECT_TRUE(std::isnan(cvar));
}

TEST(Metrics, InputsHoldingNaNGiveNaNNeverZero) {
  using Opt = std::vector<std::optional<double>>;
  const auto all = [](const PerformanceMetrics& m) {
    const auto standard = m.standard_values();
    std::vector<double> v(standard.begin(), standard.end());
    v.insert(v.end(), {m.calmar_ratio, m.var_95, m.cvar_95});
    return v;
  };
  struct Case {
    const char* what;
    Opt equity, pnls;
    std::unordered_map<std::string, double> stats;
    std::vector<std::string> nan;  // exactly these are NaN
  };
  const std::vector<Case> cases = {
      // One NaN row in a moving curve: every figure read from the curve.
      {"nan row", {100, 110, NaN, 105, 120}, {5, -2}, {{"initial_cash", 100}, {"final_equity", 120}},
       {"max_drawdown_pct", "sharpe_ratio", "sortino_ratio", "calmar", "var", "cvar"}},
      // No trades and no change, but a hole in the curve: not a flat record.
      {"flat with a hole", {100, NaN, 100}, {}, {{"initial_cash", 100}, {"final_equity", 100}},
       {"max_drawdown_pct", "sharpe_ratio", "sortino_ratio", "calmar", "var", "cvar"}},
      // A NaN pnl (a trade marked to a NaN close): the trade ratios.
      {"nan pnl", {100, 110, 105, 120}, {5, NaN, -2}, {{"initial_cash", 100}, {"final_equity", 120}},
       {"win_rate", "profit_factor", "avg_trade_pnl"}},
      // A NaN final equity: return, growth and what divides by it.
      {"nan final", {100, 110, 105, 120}, {5, -2}, {{"initial_cash", 100}, {"final_equity", NaN}},
       {"cagr", "total_return", "final_equity", "calmar"}},
      // An infinite row is no number either.
      {"inf row", {100, INFINITY, 105, 120}, {5, -2}, {{"initial_cash", 100}, {"final_equity", 120}},
       {"max_drawdown_pct", "sharpe_ratio", "sortino_ratio", "calmar", "var", "cvar"}},
  };
  // The ten standard fields, then calmar, var and cvar.
  std::vector<std::string> labels(kStandardMetricNames.begin(), kStandardMetricNames.end());
  labels.insert(labels.end(), {"calmar", "var", "cvar"});
  for (const Case& c : cases) {
    const PerformanceMetrics m = PerformanceMetrics::from_result(result_of(c.equity, c.pnls, c.stats));
    const auto v = all(m);
    std::string standard_nan;
    for (size_t k = 0; k < v.size(); ++k) {
      const bool want_nan = std::find(c.nan.begin(), c.nan.end(), labels[k]) != c.nan.end();
      EXPECT_EQ(std::isnan(v[k]), want_nan) << c.what << ": " << labels[k] << " = " << v[k];
      if (want_nan && k < kStandardMetricNames.size()) standard_nan += (standard_nan.empty() ? "" : ", ") + labels[k];
    }
    // The diagnostics blame the inputs, not an empty denominator.
    const MetricsDiagnostics d = m.diagnostics();
    ASSERT_EQ(d.warnings.size(), 2u) << c.what;
    EXPECT_EQ(d.warnings[1], "Undefined (NaN) metric(s): " + standard_nan +
                                 ". Their inputs held a NaN or infinite value (e.g. an equity row or a trade valued "
                                 "at a missing close), so the metric has no value.")
        << c.what;
  }
  // The truly flat record keeps its zeros.
  const auto flat = all(PerformanceMetrics::from_result(
      result_of({100, 100, 100}, {}, {{"initial_cash", 100}, {"final_equity", 100}})));
  for (size_t k = 0; k < flat.size(); ++k) EXPECT_EQ(flat[k], k == 8 ? 100.0 : 0.0) << labels[k];
}

TEST(Metrics, DiagnosticsTellAnEmptyDenominatorFromUnknownInputs) {
  // A rising curve (no downside: the Sortino ratio's denominator is empty)
  // and a trade marked at a missing close (its pnl is NaN).
  const auto m = PerformanceMetrics::from_result(
      result_of({100, 110, 120}, {5, NaN}, {{"initial_cash", 100}, {"final_equity", 120}}));
  const MetricsDiagnostics d = m.diagnostics();
  EXPECT_EQ(names(d), (std::vector<std::string>{"win_rate", "profit_factor", "sortino_ratio", "avg_trade_pnl"}));
  ASSERT_EQ(d.warnings.size(), 3u);
  EXPECT_EQ(d.warnings[1], "Undefined (NaN) metric(s): sortino_ratio. Their denominator was empty (e.g. no losing "
                           "trades, or no downside deviation), so the ratio has no value.");
  EXPECT_EQ(d.warnings[2], "Undefined (NaN) metric(s): win_rate, profit_factor, avg_trade_pnl. Their inputs held a "
                           "NaN or infinite value (e.g. an equity row or a trade valued at a missing close), so the "
                           "metric has no value.");
}

TEST(Metrics, Benchmark) {
  const BacktestResult r = result_of({100, 110, 99, 108.9}, {1}, {});  // returns 0.1, -0.1, 0.1
  const std::vector<double> b = {0.05, -0.05, 0.05, 0.9, 0.9};       // tail beyond 3 ignored
  const auto m = PerformanceMetrics::from_result_with_benchmark(r, b);
  ASSERT_TRUE(m.benchmark);
  EXPECT_NEAR(m.benchmark->beta, 2.0, 1e-12);
  EXPECT_NEAR(m.benchmark->alpha, 0.0, 1e-12);
  EXPECT_NEAR(m.benchmark->cumulative_return, 1.1 * 0.9 * 1.1 - 1, 1e-12);
  EXPECT_NEAR(m.benchmark->benchmark_cumulative_return, 1.05 * 0.95 * 1.05 - 1, 1e-12);
  EXPECT_NEAR(m.benchmark->excess_cumulative_return,
              m.benchmark->cumulative_return - m.benchmark->benchmark_cumulative_return, 1e-15);
  EXPECT_FALSE(PerformanceMetrics::from_result_with_benchmark(r, std::vector<double>{0.1}).benchmark);
  EXPECT_FALSE(PerformanceMetrics::from_result_with_benchmark(r, std::vector<double>{0.1, 0.1, 0.1}).benchmark);
}

TEST(Metrics, SampleSizeThreshold) {
  PerformanceMetrics m;
  m.num_trades = 29;
  EXPECT_TRUE(m.diagnostics().low_sample_size);
  m.num_trades = 30;
  EXPECT_FALSE(m.diagnostics().low_sample_size);
  EXPECT_TRUE(m.diagnostics().warnings.empty());
  m.num_trades = NaN;
  EXPECT_EQ(m.diagnostics().num_trades, 0u);
  EXPECT_EQ(names(m.diagnostics()), (std::vector<std::string>{"num_trades"}));
}

TEST(Reports, EntryPointsAgree) {
  const BacktestEngine engine(costs(1000, 5, 2));
  const auto in = bars({10, 11, 12, 11, 10, 12}, {1, 1, -1, -1, 0, 2});
  const BacktestResult r = engine.run(in);
  expect_same(engine.run_metrics_only(in), PerformanceMetrics::from_result(r));
  expect_same(r.metrics(), r.metrics());
  const BacktestReport report = engine.backtest_with_report(in);
  expect_same(report.metrics, r.metrics());
  EXPECT_EQ(report.result.stats, r.stats);
}
