#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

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

namespace {

// A walk holding infinities, closes of 0 and a flat run; with `nan_rate`, a
// NaN in one of the three inputs of that share of the rows, and a run of
// NaN closes.
struct Walk {
  std::vector<double> h, l, c, v;
};
Walk hostile_walk(double nan_rate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Walk w;
  double level = 50.0;
  for (int i = 0; i < 5000; ++i) {
    level += u(rng) - 0.5;
    const double r = u(rng);
    const double close = i >= 3000 && i < 3100 ? 7.0 : r < 0.002 ? kInf : r < 0.004 ? -kInf : r < 0.006 ? 0.0 : level;
    w.c.push_back(close);
    w.h.push_back(r > 0.998 ? kInf : close + u(rng));
    w.l.push_back(close - u(rng));
  }
  std::mt19937_64 volumes(8);
  for (std::size_t i = 0; i < w.c.size(); ++i) w.v.push_back(std::floor(u(volumes) * 1e4));
  if (nan_rate > 0.0) {
    std::mt19937_64 holes(5);
    for (std::size_t i = 0; i < w.c.size(); ++i)
      if (u(holes) < nan_rate) (i % 4 == 0 ? w.h : i % 4 == 1 ? w.l : i % 4 == 2 ? w.c : w.v)[i] = NaN;
    for (std::size_t i = 1200; i < 1230; ++i) w.c[i] = NaN;
  }
  return w;
}

}  // namespace

// next_many over stretches of any length (across the warm-up and the
// 256-row pieces), with rows fed one by one between them, gives bit for bit
// what next() gives row by row: on a walk holding infinities, closes of 0 and
// a flat run.
TEST(ClassicRsiAtr, ManyRowsAtOnceGiveWhatOneAtATimeGives) {
  const Walk w = hostile_walk(0.0);
  const auto& h = w.h;
  const auto& l = w.l;
  const auto& c = w.c;
  const auto check = [&](auto make, const std::string& what) {
    using Ind = decltype(make());
    expect_stretches_give_rows<1>(
        c.size(), make,
        [&](Ind& ind, std::size_t k, std::array<double*, 1> o) {
          if constexpr (requires { ind.next(h[k], l[k], c[k]); }) *o[0] = ind.next(h[k], l[k], c[k]);
          else *o[0] = ind.next(c[k]);
        },
        [&](Ind& ind, std::size_t k, std::size_t m, std::array<double*, 1> o) {
          if constexpr (requires { ind.next(h[k], l[k], c[k]); }) ind.next_many(&h[k], &l[k], &c[k], o[0], m);
          else ind.next_many(&c[k], o[0], m);
        },
        what);
  };
  for (std::uint64_t n : {0, 1, 2, 14}) check([n] { return RSI(n); }, "rsi " + std::to_string(n));
  for (std::uint64_t n : {0, 1, 14}) check([n] { return TaATR(n); }, "atr " + std::to_string(n));
  for (std::uint64_t n : {0, 1, 14}) check([n] { return TaNATR(n); }, "natr " + std::to_string(n));
  check([] { return TRANGE(); }, "trange");
}

// next_until_nan over rows holding NaN stops exactly at the first row with
// a NaN in any of its inputs and gives what next() gives for the rows before
// it: stretches of any length, each taken up to its NaN rows, which are
// passed over, give what next() of the rows without NaN gives.
TEST(ClassicRsiAtr, RowsUpToTheFirstNaNGiveWhatOneAtATimeGives) {
  const Walk w = hostile_walk(0.01);
  const auto& h = w.h;
  const auto& l = w.l;
  const auto& c = w.c;
  const auto& v = w.v;
  const auto check = [&](auto make, const std::string& what) {
    using Ind = decltype(make());
    constexpr int inputs = requires(Ind& i) { i.next(1.0, 1.0, 1.0, 1.0); } ? 4
                           : requires(Ind& i) { i.next(1.0, 1.0, 1.0); } ? 3
                                                                        : 1;
    const auto nan_at = [&](std::size_t k) {
      if (inputs == 1) return std::isnan(c[k]);
      return std::isnan(h[k]) || std::isnan(l[k]) || std::isnan(c[k]) || (inputs == 4 && std::isnan(v[k]));
    };
    expect_stretches_give_rows<1>(
        c.size(), make,
        [&](Ind& ind, std::size_t k, std::array<double*, 1> o) {
          if (nan_at(k)) *o[0] = NaN;
          else if constexpr (inputs == 4) *o[0] = ind.next(h[k], l[k], c[k], v[k]);
          else if constexpr (inputs == 3) *o[0] = ind.next(h[k], l[k], c[k]);
          else *o[0] = ind.next(c[k]);
        },
        [&](Ind& ind, std::size_t k, std::size_t m, std::array<double*, 1> o) {
          for (std::size_t j = 0; j < m;) {
            const std::size_t r = k + j;
            std::uint64_t took;
            if constexpr (inputs == 4) took = ind.next_until_nan(&h[r], &l[r], &c[r], &v[r], o[0] + j, m - j);
            else if constexpr (inputs == 3) took = ind.next_until_nan(&h[r], &l[r], &c[r], o[0] + j, m - j);
            else took = ind.next_until_nan(&c[r], o[0] + j, m - j);
            std::size_t first = j;
            while (first < m && !nan_at(k + first)) ++first;
            ASSERT_EQ(j + took, first) << what << " from row " << r;
            for (j = first; j < m && nan_at(k + j); ++j) o[0][j] = NaN;
          }
        },
        what);
  };
  for (std::uint64_t n : {0, 1, 14}) check([n] { return TaATR(n); }, "atr " + std::to_string(n));
  for (std::uint64_t n : {0, 1, 14}) check([n] { return TaNATR(n); }, "natr " + std::to_string(n));
  for (std::uint64_t n : {0, 1, 2, 14}) check([n] { return RSI(n); }, "rsi " + std::to_string(n));
  for (auto [a, b] : {std::pair{3, 10}, {0, 4}, {1, 1}, {10, 3}})
    check([a, b] { return ADOSC(a, b); }, "adosc " + std::to_string(a) + " " + std::to_string(b));
}
