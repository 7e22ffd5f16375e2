// The library's one seeded random generator: ChaCha with 12 rounds, keyed by
// 32 bytes that eight PCG32 steps derive from a 64-bit seed, with an unbiased
// uniform integer draw over a half-open range. Every randomised tool uses it,
// so a seed gives the same stream on every run and machine.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <stdexcept>

namespace norvalis::random {

class ChaCha12 {
 public:
  explicit ChaCha12(uint64_t seed) {
    // PCG32 (XSH-RR output) stepped eight times; each output is four
    // little-endian key bytes, i.e. one key word as it is.
    uint64_t state = seed;
    for (int w = 0; w < 8; ++w) {
      state = state * 6364136223846793005ULL + 11634580027462260723ULL;
      const auto xorshifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
      const auto rot = static_cast<int>(state >> 59);
      key_[w] = std::rotr(xorshifted, rot);
    }
  }

  // The key as derived from the seed (words 4 to 11 of every block).
  const std::array<uint32_t, 8>& key() const { return key_; }

  // Next 64 bits: word 2i of the block (low half) with word 2i + 1 (high).
  uint64_t next_u64() {
    if (index_ >= 16) refill();
    const uint64_t lo = block_[index_], hi = block_[index_ + 1];
    index_ += 2;
    return lo | (hi << 32);
  }

  // Uniform integer in [low, high) by widening multiplication with a
  // rejection zone; a range of one value still consumes draws until one is
  // accepted, so the stream stays the same whatever the range.
  uint64_t uniform(uint64_t low, uint64_t high) {
    if (high <= low) throw std::invalid_argument("uniform: empty range");
    const uint64_t range = high - low;
    const uint64_t zone = (range << std::countl_zero(range)) - 1;
    for (;;) {
      const unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * range;
      if (static_cast<uint64_t>(m) <= zone) return low + static_cast<uint64_t>(m >> 64);
    }
  }

 private:
  static void quarter(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = std::rotl(x[b] ^ x[c], 7);
  }

  void refill() {
    uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int w = 0; w < 8; ++w) in[4 + w] = key_[w];
    in[12] = static_cast<uint32_t>(counter_);
    in[13] = static_cast<uint32_t>(counter_ >> 32);
    in[14] = in[15] = 0;
    uint32_t x[16];
    for (int w = 0; w < 16; ++w) x[w] = in[w];
    for (int round = 0; round < 12; round += 2) {
      quarter(x, 0, 4, 8, 12);
      quarter(x, 1, 5, 9, 13);
      quarter(x, 2, 6, 10, 14);
      quarter(x, 3, 7, 11, 15);
      quarter(x, 0, 5, 10, 15);
      quarter(x, 1, 6, 11, 12);
      quarter(x, 2, 7, 8, 13);
      quarter(x, 3, 4, 9, 14);
    }
    for (int w = 0; w < 16; ++w) block_[w] = x[w] + in[w];
    ++counter_;
    index_ = 0;
  }

  std::array<uint32_t, 8> key_{};
  uint32_t block_[16] = {};
  uint64_t counter_ = 0;
  int index_ = 16;
};

}  // namespace norvalis::random
