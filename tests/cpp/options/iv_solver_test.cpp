#include "core/options_india/iv_solver.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "core/options_india/exp_inline.hpp"

namespace {

using namespace norvalis::options_india::iv_solver;

constexpr double kInf = std::numeric_limits<double>::infinity();

double rel(double got, double want) { return std::fabs(got / want - 1.0); }

// Reference values from a 40-digit evaluation.
TEST(IvSolverSpecialFunctions, CodyAgreesWithHighPrecisionReference) {
  struct Case {
    double x, want;
  };
  const Case erfc_cases[] = {{-3.7, 1.9999998328489421}, {-0.3, 1.3286267594591274}, {0.1, 0.887537083981715},
                             {0.46875, 0.507386526782062}, {0.5, 0.4795001221869535}, {2.9, 4.109787809945886e-05},
                             {4.0, 1.541725790028002e-08}, {4.5, 1.9661604415428876e-10}, {12.0, 1.3562611692059042e-64},
                             {26.0, 5.663192408856143e-296}};
  for (const Case& c : erfc_cases) EXPECT_LT(rel(erfc_cody(c.x), c.want), 4e-16) << c.x;
  const Case erfcx_cases[] = {{-5.5, 27443409954929.71}, {-0.2, 1.2726020284831958}, {0.3, 0.7345993345676551},
                              {1.7, 0.2916632970753435}, {4.0, 0.13699945762506138}, {9.0, 0.06230772403777468},
                              {30.0, 0.01879588886141675}, {1e8, 5.641895835477562e-09}};
  for (const Case& c : erfcx_cases) EXPECT_LT(rel(erfcx_cody(c.x), c.want), 4e-16) << c.x;
  const Case inverse_cases[] = {{1e-10, -6.361340902404057}, {0.025, -1.9599639845400543},
                                {0.7, 0.5244005127080407}, {0.999999, 4.753424308817087}};
  for (const Case& c : inverse_cases) EXPECT_LT(rel(inverse_norm_cdf(c.x), c.want), 4e-16) << c.x;
}

TEST(IvSolverSpecialFunctions, EdgeValues) {
  EXPECT_EQ(erfc_cody(26.543), 0.0);
  EXPECT_EQ(erfc_cody(-30.0), 2.0);
  EXPECT_EQ(erfcx_cody(-27.0), DBL_MAX);
  EXPECT_TRUE(std::isnan(erfc_cody(std::nan(""))));
  EXPECT_EQ(inverse_norm_cdf(0.5), 0.0);
  EXPECT_EQ(inverse_norm_cdf(0.0), -kInf);
  EXPECT_EQ(inverse_norm_cdf(1.0), kInf);
  EXPECT_TRUE(std::isnan(inverse_norm_cdf(1.5)));
  EXPECT_TRUE(std::isnan(inverse_norm_cdf(-0.1)));
}

// b~ = Y(h + t) - Y(h - t), Y the Mills ratio, at points of each series'
// region: the small-t series with h on both sides of -0.46875 and on every
// piece of its a(h), the asymptotic series deep in the wings.
TEST(IvSolverSpecialFunctions, ScaledNormalisedBlackSeries) {
  struct Case {
    double h, t, want;
  };
  const Case small_t[] = {{-0.2, 0.1, 0.1574249986265806},  {-1.3, 0.15, 0.07997926498165864},
                          {-3.0, 0.2, 0.03458451253594411}, {-5.0, 0.3, 0.0216376336159747},
                          {-13.0, 0.7, 0.008163891525084824}};
  for (const Case& c : small_t) EXPECT_LT(rel(small_t_expansion_of_scaled_normalised_black(c.h, c.t), c.want), 1e-13) << c.h;
  const Case asymptotic[] = {
      {-14.0, 0.5, 0.005032072399228207}, {-30.0, 3.0, 0.006711159292225959}, {-100.0, 20.0, 0.00416529303966181}};
  for (const Case& c : asymptotic) {
    EXPECT_LT(rel(asymptotic_expansion_of_scaled_normalised_black(c.h, c.t), c.want), 4e-16) << c.h;
  }
}

TEST(IvSolver, EdgeMarkersAreNeverScaled) {
  const double F = 100.0, K = 90.0;
  for (double T : {0.25, 1.0, 4.0}) {
    EXPECT_EQ(implied_black_volatility(F, F, K, T, 1.0), DBL_MAX);        // a call at the forward
    EXPECT_EQ(implied_black_volatility(K, F, K, T, -1.0), DBL_MAX);       // a put at the strike
    EXPECT_EQ(implied_black_volatility(F - K, F, K, T, 1.0), 0.0);        // intrinsic value
    const double below = std::nextafter(F - K, 0.0);
    EXPECT_EQ(implied_black_volatility(below, F, K, T, 1.0), -DBL_MAX);  // below it
    // beta >= b_max after rounding: the marker, not DBL_MAX / sqrt(T)
    EXPECT_EQ(lets_be_rational(1.0, 0.0, 2), DBL_MAX);
  }
  // q = 0 is a call.
  EXPECT_EQ(implied_black_volatility(F - K, F, K, 1.0, 0.0), 0.0);
  EXPECT_TRUE(std::isnan(implied_black_volatility(std::nan(""), F, K, 1.0, 1.0)));
}

TEST(IvSolver, AtTheMoneyClosedForm) {
  // Undiscounted Black call at F = K = 100, T = 1, sigma = 0.2 is 100 erf(0.1 / sqrt 2).
  const double price = 100.0 * std::erf(0.1 / std::sqrt(2.0));
  EXPECT_NEAR(implied_black_volatility(price, 100.0, 100.0, 1.0, 1.0), 0.2, 4 * DBL_EPSILON * 0.2);
  EXPECT_EQ(lets_be_rational(0.5, 0.0, 0), lets_be_rational(0.5, 0.0, 2));  // no iteration at the money
}

// Price at sigma, solve, compare, over ln(F/K) in [-3, 3] and s = sigma sqrt(T)
// in [0.001, 3], calls and puts. The price carries information when its
// time value is above 1e-300, it is below its upper bound, and (in the
// money) the time value is not lost in the intrinsic value: at least 1e-3
// of the price, so that rounding the sum costs at most ~1e-13 relative.
TEST(IvSolver, RoundTripAcrossMoneynessAndVolatility) {
  double worst_otm = 0.0, worst_itm = 0.0;
  long checked = 0;
  for (int i = 0; i <= 240; ++i) {
    const double x = -3.0 + 6.0 * i / 240;
    for (int j = 0; j <= 160; ++j) {
      const double s = 0.001 * std::pow(3000.0, j / 160.0);
      for (double q : {1.0, -1.0}) {
        const double K = 100.0, F = K * std::exp(x), T = 2.5;
        const double sigma = s / std::sqrt(T);
        const double tv = normalised_black(-std::fabs(std::log(F / K)), sigma * std::sqrt(T)) * std::sqrt(F) * std::sqrt(K);
        const double intrinsic = q > 0 ? F - K : K - F;
        const double price = intrinsic > 0 ? intrinsic + tv : tv;
        if (!(tv > 1e-300) || !(price < (q > 0 ? F : K))) continue;
        if (intrinsic > 0 && tv < 1e-3 * price) continue;
        const double err = rel(implied_black_volatility(price, F, K, T, q), sigma);
        (intrinsic > 0 ? worst_itm : worst_otm) = std::fmax(intrinsic > 0 ? worst_itm : worst_otm, err);
        ++checked;
      }
    }
  }
  std::printf("round trip: %ld prices, max relative error %.3g out of / at the money, %.3g in the money\n", checked,
              worst_otm, worst_itm);
  EXPECT_GT(checked, 25000);
  EXPECT_LE(worst_otm, 1e-13);
  EXPECT_LE(worst_itm, 1e-13);
}

// Far in the wings the lower and upper objectives take fourth-order steps;
// prices that keep at least 1e-6 of b_max as a gap still round-trip.
TEST(IvSolver, RoundTripFarInTheWings) {
  for (double x : {-50.0, -200.0, -600.0}) {
    for (double s = 0.5; s < 60.0; s *= 1.07) {
      const double b = normalised_black(x, s);
      if (!(b > 1e-300) || !(b < std::exp(0.5 * x) * (1 - 1e-6))) continue;
      EXPECT_LT(rel(lets_be_rational(b, x, 2), s), 1e-10) << x << " " << s;
    }
  }
}

// The block form gives implied_black_volatility's values to the bit: every
// region and objective (far wings included), edge values, NaN and at the
// money, with a row count that is not a multiple of any block.
TEST(IvSolver, RowsInBlocksAgreeWithOneRowAtATime) {
  std::vector<double> price, forward, strike, t;
  const double K = 100.0;
  for (double x : {-700.0, -250.0, -40.0, -6.0, -1.3, -0.2, -1e-9, 0.0, 1e-7, 0.05, 0.9, 3.5, 30.0, 400.0}) {
    for (double s = 0.0007; s < 80.0; s *= 1.9) {
      for (double scale : {1.0, 0.999999, 1.3, 0.0}) {
        const double F = K * std::exp(x), T = 0.7;
        const double tv = normalised_black(-std::fabs(x), s) * std::sqrt(F) * std::sqrt(K) * scale;
        for (double intrinsic : {F > K ? F - K : 0.0, K > F ? K - F : 0.0}) {
          price.push_back(intrinsic + tv);
          forward.push_back(F);
          strike.push_back(K);
          t.push_back(T);
        }
      }
    }
  }
  for (double p : {std::nan(""), -1.0, kInf, 5.0}) {
    price.push_back(p);
    forward.push_back(p == 5.0 ? std::nan("") : 100.0);
    strike.push_back(90.0);
    t.push_back(1.0);
  }
  ASSERT_GT(price.size(), 1000u);
  for (double q : {1.0, -1.0}) {
    std::vector<double> got(price.size());
    implied_black_volatilities(price.data(), forward.data(), strike.data(), t.data(), q, got.data(), price.size());
    for (std::size_t i = 0; i < price.size(); ++i) {
      const double want = implied_black_volatility(price[i], forward[i], strike[i], t[i], q);
      EXPECT_TRUE(std::memcmp(&got[i], &want, sizeof want) == 0 || (want != want && got[i] != got[i]))
          << i << ": " << got[i] << " " << want;
    }
  }
}

// The solver's exponential against the library's: within a unit or so in
// the last place over its range, and the library's own answer outside it.
TEST(IvSolver, InlineExponential) {
  using norvalis::options_india::detail::exp_inline;
  double worst = 0.0;
  for (int i = -200000; i <= 200000; ++i) {
    const double x = i * (708.0 / 200000.0) * (1.0 + 1e-7 * (i % 7));
    worst = std::fmax(worst, rel(exp_inline(x), std::exp(x)));
  }
  EXPECT_LE(worst, 2.5e-16);
  EXPECT_EQ(exp_inline(0.0), 1.0);
  EXPECT_EQ(exp_inline(709.5), std::exp(709.5));
  EXPECT_EQ(exp_inline(-745.0), std::exp(-745.0));
  EXPECT_EQ(exp_inline(kInf), kInf);
  EXPECT_EQ(exp_inline(-kInf), 0.0);
  EXPECT_TRUE(std::isnan(exp_inline(std::nan(""))));
}

}  // namespace
