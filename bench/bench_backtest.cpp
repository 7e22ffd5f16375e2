// Throughput of the single-book backtest on one million bars whose signal
// changes every 20 bars, beside a plain loop that only sums the close
// column (the memory-bound floor), measured in the same run.
//
// Built with the C++ benchmarks (-DNORVALIS_BUILD_BENCH=ON) as bench_backtest.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "backtest/engine.hpp"

using namespace norvalis;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kBars = 1000000;
constexpr int kRepeats = 7;

template <class F>
double best_seconds(F&& f) {
  double best = 1e300;
  for (int r = 0; r < kRepeats; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void report(const char* what, double seconds, double floor_seconds) {
  std::printf("%-40s %9.2f ms  %8.2f Mbars/s  %7.1fx the floor\n", what, seconds * 1e3, kBars / seconds / 1e6,
              seconds / floor_seconds);
}

}  // namespace

int main() {
  frame::PrimitiveBuilder<int64_t> ts(kBars);
  frame::PrimitiveBuilder<double> close(kBars), signal(kBars);
  double price = 100.0;
  uint64_t state = 42;
  for (int64_t i = 0; i < kBars; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    price *= 1.0 + (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.002;
    ts.push(1700000000 + i * 60);
    close.push(price);
    const int64_t phase = (i / 20) % 3;  // long, flat, short, long, ...
    signal.push(phase == 0 ? 10.0 : phase == 1 ? 0.0 : -10.0);
  }
  const frame::DataFrame df({ts.finish("timestamp", frame::DataType::of(frame::TypeId::Int64)),
                             close.finish("close", frame::DataType::of(frame::TypeId::Float64)),
                             signal.finish("signal", frame::DataType::of(frame::TypeId::Float64))});
  const frame::LazyFrame input(df);
  const backtest::BacktestEngine engine = backtest::BacktestEngine::with_default_costs();

  volatile double sink = 0.0;
  const auto closes = df.column("close").f64();
  const double floor_s = best_seconds([&] {
    double s = 0.0;
    for (int64_t i = 0; i < closes.size(); ++i) s += closes.value(i);
    sink = s;
  });

  std::vector<int64_t> tsv;
  std::vector<double> cv, sv;
  for (int64_t i = 0; i < kBars; ++i) {
    tsv.push_back(1700000000 + i * 60);
    cv.push_back(closes.value(i));
    sv.push_back(df.column("signal").f64().value(i));
  }
  size_t trades = 0;
  const double sim_s = best_seconds([&] {
    const auto out = backtest::run_simulation(tsv, cv, {}, {}, sv, engine.config());
    trades = out.trades.size();
  });
  const double run_s = best_seconds([&] { sink = engine.run(input).stats.at("final_equity"); });
  const double metrics_s = best_seconds([&] { sink = engine.run_metrics_only(input).sharpe_ratio; });

  std::printf("bars: %lld, trades: %zu\n", static_cast<long long>(kBars), trades);
  report("floor: sum of the close column", floor_s, floor_s);
  report("bar simulation on plain sequences", sim_s, floor_s);
  report("engine run: frame in, frames out", run_s, floor_s);
  report("engine run_metrics_only", metrics_s, floor_s);
  return sink == 12345.678 ? 1 : 0;
}
