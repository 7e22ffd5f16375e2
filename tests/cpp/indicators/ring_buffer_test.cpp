#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/incremental/window_extremes.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"
#include "core/float_text.hpp"
#include "core/numeric.hpp"

using norvalis::utils::RingBuffer;
using norvalis::utils::WindowTooLarge;
using norvalis::indicators::incremental::rolling_variance::RollingVariance;

TEST(RingBuffer, CapacityRule) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 16}, {1, 2}, {4, 8}, {5, 8}, {7, 8}, {8, 16}, {13, 16}};
  for (auto [n, cap] : cases) EXPECT_EQ(RingBuffer<double>::with_capacity(n).capacity(), cap) << n;
}

// The refusal of a window, as its text, or "built" when the ring was made.
template <class T = double>
std::string refusal(std::uint64_t n) {
  try {
    RingBuffer<T>::with_capacity(n);
    return "built";
  } catch (const WindowTooLarge& e) {
    return e.what();
  }
}

TEST(RingBuffer, WindowsBeyondMemoryAreRefusedByName) {
  // The next power of two would not fit in 64 bits; a WindowTooLarge is a
  // length_error, which every caller already treats as an impossible size.
  EXPECT_THROW(RingBuffer<double>::with_capacity(std::uint64_t{1} << 63), std::length_error);
  const std::string unrepresentable = "memory allocation failed: a window of 18446744073709551615 values is too large to allocate";
  EXPECT_EQ(refusal(std::numeric_limits<std::uint64_t>::max()), unrepresentable);
  // Representable but far beyond memory: refused before anything is allocated.
  const std::string huge = refusal(std::uint64_t{1} << 40);
  EXPECT_EQ(huge.rfind("memory allocation failed: a window of 1099511627776 values needs 17592186044416 bytes, more than the ", 0), 0u) << huge;
  // Items wider than a double scale the bytes; 2**60 items of 16 bytes overflow.
  using Pair = std::pair<double, double>;
  EXPECT_EQ(refusal<Pair>(std::uint64_t{1} << 60), "memory allocation failed: a window of 1152921504606846976 values is too large to allocate");
  EXPECT_EQ(refusal(1000), "built");
}

TEST(RingBuffer, AddressSpaceLimitCountsAsMemory) {
  // In a child: 64 MiB more address space than mapped; a 128 MiB ring is
  // refused by name, a 1 MiB one is built.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit r{};
    ::getrlimit(RLIMIT_AS, &r);
    std::uint64_t mapped = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) std::sscanf(line, "VmSize: %lu kB", &mapped);
      std::fclose(f);
    }
    r.rlim_cur = mapped * 1024 + (std::uint64_t{64} << 20);
    ::setrlimit(RLIMIT_AS, &r);
    const bool ok = refusal(std::uint64_t{1} << 24).find("values needs 268435456 bytes, more than the") != std::string::npos &&
                    refusal(std::uint64_t{1} << 16) == "built";
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WindowMemory, SmallWindowsNeverAskAndTablesAreChecked) {
  EXPECT_NO_THROW(norvalis::utils::check_window(8u << 20, 8u << 20, sizeof(double)));
  EXPECT_THROW(norvalis::utils::check_window(std::uint64_t{1} << 62, std::uint64_t{1} << 62, sizeof(double)), WindowTooLarge);
  EXPECT_THROW(norvalis::indicators::windows::checked_tables(std::uint64_t{1} << 40), WindowTooLarge);
  EXPECT_THROW(norvalis::indicators::windows::checked_tables(std::uint64_t{1} << 62, 4), WindowTooLarge);
  EXPECT_EQ(norvalis::indicators::windows::checked_tables(1000, 3), 1000u);
  // Deques and block tables of a window are checked like rings.
  EXPECT_THROW((norvalis::indicators::incremental::MonotonicDeque<true, false>(std::uint64_t{1} << 40)), WindowTooLarge);
  EXPECT_THROW((norvalis::indicators::incremental::BlockExtreme<true, true>(std::uint64_t{1} << 40)), WindowTooLarge);
  EXPECT_THROW((norvalis::indicators::incremental::BlockExtreme<false, false>(~std::uint64_t{0})), WindowTooLarge);
  EXPECT_THROW(norvalis::indicators::windows::RollingRange(std::uint64_t{1} << 40, 0.0, 0.0), WindowTooLarge);
  EXPECT_THROW(norvalis::indicators::windows::NewestFirst(std::uint64_t{1} << 40), WindowTooLarge);
  // A sum of sizes that wraps names the window, not the wrapped total.
  try {
    norvalis::indicators::windows::window_ring(std::numeric_limits<std::uint64_t>::max(), 2);
    FAIL();
  } catch (const WindowTooLarge& e) {
    EXPECT_STREQ(e.what(), "memory allocation failed: a window of 18446744073709551615 values is too large to allocate");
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

TEST(RingBuffer, RestoreUndoesOnePushOfAWindow) {
  // Both idioms, for a window of n, after every count of earlier pushes up
  // to well past n: while it fills (the storage grows on the way up to
  // 2**k slots past 16) and once every push drops the oldest item.
  for (const std::uint64_t n : {0, 1, 3, 20, 40}) {
    for (const bool newest_first : {true, false}) {
      auto r = RingBuffer<double>::with_capacity(n);
      auto push = [&](double x) { newest_first ? r.push_newest_first(x, n) : r.push_oldest_first(x, n); };
      for (std::uint64_t i = 0; i < 3 * n + 20; ++i) {
        const std::vector<double> before = r.to_vec();
        const auto mark = r.mark();
        push(-1.0);
        r.restore(mark);
        ASSERT_EQ(r.to_vec(), before) << n << " " << newest_first << " " << i;
        push(static_cast<double>(i));
      }
    }
  }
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
