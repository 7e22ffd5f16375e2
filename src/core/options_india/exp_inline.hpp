// e^x without a library call, for the implied-volatility solver and the
// discount factor of its callers, which take several exponentials per row.
//
// x = k ln2/32 + r with |r| <= ln2/64: e^x = 2^(k/32) e^r, 2^(j/32) from a
// table (correctly rounded) and e^r from its Taylor polynomial of degree 6,
// within about one unit in the last place; the same bits on every machine
// (plain IEEE operations, no fused multiply-add). Outside [-708, 708]
// (where the result would leave the normal range) and for NaN it is the
// library's exp.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace norvalis::options_india::detail {

inline constexpr double kExp2Table[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0};

[[gnu::always_inline]] inline double exp_inline(double x) {
  if (!(std::fabs(x) <= 708.0)) return std::exp(x);
  constexpr double kThirtyTwoOverLn2 = 0x1.71547652b82fep+5;
  constexpr double kLn2Over32Hi = 0x1.62e42fefa0000p-6;  // 37 bits: k times it is exact
  constexpr double kLn2Over32Lo = 0x1.cf79abc9e3b3ap-45;
  constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer held in the low bits
  const double z = x * kThirtyTwoOverLn2 + kShift;
  const std::int64_t k = static_cast<std::int32_t>(std::bit_cast<std::uint64_t>(z));
  const double kd = z - kShift;
  const double r = (x - kd * kLn2Over32Hi) - kd * kLn2Over32Lo;
  const double r2 = r * r;
  const double p = r + r2 * ((0.5 + r * (1.0 / 6.0)) + r2 * ((1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0)));
  const double t = kExp2Table[k & 31];
  const double scale = std::bit_cast<double>(static_cast<std::uint64_t>((k >> 5) + 1023) << 52);
  return (t + t * p) * scale;
}

}  // namespace norvalis::options_india::detail
