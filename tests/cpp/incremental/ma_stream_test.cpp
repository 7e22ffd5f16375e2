#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/incremental/ma_stream.hpp"
#include "classic_test_util.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {
std::vector<double> run_ma(std::uint64_t n, std::uint8_t kind, const std::vector<double>& xs) {
  MaStream ma(n, kind);
  std::vector<double> out;
  for (double x : xs) out.push_back(ma.next(x));
  return out;
}
std::vector<double> wavy(std::size_t n) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(100.0 + 10.0 * std::sin(0.3 * double(i)) + 0.1 * double(i));
  return v;
}
}  // namespace

TEST(MaStream, LookbackOfEveryKindForPeriod5) {
  struct Case { std::uint8_t kind; std::size_t lookback; };
  const Case cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 8}, {4, 12}, {5, 4}, {6, 5}, {7, 32}, {8, 24}};
  const auto xs = wavy(80);
  for (auto c : cases) {
    const auto out = run_ma(5, c.kind, xs);
    EXPECT_EQ(leading_nans(out), c.lookback) << "kind " << int(c.kind);
    for (std::size_t i = c.lookback; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << int(c.kind) << " at " << i;
  }
}

TEST(MaStream, PeriodOneIsIdentityAndPeriodZeroIsNaN) {
  const std::vector<double> xs = {3.0, -1.5, 7.25, 7.25, 0.0};
  for (std::uint8_t kind : {0, 1, 2, 3, 4, 5, 8}) {
    expect_seq(run_ma(1, kind, xs), xs);
  }
  for (std::uint8_t kind : {0, 1, 2, 3, 4, 5, 6, 8, 9, 200}) {
    for (double y : run_ma(0, kind, xs)) EXPECT_TRUE(std::isnan(y)) << int(kind);
  }
}

TEST(MaStream, SmallExamples) {
  // Seed = mean of 1, 2, 3; then 2 + 0.5 * (4 - 2).
  expect_seq(run_ma(3, 1, {1, 2, 3, 4}), {NaN, NaN, 2, 3});
  expect_seq(run_ma(3, 2, {1, 2, 3, 4}), {NaN, NaN, 14.0 / 6.0, 20.0 / 6.0});
  // TRIMA(4) = SMA(2) into SMA(3): first value at the fourth input.
  expect_seq(run_ma(4, 5, {1, 2, 3, 4, 5}), {NaN, NaN, NaN, 2.5, 3.5});
  // TRIMA(5) = SMA(3) into SMA(3).
  expect_seq(run_ma(5, 5, {1, 2, 3, 4, 5, 6}), {NaN, NaN, NaN, NaN, 3, 4});
  // KAMA(1): ER = 1 so sc^2 = (2/3)^2 against the previous input.
  const double sc = 1.0 * (2.0 / 3.0 - 2.0 / 31.0) + 2.0 / 31.0;
  expect_seq(run_ma(1, 6, {10, 19}), {NaN, 10 + 9 * (sc * sc)});
  // KAMA over a constant stays on it.
  expect_seq(run_ma(3, 6, {5, 5, 5, 5, 5, 5}), {NaN, NaN, NaN, 5, 5, 5});
  // DEMA(2) over 1..4: e1 = 1.5, 2.5, 3.5; e2 seeded at 2 then 2 + 2/3 * 1.5 = 3.
  expect_seq(run_ma(2, 3, {1, 2, 3, 4}), {NaN, NaN, 2 * 2.5 - 2.0, 2 * 3.5 - std::fma(2.0 / 3.0, 3.5 - 2.0, 2.0)});
}

TEST(MaStream, NaNInputHandlingByKind) {
  // Skipping kinds continue as if the NaN had not been there.
  for (std::uint8_t kind : {1, 3, 4, 8}) {
    auto with = run_ma(3, kind, {1, 2, NaN, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    auto without = run_ma(3, kind, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
    EXPECT_TRUE(std::isnan(with[2]));
    with.erase(with.begin() + 2);
    expect_seq(with, without);
  }
  // Window kinds take the NaN in: NaN while it is in the window, then the
  // average of the window as if it had never been there.
  for (std::uint8_t kind : {0, 2, 5}) {
    const auto out = run_ma(2, kind, {1, 2, 3, NaN, 4, 5, 6, 7, 8});
    EXPECT_TRUE(std::isnan(out[3])) << int(kind);
    const auto fresh = run_ma(2, kind, {4, 5, 6, 7, 8});
    expect_seq(std::vector<double>(out.begin() + 5, out.end()), std::vector<double>(fresh.begin() + 1, fresh.end()));
  }
  // KAMA's average is recursive: it stays NaN.
  const auto kama = run_ma(2, 6, {1, 2, 3, NaN, 4, 5, 6, 7, 8});
  for (std::size_t i = 3; i < kama.size(); ++i) EXPECT_TRUE(std::isnan(kama[i])) << i;
}

TEST(MaStream, KindSelection) {
  EXPECT_EQ(ma_kind_from_keyword(0), 0);
  EXPECT_EQ(ma_kind_from_keyword(9), 0);
  EXPECT_EQ(ma_kind_from_keyword(255), 0);
  EXPECT_EQ(ma_kind_from_keyword(8), 8);
  EXPECT_EQ(ma_kind_from_keyword(3), 3);
  // Constructor: every kind above 8 is T3 with v = 0.7.
  EXPECT_EQ(MaStream(3, 9).kind(), 8);
  EXPECT_EQ(MaStream(3, 255).kind(), 8);
  const auto xs = wavy(40);
  std::vector<double> t3;
  T3 ref(3, 0.7);
  for (double x : xs) t3.push_back(ref.next(x));
  expect_seq(run_ma(3, 200, xs), t3);
}

TEST(MaStream, OverflowingWindowFailsCleanly) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THROW(KAMA{huge}, std::length_error);
  EXPECT_THROW(ClassicSma{huge}, std::length_error);
  EXPECT_THROW(MaStream(huge, 2), std::length_error);
}

TEST(MaStream, CopiesAreIndependentValues) {
  const auto xs = wavy(60);
  for (std::uint8_t kind = 0; kind <= 8; ++kind) {
    MaStream a(4, kind);
    for (std::size_t i = 0; i < 40; ++i) a.next(xs[i]);
    MaStream b = a;
    for (std::size_t i = 40; i < 50; ++i) b.next(xs[i]);  // a stays behind
    MaStream c = a;
    for (std::size_t i = 40; i < 60; ++i) {
      const double ya = a.next(xs[i]), yc = c.next(xs[i]);
      EXPECT_EQ(ya, yc) << int(kind) << " at " << i;
    }
  }
}
