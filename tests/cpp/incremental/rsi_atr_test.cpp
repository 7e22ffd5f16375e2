#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {
// One row or a stretch of rows, from the close alone or the whole bar,
// whichever the indicator takes.
template <class Ind>
double feed_row(Ind& ind, double h, double l, double c) {
  if constexpr (requires { ind.next(h, l, c); }) return ind.next(h, l, c);
  else return ind.next(c);
}
template <class Ind>
void next_many_rows(Ind& ind, const double* h, const double* l, const double* c, double* out, std::uint64_t n) {
  if constexpr (requires { ind.next_many(h, l, c, out, n); }) ind.next_many(h, l, c, out, n);
  else ind.next_many(c, out, n);
}
}  // namespace

TEST(ClassicRsi, RisingConstantAndUnusablePeriods) {
  std::vector<double> rising, flat(20, 7.0);
  for (int i = 0; i < 20; ++i) rising.push_back(10.0 + i);
  for (const auto* xs : {&rising, &flat}) {
    RSI rsi(14);
    const auto out = feed(rsi, *xs);
    EXPECT_EQ(leading_nans(out), 14u);
    for (std::size_t i = 14; i < out.size(); ++i) EXPECT_EQ(out[i], 100.0);
  }
  for (std::uint64_t n : {0, 1}) {
    RSI rsi(n);
    for (double y : feed(rsi, rising)) EXPECT_TRUE(std::isnan(y));
  }
  // Period 2 over 1, 2, 3, 2: gains 1, 1 then Wilder step with a loss of 1.
  RSI rsi(2);
  expect_seq(feed(rsi, {1, 2, 3, 2}), {NaN, NaN, 100, 50});
}

TEST(ClassicRsi, NaNInputPoisonsLaterOutputs) {
  RSI rsi(2);
  const auto out = feed(rsi, {1, 2, 3, NaN, 4, 5, 6});
  for (std::size_t i = 3; i < out.size(); ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
}

TEST(ClassicAtr, BothFormsAndTrueRange) {
  const std::vector<double> h = {10, 11, 12, 11, 13}, l = {8, 9, 10, 9, 10}, c = {9, 10, 11, 10, 12};
  ATR atr(3);
  expect_seq(feed(atr, std::vector<double>{10, 11}, std::vector<double>{8, 9}, std::vector<double>{9, 10}), {2, 2});

  // True ranges of bars 2..5: 2, 2, 2 (|9 - 11| = 2), 3.
  TRANGE tr;
  expect_seq(feed(tr, h, l, c), {NaN, 2, 2, 2, 3});
  TaATR ta(3);
  expect_seq(feed(ta, h, l, c), {NaN, NaN, NaN, 2, (3 + 2 * 2.0) / 3});
  TaNATR natr(3);
  expect_seq(feed(natr, h, l, c), {NaN, NaN, NaN, 2.0 / 10 * 100, (3 + 2 * 2.0) / 3 / 12 * 100});
  TaNATR zero_close(1);
  expect_seq(feed(zero_close, std::vector<double>{2, 2}, std::vector<double>{1, 1}, std::vector<double>{1, 0}), {NaN, 0});
  TaATR none(0);
  for (double y : feed(none, h, l, c)) EXPECT_TRUE(std::isnan(y));
}

TEST(ClassicAtr, TrueRangePassesOverNaN) {
  EXPECT_EQ(true_range(NaN, 5, 4), 1.0);   // only |low - pc| is a number
  EXPECT_EQ(true_range(10, 8, NaN), 2.0);  // previous close missing
  EXPECT_TRUE(std::isnan(true_range(NaN, NaN, NaN)));
}

TEST(ClassicVolume, ObvAdAndCmo) {
  OBV obv;
  expect_seq(feed(obv, std::vector<double>{10, 11, 11, 9, NaN}, std::vector<double>{5, 2, 7, 3, 4}), {5, 7, 7, 4, 4});
  AD ad;
  // clv = ((10-8)-(12-10))/4 = 0, then ((12-8)-(12-12))/4 = 1, flat bar adds nothing.
  expect_seq(feed(ad, std::vector<double>{12, 12, 5}, std::vector<double>{8, 8, 5}, std::vector<double>{10, 12, 5},
                  std::vector<double>{100, 50, 1000}),
             {0, 50, 50});
  CMO flat(3);
  expect_seq(feed(flat, {4, 4, 4, 4, 4}), {NaN, NaN, NaN, 0, 0});
  CMO cmo(2);
  // Diffs +1, +2, -1: sums (3, 0) -> 100; then up 3 - 1.5 + 0 = 1.5, down 0 - 0 + 1 = 1 -> 20.
  expect_seq(feed(cmo, {1, 2, 4, 3}), {NaN, NaN, 100, 100 * (1.5 - 1.0) / 2.5});
}

// next_many over stretches of any length (empty ones, ones across the warm-up
// and across its 256-row pieces), with rows fed one by one between them,
// gives bit for bit what next() gives row by row: on a walk holding
// infinities, closes of 0 and flat runs.
TEST(ClassicRsiAtr, ManyRowsAtOnceGiveWhatOneAtATimeGives) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> h, l, c;
  double level = 50.0;
  for (int i = 0; i < 5000; ++i) {
    level += u(rng) - 0.5;
    const double r = u(rng);
    const double close = i >= 3000 && i < 3100 ? 7.0 : r < 0.002 ? kInf : r < 0.004 ? -kInf : r < 0.006 ? 0.0 : level;
    c.push_back(close);
    h.push_back(r > 0.998 ? kInf : close + u(rng));
    l.push_back(close - u(rng));
  }
  const auto bits = [](double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
  };
  const auto check = [&](auto make, const char* name, std::uint64_t period) {
    for (std::uint64_t seed : {1, 2, 3}) {
      std::mt19937_64 cuts(seed);
      std::uniform_int_distribution<std::size_t> len(0, seed == 1 ? 40 : 700);
      auto one = make(period), many = make(period);
      std::vector<double> got(c.size());
      for (std::size_t k = 0; k < c.size();) {
        const std::size_t m = std::min(c.size() - k, len(cuts));
        if (m % 5 == 1) {
          for (std::size_t j = k; j < k + m; ++j) got[j] = feed_row(many, h[j], l[j], c[j]);
        } else {
          next_many_rows(many, h.data() + k, l.data() + k, c.data() + k, got.data() + k, m);
        }
        k += m;
      }
      for (std::size_t k = 0; k < c.size(); ++k)
        ASSERT_EQ(bits(got[k]), bits(feed_row(one, h[k], l[k], c[k]))) << name << " " << period << " seed " << seed
                                                                         << " row " << k << ": " << got[k];
    }
  };
  for (std::uint64_t n : {0, 1, 2, 14}) check([](std::uint64_t p) { return RSI(p); }, "rsi", n);
  for (std::uint64_t n : {0, 1, 14}) check([](std::uint64_t p) { return TaATR(p); }, "atr", n);
  for (std::uint64_t n : {0, 1, 14}) check([](std::uint64_t p) { return TaNATR(p); }, "natr", n);
  check([](std::uint64_t) { return TRANGE(); }, "trange", 0);
}
