#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/random.hpp"

using norvalis::random::ChaCha12;

TEST(ChaCha12, ReferenceStreams) {
  // Seed 0: the first eight key bytes, little-endian.
  const auto key = ChaCha12(0).key();
  EXPECT_EQ(uint64_t(key[0]) | uint64_t(key[1]) << 32, 5029875928683246316ULL);

  ChaCha12 g(42);
  const std::vector<uint64_t> want = {9713269763989775522ULL, 10011513049433592189ULL, 11740708795755607249ULL,
                                      7487565853151867058ULL};
  for (uint64_t w : want) EXPECT_EQ(g.next_u64(), w);

  ChaCha12 d(42);
  std::vector<uint64_t> draws;
  for (int i = 0; i < 10; ++i) draws.push_back(d.uniform(0, 10));
  EXPECT_EQ(draws, (std::vector<uint64_t>{5, 5, 6, 4, 0, 4, 7, 8, 1, 0}));
}

TEST(ChaCha12, StreamCrossesBlocksAndRepeats) {
  // Eight u64 per block: 20 draws span three blocks; a second generator of
  // the same seed repeats them, another seed does not.
  ChaCha12 a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 20; ++i) {
    const uint64_t x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    differs |= x != c.next_u64();
  }
  EXPECT_TRUE(differs);
}

TEST(ChaCha12, RangeOfOneValueStillDraws) {
  // [5, 6): always 5, but each draw consumes the u64s the rejection zone
  // asks for (about half are rejected), so the stream moves on exactly as
  // a bare generator does.
  ChaCha12 g(42), raw(42);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(g.uniform(5, 6), 5u);
    uint64_t v;
    do v = raw.next_u64();
    while (v > (uint64_t(1) << 63) - 1);
  }
  EXPECT_EQ(g.next_u64(), raw.next_u64());
  EXPECT_THROW(g.uniform(3, 3), std::invalid_argument);
}
