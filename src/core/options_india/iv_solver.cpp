#include "core/options_india/iv_solver.hpp"

#include <array>
#include <bit>
#include <boost/math/special_functions/erf.hpp>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include "core/numeric.hpp"
#include "core/options_india/exp_inline.hpp"

namespace norvalis::options_india::iv_solver {

namespace {

using detail::exp_inline;

namespace bp = boost::math::policies;
// Poles and domain errors come back as infinities and NaN, never as throws;
// double stays double (Boost's double-precision approximations are
// accurate to a few units in the last place, at a fraction of the cost of
// long double).
using NoThrow = bp::policy<bp::domain_error<bp::ignore_error>, bp::pole_error<bp::ignore_error>,
                           bp::overflow_error<bp::ignore_error>, bp::underflow_error<bp::ignore_error>,
                           bp::evaluation_error<bp::ignore_error>, bp::rounding_error<bp::ignore_error>,
                           bp::promote_double<false>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kInvSqrt2 = 0.7071067811865475;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kPi = 3.141592653589793;
constexpr double kSqrtTwoPi = 2.5066282746310002;
constexpr double kInvSqrtTwoPi = 0.3989422804014327;
constexpr double kSqrtPiOverTwo = 1.2533141373155003;
constexpr double kLnSqrtTwoPi = 0.9189385332046728;
constexpr double kTwoSqrtTwo = 2.8284271247461903;
constexpr double kTwoPiOverSqrt27 = 1.2091995761561452;
constexpr double kCbrtSqrt27OverTwoPi = 0.9386434874273836;
// tau = 2 eps^(1/16), the small-t threshold, and the thresholds built from it.
constexpr double kTau = 0.21022410381342865;
constexpr double kAsymptoticLimit = 12.28977589618657;  // 12.5 - tau
constexpr double kSmallTLimit = 0.4204482076268573;     // 2 tau
// Limits of the rational cubic's control parameter.
constexpr double kMinControl = -0.9999999850988388;  // -(1 - 2^-26)
constexpr double kMaxControl = 4.0564819207303340e31;  // 2^105

// ---- Cody's erf, erfc and erfcx ----------------------------------------------

constexpr double kA[5] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                          3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kB[4] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                          2.84423683343917062e03};
constexpr double kC[9] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                          2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                          2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[8] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                          1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                          3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kP[6] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[5] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                          6.05183413124413191e-2, 2.33520497626869185e-3};
constexpr double kSqrPi = 5.6418958354775628695e-1;  // 1/sqrt(pi)
constexpr double kThreshold = 0.46875;
constexpr double kXSmall = 1.11e-16;
constexpr double kXBig = 26.543;
constexpr double kXHuge = 6.71e7;
constexpr double kXMax = 2.53e307;
constexpr double kXNeg = -26.6287357137514;  // below it 2 exp(x^2) overflows

// Two doubles in one SSE2 register: a rational function's numerator and
// denominator (or two polynomials in one variable) evaluated side by side,
// each lane by the same IEEE operations as alone, so with the same bits in
// half the instructions.
typedef double Pair __attribute__((vector_size(16)));

// The coefficient pairs (A[i], B[i]) (B shorter: padded with zeros), read
// from memory as one operand each; the pointer goes through an empty asm so
// that the compiler keeps the loads (a constant pair written inline is
// rebuilt from one double at every use).
template <const auto& A, const auto& B>
struct Zipped {
  static constexpr std::size_t size = std::size(A);
  alignas(16) static constexpr std::array<Pair, size> values = [] {
    std::array<Pair, size> r{};
    for (std::size_t i = 0; i < size; ++i) r[i] = Pair{A[i], i < std::size(B) ? B[i] : 0.0};
    return r;
  }();
};
template <const auto& A, const auto& B>
[[gnu::always_inline]] inline const Pair* zipped() {
  const Pair* p = Zipped<A, B>::values.data();
  asm("" : "+r"(p));
  return p;
}

// Sum of c[k] u^k for k in [Lo, Lo + Len), over u^Lo, by Estrin's scheme:
// the range splits at the largest power of two below its length, so the
// work is a shallow tree of independent steps instead of one long chain.
// p[j] holds u^(2^j).
template <std::size_t Lo, std::size_t Len, class T>
[[gnu::always_inline]] inline T estrin(const T* c, const T (&p)[5]) {
  if constexpr (Len == 1) {
    return c[Lo];
  } else {
    constexpr std::size_t half = std::bit_floor(Len - 1);
    return estrin<Lo, half>(c, p) + estrin<Lo + half, Len - half>(c, p) * p[std::countr_zero(half)];
  }
}

template <std::size_t N, class T>
[[gnu::always_inline]] inline T polynomial(const T* c, T u) {
  static_assert(N >= 1 && N <= 32);
  const T u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
  const T p[5] = {u, u2, u4, u8, u8 * u8};
  return estrin<0, N>(c, p);
}
template <std::size_t N>
[[gnu::always_inline]] inline double polynomial(const double (&c)[N], double u) {
  return polynomial<N>(&c[0], u);
}
// The polynomials A and B (of A's length) at u, side by side.
template <const auto& A, const auto& B>
[[gnu::always_inline]] inline Pair polynomials(double u) {
  return polynomial<std::size(A)>(zipped<A, B>(), Pair{u, u});
}

// Horner's scheme for a numerator and a denominator at once: starting
// from (a, b) u, repeatedly add the next coefficient pair and multiply by u.
template <const auto& A, const auto& B, std::size_t Count>
[[gnu::always_inline]] inline Pair horner_pairs(Pair v, double u) {
  const Pair* c = zipped<A, B>();
  const Pair uu = {u, u};
  for (std::size_t i = 0; i < Count; ++i) v = (v + c[i]) * uu;
  return v;
}

// erf(x) for |x| <= 0.46875; y2 is x^2 (0 when tiny).
[[gnu::always_inline]] inline double erf_small(double x, double y2) {
  const Pair v = horner_pairs<kA, kB, 3>(Pair{kA[4] * y2, y2}, y2) + Pair{kA[3], kB[3]};
  return x * v[0] / v[1];
}

double small_square(double y) { return y > kXSmall ? y * y : 0.0; }

// erfcx(y) for 0.46875 < y <= 4, the rational function in Horner's order
// (erfc_cody, and through it the Black-Scholes prices, keep it).
[[gnu::always_inline]] inline double erfcx_mid(double y) {
  const Pair v = horner_pairs<kC, kD, 7>(Pair{kC[8] * y, y}, y) + Pair{kC[7], kD[7]};
  return v[0] / v[1];
}

// The correction r of erfcx(y) = (1/sqrt(pi) - r) / y for y > 4.
[[gnu::always_inline]] inline double erfcx_large_correction(double y) {
  const double y2 = 1.0 / (y * y);
  const Pair v = horner_pairs<kP, kQ, 4>(Pair{kP[5] * y2, y2}, y2) + Pair{kP[4], kQ[4]};
  return y2 * v[0] / v[1];
}

// The same rational function by Estrin's scheme, which halves the chain of
// dependent steps; the solver evaluates it on its critical path.
constexpr double kCAscending[] = {kC[7], kC[6], kC[5], kC[4], kC[3], kC[2], kC[1], kC[0], kC[8]};
constexpr double kDAscending[] = {kD[7], kD[6], kD[5], kD[4], kD[3], kD[2], kD[1], kD[0], 1.0};

// erfcx(y) for y > 0.46875: Cody's rational functions, no exponential.
[[gnu::always_inline]] inline double erfcx_above_threshold(double y) {
  if (y <= 4.0) {
    const Pair v = polynomials<kCAscending, kDAscending>(y);
    return v[0] / v[1];
  }
  if (y >= kXMax) return 0.0;
  if (y >= kXHuge) return kSqrPi / y;
  return (kSqrPi - erfcx_large_correction(y)) / y;
}

// exp(-y^2) in two factors, so that y^2 is never rounded as a whole.
double exp_minus_square(double y) {
  const double y16 = std::trunc(y * 16.0) / 16.0;
  const double del = (y - y16) * (y + y16);
  return std::exp(-y16 * y16) * std::exp(-del);
}

// ---- a(h) = 1 + h Y(h), Y the Mills ratio Phi(h)/phi(h) ------------------------
//
// For h < -0.46875 the direct form loses digits to cancellation (a ~ 1/h^2
// while h Y ~ -1), so a comes from polynomials fitted (as Chebyshev series,
// then written in powers of their variable u in [-1, 1]) to (1 + x^2) a(-x)
// on [0.46875, 2] and [2, 4], and to x^2 a(-x) as a function of 1/x^2 on
// [0, 1/16] (x = -h), each accurate to about 1e-18.

constexpr double kAMid1[] = {
    0.7082032232488218,
    0.07366014370736182,
    0.021707261204737597,
    -0.027907710865975596,
    0.015199389608852856,
    -0.006155013680286236,
    0.0020923043277163065,
    -0.0006284927845619532,
    0.00017156060952550994,
    -4.331178473846492e-05,
    1.0235107521129e-05,
    -2.2839207162136666e-06,
    4.844689576661388e-07,
    -9.820184440706255e-08,
    1.9102519255019665e-08,
    -3.5797897898417374e-09,
    6.476827073643255e-10,
    -1.1237856997531231e-10,
    1.9103671015063085e-11,
    -3.639314541980028e-12,
    5.854553010390619e-13};
constexpr double kAMid2[] = {
    0.8622910386969012,
    0.0583447522078111,
    -0.015442586555100864,
    0.002576048884053055,
    2.2844582029564634e-06,
    -0.00021238628213418256,
    0.0001089344909106936,
    -3.967128712426619e-05,
    1.2242667150279088e-05,
    -3.395551554572596e-06,
    8.705196827768623e-07,
    -2.0965137800987923e-07,
    4.7928522447624115e-08,
    -1.047646810495163e-08,
    2.2014413693332886e-09,
    -4.4683113384409604e-10,
    8.777400800390492e-11,
    -1.6503932767044255e-11,
    3.0632531694344462e-12,
    -6.603914417042904e-13,
    1.1678417536701638e-13};
constexpr double kATail[] = {
    0.9183723213430884,
    -0.0715156235040476,
    0.008498088157147785,
    -0.0013066122061862033,
    0.0002405195738393818,
    -5.069884101081359e-05,
    1.189341195303972e-05,
    -3.044740899295651e-06,
    8.385935063319054e-07,
    -2.4584246543674483e-07,
    7.607750009564993e-08,
    -2.4688775340745233e-08,
    8.356918750147445e-09,
    -2.9338314185554987e-09,
    1.065700947954691e-09,
    -4.0718722564280294e-10,
    1.5898853498846853e-10,
    -5.195920944317774e-11,
    1.903533894867087e-11,
    -1.8659222534952624e-11,
    9.274163106160878e-12,
    2.7517331675646987e-12,
    -1.7435567094725864e-12,
    -1.6714261860992297e-12,
    8.492930769691731e-13};

// The fitted polynomials as E(u^2) + u O(u^2), their even and odd parts
// side by side.
template <const auto& C, std::size_t Parity>
inline constexpr auto kEveryOther = [] {
  std::array<double, (std::size(C) + 1 - Parity) / 2> r{};
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = C[2 * i + Parity];
  return r;
}();
template <const auto& C>
[[gnu::always_inline]] inline double polynomial_by_parts(double u) {
  const Pair v = polynomials<kEveryOther<C, 0>, kEveryOther<C, 1>>(u * u);
  return v[0] + u * v[1];
}

[[gnu::always_inline]] inline double mills_a(double h) {
  if (h > -kThreshold) {
    // erfcx(y) = e^{y^2} (1 - erf(y)), y = -h / sqrt 2 in [0, 0.46875)
    const double y = -h * kInvSqrt2, y2 = small_square(y);
    return 1.0 + h * kSqrtPiOverTwo * (exp_inline(y2) * (1.0 - erf_small(y, y2)));
  }
  const double x = -h;
  if (x <= 2.0) return polynomial_by_parts<kAMid1>((2.0 * x - 2.46875) * (1.0 / 1.53125)) / (1.0 + x * x);
  if (x <= 4.0) return polynomial_by_parts<kAMid2>(x - 3.0) / (1.0 + x * x);
  const double u = 1.0 / (x * x);
  return polynomial_by_parts<kATail>(32.0 * u - 1.0) * u;
}

// ---- the asymptotic series ------------------------------------------------------
//
// b~ = Y(h + t) - Y(h - t) = t/(h^2 - t^2) (2 + sum_n q^n (2n-1)!! c_n(e)), with
// c_n(e) = (-1)^n 2 sum_j C(2n+1, 2j+1) e^j, e = (t/h)^2, q = (h/(h^2 - t^2))^2.

constexpr int kMaxTerms = 16;
struct SeriesTable {
  double c[kMaxTerms + 1][kMaxTerms + 1] = {};  // c[n][j], n = 1..16
};
constexpr SeriesTable make_series_table() {
  SeriesTable t;
  for (int n = 1; n <= kMaxTerms; ++n) {
    const int m = 2 * n + 1;
    for (int j = 0; j <= n; ++j) {
      // C(m, 2j+1), exact in double for m <= 33
      double binom = 1.0;
      for (int i = 0; i < 2 * j + 1; ++i) binom = binom * (m - i) / (i + 1);
      t.c[n][j] = (n % 2 ? -2.0 : 2.0) * binom;
    }
  }
  return t;
}
constexpr SeriesTable kSeries = make_series_table();

int asymptotic_terms(double eps_a) {
  constexpr double bounds[] = {12.347, 12.958, 13.729, 14.718, 16.016, 17.769,
                               20.221, 23.816, 29.419, 38.93,  57.171, 99.347};
  int terms = 16;
  for (double b : bounds) {
    if (eps_a < b) return terms;
    --terms;
  }
  return 4;
}

// ---- rational cubic interpolation ----------------------------------------------

[[gnu::always_inline]] inline bool is_zero(double x) { return std::fabs(x) < DBL_MIN; }

[[gnu::always_inline]] inline double rational_cubic(double x, double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double r) {
  const double h = x_r - x_l;
  if (std::fabs(h) <= 0.0) return 0.5 * (y_l + y_r);
  const double u = (x - x_l) / h;
  if (!(r >= kMaxControl)) {
    const double v = 1.0 - u, u2 = u * u, v2 = v * v;
    return (y_r * u2 * u + (r * y_r - h * d_r) * u2 * v + (r * y_l + h * d_l) * u * v2 + y_l * v2 * v) /
           (1.0 + (r - 3.0) * u * v);
  }
  return y_r * u + y_l * (1.0 - u);
}

// The smallest control parameter that keeps the interpolant monotone,
// convex or concave where the data are (m is the mean slope).
[[gnu::always_inline]] inline double minimum_control(double d_l, double d_r, double m, bool prefer_shape) {
  const bool monotone = d_l * m >= 0 && d_r * m >= 0, convex = d_l <= m && m <= d_r, concave = d_l >= m && m >= d_r;
  if (!monotone && !convex && !concave) return kMinControl;
  double r1 = -DBL_MAX, r2 = -DBL_MAX;
  if (monotone) {
    if (!is_zero(m)) r1 = (d_r + d_l) / m;
    else if (prefer_shape) r1 = kMaxControl;
  }
  if (convex || concave) {
    const double d_r_m = d_r - m, m_d_l = m - d_l;
    if (!(is_zero(m_d_l) || is_zero(d_r_m))) r2 = numeric::fmax_inline(std::fabs((d_r - d_l) / d_r_m), std::fabs((d_r - d_l) / m_d_l));
    else if (prefer_shape) r2 = kMaxControl;
  } else if (monotone && prefer_shape) {
    r2 = kMaxControl;
  }
  return numeric::fmax_inline(kMinControl, numeric::fmax_inline(r1, r2));
}

[[gnu::always_inline]] inline double control_from(double numerator, double denominator) {
  if (is_zero(numerator)) return 0.0;
  if (is_zero(denominator)) return numerator > 0 ? kMaxControl : kMinControl;
  return numerator / denominator;
}

// Control parameter fitted to the second derivative y2 at the left or right
// end, raised to the shape-preserving minimum. A NaN fit stays NaN (the
// interpolant then gives NaN and the callers fall back).
[[gnu::always_inline]] inline double control_left(double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double y2, bool prefer_shape) {
  const double h = x_r - x_l;
  const double r = control_from(0.5 * h * y2 + (d_r - d_l), (y_r - y_l) / h - d_l);
  const double r_min = minimum_control(d_l, d_r, (y_r - y_l) / h, prefer_shape);
  return r < r_min ? r_min : r;
}
[[gnu::always_inline]] inline double control_right(double x_l, double x_r, double y_l, double y_r, double d_l, double d_r, double y2, bool prefer_shape) {
  const double h = x_r - x_l;
  const double r = control_from(0.5 * h * y2 + (d_r - d_l), d_r - (y_r - y_l) / h);
  const double r_min = minimum_control(d_l, d_r, (y_r - y_l) / h, prefer_shape);
  return r < r_min ? r_min : r;
}

// ---- the small-t series -------------------------------------------------------
//
// b~ = 2 sum over odd k of Y^(k)(h) t^k / k! through t^13, every derivative
// written with a = Y'(h) and h^2: the coefficient of t^k is
// (alpha_k(h^2) + a beta_k(h^2)) / k!, so b~ = 2 t (a (1 + q) + p) with
// p = sum alpha_k(h^2) w^j / k! and q = sum beta_k(h^2) w^j / k! (w = t^2,
// k = 2j + 1). Since h^2 w = theta_x^2 / 4 =: z does not depend on s, p and
// q are polynomials in w whose coefficients are polynomials in z: formed
// once per theta_x, they leave two short polynomials per evaluation.
//
// The coefficients of w^d as polynomials in z (ascending): kSeriesPd for p
// and kSeriesQd for q, d = 1..5 (w^6 has constants, q's w^0 term is z times
// kSeriesQ0).
constexpr double kF1 = 1.0 / 6.0, kF2 = 1.0 / 120.0, kF3 = 1.0 / 5040.0, kF4 = 1.0 / 362880.0, kF5 = 1.0 / 39916800.0,
                 kF6 = 1.0 / 6227020800.0;
constexpr double kSeriesP1[] = {-kF1, -kF2, -kF3, -kF4, -kF5, -kF6};
constexpr double kSeriesP2[] = {-7.0 * kF2, -18.0 * kF3, -33.0 * kF4, -52.0 * kF5, -75.0 * kF6};
constexpr double kSeriesP3[] = {-57.0 * kF3, -285.0 * kF4, -840.0 * kF5, -1926.0 * kF6};
constexpr double kSeriesP4[] = {-561.0 * kF4, -4680.0 * kF5, -20370.0 * kF6};
constexpr double kSeriesP5[] = {-6555.0 * kF5, -82845.0 * kF6};
constexpr double kSeriesQ0[] = {kF1, kF2, kF3, kF4, kF5, kF6};
constexpr double kSeriesQ1[] = {3.0 * kF1, 10.0 * kF2, 21.0 * kF3, 36.0 * kF4, 55.0 * kF5, 78.0 * kF6};
constexpr double kSeriesQ2[] = {15.0 * kF2, 105.0 * kF3, 378.0 * kF4, 990.0 * kF5, 2145.0 * kF6};
constexpr double kSeriesQ3[] = {105.0 * kF3, 1260.0 * kF4, 6930.0 * kF5, 25740.0 * kF6};
constexpr double kSeriesQ4[] = {945.0 * kF4, 17325.0 * kF5, 135135.0 * kF6};
constexpr double kSeriesQ5[] = {10395.0 * kF5, 270270.0 * kF6};

// p's and q's coefficients of the powers of w at z = theta_x^2 / 4, side by
// side (p's of w^(d+1) with q's of w^d; p has one fewer).
struct SmallTSeries {
  Pair pq[7];
};
SmallTSeries small_t_series(double z) {
  const Pair p1q1 = polynomials<kSeriesP1, kSeriesQ1>(z), p2q2 = polynomials<kSeriesP2, kSeriesQ2>(z), p3q3 = polynomials<kSeriesP3, kSeriesQ3>(z);
  const Pair p4q4 = polynomials<kSeriesP4, kSeriesQ4>(z), p5q5 = polynomials<kSeriesP5, kSeriesQ5>(z);
  return {{Pair{p1q1[0], z * polynomial(kSeriesQ0, z)}, Pair{p2q2[0], p1q1[1]}, Pair{p3q3[0], p2q2[1]}, Pair{p4q4[0], p3q3[1]},
           Pair{p5q5[0], p4q4[1]}, Pair{-89055.0 * kF6, p5q5[1]}, Pair{0.0, 135135.0 * kF6}}};
}

[[gnu::always_inline]] inline double small_t_scaled(const SmallTSeries& c, double h, double t) {
  const double w = t * t;
  const Pair pq = polynomial<7>(c.pq, Pair{w, w});
  const double p = w * pq[0], q = pq[1];
  const double a = mills_a(h);
  return 2.0 * t * (a * (1.0 + q) + p);
}

// ---- the normalised Black price -------------------------------------------------

// What every evaluation of b for one theta_x shares.
struct Moneyness {
  double theta_x;
  double b_max;         // exp(theta_x / 2)
  double inv_b_max;     // exp(-theta_x / 2)
  double small_t_line;  // -theta_x / 13: the small-t series serves below it
  // The small-t series' coefficients for theta_x, formed at its first use.
  mutable bool series_ready = false;
  mutable SmallTSeries series;
};

void set_moneyness(Moneyness& m, double theta_x, double b_max) {
  m.theta_x = theta_x;
  m.b_max = b_max;
  m.inv_b_max = 1.0 / b_max;
  m.small_t_line = -theta_x / 13.0;
  m.series_ready = false;
}
Moneyness moneyness(double theta_x) {
  Moneyness m;
  set_moneyness(m, theta_x, std::exp(0.5 * theta_x));
  return m;
}

// b = (e^{theta_x/2} erfc(q1) - e^{-theta_x/2} erfc(q2)) / 2 with
// q1 = -(h + t)/sqrt 2 and q2 = (t - h)/sqrt 2 > 0. Where |q| > 0.46875 a
// term is taken as E erfcx(|q|), E = exp(-(h^2 + t^2)/2) (since
// e^{theta_x/2} exp(-q1^2) = e^{-theta_x/2} exp(-q2^2) = E), and below
// -0.46875 as 2 e^{theta_x/2} minus that: E is the only exponential.
[[gnu::always_inline]] inline double cody_black(const Moneyness& m, double h, double t, double e) {
  const double q1 = -(h + t) * kInvSqrt2, q2 = -(h - t) * kInvSqrt2;
  double first;
  if (q1 > kThreshold) first = e * erfcx_above_threshold(q1);
  else if (q1 >= -kThreshold) first = m.b_max * (1.0 - erf_small(q1, small_square(std::fabs(q1))));
  else first = (m.b_max + m.b_max) - e * erfcx_above_threshold(-q1);
  const double second = q2 < kThreshold ? m.inv_b_max * (1.0 - erf_small(q2, small_square(std::fabs(q2))))
                                        : e * erfcx_above_threshold(q2);
  const double b = 0.5 * (first - second);
  return b < 0.0 ? 0.0 : b;
}

double asymptotic_scaled(double h, double t) {
  const double e = (t / h) * (t / h), r = (h + t) * (h - t), q = (h / r) * (h / r);
  const int n = asymptotic_terms(-h - t + kTau + 0.5);
  // q (c_1 + 3 q (c_2 + 5 q (c_3 + ...))), each c_k by Horner in e.
  double acc = 0.0;
  for (int k = n; k >= 1; --k) {
    double ck = kSeries.c[k][k];
    for (int j = k - 1; j >= 0; --j) ck = ck * e + kSeries.c[k][j];
    acc = ck + (2.0 * k + 1.0) * q * acc;
  }
  return t / r * (2.0 + q * acc);
}

struct Value {
  double b;         // b(theta_x, s)
  double vega;      // b'(theta_x, s)
  double inv_vega;  // 1 / b', formed while b is being computed
  double ln_b;  // ln b, without underflow where b comes from b~ b' (only when asked)
  double rho;   // b' / b
};

// b and b' at s: from the asymptotic series deep in the wings, from the
// small-t series for small s, else from Cody's functions.
template <bool WithLog>
[[gnu::always_inline]] inline Value evaluate(const Moneyness& m, double s) {
  const double theta_x = m.theta_x;
  const double h = theta_x / s, t = 0.5 * s;
  const double e = -0.5 * (h * h + t * t);
  const double big_e = exp_inline(e);
  const double v = big_e * kInvSqrtTwoPi, inv_v = kSqrtTwoPi / big_e;
  double scaled;
  if (theta_x < -13.0 * s && theta_x + s * (0.5 * s + kAsymptoticLimit) < 0.0) {
    scaled = asymptotic_scaled(h, t);
  } else if (s * (s - kSmallTLimit) < m.small_t_line) {
    if (!m.series_ready) {
      m.series = small_t_series(0.25 * (theta_x * theta_x));
      m.series_ready = true;
    }
    scaled = small_t_scaled(m.series, h, t);
  } else {
    const double b = cody_black(m, h, t, big_e);
    return {b, v, inv_v, WithLog ? std::log(b) : 0.0, v / b};
  }
  return {v * scaled, v, inv_v, WithLog ? std::log(scaled) + (e - kLnSqrtTwoPi) : 0.0, 1.0 / scaled};
}

// omega = 1 - erfcx(x), x = sqrt(-theta_x): 2 b_c / b_max at the central
// point. growth_m1 is e^{x^2} - 1 = e^{-theta_x} - 1.
double central_omega(double x, double growth_m1) {
  if (x <= 1.0 / 3.0) return (1.0 + growth_m1) * erf_small(x, small_square(x)) - growth_m1;
  if (x <= kThreshold) return 1.0 - (1.0 + growth_m1) * (1.0 - erf_small(x, x * x));
  return 1.0 - erfcx_above_threshold(x);
}

// s = 2 Phi^-1((1 + beta)/2) at the money, in closed form.
double at_the_money(double beta) {
  if (beta <= 0.6826894921370859) return kTwoSqrtTwo * boost::math::erf_inv(beta, NoThrow());
  return kTwoSqrtTwo * boost::math::erfc_inv(1.0 - beta, NoThrow());
}

// Householder factors of third and fourth order for Newton step nu.
double householder3(double nu, double q2, double q3) {
  return (1.0 + 0.5 * nu * q2) / (1.0 + nu * (q2 + nu * q3 * (1.0 / 6.0)));
}
double householder4(double nu, double q2, double q3, double q4) {
  return (1.0 + nu * (q2 + nu * q3 * (1.0 / 6.0))) /
         (1.0 + nu * (1.5 * q2 + nu * (q2 * q2 * 0.25 + q3 * (1.0 / 3.0) + nu * q4 * (1.0 / 24.0))));
}

enum class Objective { Price, LogLower, LogUpper };

}  // namespace

double erfc_cody(double x) {
  const double y = std::fabs(x);
  if (y <= kThreshold) return 1.0 - erf_small(x, small_square(y));
  double r;
  if (y <= 4.0) r = exp_minus_square(y) * erfcx_mid(y);
  else if (y >= kXBig) r = 0.0;
  else r = exp_minus_square(y) * ((kSqrPi - erfcx_large_correction(y)) / y);
  return x < 0.0 ? 2.0 - r : r;
}

double erfcx_cody(double x) {
  const double y = std::fabs(x);
  if (y <= kThreshold) {
    const double y2 = small_square(y);
    return std::exp(y2) * (1.0 - erf_small(x, y2));
  }
  const double r = erfcx_above_threshold(y);
  if (x < 0.0) {
    if (x < kXNeg) return DBL_MAX;
    const double y16 = std::trunc(x * 16.0) / 16.0;
    const double del = (x - y16) * (x + y16);
    const double e = std::exp(y16 * y16) * std::exp(del);
    return (e + e) - r;
  }
  return r;
}

double normalised_black(double theta_x, double s) { return evaluate<false>(moneyness(theta_x), s).b; }

double inverse_norm_cdf(double p) { return -kSqrt2 * boost::math::erfc_inv(2.0 * p, NoThrow()); }

double normalised_black_with_optimal_use_of_codys_functions(double theta_x, double s) {
  const double h = theta_x / s, t = 0.5 * s;
  return cody_black(moneyness(theta_x), h, t, exp_inline(-0.5 * (h * h + t * t)));
}

double small_t_expansion_of_scaled_normalised_black(double h, double t) {
  return small_t_scaled(small_t_series((h * t) * (h * t)), h, t);
}

double asymptotic_expansion_of_scaled_normalised_black(double h, double t) { return asymptotic_scaled(h, t); }

namespace {

// One solve: its target (theta_x < 0 and 0 < beta < b_max; growth_m1 is
// e^{-theta_x} - 1), and once the initial guess is made, the estimate s,
// its bracket and the objective the steps work on.
struct Solve {
  Moneyness m;
  double beta, growth_m1, ln_beta;
  double s, s_left, s_right;
  double ds;  // the last step; -DBL_MAX before the first, 0 once a step could not be formed
  Objective objective;
  bool fourth_order;
};

// The initial guess needs one evaluation of b, at s_l in the lower half
// (beta < b_c) or at s_u in the upper one; the guess is formed in two parts
// around it, the anchor and the rest.
struct Anchor {
  double s_c, omega, b_c;
  double s_side;  // s_l or s_u
  bool lower_half;
};

Anchor anchor(const Solve& st) {
  const double sqrt_ax = std::sqrt(-st.m.theta_x);
  const double s_c = sqrt_ax * kSqrt2;
  const double omega = central_omega(sqrt_ax, st.growth_m1);
  const double b_c = (st.m.b_max * 0.5) * omega;
  const bool lower_half = st.beta < b_c;
  return {s_c, omega, b_c, lower_half ? s_c - kSqrtPiOverTwo * omega : s_c + kSqrtPiOverTwo * (2.0 - omega), lower_half};
}

// The initial guess from the anchor and b at its s_side.
void initial_guess(Solve& v, const Anchor& a, const Value& at_side) {
  const Moneyness& m = v.m;
  const double beta = v.beta, theta_x = m.theta_x, b_max = m.b_max, abs_x = -theta_x;
  const double s_c = a.s_c, b_c = a.b_c;
  const double inv_vega_c = kSqrtTwoPi / b_max;

  double s, s_left, s_right;
  Objective objective = Objective::Price;
  bool fourth_order = false;
  if (a.lower_half) {
    const double s_l = a.s_side;
    const Value& at_l = at_side;
    const double b_l = at_l.b;
    if (beta < b_l) {
      // Lower map f(s) = (2 pi / sqrt 27) |x| Phi(-|x| / (sqrt 3 s))^3, its value and
      // first two derivatives with respect to b at b_l. Phi(-z) and Phi(-z) / phi(z)
      // come from one erfcx and the exponential that phi(z) needs.
      const double z = abs_x / (kSqrt3 * s_l), y = z * z, zr = z * kInvSqrt2;
      const double g = exp_inline(-0.5 * y);
      double big_phi, phi_ratio;
      if (zr > kThreshold) {
        const double x = erfcx_above_threshold(zr);
        big_phi = 0.5 * g * x;
        phi_ratio = kSqrtPiOverTwo * x;
      } else {
        big_phi = 0.5 * erfc_cody(zr);
        phi_ratio = big_phi / (g * kInvSqrtTwoPi);
      }
      const double s2 = s_l * s_l;
      const double growth = exp_inline(y + 0.125 * s2);
      const double f_l = kTwoPiOverSqrt27 * abs_x * (big_phi * big_phi * big_phi);
      const double fp_l = 2.0 * kPi * y * (big_phi * big_phi) * growth;
      const double fpp_l = (kPi / 6.0) * (y / (s2 * s_l)) * big_phi *
                           (8.0 * kSqrt3 * s_l * abs_x + (3.0 * s2 * (s2 - 8.0) - 8.0 * theta_x * theta_x) * phi_ratio) *
                           (growth * growth);
      const double r = control_right(0.0, b_l, 0.0, f_l, 1.0, fp_l, fpp_l, true);
      double f = rational_cubic(beta, 0.0, b_l, 0.0, f_l, 1.0, fp_l, r);
      if (!(f > 0.0)) {
        const double u = beta / b_l;
        f = u * (b_l * (1.0 - u) + u * f_l);
      }
      s = std::fabs(theta_x / (kSqrt3 * inverse_norm_cdf(std::cbrt(f / abs_x) * kCbrtSqrt27OverTwoPi)));
      s_left = DBL_MIN;
      s_right = s_l;
      objective = Objective::LogLower;
      fourth_order = theta_x < -190.0;
    } else {
      const double inv_vega_l = at_l.inv_vega;
      const double r = control_right(b_l, b_c, s_l, s_c, inv_vega_l, inv_vega_c, 0.0, false);
      s = rational_cubic(beta, b_l, b_c, s_l, s_c, inv_vega_l, inv_vega_c, r);
      s_left = s_l;
      s_right = s_c;
    }
  } else {
    const double s_u = a.s_side;
    const Value& at_u = at_side;
    const double b_u = at_u.b;
    if (beta <= b_u) {
      const double inv_vega_u = at_u.inv_vega;
      const double r = control_left(b_c, b_u, s_c, s_u, inv_vega_c, inv_vega_u, 0.0, false);
      s = rational_cubic(beta, b_c, b_u, s_c, s_u, inv_vega_c, inv_vega_u, r);
      s_left = s_c;
      s_right = s_u;
    } else {
      // Upper map f(s) = Phi(-s/2) between (b_u, f_u) and (b_max, 0).
      const double f_u = 0.5 * erfc_cody(s_u / (2.0 * kSqrt2));
      const double w = (theta_x / s_u) * (theta_x / s_u);
      const double fp_u = -0.5 * exp_inline(0.5 * w);
      const double fpp_u = kSqrtPiOverTwo * exp_inline(w + 0.125 * s_u * s_u) * w / s_u;
      const double r = control_left(b_u, b_max, f_u, 0.0, fp_u, -0.5, fpp_u, true);
      double f = rational_cubic(beta, b_u, b_max, f_u, 0.0, fp_u, -0.5, r);
      if (!(f > 0.0)) {
        const double u = (beta - b_u) / (b_max - b_u);
        f = (1.0 - u) * ((b_max - b_u) * 0.5 * u + (1.0 - u) * f_u);
      }
      s = -2.0 * inverse_norm_cdf(f);
      s_left = s_u;
      s_right = DBL_MAX;
      if (beta > 0.5 * b_max) {
        objective = Objective::LogUpper;
        fourth_order = theta_x < -580.0;
      }
    }
  }

  v.ln_beta = objective == Objective::LogLower ? std::log(beta) : 0.0;
  v.s = s;
  v.s_left = s_left;
  v.s_right = s_right;
  v.ds = -DBL_MAX;
  v.objective = objective;
  v.fourth_order = fourth_order;
}

void initial_guess(Solve& v) {
  const Anchor a = anchor(v);
  initial_guess(v, a, evaluate<false>(v.m, a.s_side));
}

// One Householder step unless the last one was below the resolution of s
// or could not be formed; false when no step was taken.
bool step(Solve& v) {
  const Moneyness& m = v.m;
  const double theta_x = m.theta_x, b_max = m.b_max, beta = v.beta, ln_beta = v.ln_beta;
  const bool fourth_order = v.fourth_order;
  double s = v.s;
  if (!(std::fabs(v.ds) > DBL_EPSILON * s)) return false;
  double s_left = v.s_left, s_right = v.s_right;
  {
    const double inv_s = 1.0 / s;
    const double h = theta_x * inv_s;
    const double hs2 = (h * inv_s) * (h * inv_s);
    const double eta = h * h * inv_s - 0.25 * s;
    const double kappa = eta * eta - 3.0 * hs2 - 0.25;
    double nu, q2, q3, q4 = 0.0;
    if (v.objective == Objective::LogUpper) {
      // b_max - b without cancellation, from the two scaled tails.
      const double t = 0.5 * s;
      const double e = exp_inline(-0.5 * (h * h + t * t));
      const double gap = 0.5 * e * (erfcx_cody((t + h) * kInvSqrt2) + erfcx_cody((t - h) * kInvSqrt2));
      const double target_gap = b_max - beta;
      if (gap < target_gap && s < s_right) s_right = s;
      else if (gap > target_gap && s > s_left) s_left = s;
      const double big_h = e * kInvSqrtTwoPi / gap;
      nu = -std::log(target_gap / gap) / big_h;
      q2 = eta + big_h;
      q3 = kappa + big_h * (3.0 * eta + 2.0 * big_h);
      if (fourth_order) {
        const double psi = eta * (kappa - 0.5) - 6.0 * hs2 * (eta - 2.0 * inv_s);
        q4 = psi + big_h * (4.0 * kappa + 3.0 * eta * eta + 6.0 * big_h * (2.0 * eta + big_h));
      }
    } else if (v.objective == Objective::LogLower) {
      const Value at = evaluate<true>(m, s);
      if (at.b > beta && s < s_right) s_right = s;
      else if (at.b < beta && s > s_left) s_left = s;
      const double lambda = 1.0 / at.ln_b, rho = at.rho;
      const double one_2l = 1.0 + 2.0 * lambda;
      nu = at.ln_b * (ln_beta - at.ln_b) / ln_beta / rho;
      q2 = eta - rho * one_2l;
      q3 = kappa + rho * rho * (2.0 + 6.0 * lambda * (1.0 + lambda)) - 3.0 * eta * rho * one_2l;
      if (fourth_order) {
        const double psi = eta * (kappa - 0.5) - 6.0 * hs2 * (eta - 2.0 * inv_s);
        const double l2 = lambda * lambda;
        q4 = psi -
             rho * (rho * rho * (24.0 * l2 * lambda + 36.0 * l2 + 22.0 * lambda + 6.0) -
                    eta * rho * (36.0 * lambda * (1.0 + lambda) + 12.0)) -
             3.0 * eta * eta * rho * one_2l - 4.0 * rho * kappa * one_2l;
      }
    } else {
      const Value at = evaluate<false>(m, s);
      if (at.b > beta && s < s_right) s_right = s;
      else if (at.b < beta && s > s_left) s_left = s;
      nu = (beta - at.b) * at.inv_vega;
      q2 = eta;
      q3 = kappa;
    }
    const double ds = nu * (fourth_order ? householder4(nu, q2, q3, q4) : householder3(nu, q2, q3));
    // A step that cannot be formed (a value or a slope out of range) keeps
    // the best estimate so far and ends the solve.
    if (!std::isfinite(ds)) {
      v.ds = 0.0;
      return false;
    }
    s += ds;
    if (s > s_right) s = s_right;
    else if (s < s_left) s = s_left;
    v.s = s;
    v.ds = ds;
    v.s_left = s_left;
    v.s_right = s_right;
  }
  return true;
}

// The argument checks: false with the answer set (an edge value, NaN, or
// the at-the-money closed form), or true with a solve to begin. make(m)
// sets the moneyness and gives e^{-theta_x} - 1.
template <class Make>
bool begin(double beta, double theta_x, Make make, double& answer, Solve& st) {
  if (std::isnan(beta) || std::isnan(theta_x)) {
    answer = kNaN;
    return false;
  }
  if (beta <= 0.0) {
    answer = beta == 0.0 ? 0.0 : -DBL_MAX;
    return false;
  }
  const double growth_m1 = make(st.m);
  if (beta >= st.m.b_max) {
    answer = DBL_MAX;
    return false;
  }
  if (theta_x == 0.0) {
    answer = at_the_money(beta);
    return false;
  }
  st.beta = beta;
  st.growth_m1 = growth_m1;
  return true;
}

// begin() for an undiscounted price on forward F and strike K.
bool begin_price(double price, double forward, double strike, double q, double& answer, Solve& st) {
  double intrinsic;
  if (q < 0.0) {
    if (price >= strike) {
      answer = DBL_MAX;
      return false;
    }
    intrinsic = strike - forward;
  } else {
    if (price >= forward) {
      answer = DBL_MAX;
      return false;
    }
    intrinsic = forward - strike;
  }
  const double sqrt_f = std::sqrt(forward), sqrt_k = std::sqrt(strike);
  const double beta = (intrinsic > 0.0 ? price - intrinsic : price) / (sqrt_f * sqrt_k);
  const double theta_x = -std::fabs(std::log(forward / strike));
  return begin(
      beta, theta_x,
      [&](Moneyness& m) {
        // exp(theta_x / 2) = sqrt(lo / hi) and e^{-theta_x} - 1 = (hi - lo) / lo,
        // lo and hi the smaller and the larger of F and K: no exponential needed.
        if (!(forward > 0.0 && strike > 0.0 && forward < kInf && strike < kInf)) {
          set_moneyness(m, theta_x, std::exp(0.5 * theta_x));
          return std::expm1(-theta_x);
        }
        const bool below = forward < strike;
        const double lo = below ? forward : strike, hi = below ? strike : forward;
        set_moneyness(m, theta_x, below ? sqrt_f / sqrt_k : sqrt_k / sqrt_f);
        return (hi - lo) / lo;
      },
      answer, st);
}

constexpr int kImpliedSteps = 2;

// The normalised volatility as a Black volatility; edge values unscaled.
double per_year(double s, double t) { return std::fabs(s) >= DBL_MAX ? s : s / std::sqrt(t); }

}  // namespace

double lets_be_rational(double beta, double theta_x, int iterations) {
  double answer;
  Solve v;
  const auto make = [&](Moneyness& m) {
    set_moneyness(m, theta_x, std::exp(0.5 * theta_x));
    return std::expm1(-theta_x);
  };
  if (!begin(beta, theta_x, make, answer, v)) return answer;
  initial_guess(v);
  for (int i = 0; i < iterations && step(v); ++i) {
  }
  return v.s;
}

double implied_black_volatility(double price, double forward, double strike, double t, double q) {
  double answer;
  Solve v;
  if (!begin_price(price, forward, strike, q, answer, v)) return per_year(answer, t);
  initial_guess(v);
  for (int i = 0; i < kImpliedSteps && step(v); ++i) {
  }
  return per_year(v.s, t);
}

void implied_black_volatilities(const double* price, const double* forward, const double* strike, const double* t, double q,
                                double* out, std::size_t n) {
  // Rows go through the solver in blocks, one phase at a time (start and
  // anchor, the evaluation at the anchor, the rest of the guess, each step,
  // the scaling): neighbouring rows are independent within a phase, so
  // their work overlaps. Each row's arithmetic is that of
  // implied_black_volatility.
  constexpr std::size_t kBlock = 32;
  struct Row {
    Solve v;
    Anchor a;
    Value at;
    std::size_t index;
  };
  Row pending[kBlock];
  for (std::size_t first = 0; first < n; first += kBlock) {
    const std::size_t rows = n - first < kBlock ? n - first : kBlock;
    std::size_t count = 0;
    for (std::size_t i = first; i < first + rows; ++i) {
      double answer;
      Row& r = pending[count];
      if (begin_price(price[i], forward[i], strike[i], q, answer, r.v)) {
        r.a = anchor(r.v);
        r.index = i;
        ++count;
      } else {
        out[i] = per_year(answer, t[i]);
      }
    }
    for (std::size_t j = 0; j < count; ++j) pending[j].at = evaluate<false>(pending[j].v.m, pending[j].a.s_side);
    for (std::size_t j = 0; j < count; ++j) initial_guess(pending[j].v, pending[j].a, pending[j].at);
    for (int k = 0; k < kImpliedSteps; ++k) {
      for (std::size_t j = 0; j < count; ++j) step(pending[j].v);
    }
    for (std::size_t j = 0; j < count; ++j) out[pending[j].index] = per_year(pending[j].v.s, t[pending[j].index]);
  }
}

}  // namespace norvalis::options_india::iv_solver
