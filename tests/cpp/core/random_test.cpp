#include <gtest/gtest.h>

#include <array>
#include <bit>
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

namespace {

// One ChaCha12 block computed plainly, word by word: the reference for the
// generator, which computes several blocks at once.
void block(const std::array<uint32_t, 8>& key, uint64_t counter, uint32_t out[16]) {
  uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int w = 0; w < 8; ++w) in[4 + w] = key[w];
  in[12] = uint32_t(counter);
  in[13] = uint32_t(counter >> 32);
  uint32_t x[16];
  for (int w = 0; w < 16; ++w) x[w] = in[w];
  const auto q = [&](int a, int b, int c, int d) {
    x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 7);
  };
  for (int r = 0; r < 6; ++r) {
    q(0, 4, 8, 12), q(1, 5, 9, 13), q(2, 6, 10, 14), q(3, 7, 11, 15);
    q(0, 5, 10, 15), q(1, 6, 11, 12), q(2, 7, 8, 13), q(3, 4, 9, 14);
  }
  for (int w = 0; w < 16; ++w) out[w] = x[w] + in[w];
}

}  // namespace

TEST(ChaCha12, StreamFollowsTheBlocksInCounterOrder) {
  // 100 draws cover several refills of the generator's buffer.
  for (uint64_t seed : {0ULL, 7ULL, 0xFFFFFFFFFFFFFFFFULL}) {
    ChaCha12 g(seed), same(seed), other(seed + 1);
    bool differs = false;
    for (uint64_t b = 0; b < 13; ++b) {
      uint32_t words[16];
      block(g.key(), b, words);
      for (int i = 0; i < 8; ++i) {
        const uint64_t x = g.next_u64();
        ASSERT_EQ(x, uint64_t(words[2 * i]) | uint64_t(words[2 * i + 1]) << 32) << seed << " " << b << " " << i;
        EXPECT_EQ(x, same.next_u64());
        differs |= x != other.next_u64();
      }
    }
    EXPECT_TRUE(differs);
  }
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
