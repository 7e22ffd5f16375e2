#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "random_bars.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {
std::vector<double> member(const std::vector<BandsOut>& v, double BandsOut::*m) {
  std::vector<double> out;
  for (const auto& b : v) out.push_back(b.*m);
  return out;
}
std::vector<BandsOut> run_bands(std::uint64_t n, std::uint8_t kind, double up, double dn, const std::vector<double>& xs) {
  BBANDS bb(n, kind, up, dn);
  std::vector<BandsOut> out;
  for (double x : xs) out.push_back(bb.next(x));
  return out;
}
}  // namespace

TEST(ClassicMoneyFlow, Mfi) {
  MFI rising(2);
  const std::vector<double> h = {3, 4, 5}, l = {1, 2, 3}, c = {2, 3, 4}, vol = {10, 10, 10};
  expect_seq(feed(rising, h, l, c, vol), {NaN, NaN, 100});
  MFI flat(2);
  expect_seq(feed(flat, std::vector<double>(4, 3.0), std::vector<double>(4, 1.0), std::vector<double>(4, 2.0),
                  std::vector<double>(4, 10.0)),
             {NaN, NaN, 100, 100});
  MFI mixed(2);
  // tps 2, 3, 2: positive flow 30, negative flow 20.
  expect_seq(feed(mixed, std::vector<double>{3, 4, 3}, std::vector<double>{1, 2, 1}, std::vector<double>{2, 3, 2}, vol),
             {NaN, NaN, 100 - 100 / (30.0 / 20 + 1)});
  MFI one(1);
  for (double y : feed(one, h, l, c, vol)) EXPECT_TRUE(std::isnan(y));
}

// Typical prices equal in decimal have not moved, though rounding leaves
// their doubles a few ulps apart; a real move of one tick of one price
// counts at every level. With period 2 and runs of at least two bars between
// moves, each row's window holds at most one move: 0 when it is a fall, 100
// otherwise (a rise, or no flow at all), row by row and in bulk.
TEST(ClassicMoneyFlow, TypicalPricesEqualInDecimalHaveNotMoved) {
  MFI example(2);
  expect_seq(feed(example, std::vector<double>{112, 110.5, 109.80000000000001}, std::vector<double>{111, 108.4, 108.65},
                  std::vector<double>{111.5, 108.75, 109.2}, std::vector<double>{1000, 1665, 3894}),
             {NaN, NaN, 0.0});
  std::vector<int> sums;
  for (int rep = 0; rep < 2; ++rep)
    for (int s : {0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 3, 3, 3, 3, -2, -2, -2, -2, -2, 1, 1, 1, 1, 1, 1}) sums.push_back(s);
  std::vector<double> want{NaN, NaN};
  for (std::size_t i = 2; i < sums.size(); ++i)
    want.push_back(sums[i - 1] < sums[i - 2] || sums[i] < sums[i - 1] ? 0.0 : 100.0);
  for (double level : {1.0, 1e3, 1e6, 1e9}) {
    const auto bars = decimal_plateaus(level, sums);
    std::vector<double> h, l, c, v;
    for (std::size_t i = 0; i < bars.size(); ++i) {
      h.push_back(bars[i].h), l.push_back(bars[i].l), c.push_back(bars[i].c), v.push_back(1000.0 + double(i % 7));
    }
    MFI rows(2);
    const auto got = feed(rows, h, l, c, v);
    // The same through next_many (its steady loop from the first full window).
    MFI bulk(2);
    std::vector<double> many(bars.size());
    bulk.next_many(h.data(), l.data(), c.data(), v.data(), many.data(), bars.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (std::isnan(want[i])) continue;
      EXPECT_EQ(got[i], want[i]) << level << " row " << i;
      EXPECT_EQ(many[i], want[i]) << level << " bulk row " << i;
    }
  }
}

TEST(ClassicMoneyFlow, AdoscWarmup) {
  std::vector<double> h, l, c, v;
  for (int i = 0; i < 14; ++i) {
    h.push_back(12 + i % 3);
    l.push_back(8 - i % 2);
    c.push_back(10 + (i % 4) - 1);
    v.push_back(100 + 10 * i);
  }
  ADOSC osc(3, 10);
  EXPECT_EQ(leading_nans(feed(osc, h, l, c, v)), 9u);
  ADOSC zero(0, 3);
  for (double y : feed(zero, h, l, c, v)) EXPECT_TRUE(std::isnan(y));
}

TEST(ClassicMoneyFlow, BollingerKinds) {
  const double sd = std::sqrt(2.0 / 3);
  const auto k0 = run_bands(3, 0, 2, 2, {1, 2, 3});
  expect_seq(member(k0, &BandsOut::upper), {NaN, NaN, 2 + 2 * sd});
  expect_seq(member(k0, &BandsOut::middle), {NaN, NaN, 2});
  expect_seq(member(k0, &BandsOut::lower), {NaN, NaN, 2 - 2 * sd});
  // EMA middle agrees with the window mean at the seed, then differs.
  const auto k1 = run_bands(3, 1, 2, 1, {1, 2, 3, 10});
  expect_seq(member(k1, &BandsOut::upper), {NaN, NaN, 2 + 2 * sd, 6 + 2 * std::sqrt((16 + 9 + 16) / 3.0)});
  expect_seq(member(k1, &BandsOut::lower), {NaN, NaN, 2 - sd, 6 - std::sqrt((16 + 9 + 16) / 3.0)});
  // DEMA middle first exists at the fifth input; bands are 0.0 in between.
  // The spread is measured from the middle: window 3, 4, 5 around 5.
  const double rms = std::sqrt(5.0 / 3);
  const auto k3 = run_bands(3, 3, 2, 2, {1, 2, 3, 4, 5, 6});
  expect_seq(member(k3, &BandsOut::upper), {NaN, NaN, 0, 0, 5 + 2 * rms, 6 + 2 * rms});
  expect_seq(member(k3, &BandsOut::middle), {NaN, NaN, NaN, NaN, 5, 6});
  expect_seq(member(k3, &BandsOut::lower), {NaN, NaN, 0, 0, 5 - 2 * rms, 6 - 2 * rms});
  for (std::uint8_t kind : {0, 1, 3}) {
    for (const auto& b : run_bands(0, kind, 2, 2, {1, 2, 3})) EXPECT_TRUE(std::isnan(b.middle));
  }
}
