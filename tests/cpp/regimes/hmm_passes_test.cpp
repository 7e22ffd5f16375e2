/*
 * Cross-checks the Gaussian HMM passes, decoding, BIC and the streaming filter against hand
 * calculations and a plain forward recursion. Each test builds parameters with the shared helpers:
 * `two_state` gives a validated quiet/loud pair, and `raw` gives unchecked ones. It then compares
 * the outputs of `scaled_forward`, `forward_backward_smooth`, `decode`, `bic_with_options` or the
 * filter against values derived independently. Edge cases covered are empty input, lists shorter
 * than `n_states`, zero states, exact ties, zero transitions, and densities that underflow or are
 * NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/indicators/traits.hpp"
#include "core/regimes/gaussian_hmm.hpp"
#include "hmm_test_util.hpp"

using namespace norvalis::regimes;
using namespace norvalis::regimes::gaussian_hmm;
using hmm_test::raw;

namespace {
const double Inf = std::numeric_limits<double>::infinity();
// Seven bars that mix quiet values near 0 with a few far enough out to favour the loud state; the
// BIC test uses ln 7 from its length.
const std::vector<double> kObs = {0.1, -0.4, 2.5, 3.0, -2.0, 0.05, 0.3};

// Direct, unscaled forward recursion for a cross-check on a short sequence.
std::pair<Matrix, double> brute_forward(const GaussianHmmParams& p, const std::vector<double>& x) {
  // Reads `x[0]` without a check, so callers must pass a non-empty sequence.
  const std::size_t n = p.n_states;
  std::vector<double> alpha(n);
  for (std::size_t i = 0; i < n; ++i) alpha[i] = p.delta[i] * p.emission_pdf(i, x[0]);
  Matrix filt(n, std::vector<double>(x.size()));
  double like = 0;
  // `alpha` is never rescaled, so at the final step its sum is the joint likelihood of all bars;
  // each column is divided by the running sum only to record filtered probabilities.
  for (std::size_t t = 0;; ++t) {
    like = 0;
    for (double a : alpha) like += a;
    for (std::size_t i = 0; i < n; ++i) filt[i][t] = alpha[i] / like;
    if (t + 1 == x.size()) break;
    std::vector<double> nxt(n, 0.0);
    for (std::size_t j = 0; j < n; ++j) {
      for (std::size_t i = 0; i < n; ++i) nxt[j] += alpha[i] * p.gamma[i][j];
      nxt[j] *= p.emission_pdf(j, x[t + 1]);
    }
    alpha = nxt;
  }
  // The negated log of that final sum is the NLL that `scaled_forward` must reproduce.
  return {filt, -std::log(like)};
}
}  // namespace

TEST(ScaledForward, MatchesUnscaledRecursion) {
  // The second model differs only in its lambdas, and `brute_forward` goes through `emission_pdf`,
  // so both share whatever density those lambdas select.
  for (const auto& params : {hmm_test::two_state(), hmm_test::two_state({1.0, 2.5})}) {
    const auto got = scaled_forward(params, kObs).value();
    const auto want = brute_forward(params, kObs);
    EXPECT_NEAR(got.second, want.second, 1e-12);
    for (std::size_t i = 0; i < 2; ++i)
      for (std::size_t t = 0; t < kObs.size(); ++t) EXPECT_NEAR(got.first[i][t], want.first[i][t], 1e-12);
  }
}

TEST(Passes, RejectEmptyAndShortListsInsteadOfReadingPastThem) {
  const auto good = hmm_test::two_state();
  const std::vector<double> none;
  const auto insufficient = GaussianHmmError::insufficient_data(1, 0);
  // Every pass reports the same insufficient-data error for an empty list instead of indexing into
  // it.
  EXPECT_EQ(scaled_forward(good, none).error(), insufficient);
  EXPECT_EQ(forward_backward_smooth(good, none).error(), insufficient);
  EXPECT_EQ(good.decode(none).error(), insufficient);
  EXPECT_EQ(good.bic_with_options(none, false).error(), insufficient);

  // Each copy of a valid model has exactly one field shortened, so the reported message identifies
  // which length check fired.
  auto short_means = good;
  short_means.means.pop_back();
  auto short_row = good;
  short_row.gamma[1].pop_back();
  const auto lengths = GaussianHmmError::invalid_params("parameter vector lengths must match n_states");
  EXPECT_EQ(scaled_forward(short_means, kObs).error(), lengths);
  EXPECT_EQ(short_means.decode(kObs).error(), lengths);
  EXPECT_EQ(forward_backward_smooth(short_row, kObs).error(),
            GaussianHmmError::invalid_params("gamma row 1 length mismatch"));
  // `filter()` signals bad lengths by throwing, unlike the passes that return an error value.
  EXPECT_THROW(short_means.filter(), std::invalid_argument);
  // No states at all: nothing to read, and the likelihood is 0.
  const auto stateless = raw({}, {}, {}, {});
  EXPECT_EQ(scaled_forward(stateless, kObs).value().second, Inf);
  // With zero states, decode still yields one path entry per observation.
  EXPECT_EQ(stateless.decode(kObs).value().viterbi_path.size(), kObs.size());
}

TEST(Decode, SingleObservation) {
  const auto p = hmm_test::two_state();
  const auto d = p.decode(std::vector<double>{0.2}).value();
  // For x = 0.2, q0 is about 0.6 * 0.391 = 0.235 and q1 about 0.4 * 0.132 = 0.053, so state 0 is
  // both the likelier filtered state and the Viterbi choice.
  const double q0 = 0.6 * p.emission_pdf(0, 0.2), q1 = 0.4 * p.emission_pdf(1, 0.2);
  EXPECT_DOUBLE_EQ(d.filtered[0][0], q0 / (q0 + q1));
  // With a single bar there is no future to smooth with, so smoothed equals filtered.
  EXPECT_DOUBLE_EQ(d.smoothed[0][0], d.filtered[0][0]);
  EXPECT_DOUBLE_EQ(d.neg_log_likelihood, -std::log(q0 + q1));
  EXPECT_EQ(d.viterbi_path, std::vector<std::uint64_t>{0});
  // BIC of one observation is 2 NLL (ln 1 = 0).
  EXPECT_DOUBLE_EQ(p.bic_with_options(std::vector<double>{0.2}, true).value(), 2.0 * d.neg_log_likelihood);
}

TEST(Decode, TiesPickLowestSourceButHighestFinalState) {
  // Identical states with uniform rows make every path score equal. The result therefore shows the
  // tie rules alone: back-pointers resolve to state 0, and the final state resolves to 1. Even a
  // one-bar path is `{1}`.
  const auto p = raw({0.5, 0.5}, {{0.5, 0.5}, {0.5, 0.5}}, {0.0, 0.0}, {1.0, 1.0});
  for (std::size_t t_len : {1, 2, 5}) {
    const std::vector<double> x(t_len, 0.3);
    const auto d = p.decode(x).value();
    std::vector<std::uint64_t> want(t_len, 0);
    want.back() = 1;
    EXPECT_EQ(d.viterbi_path, want);
    for (std::size_t t = 0; t < t_len; ++t) {
      EXPECT_DOUBLE_EQ(d.smoothed[0][t], 0.5);
      EXPECT_DOUBLE_EQ(d.filtered[1][t], 0.5);
    }
  }
}

TEST(Decode, ViterbiFollowsTheLoudStateAndSmoothingUsesTheFuture) {
  const auto p = hmm_test::two_state();
  const std::vector<double> x = {0.0, 0.1, 6.0, -7.0, 5.0, 0.0, -0.1, 0.2};
  const auto d = p.decode(x).value();
  EXPECT_EQ(d.viterbi_path, (std::vector<std::uint64_t>{0, 0, 1, 1, 1, 0, 0, 0}));
  // A quiet bar just before a burst is more likely loud in hindsight.
  EXPECT_GT(d.smoothed[1][1], d.filtered[1][1]);
  // Smoothed columns must stay normalised across the burst.
  for (std::size_t t = 0; t < x.size(); ++t) EXPECT_NEAR(d.smoothed[0][t] + d.smoothed[1][t], 1.0, 1e-12);
}

TEST(Decode, ZeroTransitionIsFlooredInLogSpace) {
  // No state can be left, yet switching costs only ln(1e-300) ~ -690.8,
  // far less than staying with a state 500 standard deviations away.
  const auto p = raw({0.5, 0.5}, {{1.0, 0.0}, {0.0, 1.0}}, {0.0, 5.0}, {0.01, 0.01});
  // With sd 0.01, staying in state 1 at x = 0 costs (5 / 0.01)^2 / 2 = 125000 in log density,
  // against about 691 for the floored switch.
  const auto d = p.decode(std::vector<double>{5.0, 0.0}).value();
  EXPECT_EQ(d.viterbi_path, (std::vector<std::uint64_t>{1, 0}));
}

TEST(Passes, UnderflowOfEveryDensity) {
  const auto p = hmm_test::two_state();
  // Far out in the tails of both states at bar 2.
  const std::vector<double> mid = {0.1, 0.2, 1e200, 0.3};
  const auto fwd = scaled_forward(p, mid).value();
  // The NaN starts at the underflowing bar and carries into the following bar and the NLL.
  EXPECT_TRUE(std::isnan(fwd.first[0][2]));
  EXPECT_TRUE(std::isnan(fwd.first[1][3]));
  EXPECT_TRUE(std::isnan(fwd.second));
  const std::vector<double> last = {0.1, 0.2, 1e200};
  // When the underflow falls on the final bar, the NLL comes out as +Inf rather than NaN.
  EXPECT_EQ(scaled_forward(p, last).value().second, Inf);
  // The smoother's guarded steps give zeros there.
  const auto s = forward_backward_smooth(p, mid).value();
  EXPECT_EQ(s[0][2], 0.0);
  EXPECT_EQ(s[1][3], 0.0);
}

TEST(Bic, ParameterCount) {
  const auto p = hmm_test::two_state();
  const double nll = scaled_forward(p, kObs).value().second;
  const double ln_t = std::log(static_cast<double>(kObs.size()));
  // n = 2: k = 2 * 5 - 2 = 8, plus 2 shapes.
  EXPECT_DOUBLE_EQ(p.bic_with_options(kObs, false).value(), 2 * nll + 8 * ln_t);
  // The `true` flag adds one parameter per state to the count.
  EXPECT_DOUBLE_EQ(p.bic_with_options(kObs, true).value(), 2 * nll + 10 * ln_t);
}

// Compile-time check that the filter satisfies `norvalis::traits::Next` for `double` input.
static_assert(norvalis::traits::Next<GaussianHmmFilter, double>);

TEST(Filter, MatchesForwardPassColumnByColumn) {
  for (const auto& params : {hmm_test::two_state(), hmm_test::two_state({1.0, 3.0})}) {
    auto f = params.filter();
    // Before any bar, the filter reports the initial distribution `delta`.
    EXPECT_EQ(f.state_probabilities(), params.delta);
    const auto fwd = scaled_forward(params, kObs).value().first;
    for (std::size_t t = 0; t < kObs.size(); ++t) {
      const auto out = f.next(kObs[t]);
      // Exact equality: the filter must perform the same arithmetic as the forward pass, not
      // merely come close.
      EXPECT_EQ(out, (std::vector<double>{fwd[0][t], fwd[1][t]})) << "bar " << t;
      EXPECT_EQ(f.state_probabilities(), out);
    }
  }
}

TEST(Filter, UnderflowStaysAtZero) {
  auto f = hmm_test::two_state().filter();
  f.next(0.1);
  // Once both densities underflow, the output is zeros, and an ordinary bar afterwards does not
  // restart the filter.
  EXPECT_EQ(f.next(1e200), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(f.next(0.1), (std::vector<double>{0.0, 0.0}));
  auto g = hmm_test::two_state().filter();
  // A NaN input poisons the probabilities, and they remain NaN on the next finite bar.
  EXPECT_TRUE(std::isnan(g.next(std::nan(""))[0]));
  EXPECT_TRUE(std::isnan(g.next(0.0)[1]));
}
