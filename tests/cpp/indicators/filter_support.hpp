// Helpers of the filter tests: feed a sequence, compare sequences, random
// streams with NaN.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <utility>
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

// Swings of about ±0.5 (a sine of period 20 and a small random walk), as
// scale·swing + level: non-dyadic values, so that each level rounds them
// differently, as real prices at that level are rounded.
inline std::vector<double> swings(std::size_t n, double level = 0.0, double scale = 1.0) {
  std::mt19937_64 rng(29);
  std::normal_distribution<double> step(0.0, 0.03);
  std::vector<double> xs;
  double walk = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    walk += step(rng);
    xs.push_back(level + scale * (0.5 * std::sin(0.3141592653589793 * static_cast<double>(i)) + walk));
  }
  return xs;
}

// The noise rule for an oscillator whose flat value is `flat`: the same
// swings at levels 1e3, 1e6 and 1e9, and scaled by 1e-12, give the outputs
// of the swings at level 0 to within `tol`; a 0.5 swing at 1e6 is no flat
// window; flat windows of non-dyadic values give `flat` on every bar.
inline void expect_noise_rule(const char* name, const Run& run, double tol, double flat) {
  const std::size_t n = 400;
  const auto base = run(swings(n));
  bool moved = false;
  for (double v : run(swings(n, 1e6))) moved = moved || v != flat;
  EXPECT_TRUE(moved) << name << ": a 0.5 swing at 1e6 read as flat";
  const std::pair<double, double> shifts[] = {{1e3, 1.0}, {1e6, 1.0}, {1e9, 1.0}, {0.0, 1e-12}};
  for (auto [level, scale] : shifts) {
    const auto got = run(swings(n, level, scale));
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) worst = std::fmax(worst, std::fabs(got[i] - base[i]));
    EXPECT_LE(worst, tol) << name << " at level " << level << " scale " << scale;
  }
  for (double c : {0.1, 100.7, 1e6 + 0.1, 1e9 + 100.7}) {
    const auto got = run(std::vector<double>(n, c));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], flat) << name << " flat " << c << " at " << i;
  }
}

// The swing of the level tests: twelve dyadic values four times, then 60
// bars flat at 1, on which the filters' tails die out. Dyadic values, and
// the walk's steps in 1/256ths, are exact at every level up to 1e9, so only
// an indicator's own arithmetic can tell the levels apart.
inline std::vector<double> swing_then_flat(double level = 0.0) {
  const double swing[] = {0, 1, -0.5, 2, 1.5, 0.25, 3, 2.5, 1, 2, 0.5, 1.75};
  std::vector<double> xs;
  for (int k = 0; k < 4; ++k)
    for (double v : swing) xs.push_back(level + v);
  xs.insert(xs.end(), 60, level + 1.0);
  return xs;
}
inline std::vector<double> dyadic_walk(std::size_t n, std::uint64_t seed, double level = 0.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::vector<double> xs;
  double c = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    c += std::round(step(rng) * 256.0) / 256.0;
    xs.push_back(level + c);
  }
  return xs;
}

// The highest level (of 1e3, 1e6 and 1e9) to which an indicator keeps its
// values on each series of expect_level_invariant; 0 for none.
struct Reach {
  double swing, small_swing, walk;
};
inline constexpr Reach kEveryLevel{1e9, 1e9, 1e9};

// Neither the price level nor rounding decides: the swing, the swing scaled
// by 2^-10 (exactly: a move of thousandths is no less real at 1e9) and a
// dyadic walk, at levels 1e3, 1e6 and 1e9 up to where the indicator's own
// filters of the prices keep their values to `tol` (`reach`), give the
// outputs of level 0 to within `tol`, from output `from` on; flat windows
// of non-dyadic values at every level give what zeros give, from `from` on.
// Of the swing's 60 flat bars the first `flat_bars` are compared: a tail
// ends where it falls under the prices' resolution, which at 1e9 is some
// 1e-7 times the filter's gain, so a fast filter's tail after the scaled
// swing ends there within a few dozen bars, sooner than at level 0.
inline void expect_level_invariant(const char* name, const Run& run, Reach reach, double tol, std::size_t from = 0,
                                   std::size_t flat_bars = 60) {
  std::vector<double> small = swing_then_flat();
  for (double& x : small) x = std::ldexp(x, -10);
  const std::size_t swing_rows = 48 + flat_bars;
  const std::pair<std::vector<double>, double> series[] = {
      {swing_then_flat(), reach.swing}, {small, reach.small_swing}, {dyadic_walk(1000, 70), reach.walk}};
  for (const auto& [xs, max_level] : series) {
    const auto base = run(xs);
    // Outputs per input: 1, or a record's fields.
    const std::size_t width = base.size() / xs.size();
    const std::size_t rows = xs.size() == 1000 ? xs.size() : swing_rows;
    for (double level : {1e3, 1e6, 1e9}) {
      if (level > max_level) break;
      std::vector<double> shifted;
      for (double x : xs) shifted.push_back(level + x);
      const auto got = run(shifted);
      ASSERT_EQ(got.size(), base.size());
      double worst = 0.0;
      for (std::size_t i = from; i < rows * width; ++i) {
        const double d = std::isnan(got[i]) && std::isnan(base[i]) ? 0.0 : std::fabs(got[i] - base[i]);
        if (!(d <= worst)) worst = d;  // a NaN against a number stays NaN
      }
      EXPECT_LE(worst, tol) << name << " at level " << level << " on the series of " << xs.size()
                            << " inputs starting " << xs[1];
    }
  }
  const auto zero = run(std::vector<double>(300, 0.0));
  for (double level : {0.0, 1e3, 1e6, 1e9}) {
    for (double c : {0.1, 100.7}) {
      const auto got = run(std::vector<double>(300, level + c));
      for (std::size_t i = from; i < got.size(); ++i) {
        ASSERT_EQ(got[i], zero[i]) << name << " flat " << level << " + " << c << " at " << i;
      }
    }
  }
}

}  // namespace norvalis::test
