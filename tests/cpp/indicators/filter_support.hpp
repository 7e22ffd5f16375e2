// Helpers of the filter tests: feed a sequence, compare sequences, random
// streams with NaN.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace norvalis::test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class F>
std::vector<double> feed(F f, const std::vector<double>& xs) {
  std::vector<double> out;
  for (double x : xs) out.push_back(f.next(x));
  return out;
}

// A filter built from `a...` and fed a whole sequence.
using Run = std::function<std::vector<double>(const std::vector<double>&)>;
template <class F, class... A>
Run with(A... a) {
  return [=](const std::vector<double>& xs) { return feed(F(a...), xs); };
}

// One row of a table of exact sequences.
struct SeqCase {
  const char* name;
  Run run;
  std::vector<double> in, want;
};

// Exactly equal, NaN matching NaN.
inline void expect_same(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_TRUE(std::isnan(got[i])) << "at " << i << ": " << got[i];
    } else {
      EXPECT_EQ(got[i], want[i]) << "at " << i;
    }
  }
}

// A random walk around 100 with occasional NaN.
inline std::vector<double> random_walk(std::size_t n, std::uint64_t seed, double nan_rate = 0.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> xs;
  double c = 100.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += step(rng);
    xs.push_back(u(rng) < nan_rate ? kNaN : c);
  }
  return xs;
}

}  // namespace norvalis::test
