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

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"

namespace norvalis::indicators::incremental {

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
  double prev_tp_ = 0.0;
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
    if (std::isnan(f) || std::isnan(s)) return kNaN;
    return f - s;
  }

 private:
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
  // running sums in one loop, every other row by next().
  void next_many(const double* x, std::array<double*, 3> out, std::uint64_t n) {
    const auto put = [&](std::uint64_t k, const BandsOut& o) __attribute__((always_inline)) {
      out[0][k] = o.upper;
      out[1][k] = o.middle;
      out[2][k] = o.lower;
    };
    const double dn = static_cast<double>(n_), up = nbdevup_, down = nbdevdn_;
    bulk_rows(
        n, [&] { return !stream_ && window_.steady(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          return window_.run_steady(x + k, n - k, [&](std::uint64_t j, double shift, double sd, double ssd)
                                                      __attribute__((always_inline)) {
            // mean() and variance() of these sums.
            const double middle = shift + sd / dn, dev = std::sqrt(numeric::fmax_inline(0.0, (ssd - sd * sd / dn) / dn));
            put(k + j, {middle + up * dev, middle, middle - down * dev});
          });
        },
        [&](std::uint64_t k) { put(k, next(x[k])); });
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
