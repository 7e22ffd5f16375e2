/*
 * Checks parameter validation, error debug text, emission densities, and the regime label codes
 * and feature slots. Each validation case builds parameters directly. It expects validate() to
 * return the first failing message, or nullopt, and new_with_lambdas to fail with that same
 * message. The emission tests cover the Gaussian branch at lambda 1 and the generalised error form
 * for any other lambda. The label tests cover equality and hashing, the code each numbering gives
 * each label, decoding back where a code is unique, and the one-hot feature slot of each label.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/regimes/gaussian_hmm.hpp"
#include "core/regimes/market_regime.hpp"
#include "hmm_test_util.hpp"

using namespace norvalis::regimes;
using hmm_test::raw;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
using Rows = std::vector<std::vector<double>>;
// A valid transition matrix shared by the cases, so each case differs only in the part under test.
const Rows kGamma = {{0.9, 0.1}, {0.2, 0.8}};
}  // namespace

// One validation case; its name becomes the generated test name through the lambda at the end of
// the instantiation.
struct ValidationCase {
  const char* name;
  GaussianHmmParams params;
  std::optional<std::string> message;  // nullopt: valid
};

class Validation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, FirstFailingCheck) {
  const ValidationCase& c = GetParam();
  // validate() yields nullopt for valid parameters, otherwise the first failing message.
  EXPECT_EQ(c.params.validate(), c.message);
  // new_with_lambdas reports the same message (n_states from delta).
  const auto& p = c.params;
  auto built = GaussianHmmParams::new_with_lambdas(p.delta, p.gamma, p.means, p.stds, p.lambdas);
  if (c.message) {
    ASSERT_FALSE(built.ok());
    // The builder wraps the same text in an invalid-parameters error.
    EXPECT_EQ(built.error(), GaussianHmmError::invalid_params(*c.message));
  } else {
    ASSERT_TRUE(built.ok());
    // Every valid case has a two-entry delta, which is where n_states comes from.
    EXPECT_EQ(built.value().n_states, 2u);
  }
}

// The cases pin the check order: lambdas fail before a bad delta sum, and a bad delta sum fails
// before a zero std. Gamma rows go one at a time with length before sum, so row 0's 0.6 is
// reported over row 1's short length. Only the delta total is checked, so a negative entry passes;
// a subnormal lambda passes, and so does a sum 5e-9 off 1. Sums print in shortest round-trip form:
// 0.5 + 0.4 as 0.9, 0.1 + 0.2 with all its digits, and 2 with no decimal point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validation,
    ::testing::Values(
        ValidationCase{"all_empty", raw({}, {}, {}, {}), "n_states must be > 0"},
        ValidationCase{"valid_no_lambdas", raw({0.5, 0.5}, kGamma, {-3.0, 1.0}, {1, 2}), std::nullopt},
        ValidationCase{"negative_delta_entry_sums_to_one", raw({1.5, -0.5}, kGamma, {0, 0}, {1, 1}), std::nullopt},
        ValidationCase{"lambdas_short", raw({0.5, 0.5}, kGamma, {0, 0}, {1, 1}, {1.0}),
                       "parameter vector lengths must match n_states"},
        ValidationCase{"means_short", raw({0.5, 0.5}, kGamma, {0}, {1, 1}),
                       "parameter vector lengths must match n_states"},
        ValidationCase{"gamma_missing_row", raw({0.5, 0.5}, {{0.5, 0.5}}, {0, 0}, {1, 1}),
                       "parameter vector lengths must match n_states"},
        ValidationCase{"lambda_zero", raw({0.5, 0.5}, kGamma, {0, 0}, {1, 1}, {1.0, 0.0}),
                       "lambdas[1] must be positive and finite"},
        ValidationCase{"lambda_nan", raw({0.5, 0.5}, kGamma, {0, 0}, {1, 1}, {NaN, 1.0}),
                       "lambdas[0] must be positive and finite"},
        ValidationCase{"lambda_inf", raw({0.5, 0.5}, kGamma, {0, 0}, {1, 1}, {1.0, Inf}),
                       "lambdas[1] must be positive and finite"},
        ValidationCase{"lambda_subnormal_passes", raw({0.5, 0.5}, kGamma, {0, 0}, {1, 1}, {1.0, 4.9e-324}),
                       std::nullopt},
        ValidationCase{"delta_sum_shortest_text", raw({0.5, 0.4}, kGamma, {0, 0}, {1, 1}),
                       "delta must sum to 1, got 0.9"},
        ValidationCase{"delta_sum_round_trip", raw({0.1, 0.2}, kGamma, {0, 0}, {1, 1}),
                       "delta must sum to 1, got 0.30000000000000004"},
        ValidationCase{"delta_sum_whole_number", raw({1.0, 1.0}, kGamma, {0, 0}, {1, 1}),
                       "delta must sum to 1, got 2"},
        ValidationCase{"delta_sum_nan", raw({NaN, 1.0}, kGamma, {0, 0}, {1, 1}), "delta must sum to 1, got NaN"},
        ValidationCase{"delta_within_tolerance", raw({0.5, 0.500000005}, kGamma, {0, 0}, {1, 1}), std::nullopt},
        ValidationCase{"lambda_checked_before_delta", raw({0.5, 0.4}, kGamma, {0, 0}, {1, 1}, {1.0, -1.0}),
                       "lambdas[1] must be positive and finite"},
        ValidationCase{"row_length_before_sum", raw({0.5, 0.5}, {{1.0}, {0.2, 0.8}}, {0, 0}, {1, 1}),
                       "gamma row 0 length mismatch"},
        ValidationCase{"first_bad_row_reported", raw({0.5, 0.5}, {{0.3, 0.3}, {0.5}}, {0, 0}, {1, 1}),
                       "gamma row 0 must sum to 1, got 0.6"},
        ValidationCase{"row_sum", raw({0.5, 0.5}, {{0.5, 0.5}, {0.5, 0.6}}, {0, 0}, {1, 1}),
                       "gamma row 1 must sum to 1, got 1.1"},
        ValidationCase{"row_sum_nan", raw({0.5, 0.5}, {{NaN, 0.5}, {0.5, 0.5}}, {0, 0}, {1, 1}),
                       "gamma row 0 must sum to 1, got NaN"},
        ValidationCase{"std_zero", raw({0.5, 0.5}, kGamma, {0, 0}, {0.0, 1}), "stds[0] must be positive and finite"},
        ValidationCase{"std_checked_after_delta", raw({0.5, 0.4}, kGamma, {0, 0}, {0.0, 1}),
                       "delta must sum to 1, got 0.9"},
        ValidationCase{"std_nan", raw({0.5, 0.5}, kGamma, {0, 0}, {1, NaN}), "stds[1] must be positive and finite"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GaussianHmmError, DebugText) {
  EXPECT_EQ(GaussianHmmError::insufficient_data(3, 2).debug_string(), "InsufficientData { min: 3, got: 2 }");
  EXPECT_EQ(GaussianHmmError::em_not_converged(50).debug_string(), "EmNotConverged { max_iter: 50 }");
  EXPECT_EQ(GaussianHmmError::invalid_params("delta must sum to 1, got 0.9").debug_string(),
            "InvalidParams(\"delta must sum to 1, got 0.9\")");
  // Quotes and backslashes inside the message are escaped with a backslash in the debug text.
  EXPECT_EQ(GaussianHmmError::invalid_params("a \"b\" \\").debug_string(), "InvalidParams(\"a \\\"b\\\" \\\\\")");
}

TEST(EmissionPdf, GaussianAndGeneralisedErrorBranches) {
  const auto p = raw({0.5, 0.5}, kGamma, {1.0, 1.0}, {2.0, 2.0}, {1.0, 1.0 + 2e-12});
  // Normal density at 1.5 for mean 1 and std 2, with 6.283185307179586 as 2 pi; lambda exactly 1
  // takes this branch.
  const double normal_at = std::exp(-(0.5 * 0.5) / 8.0) / std::sqrt(6.283185307179586 * 4.0);
  EXPECT_DOUBLE_EQ(p.emission_pdf(0, 1.5), normal_at);
  // Just off 1 the generalised error form takes over: at the mean it is
  // about sqrt(2) times the normal density of the same scale.
  EXPECT_NEAR(p.emission_pdf(1, 1.0) / p.emission_pdf(0, 1.0), std::sqrt(2.0), 1e-9);
  // Heavier tails above 1: lambda 4 has exponent 0.5.
  const auto heavy = raw({1.0}, {{1.0}}, {0.0}, {1.0}, {4.0});
  // exp(-sqrt(3)) is exp(-|x|^0.5) at x = 3.
  EXPECT_NEAR(heavy.emission_pdf(0, 3.0), 0.5 / (2.0 * std::tgamma(2.0)) * std::exp(-std::sqrt(3.0)), 1e-15);
  // A NaN observation gives a NaN density, and state index 2 of two states throws out_of_range.
  EXPECT_TRUE(std::isnan(p.emission_pdf(0, NaN)));
  EXPECT_THROW((void)p.emission_pdf(2, 0.0), std::out_of_range);
}

TEST(MarketRegime, EqualityHashAndNumberings) {
  EXPECT_EQ(MarketRegime::State(3), MarketRegime::State(3));
  EXPECT_NE(MarketRegime::State(3), MarketRegime::State(4));
  EXPECT_NE(MarketRegime::Bull(), MarketRegime::Bear());
  // The two Bull entries collapse in the set, while State(1) and State(2) stay apart by payload,
  // leaving 3.
  std::unordered_set<MarketRegime> seen{MarketRegime::Bull(), MarketRegime::Bull(), MarketRegime::State(1),
                                        MarketRegime::State(2)};
  EXPECT_EQ(seen.size(), 3u);

  using N = RegimeNumbering;
  const MarketRegime labels[] = {MarketRegime::Bull(), MarketRegime::Bear(), MarketRegime::HighVolatility(),
                                 MarketRegime::LowVolatility(), MarketRegime::State(5)};
  struct Row {
    N numbering;
    std::uint32_t codes[5];
  };
  // Each row gives one numbering's codes for Bull, Bear, HighVolatility, LowVolatility and
  // State(5). State(5) becomes 9 in the numberings that put states after four labels. TwoState and
  // BullBear fold several labels onto one code.
  const Row rows[] = {{N::Threshold, {2, 3, 1, 0, 9}},
                      {N::Clusterer, {1, 2, 3, 0, 9}},
                      {N::TwoState, {2, 2, 1, 0, 2}},
                      {N::BullBear, {1, 2, 0, 0, 0}},
                      {N::FeatureId, {0, 1, 2, 3, 9}}};
  for (const Row& r : rows)
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(regime_number(labels[i], r.numbering), r.codes[i]) << static_cast<int>(r.numbering) << " " << i;
      // A folded numbering cannot decode back to a single label, so only the others are
      // round-tripped.
      if (r.numbering != N::TwoState && r.numbering != N::BullBear) {
        EXPECT_EQ(regime_from_number(r.codes[i], r.numbering), labels[i]);
      }
    }
  // Ids beyond the byte wrap into the payload.
  EXPECT_EQ(regime_from_number(4 + 256 + 7, N::FeatureId), MarketRegime::State(7));
  // Under BullBear, code 0 is shared by three labels, and decoding it throws.
  EXPECT_THROW(regime_from_number(0, N::BullBear), std::invalid_argument);
}

TEST(RegimeFeatures, OneHotSlots) {
  using norvalis::features::regime::regime_to_features;
  // Bull, Bear, HighVolatility and LowVolatility take slots 0 to 3. State(2) shares slot 2, and
  // State(9) falls into slot 4.
  const std::pair<MarketRegime, int> cases[] = {{MarketRegime::Bull(), 0},           {MarketRegime::Bear(), 1},
                                                {MarketRegime::HighVolatility(), 2}, {MarketRegime::LowVolatility(), 3},
                                                {MarketRegime::State(2), 2},         {MarketRegime::State(9), 4}};
  for (const auto& [label, slot] : cases) {
    const auto [v, back] = regime_to_features(label);
    // The label handed back is the one passed in, even where a slot is shared.
    EXPECT_EQ(back, label);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], i == slot ? 1.0 : 0.0) << "slot " << i;
  }
}
