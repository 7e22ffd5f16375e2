// Price-and-volume or price-and-spread functions of the classic set: the
// money flow index MFI, the Chaikin oscillator ADOSC and the Bollinger bands
// BBANDS.
//
// Lookbacks: MFI n (n <= 1 gives NaN for ever); ADOSC max(fast, slow) - 1;
// BBANDS n - 1, or the MA kind's own lookback when that is longer (in between
// it gives (0.0, NaN, 0.0)).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/indicators/dsp.hpp"
#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/lanes.hpp"

namespace norvalis::indicators::incremental {

// A bar's flow is positive or negative by the move of its typical price; a
// typical price within the rounding of the previous one (bars equal in
// decimal) has not moved and gives neither.
class MFI {
 public:
  // Also a conversion from a period.
  MFI(std::uint64_t timeperiod)
      : n_(timeperiod), flows_(utils::RingBuffer<std::pair<double, double>>::with_capacity(timeperiod)) {}
  double next(double high, double low, double close, double volume);
  // next() of n bars in a row: once the window is full of finite flows, the
  // bars whose flow is finite run with the state in locals.
  void next_many(const double* high, const double* low, const double* close, const double* volume, double* out,
                 std::uint64_t n);

 private:
  std::uint64_t steady_run(const double* high, const double* low, const double* close, const double* volume,
                           double* out, std::uint64_t n);

  std::uint64_t n_;
  bool has_prev_ = false;
  // The previous typical price, with the size of the prices it was formed
  // from (what its rounding scales with).
  dsp::BarPrice prev_tp_{0.0, 0.0};
  utils::RingBuffer<std::pair<double, double>> flows_;
  // The sums reset to exactly 0 over a window without flow on their side
  // (a flat window gives 100, not rounding leftovers divided by each other)
  // and are rebuilt once a non-finite flow has left.
  double pos_sum_ = 0.0, neg_sum_ = 0.0;
  WindowTally pos_tally_, neg_tally_;
  std::uint64_t count_ = 0;
};

// Fast minus slow seeded EMA of the accumulation/distribution line.
class ADOSC {
 public:
  ADOSC(std::uint64_t fastperiod, std::uint64_t slowperiod) : fast_(fastperiod), slow_(slowperiod) {}
  double next(double high, double low, double close, double volume) {
    const double total = ad_.next(high, low, close, volume);
    const double f = fast_.next(total);
    const double s = slow_.next(total);
    return difference(f, s);
  }
  // next() of n bars in a row: once both averages are seeded, the line and
  // both averages advance in one loop (their chains side by side) until the
  // line turns NaN, which the averages skip; every other bar by next().
  // (Inlined into the plugin's loop, which is compiled with fused
  // multiply-add where the processor has it: the averages' std::fma is then
  // one instruction.)
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, const double* volume,
                                        double* out, std::uint64_t n) {
    steps<false>(high, low, close, volume, out, n);
  }
  // The same over bars that may hold a NaN, up to the first that does (its
  // number returned, n when none does), tested in the loop beside the
  // averages' chains.
  [[gnu::always_inline]] std::uint64_t next_until_nan(const double* high, const double* low, const double* close,
                                                      const double* volume, double* out, std::uint64_t n) {
    return steps<true>(high, low, close, volume, out, n);
  }

 private:
  template <bool Checked>
  [[gnu::always_inline]] std::uint64_t steps(const double* high, const double* low, const double* close,
                                             const double* volume, double* out, std::uint64_t n) {
    const auto nan_at = [&](std::uint64_t j) __attribute__((always_inline)) {
      return Checked && ((high[j] != high[j]) | (low[j] != low[j]) | (close[j] != close[j]) | (volume[j] != volume[j]));
    };
    return windows::bulk_rows_until(
        n, nan_at, [&] { return fast_.seeded() && slow_.seeded(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          double t = ad_.total(), f = fast_.value(), s = slow_.value();
          const double kf = fast_.alpha(), ks = slow_.alpha();
          std::uint64_t j = k;
          for (; j < n; ++j) {
            const double next_t = t + volume[j] * close_location(high[j], low[j], close[j]);
            if ((next_t != next_t) | nan_at(j)) break;
            t = next_t;
            f = std::fma(kf, t - f, f);
            s = std::fma(ks, t - s, s);
            out[j] = difference(f, s);
          }
          ad_.set_total(t);
          fast_.advance_seeded(f, j - k);
          slow_.advance_seeded(s, j - k);
          return j - k;
        },
        [&](std::uint64_t k) { out[k] = next(high[k], low[k], close[k], volume[k]); });
  }

 private:
  static double difference(double f, double s) { return std::isnan(f) || std::isnan(s) ? kNaN : f - s; }

  AD ad_;
  SeededEma fast_, slow_;
};

struct BandsOut {
  double upper = kNaN;
  double middle = kNaN;
  double lower = kNaN;
};

// Bollinger bands. Kind 0 uses the window's own mean and population standard
// deviation; any other kind uses that moving average as the middle and the
// root-mean-square distance of the window values from it.
class BBANDS {
 public:
  BBANDS(std::uint64_t timeperiod, std::uint8_t matype, double nbdevup, double nbdevdn);
  BandsOut next(double x);
  // next() of n inputs in a row, none of them NaN, into out = {upper,
  // middle, lower}: the window-mean kind's full windows from the variance's
  // running sums a piece at a time, their divisions four rows per
  // instruction and square roots two after it (the same operations row by
  // row); every other row by next().
  [[gnu::always_inline]] void next_many(const double* x, std::array<double*, 3> out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return !stream_ && window_.steady(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          return window_.steady_rows<true>(x + k, n - k, [&](std::uint64_t i, std::uint64_t done, const double* shift,
                                                           const double* sd, const double* ssd)
                                                           __attribute__((always_inline)) {
          const double dn = static_cast<double>(n_), up = nbdevup_, down = nbdevdn_;
          double* upper = out[0] + k + i;
          double* middle = out[1] + k + i;
          double* lower = out[2] + k + i;
          // mean() and variance() of these sums, four rows per instruction
          // (the divisions are most of the work), the variances held in
          // upper until their square roots (rolling_variance::sqrt_scaled)
          // give the deviations; the bands from them.
          lanes::rows(0, done, [&](auto l, std::uint64_t j) __attribute__((always_inline)) {
            using L = decltype(l);
            const typename L::V s = L::load(sd + j);
            L::store(middle + j, L::load(shift + j) + s / dn);
            L::store(upper + j, rolling_variance::RollingVariance::variance_of<L>(s, L::load(ssd + j), dn));
          });
          rolling_variance::sqrt_scaled(upper, done, 1.0);
          lanes::rows(0, done, [&](auto l, std::uint64_t j) __attribute__((always_inline)) {
            using L = decltype(l);
            const typename L::V mid = L::load(middle + j), dev = L::load(upper + j);
            L::store(upper + j, mid + up * dev);
            L::store(lower + j, mid - down * dev);
          });
          });
        },
        [&](std::uint64_t k) {
          const BandsOut o = next(x[k]);
          out[0][k] = o.upper;
          out[1][k] = o.middle;
          out[2][k] = o.lower;
        });
  }

 private:
  rolling_variance::RollingVariance window_;
  double nbdevup_, nbdevdn_;
  std::uint8_t matype_;
  std::optional<MaStream> stream_;
  std::uint64_t n_;
  std::uint64_t count_ = 0;
};

}  // namespace norvalis::indicators::incremental
