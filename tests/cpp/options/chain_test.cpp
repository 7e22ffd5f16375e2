#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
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

// Max pain by its definition: every candidate's total summed over all
// strikes, in strike order, the first smallest total below the largest
// double winning.
double quadratic_max_pain(const Doubles& strikes, const Counts& ce, const Counts& pe, std::uint32_t lot) {
  if (strikes.empty()) return 0.0;
  double best = std::numeric_limits<double>::max(), answer = strikes[0];
  for (const double w : strikes) {
    double total = 0.0;
    for (std::size_t i = 0; i < strikes.size(); ++i) {
      const double a = strikes[i];
      if (w > a) total += ((w - a) * static_cast<double>(ce[i])) * lot;
      else if (w < a) total += ((a - w) * static_cast<double>(pe[i])) * lot;
    }
    if (total < best) {
      best = total;
      answer = w;
    }
  }
  return answer;
}

bool same_strike(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

TEST(ChainAnalytics, MaxPainEqualsTheDefinition) {
  using chain_analytics::max_pain;
  // Totals 300, 200, 300; all open interest 0 ties every total at 0.
  EXPECT_EQ(max_pain(Doubles{100, 110, 120}, Counts{10, 10, 10}, Counts{10, 10, 10}, 1), 110.0);
  EXPECT_EQ(max_pain(Doubles{100, 110, 120}, Counts{0, 0, 0}, Counts{0, 0, 0}, 1), 100.0);
  EXPECT_EQ(max_pain({}, {}, {}, 1), 0.0);
  EXPECT_THROW(max_pain(Doubles{100, 110}, Counts{1}, Counts{1, 1}, 1), std::out_of_range);

  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    Doubles strikes;
    Counts ce, pe;
    std::uint32_t lot;
  };
  // Non-finite strikes, repeated strikes, lot 0, zero open interest.
  const Case cases[] = {
      {{110, nan, 100, 120}, {5, 1, 9, 2}, {3, 1, 4, 8}, 50},  // a NaN owes nothing and is owed nothing
      {{100, 110, 120}, {5, 0, 9}, {0, 3, 1}, 0},
      {{100, inf, 110}, {5, 1, 9}, {3, 0, 4}, 1},  // every finite candidate owes an infinite payout
      {{inf, nan, inf}, {1, 1, 1}, {1, 1, 1}, 1},
      {{-inf, 100}, {1, 1}, {1, 1}, 1},
      {{120, 100, 120, 110, 100}, {4, 1, 0, 7, 3}, {2, 6, 1, 0, 5}, 15},
      {{100, 110}, {0, 0}, {0, 7}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_PRED2(same_strike, max_pain(c.strikes, c.ce, c.pe, c.lot), quadratic_max_pain(c.strikes, c.ce, c.pe, c.lot))
        << "first strike " << c.strikes[0];
  }

  // Random chains: strikes on a grid of 50 (exact sums, so even ties agree),
  // in quarters, and anywhere, unsorted and with repeats.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> len(1, 60), grid(360, 520), oi(0, 2000000);
  std::uniform_real_distribution<double> anywhere(15000.0, 26000.0);
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = len(rng);
    Doubles strikes;
    Counts ce, pe;
    for (int i = 0; i < n; ++i) {
      const int kind = trial % 3;
      strikes.push_back(kind == 0 ? 50.0 * grid(rng) : kind == 1 ? 0.25 * grid(rng) : anywhere(rng));
      // A share of zero open interest on either side.
      ce.push_back(rng() % 4 == 0 ? 0 : oi(rng));
      pe.push_back(rng() % 4 == 0 ? 0 : oi(rng));
    }
    const std::uint32_t lot = trial % 7 == 0 ? 1 : 75;
    ASSERT_EQ(max_pain(strikes, ce, pe, lot), quadratic_max_pain(strikes, ce, pe, lot)) << "trial " << trial;
  }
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
