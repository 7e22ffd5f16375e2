// Random high/low/close bars for the oscillator tests, and a runner that
// feeds each bar in the shape an indicator takes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace norvalis::test {

struct Bar {
  double h, l, c;
};

// A random walk of closes with highs above and lows below; each member is
// NaN with probability nan_rate.
inline std::vector<Bar> random_bars(std::size_t n, std::uint64_t seed, double nan_rate = 0.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Bar> bars;
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += step(rng);
    Bar b{c + u(rng) * 2.0, c - u(rng) * 2.0, c};
    if (u(rng) < nan_rate) b.h = NAN;
    if (u(rng) < nan_rate) b.l = NAN;
    if (u(rng) < nan_rate) b.c = NAN;
    bars.push_back(b);
  }
  return bars;
}

// Tick-rounded bars near `level` (prices n·0.05 for whole n) whose high +
// low + close, in ticks above three times the level, follow `sums`. Bars of
// equal sum have one typical price in decimal, split among high, low and
// close differently from bar to bar, so that its doubles differ by the
// rounding of forming them; a change of sum is a real move.
inline std::vector<Bar> decimal_plateaus(double level, const std::vector<int>& sums) {
  // Splits of a sum of 0 into (high, low, close) ticks, high >= close >= low.
  static constexpr int kSplits[][3] = {{0, 0, 0},  {1, -1, 0},  {2, -1, -1}, {1, -2, 1}, {2, -2, 0}, {3, -2, -1},
                                       {4, -3, -1}, {3, -4, 1}, {5, -4, -1}, {2, -3, 1}, {4, -4, 0}};
  constexpr std::size_t kCount = sizeof(kSplits) / sizeof(kSplits[0]);
  const double n0 = std::round(level / 0.05);
  const auto at = [&](int k) { return (n0 + k) * 0.05; };
  std::vector<Bar> bars;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    const int* s = kSplits[i % kCount];
    // A rise moves the high, a fall the low, so each stays outside the close.
    const int up = sums[i] > 0 ? sums[i] : 0, down = sums[i] < 0 ? sums[i] : 0;
    bars.push_back({at(s[0] + up), at(s[1] + down), at(s[2])});
  }
  return bars;
}

// Feeds a bar as (high, low, close), (high, low) or the close alone,
// whichever the indicator takes.
template <class Ind>
auto feed_bar(Ind& ind, const Bar& b) {
  if constexpr (requires { ind.next(b.h, b.l, b.c); })
    return ind.next(b.h, b.l, b.c);
  else if constexpr (requires { ind.next(b.h, b.l); })
    return ind.next(b.h, b.l);
  else
    return ind.next(b.c);
}

template <class Ind>
auto run_bars(Ind ind, const std::vector<Bar>& bars) {
  std::vector<decltype(feed_bar(ind, bars[0]))> out;
  for (const Bar& b : bars) out.push_back(feed_bar(ind, b));
  return out;
}

// Whether an output is a number (every member of a pair).
inline bool is_value(double v) { return !std::isnan(v); }
inline bool is_value(std::pair<double, double> v) { return !std::isnan(v.first) && !std::isnan(v.second); }

template <class Ind>
std::vector<bool> value_flags(Ind ind, const std::vector<Bar>& bars) {
  std::vector<bool> ok;
  for (const auto& v : run_bars(std::move(ind), bars)) ok.push_back(is_value(v));
  return ok;
}

template <class Ind>
std::function<std::vector<bool>(const std::vector<Bar>&)> flags(Ind ind) {
  return [ind](const std::vector<Bar>& bars) { return value_flags(ind, bars); };
}

// One row of a first-value table: outputs are NaN before bar `first`
// (1-based) and numbers from it on; first = 0 means never a number.
struct FirstCase {
  const char* name;
  std::function<std::vector<bool>(const std::vector<Bar>&)> run;
  std::size_t first;
};

inline void expect_first_value(const std::vector<bool>& ok, std::size_t first, const char* name) {
  for (std::size_t i = 0; i < ok.size(); ++i)
    EXPECT_EQ(ok[i], first != 0 && i + 1 >= first) << name << " bar " << i + 1;
}

}  // namespace norvalis::test
