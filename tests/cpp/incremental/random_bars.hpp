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
