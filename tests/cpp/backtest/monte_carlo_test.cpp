#include <gtest/gtest.h>

#include <algorithm>

#include "backtest/monte_carlo.hpp"
#include "core/random.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace norvalis::backtest::monte_carlo;
using namespace helpers;
using norvalis::frame::DataFrame;
using norvalis::random::ChaCha12;

namespace {

// A result built by hand: its equity column (optionally with a symbol
// column), trades' pnl_net and stats.
BacktestResult result_of(const std::vector<std::optional<double>>& equity, const std::vector<std::optional<double>>& pnl,
                         std::optional<double> initial_cash = std::nullopt,
                         std::optional<std::vector<std::optional<std::string>>> symbol = std::nullopt) {
  BacktestResult r;
  std::vector<norvalis::frame::Column> eq = {f64("equity", equity)};
  if (symbol) eq.push_back(nstr("symbol", *symbol));
  r.equity_curve = DataFrame(std::move(eq));
  r.trades = DataFrame({f64("pnl_net", pnl)});
  if (initial_cash) r.stats["initial_cash"] = *initial_cash;
  return r;
}

// The paths of the study redone with a generator of the same seed.
std::vector<double> paths(const std::vector<double>& r, double c0, uint64_t sims, uint64_t bars, uint64_t seed) {
  ChaCha12 g(seed);
  std::vector<double> out;
  for (uint64_t s = 0; s < sims; ++s) {
    double e = c0;
    for (uint64_t b = 0; b < bars; ++b) e = e * (r[g.uniform(0, r.size())] + 1.0);
    out.push_back(e);
  }
  return out;
}

}  // namespace

TEST(MonteCarlo, PercentileIndexes) {
  EXPECT_EQ(percentile_index(1000, 0.05), 50u);
  EXPECT_EQ(percentile_index(1000, 0.5), 500u);  // 499.5 rounds up
  EXPECT_EQ(percentile_index(1000, 0.95), 949u);
  EXPECT_EQ(percentile_index(1, 0.95), 0u);
  EXPECT_EQ(percentile_index(4, 0.5), 2u);  // 1.5 rounds away from zero
}

TEST(MonteCarlo, BarReturns) {
  // A bar after an exact 0.0 returns 0.0 and a null equity reads 0.0, so R
  // is always the number of rows minus one.
  EXPECT_EQ(extract_bar_returns(result_of({100.0, 0.0, 50.0, std::nullopt, 10.0}, {})),
            (std::vector<double>{-1.0, 0.0, -1.0, 0.0}));
  EXPECT_TRUE(extract_bar_returns(result_of({100.0}, {})).empty());
  BacktestResult no_column;
  no_column.equity_curve = DataFrame({f64("other", {1.0, 2.0})});
  EXPECT_TRUE(extract_bar_returns(no_column).empty());
  // Multi-symbol: the portfolio rows (null symbol) alone, not every
  // account's rows one after another.
  const auto multi = result_of({50.0, 60.0, 50.0, 40.0, 100.0, 100.0, 125.0}, {}, std::nullopt,
                               std::vector<std::optional<std::string>>{"A", "A", "B", "B", std::nullopt, std::nullopt,
                                                                       std::nullopt});
  EXPECT_EQ(extract_bar_returns(multi), (std::vector<double>{0.0, 0.25}));
}

TEST(MonteCarlo, ReturnPathsRedoneByHand) {
  const auto r = result_of({100.0, 110.0, 99.0, 120.0}, {}, 1000.0);
  const std::vector<double> returns = extract_bar_returns(r);
  const ReturnPathsResult got = monte_carlo_return_paths(r, 40, 7, 5);
  std::vector<double> t = paths(returns, 1000.0, 40, 5, 7);
  std::sort(t.begin(), t.end());
  EXPECT_EQ(got.p5_terminal_equity, t[2]);  // 39 * 0.05 = 1.95
  EXPECT_EQ(got.p50_terminal_equity, t[20]);  // 19.5 rounds up
  EXPECT_EQ(got.p95_terminal_equity, t[37]);
  EXPECT_EQ(got.var_95, t[2] - 1000.0);
  double sum = 0.0;
  int n = 0;
  for (double x : t)
    if (x - 1000.0 <= got.var_95) sum += x - 1000.0, ++n;
  EXPECT_EQ(got.cvar_95, sum / n);
  EXPECT_EQ(got.probability_of_loss, double(std::count_if(t.begin(), t.end(), [](double x) { return x < 1000.0; })) / 40);
  EXPECT_EQ(monte_carlo_return_paths(r, 40, 7, 5), got);  // same seed, same record
  EXPECT_NE(monte_carlo_return_paths(r, 40, 8, 5), got);
}

TEST(MonteCarlo, ReturnPathsDegenerateAndSinglePath) {
  // One equity row, none, or no stats: percentiles at the initial cash.
  for (const auto& r : {result_of({100.0}, {}), result_of({}, {}), result_of({5.0}, {}, 250.0)}) {
    const ReturnPathsResult got = monte_carlo_return_paths(r, 10, 42, 252);
    const double c0 = r.stats.count("initial_cash") ? 250.0 : 100000.0;
    EXPECT_EQ(got, (ReturnPathsResult{0.0, 0.0, c0, c0, c0, 0.0}));
  }
  // One simulation: every figure is that path.
  const auto one = monte_carlo_return_paths(result_of({100.0, 90.0}, {}, 100.0), 1, 42, 2);
  EXPECT_DOUBLE_EQ(one.p5_terminal_equity, 81.0);
  EXPECT_EQ(one.p50_terminal_equity, one.p5_terminal_equity);
  EXPECT_EQ(one.p95_terminal_equity, one.p5_terminal_equity);
  EXPECT_EQ(one.var_95, one.p5_terminal_equity - 100.0);
  EXPECT_EQ(one.cvar_95, one.var_95);
  EXPECT_EQ(one.probability_of_loss, 1.0);
}

TEST(MonteCarlo, NaNTerminalEquitiesSortLast) {
  // Returns {1.0, NaN}: a path that draws the NaN ends NaN. The numbers
  // take the low indexes, NaN the high ones; a NaN is no loss.
  const auto nan_result = result_of({100.0, 200.0, NaN}, {}, 100.0);
  const ReturnPathsResult got = monte_carlo_return_paths(nan_result, 20, 42, 1);
  const std::vector<double> t = paths({1.0, NaN}, 100.0, 20, 1, 42);
  const auto numbers = std::count_if(t.begin(), t.end(), [](double x) { return !std::isnan(x); });
  ASSERT_GE(numbers, 2);
  ASSERT_GE(20 - numbers, 2);
  EXPECT_EQ(got.p5_terminal_equity, 200.0);
  EXPECT_TRUE(std::isnan(got.p95_terminal_equity));
  EXPECT_EQ(got.probability_of_loss, 0.0);
  EXPECT_EQ(got.var_95, 100.0);
  EXPECT_EQ(got.cvar_95, 100.0);
}

TEST(MonteCarlo, TradeBootstrap) {
  const std::vector<double> pnl = {10.0, -5.0, 2.5};
  const auto r = result_of({}, {10.0, -5.0, 2.5}, 1.0);  // stats are not read
  const TradeBootstrapResult got = monte_carlo_trade_bootstrap(r, 100.0, 30, 3);
  ChaCha12 g(3);
  std::vector<double> finals;
  for (int s = 0; s < 30; ++s) {
    double e = 100.0;
    for (int k = 0; k < 3; ++k) e = e + pnl[g.uniform(0, 3)];
    finals.push_back(e);
  }
  std::sort(finals.begin(), finals.end());
  double sum = 0.0;
  for (double x : finals) sum += x;
  EXPECT_EQ(got.mean_final_equity, sum / 30);
  EXPECT_EQ(got.p5_final_equity, finals[1]);
  EXPECT_EQ(got.p50_final_equity, finals[15]);
  EXPECT_EQ(got.p95_final_equity, finals[28]);
  EXPECT_EQ(got.probability_of_loss,
            double(std::count_if(finals.begin(), finals.end(), [](double x) { return x < 100.0; })) / 30);
  EXPECT_EQ(got.n_simulations, 30u);
  EXPECT_EQ(got.n_trades_sampled, 3u);
  // No trades: the cash four times, whatever the number of simulations.
  EXPECT_EQ(monte_carlo_trade_bootstrap(result_of({}, {}), 500.0, 7, 1),
            (TradeBootstrapResult{500.0, 500.0, 500.0, 500.0, 0.0, 7, 0}));
  // Zero pnl: every final equity is the cash and none is a loss.
  const auto flat = monte_carlo_trade_bootstrap(result_of({}, {0.0, std::nullopt}), 500.0, 9, 1);
  EXPECT_EQ(flat, (TradeBootstrapResult{500.0, 500.0, 500.0, 500.0, 0.0, 9, 2}));
}

TEST(MonteCarlo, ZeroCountsAreRefused) {
  const auto r = result_of({100.0, 101.0}, {1.0});
  for (auto [sims, bars] : {std::pair<uint64_t, uint64_t>{0, 5}, {5, 0}}) {
    const BacktestError e = error_of([&] { monte_carlo_return_paths(r, sims, 42, bars); });
    EXPECT_EQ(e.display(), "Invalid input: n_simulations and n_bars_forward must be > 0");
  }
  EXPECT_EQ(error_of([&] { monte_carlo_trade_bootstrap(r, 1.0, 0, 42); }).display(),
            "Invalid input: n_simulations must be > 0");
  EXPECT_EQ(error_of([&] { monte_carlo_trade_bootstrap(result_of({}, {}), 1.0, 0, 42); }).kind(),
            BacktestError::Kind::InvalidInput);
}
