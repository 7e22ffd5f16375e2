// Malformed keyword bytes must fail with a message, never crash, hang or
// read outside the buffer. Seeded, so a failure reproduces; bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "py/plugins/pickle/record.hpp"

namespace kw = norvalis_py::plugins::kwargs;

namespace {

// A three-field record of different widths is the parse target, so mutated input exercises the
// integer, float and u8 conversions as well as the pickle machine.
struct Rec {
  std::uint64_t a;
  double b;
  std::uint8_t c;
  static constexpr std::string_view record_name = "Rec";
  static constexpr auto fields() { return std::tuple{kw::field("a", &Rec::a), kw::field("b", &Rec::b), kw::field("c", &Rec::c)}; }
};

// Valid pickles to mutate (Python, protocols 0, 2 and 5): dictionaries,
// lists, memo references, nested containers, a global with REDUCE.
const char* kSeeds[] = {
    "80059523000000000000007d94288c06706572696f64944b0e8c056578747261945d94284b018c0178944e65752e",
    "80059518000000000000004b0e8c0769676e6f7265649447400c00000000000087942e",
    "80059535000000000000007d94288c06706572696f64944b048c0166948c096672616374696f6e73948c084672616374696f6e9493944b014b0286945294752e",
    "80059519000000000000007d94288c06706572696f64944b0e8c0178945d94680361752e",
    "80027d7100285806000000706572696f6471014b0e5805000000657874726171025d7103284b01580300000078c3a971044e474004000000000000888571058a0b00000000000000000000014af9ffffff4d2c014a701101005d71065d71076165752e",
    "286470300a56706572696f640a70310a4931340a735665787472610a70320a286c70330a49310a615678e90a70340a614e6146322e350a61284930310a7470350a614c313230383932353831393631343632393137343730363137364c0a61492d370a61493330300a614937303030300a61286c70360a286c70370a6161732e",
    "8005951e000000000000007d94288c0161944b018c0162944740000000000000008c0163944b03752e",
};

// Reads two hex digits per byte; `std::stoi` throws on a pair that is not hex, so each seed must
// be well-formed hex.
std::vector<std::uint8_t> hex(std::string_view h) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Copies into an exactly-sized heap block, so a read past the end lands
// outside the allocation (and is caught by sanitizer builds).
void read_exact(const std::vector<std::uint8_t>& bytes, std::size_t& ok, std::size_t& failed) {
  // An empty input still gets a one-byte block so the pointer is valid, while the length passed
  // stays 0.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  try {
    kw::parse_plugin_kwargs<Rec>(exact.get(), bytes.size());
    ++ok;
  } catch (const norvalis_py::plugins::pickle::Error& e) {
    const std::string m = e.what();
    // Any other exception type escapes and fails the test; an `Error` must start with one of the
    // two prefixes, which `rfind` at position 0 checks.
    EXPECT_TRUE(m.rfind("eval error at offset ", 0) == 0 || m.rfind("decoding error: ", 0) == 0) << m;
    ++failed;
  }
}

}  // namespace

TEST(PickleFuzz, RandomAndMutatedBytesNeverCrash) {
  std::mt19937_64 rng(20261213);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const char* s : kSeeds) seeds.push_back(hex(s));
  std::size_t ok = 0, failed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t rounds = 0;
  // Stops after 400000 inputs or two seconds, whichever comes first; the clock is read only once
  // per burst of 256, so the count can overshoot by up to 255.
  while (rounds < 400000 && std::chrono::steady_clock::now() < deadline) {
    for (int burst = 0; burst < 256; ++burst, ++rounds) {
      std::vector<std::uint8_t> b;
      // One input in four is pure noise of 0 to 63 bytes; the rest are seeds with one to four
      // edits each.
      if (rng() % 4 == 0) {
        // Pure noise, biased towards opcode bytes.
        b.resize(rng() % 64);
        for (auto& x : b) x = rng() % 2 ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>("(.0125NIJKLMFGSTUVXBC]}la)tdsuehjgpqr\x80\x85\x8a\x8c\x93\x94\x95"[rng() % 44]);
      } else {
        b = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // Each edit overwrites, erases or inserts one byte at a random position, or truncates
        // there; once the input is empty no further edit runs.
        for (int e = 0; e < edits && !b.empty(); ++e) {
          const std::size_t at = rng() % b.size();
          switch (rng() % 4) {
            case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
            case 1: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at)); break;
            case 2: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng())); break;
            default: b.resize(at); break;
          }
        }
      }
      read_exact(b, ok, failed);
    }
  }
  // The inputs must produce at least one failure, and more than 1000 inputs must run before the
  // deadline.
  EXPECT_GT(failed, 0u);
  EXPECT_GT(ok + failed, 1000u);
}

TEST(PickleFuzz, SeedsReadAsRecordsOrFailCleanly) {
  std::size_t ok = 0, failed = 0;
  // Only the success count is checked: this seed must decode into `Rec`.
  read_exact(hex(kSeeds[6]), ok, failed);  // {"a": 1, "b": 2.0, "c": 3}
  EXPECT_EQ(ok, 1u);
}
