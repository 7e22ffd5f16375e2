// Statistics of the classic set: rolling population variance and standard
// deviation, the least-squares line over a window and its five read-outs,
// correlation of two series and the beta of two price series.
//
// Lookbacks: TaVAR/TaSTDDEV, the regression read-outs and TaCORREL
// timeperiod - 1; TaBETA timeperiod (one bar starts the returns).
// Degenerate periods: 0 never fills the variance and regression windows (NaN
// for ever); the regression with period 1 and TaCORREL with 0 or 1 give NaN
// for ever; TaBETA with 0 or 1 gives 0 wherever a return is formed.
#pragma once


#include <cmath>
#include <cstdint>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/indicators/incremental/rolling_variance.hpp"
#include "core/indicators/window_sums.hpp"

namespace norvalis::indicators::incremental {

using rolling_variance::RollingVariance;

class TaVAR {
 public:
  TaVAR(std::uint64_t timeperiod, double nbdev) : window_(timeperiod), nbdev_(nbdev) {}
  // A window holding a NaN or an infinity has no variance: NaN until that
  // value has left (the clamp at 0 would otherwise show missing data as a
  // flat window).
  double next(double x) { return window_.push(x) && !window_.holds_nonfinite() ? window_.variance() : kNaN; }
  // next() of n inputs in a row, none of them NaN.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return window_.steady(); },
        [&](std::uint64_t k) __attribute__((always_inline)) { return window_.variances(x + k, out + k, n - k); },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  RollingVariance window_;
  double nbdev_;  // kept for the record; the variance does not scale
};

class TaSTDDEV {
 public:
  TaSTDDEV(std::uint64_t timeperiod, double nbdev) : window_(timeperiod), nbdev_(nbdev) {}
  double next(double x) {
    return window_.push(x) && !window_.holds_nonfinite() ? std::sqrt(window_.variance()) * nbdev_ : kNaN;
  }
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return window_.steady(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          // sqrt(variance) * nbdev of each piece.
          return window_.variances(x + k, out + k, n - k, [&](double* o, std::uint64_t m) __attribute__((always_inline)) {
            rolling_variance::sqrt_scaled(o, m, nbdev_);
          });
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  RollingVariance window_;
  double nbdev_;
};

// Least-squares line over a full window of m values at abscissae 0 (oldest)
// .. m-1 (newest), from the running sums of windows::LineSums (O(1) per row;
// the slope is formed from values taken relative to a value of the window,
// the intercept moved back by it).
struct LinRegCore {
  bool ready = false;
  double slope = kNaN;
  double intercept = kNaN;

  static LinRegCore fit(const windows::LineSums& s) {
    return fit(static_cast<double>(s.len()), s.si(), s.sii(), s.shift(), s.sum(), s.sum_i());
  }
  // From the sums d = v − shift: sum = Σd, sum_i = Σi·d; si = Σi, sii = Σi².
  [[gnu::always_inline]] static LinRegCore fit(double m, double si, double sii, double shift, double sum,
                                               double sum_i) {
    const double d = std::fma(m, sii, -(si * si));
    if (d == 0.0) {
      LinRegCore r;
      r.ready = true;
      return r;
    }
    return from_spread(m, si, d, shift, sum, sum_i);
  }
  // The same with the abscissae's spread d = m·sii − si², not 0.
  [[gnu::always_inline]] static LinRegCore from_spread(double m, double si, double d, double shift, double sum,
                                                       double sum_i) {
    LinRegCore r;
    r.ready = true;
    r.slope = std::fma(m, sum_i, -(sum * si)) / d;
    r.intercept = shift + (sum - si * r.slope) / m;
    return r;
  }
};

enum class LinRegReadout { Value, Slope, Intercept, Angle, Forecast };

template <LinRegReadout R>
class TaLinReg {
 public:
  explicit TaLinReg(std::uint64_t timeperiod) : sums_(timeperiod), n_(timeperiod) {}
  // A window holding a non-finite value has no line: NaN until it has left.
  double next(double x) {
    sums_.push(x);
    if (!sums_.full() || sums_.holds_nonfinite()) return kNaN;
    return read(LinRegCore::fit(sums_));
  }
  // next() of n inputs in a row, none of them NaN.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return sums_.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          // The running sums row by row, then each row's line from them in
          // a pass of its own (windows::in_blocks).
          const double m = static_cast<double>(n_), si = sums_.si(), d = std::fma(m, sums_.sii(), -(si * si));
          if (d == 0.0) return std::uint64_t{0};
          constexpr std::uint64_t kBlock = 256;
          double sum[kBlock], sum_i[kBlock];
          return windows::in_blocks<kBlock>(
              n - k,
              [&](std::uint64_t j, std::uint64_t want) __attribute__((always_inline)) {
                return sums_.run_full(x + k + j, want,
                                      [&](std::uint64_t i, double, double s, double s_i) __attribute__((always_inline)) {
                                        sum[i] = s;
                                        sum_i[i] = s_i;
                                      });
              },
              [&](std::uint64_t j, std::uint64_t r) __attribute__((always_inline)) {
                double* o = out + k + j;
                const double shift = sums_.shift();
                windows::lanes(r, [&](std::uint64_t i) __attribute__((always_inline)) {
                  o[i] = read(LinRegCore::from_spread(m, si, d, shift, sum[i], sum_i[i]));
                });
              });
        },
        [&](std::uint64_t k) { out[k] = next(x[k]); });
  }

 private:
  [[gnu::always_inline]] double read(const LinRegCore& r) const {
    switch (R) {
      case LinRegReadout::Value: return r.intercept + r.slope * static_cast<double>(n_ - 1);
      case LinRegReadout::Slope: return r.slope;
      case LinRegReadout::Intercept: return r.intercept;
      case LinRegReadout::Angle: return std::atan(r.slope) * 57.29577951308232;
      default: return r.intercept + r.slope * static_cast<double>(n_);
    }
  }

  windows::LineSums sums_;
  std::uint64_t n_;
};
using TaLINEARREG = TaLinReg<LinRegReadout::Value>;
using TaLINEARREG_SLOPE = TaLinReg<LinRegReadout::Slope>;
using TaLINEARREG_INTERCEPT = TaLinReg<LinRegReadout::Intercept>;
using TaLINEARREG_ANGLE = TaLinReg<LinRegReadout::Angle>;
using TaTSF = TaLinReg<LinRegReadout::Forecast>;

// Pearson correlation over the last timeperiod pairs, from running sums
// (windows::PairSums, O(1) per row). Periods 0 and 1 give NaN for ever (a
// single pair has no spread); so does a window of either series without
// variance (flat, or what rounding leaves of flat: windows::is_noise_variance)
// and a window holding a non-finite value. The result is held in [-1, 1].
class TaCORREL {
 public:
  explicit TaCORREL(std::uint64_t timeperiod) : sums_(timeperiod) {}
  double next(double x, double y);
  // next() of n pairs in a row, none of them NaN.
  [[gnu::always_inline]] void next_many(const double* x, const double* y, double* out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return sums_.full(); },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          // The running sums row by row, each row's correlation in a pass
          // of its own (windows::in_blocks).
          constexpr std::uint64_t kBlock = 128;
          double sx[kBlock], sy[kBlock], sxy[kBlock], vx[kBlock], vy[kBlock];
          double m = 0.0;
          return windows::in_blocks<kBlock>(
              n - k,
              [&](std::uint64_t j, std::uint64_t want) __attribute__((always_inline)) {
                return sums_.run_full(
                    x + k + j, y + k + j, want,
                    [&](std::uint64_t i, double dn, double a, double b, double ab, double va, double vb)
                        __attribute__((always_inline)) {
                          m = dn;
                          sx[i] = a;
                          sy[i] = b;
                          sxy[i] = ab;
                          vx[i] = va;
                          vy[i] = vb;
                        });
              },
              [&](std::uint64_t j, std::uint64_t r) __attribute__((always_inline)) {
                double* o = out + k + j;
                windows::lanes(r, [&](std::uint64_t i) __attribute__((always_inline)) {
                  o[i] = correlation(m, sx[i], sy[i], sxy[i], vx[i], vy[i]);
                });
              });
        },
        [&](std::uint64_t k) { out[k] = next(x[k], y[k]); });
  }

 private:
  // The correlation from the sums of a window with variance on both sides:
  // each spread term and the numerator one fused multiply-add on the negated
  // product, held in [-1, 1].
  [[gnu::always_inline]] static double correlation(double m, double sx, double sy, double sxy, double vx, double vy) {
    const double r = std::fma(m, sxy, -(sx * sy)) / (std::sqrt(vx) * std::sqrt(vy));
    return r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
  }

  windows::PairSums sums_;
};

// Slope of the second series' one-bar returns regressed on the first's.
// A previous price of exactly 0 gives NaN for that bar and pushes nothing.
// A window whose first returns have no variance (flat, or only what
// rounding leaves: windows::is_noise_variance) gives 0.
class TaBETA {
 public:
  explicit TaBETA(std::uint64_t timeperiod)
      : xs_(window_ring(timeperiod)), ys_(window_ring(timeperiod)), n_(timeperiod) {}
  double next(double a, double b);
  // next() of n bars in a row, none of them NaN: once the window of returns
  // is full, the sums and the previous bar in locals.
  [[gnu::always_inline]] void next_many(const double* a, const double* b, double* out, std::uint64_t n);

 private:
  // The window's sums and its non-zero returns of each series: sums of zero
  // returns are exactly 0.
  struct Sums {
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    std::uint64_t x_nonzero = 0, y_nonzero = 0;
    void leave(double t, double u) {
      sx -= t;
      sy -= u;
      sxx -= t * t;
      sxy -= t * u;
      x_nonzero -= t != 0.0;
      y_nonzero -= u != 0.0;
    }
    void enter(double x, double y) {
      sxx += x * x;
      sx += x;
      sy += y;
      sxy += x * y;
      x_nonzero += x != 0.0;
      y_nonzero += y != 0.0;
    }
    void settle() {
      if (x_nonzero == 0) sx = sxx = sxy = 0.0;
      if (y_nonzero == 0) sy = sxy = 0.0;
    }
    double beta(double n) const {
      const double den = sxx * n - sx * sx;
      // n^2 times the variance of the x returns: none when it is what
      // rounding leaves in these sums or in the returns themselves (a few
      // ulps of a price ratio).
      if (windows::is_noise_variance(n, den, sxx * n, kReturnNoise)) return 0.0;
      return (sxy * n - sx * sy) / den;
    }
  };

  void rebuild();

  // What rounding leaves in a return (a − p)/p: a few ulps of the ratio a/p.
  static constexpr double kReturnNoise = 4.0 * windows::kEpsilon;

  bool has_prev_ = false;
  double prev_a_ = 0.0, prev_b_ = 0.0;
  utils::RingBuffer<double> xs_, ys_;
  Sums sums_;
  // Returns whose terms are not finite, held in the window: the sums are
  // rebuilt once the last has left.
  std::uint64_t nonfinite_ = 0;
  std::uint64_t n_;
};

// Inline, for the plugins' row loops.
namespace beta_detail {

inline bool finite_terms(double x, double y) { return std::isfinite(x * x) && std::isfinite(x * y) && std::isfinite(y); }

}  // namespace beta_detail

inline double TaBETA::next(double a, double b) {
  const bool had_prev = has_prev_;
  const double pa = prev_a_, pb = prev_b_;
  prev_a_ = a;
  prev_b_ = b;
  has_prev_ = true;
  if (!had_prev || pa == 0.0 || pb == 0.0) return kNaN;
  // Period 0 keeps a one-return window, whose spread term is never positive.
  bool rebuild_sums = false;
  if (xs_.len() >= n_ && !xs_.is_empty()) {
    const double t = *xs_.pop_front(), u = *ys_.pop_front();
    sums_.leave(t, u);
    if (!beta_detail::finite_terms(t, u)) rebuild_sums = --nonfinite_ == 0;
  }
  const double x = (a - pa) / pa;
  const double y = (b - pb) / pb;
  xs_.push_back(x);
  ys_.push_back(y);
  sums_.enter(x, y);
  nonfinite_ += !beta_detail::finite_terms(x, y);
  if (rebuild_sums) rebuild();
  sums_.settle();
  if (xs_.len() < n_) return kNaN;
  return sums_.beta(static_cast<double>(n_));
}

inline void TaBETA::next_many(const double* a, const double* b, double* out, std::uint64_t n) {
  const std::uint64_t w = n_ == 0 ? 1 : n_;
  bulk_rows(
      n, [&] { return has_prev_ && xs_.len() == w; },
      [&](std::uint64_t k) __attribute__((always_inline)) {
        double* xs = xs_.slots();
        double* ys = ys_.slots();
        const std::uint64_t mask_x = xs_.mask(), mask_y = ys_.mask();
        std::uint64_t tx = xs_.tail(), ty = ys_.tail();
        double pa = prev_a_, pb = prev_b_;
        Sums s = sums_;
        const double nf = static_cast<double>(n_);
        std::uint64_t j = k, moved = 0;
        for (; j < n; ++j) {
          const double av = a[j], bv = b[j];
          if (pa == 0.0 || pb == 0.0) {
            // No return formed: the window stays as it is.
            out[j] = kNaN;
            pa = av;
            pb = bv;
            continue;
          }
          const double t = xs[(tx - w) & mask_x], u = ys[(ty - w) & mask_y];
          const double x = (av - pa) / pa;
          const double y = (bv - pb) / pb;
          // A non-finite term entering or leaving: next() rebuilds.
          if (!(beta_detail::finite_terms(t, u) && beta_detail::finite_terms(x, y))) break;
          s.leave(t, u);
          xs[tx++ & mask_x] = x;
          ys[ty++ & mask_y] = y;
          ++moved;
          s.enter(x, y);
          s.settle();
          pa = av;
          pb = bv;
          out[j] = s.beta(nf);
        }
        xs_.rotate(moved);
        ys_.rotate(moved);
        prev_a_ = pa;
        prev_b_ = pb;
        sums_ = s;
        return j - k;
      },
      [&](std::uint64_t k) { out[k] = next(a[k], b[k]); });
}

}  // namespace norvalis::indicators::incremental
