#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/statistics.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {
template <class Ind, class... A>
std::vector<double> run1(const std::vector<double>& xs, A... a) {
  Ind ind(a...);
  return feed(ind, xs);
}
}  // namespace

TEST(ClassicStatistics, VarianceAndRegressionReadouts) {
  const std::vector<double> xs = {1, 2, 3};
  expect_seq(run1<TaVAR>(xs, 3, 2.0), {NaN, NaN, 2.0 / 3});
  expect_seq(run1<TaSTDDEV>(xs, 3, 2.0), {NaN, NaN, 2 * std::sqrt(2.0 / 3)});
  expect_seq(run1<TaLINEARREG>(xs, 3), {NaN, NaN, 3});
  expect_seq(run1<TaTSF>(xs, 3), {NaN, NaN, 4});
  expect_seq(run1<TaLINEARREG_SLOPE>(xs, 3), {NaN, NaN, 1});
  expect_seq(run1<TaLINEARREG_INTERCEPT>(xs, 3), {NaN, NaN, 1});
  expect_seq(run1<TaLINEARREG_ANGLE>(xs, 3), {NaN, NaN, 45});
  // The window moves: 2, 3, 5 -> slope 1.5, line at newest 5 - 1/6.
  expect_seq(run1<TaLINEARREG_SLOPE>({1, 2, 3, 5}, 3), {NaN, NaN, 1, 1.5});
  for (double y : run1<TaLINEARREG>(xs, 1)) EXPECT_TRUE(std::isnan(y)) << "period 1 has no line";
  for (double y : run1<TaVAR>(xs, 0, 1.0)) EXPECT_TRUE(std::isnan(y)) << "period 0 never fills";
}

// A NaN or an infinity is no flat window: the deviation is NaN while it is
// held, and the values come back once it has left.
TEST(ClassicStatistics, NonFiniteValueMakesTheWindowNaNWhileHeld) {
  for (double bad : {NaN, HUGE_VAL, -HUGE_VAL}) {
    const std::vector<double> xs = {1, 2, bad, 4, 5, 7, 7.5};
    expect_seq(run1<TaVAR>(xs, 3, 1.0), {NaN, NaN, NaN, NaN, NaN, 14.0 / 9, 7.0 / 6});
    const auto sd = run1<TaSTDDEV>(xs, 3, -2.0);
    EXPECT_TRUE(std::isnan(sd[4]));
    EXPECT_DOUBLE_EQ(sd[6], -2 * std::sqrt(7.0 / 6));
  }
}

TEST(ClassicStatistics, Correlation) {
  const std::vector<double> a = {1, 3, 2, 5, 4};
  TaCORREL self(3);
  expect_seq(feed(self, a, a), {NaN, NaN, 1, 1, 1});
  TaCORREL flat(3);
  expect_seq(feed(flat, a, std::vector<double>{2, 2, 2, 2, 1}), {NaN, NaN, NaN, NaN, -3 / std::sqrt(252.0)});
  TaCORREL neg(2);
  expect_seq(feed(neg, std::vector<double>{1, 2}, std::vector<double>{4, 2}), {NaN, -1});
  TaCORREL zero(0);
  for (double y : feed(zero, a, a)) EXPECT_TRUE(std::isnan(y)) << "period 0 is unusable";
  // Non-dyadic values: the closed form 15/sqrt(252) to the last ulp or two.
  TaCORREL exact(3);
  const auto r = feed(exact, std::vector<double>{0.1, 0.1, 0.2}, std::vector<double>{1, 2, 4});
  EXPECT_NEAR(r[2], 15.0 / std::sqrt(252.0), 4e-16);
}

TEST(ClassicStatistics, Beta) {
  struct Case {
    std::uint64_t n;
    std::vector<double> a, b, want;
  };
  const Case cases[] = {
      {2, {10, 11, 9.9}, {20, 22, 19.8}, {NaN, NaN, 1}},  // equal returns
      {2, {1, 2, 4}, {3, 6, 12}, {NaN, NaN, 0}},          // first series' returns identical: den 0
      // A previous price of 0 pushes nothing: returns (1, 1/6) and (0.5, 1/7).
      {2, {0, 1, 2, 3}, {5, 6, 7, 8}, {NaN, NaN, NaN, ((1.0 / 6 + 0.5 / 7) * 2 - 1.5 * (1.0 / 6 + 1.0 / 7)) / 0.25}},
      // A one-return window never has a positive spread term: 0 wherever a
      // return is formed, for period 1 and for period 0 alike.
      {1, {1, 0, 1, 2}, {1, 1, 1, 2}, {NaN, 0, NaN, 0}},
      {0, {1, 2, 0, 3, 5}, {1, 3, 1, 1, 2}, {NaN, 0, 0, NaN, 0}},
  };
  for (const auto& c : cases) {
    TaBETA beta(c.n);
    expect_seq(feed(beta, c.a, c.b), c.want);
  }
}

// The rolling variance's bulk loops (variance, standard deviation, Bollinger
// bands) give bit for bit what next() gives, in stretches of any length: on a
// walk with jumps of the level by 1e6 and back, a spike, a steep ramp and a
// flat run (re-centrings out of turn, on stale sums) and infinities.
TEST(ClassicStatistics, VarianceStretchesGiveWhatOneAtATimeGives) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(5);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> xs;
  double level = 100.0;
  for (int i = 0; i < 6000; ++i) {
    level += step(rng);
    double x = level;
    if (i % 1500 >= 700 && i % 1500 < 760) x += 1e6;                   // a jump and back
    if (i % 1000 == 333) x = 1e12;                                     // a spike
    if (i >= 4000 && i < 4400) x = 1e3 * (i - 4000);                   // a steep ramp
    if (i >= 5000 && i < 5200) x = 0.1;                                // flat
    if (u(rng) < 0.002) x = u(rng) < 0.5 ? kInf : -kInf;
    xs.push_back(x);
  }
  const auto check = [&](auto make, const std::string& what) {
    using Ind = decltype(make());
    constexpr std::size_t K = std::is_same_v<Ind, BBANDS> ? 3 : 1;
    expect_stretches_give_rows<K>(
        xs.size(), make,
        [&](Ind& ind, std::size_t k, std::array<double*, K> o) {
          if constexpr (K == 3) {
            const BandsOut b = ind.next(xs[k]);
            *o[0] = b.upper, *o[1] = b.middle, *o[2] = b.lower;
          } else {
            *o[0] = ind.next(xs[k]);
          }
        },
        [&](Ind& ind, std::size_t k, std::size_t m, std::array<double*, K> o) {
          if constexpr (K == 3) ind.next_many(&xs[k], o, m);
          else ind.next_many(&xs[k], o[0], m);
        },
        what);
  };
  for (std::uint64_t n : {1, 2, 5, 14, 300}) {
    const std::string p = " " + std::to_string(n);
    check([n] { return TaVAR(n, 1.0); }, "var" + p);
    check([n] { return TaSTDDEV(n, 2.0); }, "stddev" + p);
    for (std::uint8_t kind : {0, 1}) check([n, kind] { return BBANDS(n, kind, 2.0, 1.5); }, "bbands" + p);
  }
}

