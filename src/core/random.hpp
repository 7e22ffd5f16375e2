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
    if (index_ >= 16 * kBlocks) refill();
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
  // Four blocks at a time, one per lane of a 4 x 32-bit vector (plain SSE2
  // on x86-64): integer operations only, so the words are the same as four
  // blocks computed one by one.
  typedef uint32_t Lanes __attribute__((vector_size(16)));
  static constexpr int kBlocks = 4;

  template <int N>
  static Lanes rotl(Lanes v) {
    return (v << N) | (v >> (32 - N));
  }
  static void quarter(Lanes* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl<16>(x[d] ^ x[a]);
    x[c] += x[d];
    x[b] = rotl<12>(x[b] ^ x[c]);
    x[a] += x[b];
    x[d] = rotl<8>(x[d] ^ x[a]);
    x[c] += x[d];
    x[b] = rotl<7>(x[b] ^ x[c]);
  }

  __attribute__((noinline)) void refill() {
    Lanes in[16];
    const uint32_t constants[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    for (int w = 0; w < 4; ++w) in[w] = Lanes{} + constants[w];
    for (int w = 0; w < 8; ++w) in[4 + w] = Lanes{} + key_[w];
    for (int j = 0; j < kBlocks; ++j) {
      const uint64_t counter = counter_ + static_cast<uint64_t>(j);
      in[12][j] = static_cast<uint32_t>(counter);
      in[13][j] = static_cast<uint32_t>(counter >> 32);
    }
    in[14] = in[15] = Lanes{};
    Lanes x[16];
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
    for (int w = 0; w < 16; ++w) {
      const Lanes out = x[w] + in[w];
      for (int j = 0; j < kBlocks; ++j) block_[16 * j + w] = out[j];
    }
    counter_ += kBlocks;
    index_ = 0;
  }

  std::array<uint32_t, 8> key_{};
  uint32_t block_[16 * kBlocks] = {};
  uint64_t counter_ = 0;
  int index_ = 16 * kBlocks;
};

}  // namespace norvalis::random
