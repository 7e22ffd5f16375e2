// Throughput of the backtest engine, beside a plain loop that only sums a
// close column (the memory-bound floor), measured in the same run:
//   - the single-book bar loop on one million bars whose signal changes
//     every 20 bars, writing into output buffers it reuses (the core);
//   - the same through run_simulation, which allocates its outputs;
//   - the engine's run and run_metrics_only on a frame of those bars;
//   - 8 symbols x 1M bars (8M rows) as independent books and as one
//     shared-capital account.
//
// Built with the C++ benchmarks (-DNORVALIS_BUILD_BENCH=ON) as bench_backtest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "backtest/engine.hpp"

using namespace norvalis;
using Clock = std::chrono::steady_clock;

namespace {

// One book's length; the multi-symbol part builds kSymbols such series, 8M rows in all, and times
// its engine runs with 3 repeats rather than kRepeats.
constexpr int64_t kBars = 1000000;
constexpr int kSymbols = 8;
constexpr int kRepeats = 7;

// Keeps the fastest of the repeats, not their mean, so a run slowed by first-touch page faults or
// other load on the machine does not set the figure.
template <class F>
double best_seconds(F&& f, int repeats = kRepeats) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Prints time, throughput and the ratio to the floor: 1,000,000 rows in 20 ms is 50 Mrows/s, and
// against a 2 ms floor that is 10.0x.
void report(const char* what, int64_t rows, double seconds, double floor_seconds) {
  std::printf("%-44s %9.2f ms  %8.2f Mrows/s  %7.1fx the floor\n", what, seconds * 1e3, rows / seconds / 1e6,
              seconds / floor_seconds);
}

// A random walk and a signal that cycles long, flat, short every 20 bars.
struct Series {
  std::vector<double> close, signal;
};
// A 64-bit linear congruential step drives the walk: its top 53 bits over 2^53 give a uniform in
// [0, 1), so each bar moves the price by under 0.1% either way. The signal is scale for bars 0-19,
// 0 for 20-39, -scale for 40-59, then repeats.
Series series(uint64_t seed, int64_t n, double scale) {
  Series s;
  double price = 100.0;
  uint64_t state = seed;
  for (int64_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    price *= 1.0 + (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.002;
    s.close.push_back(price);
    const int64_t phase = (i / 20) % 3;
    s.signal.push_back(phase == 0 ? scale : phase == 1 ? 0.0 : -scale);
  }
  return s;
}

frame::Column f64_column(const char* name, std::vector<double> v) {
  return frame::PrimitiveBuilder<double>::from_vector(name, frame::DataType::of(frame::TypeId::Float64), std::move(v));
}

double sum_floor(const std::vector<double>& v) {
  // Writing the sum to a volatile keeps the compiler from dropping a loop whose result is
  // otherwise unused.
  volatile double sink = 0.0;
  return best_seconds([&] {
    double s = 0.0;
    for (double x : v) s += x;
    sink = s;
  });
}

}  // namespace

int main() {
  // ---- one book ------------------------------------------------------------
  const Series one = series(42, kBars, 10.0);
  // One bar a minute, strictly rising, as a single book requires: repeated times would be refused
  // by the engine's time check.
  std::vector<int64_t> times(kBars);
  for (int64_t i = 0; i < kBars; ++i) times[i] = 1700000000 + i * 60;
  const frame::DataFrame df(
      {frame::PrimitiveBuilder<int64_t>::from_vector("timestamp", frame::DataType::of(frame::TypeId::Int64), times),
       f64_column("close", one.close), f64_column("signal", one.signal)});
  const frame::LazyFrame input(df);
  const backtest::BacktestEngine engine = backtest::BacktestEngine::with_default_costs();
  // Each timed call stores a result here so that its work cannot be optimised away.
  volatile double sink = 0.0;

  const double floor_s = sum_floor(one.close);
  // Allocated once, outside the timing, so core_s measures only the bar loop writing into them.
  std::vector<double> equity(kBars), cash(kBars), position(kBars);
  backtest::TradeColumns trades;
  const backtest::BookSeries book{times, frame::TimeUnit::Seconds, one.close, {}, one.signal};
  const double core_s = best_seconds([&] {
    // Reset before each repeat so that every run starts from an empty trade list and the count
    // printed below is one run's.
    trades = {};
    backtest::simulate_book(book, engine.config(), {equity.data(), cash.data(), position.data()}, trades);
  });
  const double sim_s = best_seconds([&] {
    sink = backtest::run_simulation(times, one.close, {}, one.signal, engine.config()).equity.equity.back();
  });
  const double run_s = best_seconds([&] { sink = engine.run(input).stats.at("final_equity"); });
  const double metrics_s = best_seconds([&] { sink = engine.run_metrics_only(input).sharpe_ratio; });

  std::printf("one book: %lld bars, %zu trades\n", static_cast<long long>(kBars), trades.size());
  report("floor: sum of the close column", kBars, floor_s, floor_s);
  report("core: bar loop into reused buffers", kBars, core_s, floor_s);
  report("run_simulation (allocates its outputs)", kBars, sim_s, floor_s);
  report("engine run: frame in, frames out", kBars, run_s, floor_s);
  report("engine run_metrics_only", kBars, metrics_s, floor_s);
  // Bars per second against 50 million: one million bars must take at most 20 ms.
  std::printf("core target 50 Mbars/s: %s\n\n", kBars / core_s >= 50e6 ? "met" : "NOT met");

  // ---- 8 symbols x 1M bars ---------------------------------------------------
  const int64_t rows = kBars * kSymbols;
  std::vector<Series> per(kSymbols);
  for (int s = 0; s < kSymbols; ++s) per[s] = series(100 + s, kBars, 0.1);
  std::vector<int64_t> mt(rows);
  std::vector<double> mc(rows), ms(rows);
  frame::StringBuilder sym(rows);
  std::vector<std::string> names;
  for (int s = 0; s < kSymbols; ++s) names.push_back(std::string("SYM") + static_cast<char>('A' + s));
  // Rows are interleaved by time: row r = i * 8 + s, so bar 2 of the fourth symbol (s = 3) is row
  // 19, and all eight symbols share each timestamp, which is why symbol_col is set below.
  for (int64_t i = 0; i < kBars; ++i)
    for (int s = 0; s < kSymbols; ++s) {
      const int64_t r = i * kSymbols + s;
      mt[r] = 1700000000 + i * 60;
      mc[r] = per[s].close[i];
      ms[r] = per[s].signal[i];
      sym.push(std::string_view(names[s]));
    }
  const frame::DataFrame multi(
      {frame::PrimitiveBuilder<int64_t>::from_vector("timestamp", frame::DataType::of(frame::TypeId::Int64), mt),
       sym.finish("symbol"), f64_column("close", mc), f64_column("signal", ms)});
  backtest::BacktestConfig cfg = backtest::BacktestConfig::defaults();
  cfg.symbol_col = "symbol";
  // books is built while portfolio_mode still holds IndependentBooks; shared is built from the
  // same settings once it is SharedCapital.
  const backtest::BacktestEngine books(cfg);
  cfg.portfolio_mode = backtest::PortfolioMode::SharedCapital;
  const backtest::BacktestEngine shared(cfg);
  const frame::LazyFrame multi_input(multi);

  const double mfloor_s = sum_floor(mc);
  // Three repeats only, as each call walks 8M rows.
  const double books_s = best_seconds([&] { sink = books.run(multi_input).stats.at("final_equity"); }, 3);
  const double shared_s = best_seconds([&] { sink = shared.run(multi_input).stats.at("final_equity"); }, 3);
  std::printf("%d symbols x %lld bars (%lld rows)\n", kSymbols, static_cast<long long>(kBars),
              static_cast<long long>(rows));
  report("floor: sum of the close column", rows, mfloor_s, mfloor_s);
  report("independent books: engine run", rows, books_s, mfloor_s);
  report("shared capital: engine run", rows, shared_s, mfloor_s);
  // Reading sink into the exit status keeps the stored results in use.
  return sink == 12345.678 ? 1 : 0;
}
