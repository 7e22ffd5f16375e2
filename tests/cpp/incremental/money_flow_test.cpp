#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/money_flow.hpp"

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
