/*
 * Checks the Black-Scholes prices, Greeks, normal CDF and implied-volatility wrapper against
 * stored reference values and identities. Each row of kCases is passed to every pricing and Greek
 * function, and each result is compared by relative error. The other tests probe the expiry and
 * non-finite guards, the CDF's branches, put-call parity, and the optional returned by
 * implied_vol. The tests share only rel and kCases, so they can run in any order.
 */
#include "core/options_india/black_scholes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace norvalis::options_india::black_scholes;

// Relative error divides by want, so a zero reference would give infinity or NaN and fail
// EXPECT_LT; no reference value in kCases is zero.
double rel(double got, double want) { return std::fabs(got / want - 1.0); }

// One row holds the five inputs followed by the ten expected outputs, in the order the loop reads
// them.
struct Greeks {
  double s, k, r, t, sigma;
  double call, put, delta_call, delta_put, gamma, vega, theta_call, theta_put, rho_call, rho_put;
};

// Reference values from a 40-digit evaluation: at the money, a short-dated
// index option out of the money, and a deep out-of-the-money call whose
// normal arguments go below -10 (the Mills ratio series).
const Greeks kCases[] = {
    {100, 100, 0.05, 1, 0.2, 10.450583572185568, 5.573526022256968, 0.6368306511756191, -0.3631693488243809,
     0.01876201734584689, 37.524034691693785, -0.017572678209419716, -0.004542138147766098, 53.23248154537634,
     -41.89046090469506},
    {22000, 23500, 0.065, 7 / 365., 0.12, 0.004293999890502107, 1470.7280247807641, 5.101781993657431e-05,
     -0.9999489821800635, 5.744747976846731e-07, 0.6398862294429608, -0.005683852458871143, 4.174034072200737,
     0.021442976084928574, -450.1020258334113},
    {100, 400, 0.05, 0.5, 0.1, 4.934339159585909e-83, 290.12396481133305, 1.3530766886441995e-82, -1.0,
     3.6870106525689473e-82, 1.8435053262844738e-79, -5.235376558243026e-83, 0.053441639015251105,
     6.740711747423068e-81, -195.06198240566653},
};

TEST(BlackScholes, PricesAndGreeksMatchReference) {
  for (const Greeks& c : kCases) {
    // The tolerance is relative, so the third case's values near 1e-82 are held as tightly as the
    // at-the-money ones. An absolute tolerance would pass them whatever they were.
    const double tol = 1e-12;
    EXPECT_LT(rel(bs_call_price(c.s, c.k, c.r, c.t, c.sigma), c.call), tol) << c.k;
    EXPECT_LT(rel(bs_put_price(c.s, c.k, c.r, c.t, c.sigma), c.put), tol) << c.k;
    EXPECT_LT(rel(bs_delta(c.s, c.k, c.r, c.t, c.sigma, true), c.delta_call), tol) << c.k;
    EXPECT_LT(rel(bs_delta(c.s, c.k, c.r, c.t, c.sigma, false), c.delta_put), tol) << c.k;
    EXPECT_LT(rel(bs_gamma(c.s, c.k, c.r, c.t, c.sigma), c.gamma), tol) << c.k;
    EXPECT_LT(rel(bs_vega(c.s, c.k, c.r, c.t, c.sigma), c.vega), tol) << c.k;
    EXPECT_LT(rel(bs_theta(c.s, c.k, c.r, c.t, c.sigma, true), c.theta_call), tol) << c.k;
    EXPECT_LT(rel(bs_theta(c.s, c.k, c.r, c.t, c.sigma, false), c.theta_put), tol) << c.k;
    EXPECT_LT(rel(bs_rho(c.s, c.k, c.r, c.t, c.sigma, true), c.rho_call), tol) << c.k;
    EXPECT_LT(rel(bs_rho(c.s, c.k, c.r, c.t, c.sigma, false), c.rho_put), tol) << c.k;
  }
  // The worked example's d1 = 0.35 and d2 = 0.15 show in the deltas.
  EXPECT_DOUBLE_EQ(bs_delta(100, 100, 0.05, 1, 0.2, true), norm_cdf(0.35));
}

// At t of 0 or below, prices are intrinsic values: a call at spot 110 and strike 100 is worth 10,
// and at spot 90 it is worth 0. Delta at the strike is 0 for calls and puts alike.
TEST(BlackScholes, ExpiredGuards) {
  for (double t : {0.0, -1.0}) {
    EXPECT_EQ(bs_call_price(110, 100, 0.05, t, 0.2), 10.0);
    EXPECT_EQ(bs_call_price(90, 100, 0.05, t, 0.2), 0.0);
    EXPECT_EQ(bs_put_price(90, 100, 0.05, t, 0.2), 10.0);
    EXPECT_EQ(bs_call_price(std::nan(""), 100, 0.05, t, 0.2), 0.0);  // a NaN difference gives 0
    EXPECT_EQ(bs_delta(110, 100, 0.05, t, 0.2, true), 1.0);
    EXPECT_EQ(bs_delta(90, 100, 0.05, t, 0.2, false), -1.0);
    EXPECT_EQ(bs_delta(100, 100, 0.05, t, 0.2, true), 0.0);
    EXPECT_EQ(bs_delta(100, 100, 0.05, t, 0.2, false), 0.0);
    EXPECT_EQ(bs_theta(100, 100, 0.05, t, 0.2, true), 0.0);
    EXPECT_EQ(bs_rho(100, 100, 0.05, t, 0.2, false), 0.0);
    EXPECT_EQ(bs_gamma(100, 100, 0.05, t, 0.2), 0.0);
    EXPECT_EQ(bs_vega(100, 100, 0.05, t, 0.2), 0.0);
  }
  // Gamma is also 0 for a spot of zero or below, even with a year left.
  EXPECT_EQ(bs_gamma(0.0, 100, 0.05, 1, 0.2), 0.0);
  EXPECT_EQ(bs_gamma(-5.0, 100, 0.05, 1, 0.2), 0.0);
  // A NaN time is not treated as expired, and the price comes back NaN.
  EXPECT_TRUE(std::isnan(bs_call_price(100, 100, 0.05, std::nan(""), 0.2)));
  // sigma = 0: the discounted intrinsic value.
  EXPECT_DOUBLE_EQ(bs_call_price(110, 100, 0.05, 1, 0.0), 110 - 100 * std::exp(-0.05));
}

TEST(BlackScholes, NormalCdfBranches) {
  struct Case {
    double z, want;
  };
  // -10 and -9.999 fall on either side of the switch to the Mills ratio series.
  const Case cases[] = {{-10.0, 7.619853024160525e-24}, {-9.999, 7.697185013083595e-24}, {-3.0, 0.0013498980316300946},
                        {0.0, 0.5}, {1.5, 0.9331927987311419}, {8.0, 0.9999999999999993}};
  for (const Case& c : cases) EXPECT_LT(rel(norm_cdf(c.z), c.want), 1e-14) << c.z;
  // Below -2^26 the series is skipped: -phi(z)/z.
  const double z = -1e8;
  // The expected value is written in the same order of operations as the formula it mirrors, so
  // bit equality can be demanded.
  EXPECT_EQ(norm_cdf(z), -(std::exp(z * (z * -0.5)) * 0.39894228040143265) * 1.0 / z);
  EXPECT_EQ(norm_cdf(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(norm_cdf(std::numeric_limits<double>::infinity()), 1.0);
}

TEST(BlackScholes, PutCallParity) {
  for (double k : {50.0, 95.0, 100.0, 140.0}) {
    for (double t : {0.01, 0.5, 3.0}) {
      const double c = bs_call_price(100, k, 0.065, t, 0.3), p = bs_put_price(100, k, 0.065, t, 0.3);
      // Parity gives c - p = S - K e^(-rt). The tolerance of 1e-12 scaled by the spot of 100
      // allows an absolute error of 1e-10.
      EXPECT_NEAR(c - p, 100 - k * std::exp(-0.065 * t), 1e-12 * 100) << k << " " << t;
    }
  }
}

// The returned optional is empty for t of 0 or below, for a call priced at the spot, and below
// intrinsic value. It holds 0 exactly at intrinsic. For example, with K = 90 and r = 0 the
// intrinsic value is 10, so a price of 10 gives 0 and a price of 5 gives none.
TEST(BlackScholes, ImpliedVolWrapper) {
  const double price = bs_call_price(100, 100, 0.05, 1, 0.2);
  EXPECT_NEAR(*implied_vol(price, 100, 100, 0.05, 1, true), 0.2, 1e-12);
  const double put = bs_put_price(100, 120, 0.05, 0.3, 0.35);
  EXPECT_NEAR(*implied_vol(put, 100, 120, 0.05, 0.3, false), 0.35, 1e-12);
  EXPECT_FALSE(implied_vol(price, 100, 100, 0.05, 0.0, true));
  EXPECT_FALSE(implied_vol(price, 100, 100, 0.05, -1.0, true));
  EXPECT_FALSE(implied_vol(100.0, 100, 90, 0.05, 1, true));  // at the spot
  EXPECT_EQ(*implied_vol(10.0, 100, 90, 0.0, 1, true), 0.0);  // at intrinsic
  // Below the intrinsic value there is no volatility, for every t.
  for (double t : {0.5, 1.0, 4.0, 100.0}) EXPECT_FALSE(implied_vol(5.0, 100, 90, 0.0, t, true)) << t;
  // A NaN price still yields a present optional, holding NaN.
  EXPECT_TRUE(std::isnan(*implied_vol(std::nan(""), 100, 90, 0.0, 1.0, true)));
}

}  // namespace
