// Wilder's directional-movement system and the parabolic stop-and-reverse of
// the classic function set.
//
// Lookbacks (leading NaN outputs): PLUS_DI / MINUS_DI / DX n, ADX 2n - 1,
// ADXR 3n - 2, PLUS_DM / MINUS_DM n - 1 (1 for n = 1), SAR and SAREXT 1.
// ADX and ADXR with n <= 1, and every other period-0 form, give NaN for ever.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/ring_buffer.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace dmi_detail {

template <class L = lanes::One>
struct Movement {
  typename L::V plus;
  typename L::V minus;
};

// +DM when the rise beats the fall, -DM when the fall beats the rise; equal
// moves give neither. For one bar (L = lanes::One) or four.
template <class L = lanes::One>
[[gnu::always_inline]] inline Movement<L> directional_movement(typename L::V high, typename L::V low,
                                                               typename L::V prev_high, typename L::V prev_low) {
  const typename L::V up = high - prev_high, down = prev_low - low, zero = L::splat(0.0);
  return {(up > zero) & (up > down) ? up : zero, (down > zero) & (down > up) ? down : zero};
}

}  // namespace dmi_detail

namespace dmi {

template <class V = double>
struct DmiValues {
  V plus_di;
  V minus_di;
  V dx;
};

enum class DmiField { PlusDi, MinusDi, Dx };

// Smoothed true range and directional movements shared by the DMI read-outs.
class DmiCore {
 public:
  explicit DmiCore(std::uint64_t timeperiod) : n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}

  // Nothing until the smoothing is seeded (bar n + 1), and nothing while the
  // smoothed true range is not positive (flat prices).
  std::optional<DmiValues<>> step(double high, double low, double close);

  std::uint64_t bars() const { return bars_; }

  // Past the seed: every bar smooths the sums.
  bool running() const { return n_ != 0 && has_prev_ && (seeded_ || bars_ >= n_); }

  // The read-outs of smoothed sums (one bar, or four): those step() gives.
  template <class L = lanes::One>
  [[gnu::always_inline]] static DmiValues<typename L::V> values(typename L::V tr, typename L::V plus,
                                                               typename L::V minus) {
    const typename L::V zero = L::splat(0.0);
    const typename L::V plus_di = plus * 100.0 / tr;
    const typename L::V minus_di = minus * 100.0 / tr;
    const typename L::V s = plus_di + minus_di;
    return {plus_di, minus_di, s > zero ? L::fabs(plus_di - minus_di) * 100.0 / s : zero};
  }

  static constexpr std::uint64_t kPiece = 256;

  // step() of m bars without NaN while running(), a piece of at most kPiece
  // bars at a time: the bars' true ranges and movements four at a time,
  // then the three sums side by side in one vector (each lane the step's
  // own operations), which is all that is left per bar; then piece(k, rows,
  // tr, plus, minus) with the smoothed sums of bars [k, k + rows). A bar
  // whose smoothed true range is not positive has no values (as step()
  // gives none). beside(j) runs in the sums' loop after bar j of a piece:
  // a chain of the caller's that advances there runs side by side with
  // the sums' instead of after them.
  template <class Piece, class Beside>
  [[gnu::always_inline]] void run(const double* high, const double* low, const double* close, std::uint64_t m,
                                  Piece&& piece, Beside&& beside) {
    using V4 = lanes::F64x4;
    double tr[kPiece], plus[kPiece], minus[kPiece];
    const V4 nf = lanes::Four::splat(nf_);
    V4 s = {s_tr_, s_plus_, s_minus_, 0.0};
    for (std::uint64_t k = 0; k < m;) {
      const std::uint64_t rows = m - k < kPiece ? m - k : kPiece;
      const double *h = high + k, *l = low + k, *c = close + k;
      std::uint64_t from = 0;
      if (k == 0) {
        tr[0] = true_range(h[0], l[0], prev_close_);
        const dmi_detail::Movement<> mv = dmi_detail::directional_movement(h[0], l[0], prev_high_, prev_low_);
        plus[0] = mv.plus;
        minus[0] = mv.minus;
        from = 1;
      }
      lanes::rows(from, rows, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
        const typename L::V hj = L::load(h + j), lj = L::load(l + j);
        L::store(tr + j, true_range<L>(hj, lj, L::load(c + j - 1)));
        const dmi_detail::Movement<L> mv =
            dmi_detail::directional_movement<L>(hj, lj, L::load(h + j - 1), L::load(l + j - 1));
        L::store(plus + j, mv.plus);
        L::store(minus + j, mv.minus);
      });
      for (std::uint64_t j = 0; j < rows; ++j) {
        s = V4{tr[j], plus[j], minus[j], 0.0} + (s - s / nf);
        tr[j] = s[0];
        plus[j] = s[1];
        minus[j] = s[2];
        beside(j);
      }
      piece(k, rows, tr, plus, minus);
      k += rows;
    }
    s_tr_ = s[0];
    s_plus_ = s[1];
    s_minus_ = s[2];
    if (m != 0) {
      prev_high_ = high[m - 1];
      prev_low_ = low[m - 1];
      prev_close_ = close[m - 1];
      bars_ += m;
      seeded_ = true;
    }
  }

 private:
  bool has_prev_ = false;
  double prev_high_ = 0.0, prev_low_ = 0.0, prev_close_ = 0.0;
  std::uint64_t n_;
  double nf_;
  std::uint64_t bars_ = 0;
  double s_tr_ = 0.0, s_plus_ = 0.0, s_minus_ = 0.0;
  bool seeded_ = false;
};

// One read-out of the core: NaN until the core is ready.
template <DmiField F>
class DmiReadout {
 public:
  explicit DmiReadout(std::uint64_t timeperiod) : core_(timeperiod) {}
  double next(double high, double low, double close) {
    const std::optional<DmiValues<>> v = core_.step(high, low, close);
    return v ? pick(*v) : kNaN;
  }
  // next() of n bars in a row, none of them NaN: once the core runs, its
  // pieces read out four bars at a time.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    std::uint64_t k = 0;
    for (; k < n && !core_.running(); ++k) out[k] = next(high[k], low[k], close[k]);
    if (k == n) return;
    double* o = out + k;
    core_.run(high + k, low + k, close + k, n - k,
              [o](std::uint64_t p, std::uint64_t rows, const double* tr, const double* plus,
                  const double* minus) __attribute__((always_inline)) {
                lanes::rows(0, rows, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
                  const typename L::V t = L::load(tr + j);
                  const typename L::V v = pick(DmiCore::values<L>(t, L::load(plus + j), L::load(minus + j)));
                  L::store(o + p + j, t <= L::splat(0.0) ? L::splat(kNaN) : v);
                });
              },
              [](std::uint64_t) {});
  }

 private:
  template <class V>
  [[gnu::always_inline]] static V pick(const DmiValues<V>& v) {
    if constexpr (F == DmiField::PlusDi) return v.plus_di;
    else if constexpr (F == DmiField::MinusDi) return v.minus_di;
    else return v.dx;
  }

  DmiCore core_;
};

using PLUS_DI = DmiReadout<DmiField::PlusDi>;
using MINUS_DI = DmiReadout<DmiField::MinusDi>;
using DX = DmiReadout<DmiField::Dx>;

class ADX {
 public:
  explicit ADX(std::uint64_t timeperiod) : core_(timeperiod), n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}
  double next(double high, double low, double close);
  // next() of n bars in a row, none of them NaN: once seeded, the average
  // over the core's pieces, a piece behind them: each piece's DX values
  // four bars at a time, then its averages in the next piece's sums loop
  // (the two chains side by side), the last piece's after the run.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    std::uint64_t k = 0;
    for (; k < n && !(seeded_ && core_.running()); ++k) out[k] = next(high[k], low[k], close[k]);
    if (k == n) return;
    double* o = out + k;
    double adx = adx_;
    const double m = nf_ - 1.0, d = nf_;
    // The piece behind: its DX values in o + behind, flat[j] for a bar
    // without values; `done` of its rows averaged.
    bool flat[DmiCore::kPiece];
    std::uint64_t behind = 0, rows_behind = 0, done = 0;
    const auto average = [&](std::uint64_t j) __attribute__((always_inline)) {
      double& y = o[behind + j];
      if (flat[j]) [[unlikely]] {
        y = kNaN;
        return;
      }
      adx = (y + m * adx) / d;
      y = adx;
    };
    const auto catch_up = [&] {
      for (; done < rows_behind; ++done) average(done);
    };
    core_.run(
        high + k, low + k, close + k, n - k,
        [&](std::uint64_t p, std::uint64_t rows, const double* tr, const double* plus,
            const double* minus) __attribute__((always_inline)) {
          catch_up();
          double* dx = o + p;
          lanes::rows(0, rows, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
            L::store(dx + j, DmiCore::values<L>(L::load(tr + j), L::load(plus + j), L::load(minus + j)).dx);
          });
          for (std::uint64_t j = 0; j < rows; ++j) flat[j] = tr[j] <= 0.0;
          behind = p;
          rows_behind = rows;
          done = 0;
        },
        [&](std::uint64_t j) __attribute__((always_inline)) {
          if (j < rows_behind) {
            average(j);
            done = j + 1;
          }
        });
    catch_up();
    adx_ = adx;
  }

 private:
  DmiCore core_;
  std::uint64_t n_;
  double nf_;
  // The seed is the plain sum of the DX values of bars n + 1 .. 2n, divided
  // by n however many of them there were.
  double seed_sum_ = 0.0;
  double adx_ = 0.0;
  bool seeded_ = false;
};

// Mean of the ADX and the ADX n - 1 bars earlier. Only the last n ADX
// outputs are kept.
class ADXR {
 public:
  explicit ADXR(std::uint64_t timeperiod);
  double next(double high, double low, double close);
  // next() of n bars in a row, none of them NaN: the ADX through its bulk
  // form into out, then, once the last n values are held, each row against
  // the value n - 1 rows before it, in the ring's slots.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, const double* close, double* out,
                                        std::uint64_t n) {
    std::uint64_t k = 0;
    for (; k < n && !(n_ > 1 && recent_.len() == n_); ++k) out[k] = next(high[k], low[k], close[k]);
    if (k == n) return;
    adx_.next_many(high + k, low + k, close + k, out + k, n - k);
    double* slot = recent_.slots();
    const std::uint64_t mask = recent_.mask(), lag = n_ - 1, t0 = recent_.tail();
    const unsigned __int128 first = static_cast<unsigned __int128>(n_) * 3;
    std::uint64_t t = t0, rec = recorded_;
    for (std::uint64_t j = k; j < n; ++j, ++t, ++rec) {
      const double a = out[j];
      slot[t & mask] = a;
      const double earlier = slot[(t - lag) & mask];
      const bool none = std::isnan(a) || static_cast<unsigned __int128>(rec) + 2 < first || std::isnan(earlier);
      out[j] = none ? kNaN : (a + earlier) * 0.5;
    }
    recent_.rotate(t - t0);
    recorded_ = rec;
  }

 private:
  ADX adx_;
  utils::RingBuffer<double> recent_;
  std::uint64_t n_;
  std::uint64_t recorded_ = 0;
};

// Inline: the per-bar steps are small and run in the plugins' row loops.
inline std::optional<DmiValues<>> DmiCore::step(double high, double low, double close) {
  if (n_ == 0) return std::nullopt;
  if (!has_prev_) {
    prev_high_ = high;
    prev_low_ = low;
    prev_close_ = close;
    has_prev_ = true;
    bars_ = 1;
    return std::nullopt;
  }
  const double tr = true_range(high, low, prev_close_);
  const dmi_detail::Movement<> m = dmi_detail::directional_movement(high, low, prev_high_, prev_low_);
  prev_high_ = high;
  prev_low_ = low;
  prev_close_ = close;
  const std::uint64_t g = bars_++;
  if (!seeded_ && g < n_) {
    s_tr_ += tr;
    s_plus_ += m.plus;
    s_minus_ += m.minus;
    return std::nullopt;
  }
  seeded_ = true;
  s_tr_ = tr + (s_tr_ - s_tr_ / nf_);
  s_plus_ = m.plus + (s_plus_ - s_plus_ / nf_);
  s_minus_ = m.minus + (s_minus_ - s_minus_ / nf_);
  if (s_tr_ <= 0.0) return std::nullopt;
  return values(s_tr_, s_plus_, s_minus_);
}

inline double ADX::next(double high, double low, double close) {
  if (n_ <= 1) return kNaN;
  const auto v = core_.step(high, low, close);
  if (!v) return kNaN;
  // The core is ready only from bar n + 1, so e >= n; the seed spans bars
  // n + 1 .. 2n (e - n < n - 1 gathers, e - n == n - 1 completes).
  const std::uint64_t e = core_.bars() - 1;
  if (!seeded_) {
    if (e - n_ > n_ - 1) return kNaN;  // bar 2n passed without a ready core
    seed_sum_ += v->dx;
    if (e - n_ < n_ - 1) return kNaN;
    adx_ = seed_sum_ / nf_;
    seeded_ = true;
    return adx_;
  }
  adx_ = (v->dx + (nf_ - 1.0) * adx_) / nf_;
  return adx_;
}

}  // namespace dmi

namespace dm {

// Wilder-smoothed +DM (Plus = true) or -DM: the first output is the plain sum
// of the first n - 1 movements, then sum = dm + (sum - sum / n).
template <bool Plus>
class DirectionalMovement {
 public:
  explicit DirectionalMovement(std::uint64_t timeperiod) : n_(timeperiod), nf_(static_cast<double>(timeperiod)) {}
  double next(double high, double low);

 private:
  bool has_prev_ = false;
  double prev_high_ = 0.0, prev_low_ = 0.0;
  std::uint64_t n_;
  double nf_;
  std::uint64_t bars_ = 0;
  double sum_ = 0.0;
  bool seeded_ = false;
};

template <bool Plus>
inline double DirectionalMovement<Plus>::next(double high, double low) {
  if (n_ == 0) return kNaN;
  if (!has_prev_) {
    prev_high_ = high;
    prev_low_ = low;
    has_prev_ = true;
    bars_ = 1;
    return kNaN;
  }
  const dmi_detail::Movement<> m = dmi_detail::directional_movement(high, low, prev_high_, prev_low_);
  const double d = Plus ? m.plus : m.minus;
  prev_high_ = high;
  prev_low_ = low;
  const std::uint64_t g = bars_++;
  if (!seeded_) {
    if (g < n_ - 1) {
      sum_ += d;
      return kNaN;
    }
    if (g == n_ - 1) {
      sum_ += d;
      return sum_;
    }
    seeded_ = true;
  }
  sum_ = d + (sum_ - sum_ / nf_);
  return sum_;
}

using PLUS_DM = DirectionalMovement<true>;
using MINUS_DM = DirectionalMovement<false>;

}  // namespace dm

namespace sar {

// Factors of one side of the extended SAR: initial value, step and cap.
struct SarFactors {
  double init;
  double step;
  double max;
};

// The stop-and-reverse engine. `SAR` is the symmetric form with unsigned
// output; `SAREXT` adds a start value, an offset on reversal, separate long
// and short factors, and outputs the short side negated.
class SAREXT {
 public:
  SAREXT(double startvalue, double offsetonreverse, double accelerationinitlong, double accelerationlong,
         double accelerationmaxlong, double accelerationinitshort, double accelerationshort,
         double accelerationmaxshort);
  double next(double high, double low);
  // next() of n bars in a row, none of them NaN: from the third bar on, the
  // trend in locals.
  [[gnu::always_inline]] void next_many(const double* high, const double* low, double* out, std::uint64_t n) {
    std::uint64_t k = 0;
    for (; k < n && bars_ < 2; ++k) out[k] = next(high[k], low[k]);
    if (k == n) return;
    Trend t = t_;
    for (std::uint64_t j = k; j < n; ++j) out[j] = step(t, high[j], low[j]);
    t_ = t;
    bars_ += n - k;
  }

 protected:
  SAREXT(SarFactors both, bool signed_output);

 private:
  // What a bar from the third on reads and moves.
  struct Trend {
    double sar = 0.0;
    double ep = 0.0;
    double af_long = 0.0, af_short = 0.0;
    double prev_high = 0.0, prev_low = 0.0;
    bool is_long = true;
  };

  static double fmax3(double a, double b, double c) { return numeric::fmax_inline(numeric::fmax_inline(a, b), c); }
  static double fmin3(double a, double b, double c) { return numeric::fmin_inline(numeric::fmin_inline(a, b), c); }

  // Opens a short position at r (already offset); returns the output.
  [[gnu::always_inline]] double reverse_to_short(Trend& t, double r, double h, double l, double hp) const {
    t.is_long = false;
    t.ep = l;
    t.af_short = short_.init;
    t.sar = fmax3(r + short_.init * (l - r), hp, h);
    return signed_output_ ? -r : r;
  }
  [[gnu::always_inline]] double reverse_to_long(Trend& t, double r, double h, double l, double lp) const {
    t.is_long = true;
    t.ep = h;
    t.af_long = long_.init;
    t.sar = fmin3(r + long_.init * (h - r), lp, l);
    return r;
  }
  // A bar from the third on.
  [[gnu::always_inline]] double step(Trend& t, double h, double l) const {
    const double hp = t.prev_high, lp = t.prev_low;
    t.prev_high = h;
    t.prev_low = l;
    const double s = t.sar;
    if (t.is_long) {
      if (l <= s) {
        double r = fmax3(t.ep, hp, h);
        if (offset_ != 0.0) r = r + offset_ * r;
        return reverse_to_short(t, r, h, l, hp);
      }
      // A new extreme comes at random: selects, not a branch to guess.
      const bool further = h > t.ep;
      const double af = numeric::fmin_inline(t.af_long + long_.step, long_.max);
      t.ep = further ? h : t.ep;
      t.af_long = further ? af : t.af_long;
      t.sar = fmin3(s + t.af_long * (t.ep - s), lp, l);
      return s;
    }
    if (h >= s) {
      double r = fmin3(t.ep, lp, l);
      if (offset_ != 0.0) r = r - offset_ * r;
      return reverse_to_long(t, r, h, l, lp);
    }
    const bool further = l < t.ep;
    const double af = numeric::fmin_inline(t.af_short + short_.step, short_.max);
    t.ep = further ? l : t.ep;
    t.af_short = further ? af : t.af_short;
    t.sar = fmax3(s + t.af_short * (t.ep - s), hp, h);
    return signed_output_ ? -s : s;
  }

  double startvalue_ = 0.0;
  double offset_ = 0.0;
  SarFactors long_, short_;
  bool signed_output_;
  std::uint64_t bars_ = 0;
  Trend t_;
  double first_high_ = 0.0, first_low_ = 0.0;
};

class SAR : public SAREXT {
 public:
  SAR(double acceleration, double maximum) : SAREXT(SarFactors{acceleration, acceleration, maximum}, false) {}
};

}  // namespace sar

}  // namespace norvalis::indicators::incremental
