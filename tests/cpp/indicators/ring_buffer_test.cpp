#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/float_text.hpp"
#include "core/numeric.hpp"

using norvalis::utils::RingBuffer;
using norvalis::indicators::incremental::rolling_variance::RollingVariance;

TEST(RingBuffer, CapacityRule) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 16}, {1, 2}, {4, 8}, {5, 8}, {7, 8}, {8, 16}, {13, 16}};
  for (auto [n, cap] : cases) EXPECT_EQ(RingBuffer<double>::with_capacity(n).capacity(), cap) << n;
}

TEST(RingBuffer, ImpossibleCapacityFailsCleanly) {
  // The next power of two would not fit in 64 bits.
  EXPECT_THROW(RingBuffer<double>::with_capacity(std::uint64_t{1} << 63), std::length_error);
  EXPECT_THROW(RingBuffer<double>::with_capacity(std::numeric_limits<std::uint64_t>::max()), std::length_error);
  // Representable but far beyond memory: an allocation failure, not a crash.
  try {
    RingBuffer<double>::with_capacity(std::uint64_t{1} << 60);
    FAIL() << "expected an allocation failure";
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

TEST(RingBuffer, FromVector) {
  auto empty = RingBuffer<double>::from({});
  EXPECT_EQ(empty.capacity(), 16u);
  EXPECT_EQ(empty.len(), 0u);
  auto r = RingBuffer<double>::from({1, 2, 3});
  EXPECT_EQ(r.capacity(), 4u);
  EXPECT_EQ(*r.front(), 1);
  EXPECT_EQ(*r.back(), 3);
  EXPECT_EQ(*r.get(1), 2);
  EXPECT_FALSE(r.get(3).has_value());
  EXPECT_THROW(r.index(3), std::out_of_range);
  EXPECT_EQ(r.to_vec(), (std::vector<double>{1, 2, 3}));
}

TEST(RingBuffer, EmptyPopsChangeNothing) {
  auto r = RingBuffer<double>::with_capacity(4);
  EXPECT_FALSE(r.pop_front().has_value());
  EXPECT_FALSE(r.pop_back().has_value());
  EXPECT_FALSE(r.front().has_value());
  EXPECT_FALSE(r.back().has_value());
  EXPECT_EQ(r.head(), 0u);
  EXPECT_EQ(r.tail(), 0u);
  EXPECT_EQ(r.len(), 0u);
}

TEST(RingBuffer, BothWindowIdioms) {
  auto newest = RingBuffer<double>::with_capacity(4);
  auto oldest = RingBuffer<double>::with_capacity(4);
  for (double x : {1, 2, 3, 4, 5}) {
    newest.push_newest_first(x, 4);
    oldest.push_oldest_first(x, 4);
  }
  EXPECT_EQ(newest.to_vec(), (std::vector<double>{5, 4, 3, 2}));
  EXPECT_EQ(*newest.back(), 2);
  EXPECT_EQ(oldest.to_vec(), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(*oldest.back(), 5);
  // push_front starts below zero: the counters wrap and slots stay right.
  EXPECT_EQ(newest.head(), std::uint64_t(0) - 5);
  std::vector<double> seen(newest.begin(), newest.end());
  EXPECT_EQ(seen, (std::vector<double>{5, 4, 3, 2}));
}

TEST(RingBuffer, NeverPoppedRingKeepsNewestCapacityItems) {
  auto r = RingBuffer<double>::with_capacity(3);  // capacity 4
  for (int i = 1; i <= 10; ++i) r.push_back(i);
  EXPECT_EQ(r.len(), 10u);
  // Only the newest `capacity` items are meaningful: k bars ago = get(len-1-k).
  for (std::uint64_t k = 0; k < r.capacity(); ++k) EXPECT_EQ(*r.get(r.len() - 1 - k), 10.0 - k);
}

TEST(RollingVariance, PeriodZeroIsInert) {
  RollingVariance rv(0);
  for (double x : {1.0, 2.0, 3.0}) EXPECT_FALSE(rv.push(x));
  EXPECT_EQ(rv.len(), 0u);
  EXPECT_TRUE(std::isnan(rv.mean()));
}

TEST(RollingVariance, FillsAndSlides) {
  RollingVariance rv(3);
  const bool expect[] = {false, false, true, true};
  const double xs[] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rv.push(xs[i]), expect[i]) << i;
  EXPECT_DOUBLE_EQ(rv.mean(), 3.0);
  EXPECT_DOUBLE_EQ(rv.variance(), 2.0 / 3.0);
}

TEST(RollingVariance, RecentringKeepsPrecisionOnLargeOffsets) {
  // Values near 1e9 with a tiny spread: without re-centring the shifted sums
  // would cancel catastrophically.
  RollingVariance rv(4);
  for (int i = 0; i < 1000; ++i) rv.push(1e9 + (i % 4));
  EXPECT_NEAR(rv.mean(), 1e9 + 1.5, 1e-6);
  EXPECT_NEAR(rv.variance(), 1.25, 1e-6);
  // The push that first fills the window does not re-centre; the shift moves
  // to the window mean on every period-th push after that.
  RollingVariance w(3);
  w.push(10);
  EXPECT_EQ(w.shift(), 10.0);  // re-centred while filling
  w.push(20);
  EXPECT_EQ(w.shift(), 15.0);
  w.push(30);
  EXPECT_EQ(w.shift(), 15.0);  // filling push: no re-centring
  w.push(40);
  w.push(50);
  EXPECT_EQ(w.shift(), 40.0);  // third push since the last re-centring
}

TEST(Numeric, SaturatingCast) {
  using norvalis::numeric::saturating_cast;
  EXPECT_EQ(saturating_cast<std::uint64_t>(std::nan("")), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(-5.0), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-1e30), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::int32_t>(2.9), 2);
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.9), -2);
}

TEST(FloatText, ShortestDigitsWithoutExponent) {
  using norvalis::float_text::plain_decimal;
  const std::pair<double, const char*> cases[] = {
      {0.9, "0.9"}, {2.0, "2"}, {0.1 + 0.2, "0.30000000000000004"}, {1e23, "100000000000000000000000"},
      {1e-7, "0.0000001"}, {-1.5, "-1.5"}, {0.0, "0"}, {123.456, "123.456"}, {std::nan(""), "NaN"},
      {-INFINITY, "-inf"}};
  for (auto [v, want] : cases) EXPECT_EQ(plain_decimal(v), want) << want;
}
