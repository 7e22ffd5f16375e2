#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/regimes/hmm.hpp"
#include "core/regimes/hmm_gas.hpp"
#include "core/regimes/hsmm.hpp"

using namespace norvalis::regimes;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

std::vector<MarketRegime> run(HMM m, const std::vector<double>& xs) {
  std::vector<MarketRegime> out;
  for (double x : xs) out.push_back(m.next(x));
  return out;
}
}  // namespace

TEST(Hmm, BullBearViterbiLabels) {
  HMM m = HMM::bull_bear();
  EXPECT_FALSE(m.is_degenerate());  // scores are 0 but nothing was seen yet
  EXPECT_EQ(m.next(0.001), MarketRegime::Bull());
  EXPECT_FALSE(m.is_degenerate());
  // A run of losses far below the bull mean moves the path to bear.
  EXPECT_EQ(m.next(-0.05), MarketRegime::Bear());
  EXPECT_EQ(m.next(-0.04), MarketRegime::Bear());

  // Identical states tie on every score: the lower state wins.
  HMM twins({{0.5, 0.5}, {0.5, 0.5}}, {0.0, 0.0}, {1.0, 1.0}, {0.5, 0.5});
  EXPECT_EQ(twins.next(0.3), MarketRegime::Bull());
  EXPECT_EQ(twins.next(-2.0), MarketRegime::Bull());
  // States beyond the second are numbered.
  HMM three({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0.0, 1.0, 5.0}, {1.0, 1.0, 1.0}, {0.2, 0.3, 0.5});
  EXPECT_EQ(three.next(5.0), MarketRegime::State(2));
  EXPECT_EQ(HMM({}, {}, {}, {}).next(1.0), MarketRegime::Bull());
}

TEST(Hmm, NonFiniteInputsChangeNothing) {
  const std::vector<double> xs = {0.001, -0.03, -0.02, 0.004, 0.01};
  std::vector<double> with_gaps = {NaN, 0.001, -0.03, Inf, -0.02, 0.004, -Inf, 0.01};
  const auto plain = run(HMM::bull_bear(), xs);
  auto gapped = run(HMM::bull_bear(), with_gaps);
  EXPECT_EQ(gapped[0], MarketRegime::Bull());
  EXPECT_EQ(gapped[3], gapped[2]);  // repeats the label of the unchanged scores
  EXPECT_EQ(gapped[6], gapped[5]);
  std::erase_if(gapped, [&, i = 0](const MarketRegime&) mutable { return !std::isfinite(with_gaps[i++]); });
  EXPECT_EQ(gapped, plain);
}

TEST(Hmm, UnderflowRestartsFromTheInitialDistribution) {
  HMM m = HMM::bull_bear();
  m.next(0.001);
  // A price, or a return beyond about 77%, underflows every emission.
  for (double price : {100.0, 101.0, 0.9}) {
    EXPECT_EQ(m.next(price), MarketRegime::Bull());
    EXPECT_TRUE(m.is_degenerate());
  }
  // The next ordinary return starts afresh instead of answering Bull for ever.
  HMM fresh = HMM::bull_bear();
  EXPECT_EQ(m.next(-0.05), fresh.next(-0.05));
  EXPECT_EQ(m.next(-0.05), MarketRegime::Bear());
  EXPECT_FALSE(m.is_degenerate());
}

TEST(Hmm, ListsMustMatchTheStates) {
  using Rows = std::vector<std::vector<double>>;
  EXPECT_THROW(HMM(Rows{{0.9, 0.1}, {0.2, 0.8}}, {0.0}, {1.0, 1.0}, {0.5, 0.5}), std::invalid_argument);
  EXPECT_THROW(HMM(Rows{{0.9, 0.1}, {0.2, 0.8}}, {0.0, 0.0}, {1.0, 1.0}, {1.0}), std::invalid_argument);
  EXPECT_THROW(HMM(Rows{{0.9, 0.1}, {1.0}}, {0.0, 0.0}, {1.0, 1.0}, {0.5, 0.5}), std::invalid_argument);
}

TEST(HmmGas, FilterAndScoreRecursion) {
  HMMGAS g = HMMGAS::defaults();
  EXPECT_EQ(g.next(0.001), MarketRegime::LowVolatility());
  // By hand: equal priors 0.5, so r0 = N0 / (N0 + N1).
  const double n0 = std::exp(0.0) / std::sqrt(6.283185307179586 * 1e-4);
  const double n1 = std::exp(-(0.003 * 0.003) / (2 * 4e-4)) / std::sqrt(6.283185307179586 * 4e-4);
  const double r0 = 0.5 * n0 / (0.5 * n0 + 0.5 * n1);
  EXPECT_NEAR(g.probability(0), r0, 1e-12);
  EXPECT_NEAR(g.score(0), 0.1 + (r0 - 0.5) * 0.05 + 2.0 * 0.9, 1e-12);
  EXPECT_EQ(g.next(0.08), MarketRegime::HighVolatility());

  // A NaN keeps the probabilities and moves each score to omega + f b.
  HMMGAS h = HMMGAS::defaults();
  EXPECT_EQ(h.next(NaN), MarketRegime::HighVolatility());  // 0.5 against 0.5
  EXPECT_EQ(h.probability(0), 0.5);
  EXPECT_DOUBLE_EQ(h.score(1), 0.1 + 2.0 * 0.9);
  // Identical states stay tied: HighVolatility.
  const HmmGasState same{0.1, 0.05, 0.9, 2.0, 0.0, 0.01, 0.5};
  EXPECT_EQ(HMMGAS(same, same).next(0.002), MarketRegime::HighVolatility());
}

TEST(Hsmm, DurationsDecideTheSwitches) {
  HSMM h = HSMM::defaults();
  EXPECT_EQ(h.next(1e9), MarketRegime::LowVolatility());  // the first bar only starts it
  EXPECT_EQ(h.time_in_state(), 0u);
  // State 0's Poisson(5) weight of one bar is small: the stay value
  // 5e^-5 N0(x) loses to (1 - 5e^-5) * 1 * 2e^-2 N1(x).
  EXPECT_EQ(h.next(0.001), MarketRegime::HighVolatility());
  EXPECT_EQ(h.current_state(), 1u);
  EXPECT_EQ(h.time_in_state(), 1u);

  // Fixed durations longer than one bar give w_j(1) = 0: no candidate ever wins.
  using D = HsmmDuration;
  HSMM fixed({{0.0, 1.0}, {1.0, 0.0}}, {0.0, 0.0}, {1.0, 1.0}, {D::fixed(3), D::fixed(3)}, 2);
  for (double x : {0.0, 5.0, -5.0, 0.1, 0.2, 0.3}) EXPECT_EQ(fixed.next(x), MarketRegime::LowVolatility());
  EXPECT_EQ(fixed.time_in_state(), 5u);
  EXPECT_EQ(D::poisson(0.0).weight(1), 0.0);
  EXPECT_EQ(D::fixed(2).weight(2), 1.0);

  // Lists shorter than n_states are refused; longer ones are fine.
  EXPECT_THROW(HSMM({{0.0, 1.0}, {1.0, 0.0}}, {0.0, 0.0}, {1.0, 1.0}, {D::fixed(1)}, 2), std::invalid_argument);
  EXPECT_THROW(HSMM({{0.0, 1.0}, {1.0}}, {0.0, 0.0}, {1.0, 1.0}, {D::fixed(1), D::fixed(1)}, 2),
               std::invalid_argument);
  EXPECT_NO_THROW(HSMM({{0.0, 1.0, 0.0}, {1.0, 0.0, 0.0}}, {0.0, 0.0, 9.0}, {1.0, 1.0}, {D::fixed(1), D::fixed(1)}, 2));
  HSMM empty({}, {}, {}, {}, 0);
  EXPECT_EQ(empty.next(1.0), MarketRegime::LowVolatility());
  EXPECT_EQ(empty.next(1.0), MarketRegime::LowVolatility());
}
