#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/options_india/chain_analytics.hpp"
#include "core/options_india/india.hpp"

namespace {

using namespace norvalis::options_india;
using Counts = std::vector<std::uint64_t>;
using Doubles = std::vector<double>;

TEST(ChainAnalytics, Ratios) {
  EXPECT_EQ(chain_analytics::chain_pcr(Counts{100, 200}, Counts{150}), 0.5);
  EXPECT_EQ(chain_analytics::chain_pcr(Counts{}, Counts{5}), 0.0);
  EXPECT_EQ(chain_analytics::chain_pcr(Counts{}, Counts{}), 0.0);
  // Sums wrap modulo 2^64: 2^63 twice is 0, so the ratio is 0.
  EXPECT_EQ(chain_analytics::chain_pcr(Counts{1ULL << 63, 1ULL << 63}, Counts{7}), 0.0);
  EXPECT_EQ(chain_analytics::strike_pcr(Counts{0, 10, 20}, Counts{5, 5}), (Doubles{0.0, 0.5}));
  EXPECT_TRUE(chain_analytics::strike_pcr(Counts{}, Counts{1}).empty());
}

TEST(ChainAnalytics, GexPerStrike) {
  const auto g = chain_analytics::gex_per_strike(100, Doubles{1}, Doubles{0.01}, Doubles{0.02}, Counts{1000}, Counts{500}, 50);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_DOUBLE_EQ(g[0][0], 500.0);
  EXPECT_DOUBLE_EQ(g[0][1], -500.0);
  EXPECT_DOUBLE_EQ(g[0][2], 0.0);
  EXPECT_TRUE(chain_analytics::gex_per_strike(100, {}, {}, {}, {}, {}, 50).empty());
  // Every per-strike sequence must cover the strikes: no partial result.
  const Doubles strikes{1, 2};
  EXPECT_THROW(chain_analytics::gex_per_strike(100, strikes, Doubles{1, 1}, Doubles{1, 1}, Counts{1}, Counts{1, 1}, 1),
               std::out_of_range);
  EXPECT_THROW(chain_analytics::gex_per_strike(100, strikes, Doubles{1, 1}, Doubles{1}, Counts{1, 1}, Counts{1, 1}, 1),
               std::out_of_range);
  // Longer sequences are fine; the extra entries are not read.
  EXPECT_EQ(chain_analytics::gex_per_strike(1, strikes, Doubles{1, 1, 1}, Doubles{1, 1, 1}, Counts{1, 1, 1},
                                            Counts{1, 1, 1}, 1)
                .size(),
            2u);
}

TEST(ChainAnalytics, SyntheticFutures) {
  EXPECT_EQ(chain_analytics::synthetic_futures(Doubles{100, 110}, Doubles{12, 5}, Doubles{2, 6}), (Doubles{110, 109}));
  EXPECT_THROW(chain_analytics::synthetic_futures(Doubles{100, 110}, Doubles{12}, Doubles{2, 6}), std::out_of_range);
  EXPECT_THROW(chain_analytics::synthetic_futures(Doubles{100, 110}, Doubles{12, 5}, Doubles{}), std::out_of_range);
  EXPECT_TRUE(chain_analytics::synthetic_futures({}, {}, {}).empty());
}

TEST(ChainAnalytics, OiZones) {
  const auto [resistance, support] =
      chain_analytics::oi_zones(Doubles{100, 110, 120}, Counts{5, 9, 9}, Counts{7, 1, 3}, 2);
  EXPECT_EQ(resistance, (Doubles{110, 120}));  // the tie keeps input order
  EXPECT_EQ(support, (Doubles{100, 120}));
  EXPECT_TRUE(chain_analytics::oi_zones(Doubles{100}, Counts{1}, Counts{1}, 0).first.empty());
  // Truncated to the shorter of strikes and open interest; n beyond it takes all.
  const auto all = chain_analytics::oi_zones(Doubles{100, 110, 120}, Counts{1, 2}, Counts{3, 2, 1, 9}, ~0ULL);
  EXPECT_EQ(all.first, (Doubles{110, 100}));
  EXPECT_EQ(all.second, (Doubles{100, 110, 120}));
}

TEST(India, LotSizes) {
  struct Case {
    const char* symbol;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"NIFTY", 50}, {"banknifty", 15}, {"FinNifty", 40}, {"MIDCPNIFTY", 75}, {"sensex", 10},
      {"NIFTY 50", std::nullopt}, {" NIFTY", std::nullopt}, {"NIFTY ", std::nullopt}, {"", std::nullopt},
      {"RELIANCE", std::nullopt},
      // Characters outside ASCII whose upper case is ASCII: dotless i, long s, the fi ligature.
      {"n\xC4\xB1" "fty", 50}, {"\xC5\xBF" "en\xC5\xBF" "ex", 10}, {"\xEF\xAC\x81" "nnifty", 40},
      // Other letters stay what they are: a Turkish capital I with dot, a fullwidth N.
      {"N\xC4\xB0" "FTY", std::nullopt}, {"\xEF\xBC\xAE" "IFTY", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(india::nse_lot_size(c.symbol), c.want) << c.symbol;
}

}  // namespace
