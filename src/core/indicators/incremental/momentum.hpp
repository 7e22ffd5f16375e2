// Momentum functions of the classic set: MOM, ROC, ROCP, ROCR, ROCR100, the
// price oscillators APO and PPO, the MACD family (MACD, MACDFIX, MACDEXT),
// TRIX and the variable-period average MAVP.
//
// Lookbacks: momentum family n; APO/PPO the longer stream's; MACD
// max(fast, slow) + signal - 2 (MACD(12, 26, 9) first value on input 34);
// MACDFIX signal + 24; TRIX 3(n - 1) + 1; MAVP maxperiod - 1.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/indicators/incremental/ma_stream.hpp"
#include "core/lanes.hpp"

namespace norvalis::indicators::incremental {

// One MACD triple; all three NaN during the warm-up.
struct MacdOut {
  double macd = kNaN;
  double signal = kNaN;
  double hist = kNaN;
};

enum class MomentumKind { Mom, Roc, Rocp, Rocr, Rocr100 };

// x against the input n inputs earlier; with n = 0 every input is compared
// with itself. Only the last n + 1 inputs are kept.
template <MomentumKind K>
class Momentum {
 public:
  // Also a conversion from a period.
  Momentum(std::uint64_t timeperiod) : history_(window_ring(timeperiod, 1)), n_(timeperiod) {}
  double next(double x) {
    history_.push_oldest_first(x, n_ + 1);
    if (history_.len() <= n_) return kNaN;
    return against(x, history_.at_unchecked(0));
  }
  // next() of n inputs in a row, none of them NaN. Once n + 1 inputs are
  // held, the first n rows read their input n rows back from the history
  // and the others from x itself, four rows at a time; the history then
  // keeps the last n + 1 inputs.
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    std::uint64_t k = 0;
    for (; k < n && history_.len() <= n_; ++k) out[k] = next(x[k]);
    if (k == n) return;
    const double* in = x + k;
    double* o = out + k;
    const std::uint64_t m = n - k, lag = n_;
    // History item 0 is the input n rows before the newest: row j's input
    // n rows back is item j + 1 while j < n.
    const std::uint64_t held = lag < m ? lag : m;
    for (std::uint64_t j = 0; j < held; ++j) o[j] = against(in[j], history_.at_unchecked(j + 1));
    // Then one row at a time up to a row whose output starts a 32-byte
    // block: four rows stored across two cache lines would cost two stores,
    // and a row this cheap waits on its stores.
    std::uint64_t from = held;
    for (; from < m && (reinterpret_cast<std::uintptr_t>(o + from) & 31) != 0; ++from)
      o[from] = against(in[from], in[from - lag]);
    lanes::rows(from, m, [&]<class L>(L, std::uint64_t j) __attribute__((always_inline)) {
      L::store(o + j, against<L>(L::load(in + j), L::load(in + j - lag)));
    });
    const std::uint64_t keep = m < lag + 1 ? m : lag + 1;
    for (std::uint64_t j = m - keep; j < m; ++j) history_.push_oldest_first(in[j], lag + 1);
  }

 private:
  // Row by row (L = lanes::One) or four rows at a time (the ratios' zero
  // test a select: the division of those lanes is computed and dropped).
  template <class L = lanes::One>
  [[gnu::always_inline]] static typename L::V against(typename L::V x, typename L::V prev) {
    if constexpr (K == MomentumKind::Mom) return x - prev;
    const typename L::V zero = L::splat(0.0);
    typename L::V r;
    switch (K) {
      case MomentumKind::Roc: r = (x - prev) / prev * 100.0; break;
      case MomentumKind::Rocp: r = (x - prev) / prev; break;
      case MomentumKind::Rocr: r = x / prev; break;
      default: r = x / prev * 100.0; break;
    }
    return prev == zero ? zero : r;
  }

  utils::RingBuffer<double> history_;
  std::uint64_t n_;
};
using MOM = Momentum<MomentumKind::Mom>;
using ROC = Momentum<MomentumKind::Roc>;
using ROCP = Momentum<MomentumKind::Rocp>;
using ROCR = Momentum<MomentumKind::Rocr>;
using ROCR100 = Momentum<MomentumKind::Rocr100>;

// Fast minus slow average of one MA kind, absolute (APO) or as a percentage
// of the slow one (PPO). The periods are used in the order given.
template <bool Percent>
class PriceOscillator {
 public:
  PriceOscillator(std::uint64_t fastperiod, std::uint64_t slowperiod, std::uint8_t matype)
      : fast_(fastperiod, matype), slow_(slowperiod, matype) {}
  double next(double x) { return combine(fast_.next(x), slow_.next(x)); }
  // next() of n inputs in a row, none of them NaN: both averages a piece at
  // a time, then the piece's rows four at a time.
  void next_many(const double* x, double* out, std::uint64_t n) {
    constexpr std::uint64_t kPiece = 512;
    double f[kPiece], s[kPiece];
    for (std::uint64_t k = 0; k < n; k += kPiece) {
      const std::uint64_t m = n - k < kPiece ? n - k : kPiece;
      fast_.next_many_pair(slow_, x + k, f, s, m);
      double* o = out + k;
      lanes::rows(0, m, [&]<class L>(L, std::uint64_t t) __attribute__((always_inline)) {
        L::store(o + t, combine<L>(L::load(f + t), L::load(s + t)));
      });
    }
  }

 private:
  // Row by row (L = lanes::One) or four rows at a time (the tests selects:
  // the value of a lane that has none is computed and dropped).
  template <class L = lanes::One>
  [[gnu::always_inline]] static typename L::V combine(typename L::V f, typename L::V s) {
    auto none = (f != f) | (s != s);
    typename L::V r = f - s;
    if constexpr (Percent) {
      none = none | (s == L::splat(0.0));
      r = r / s * 100.0;
    }
    return none ? L::splat(kNaN) : r;
  }
  MaStream fast_, slow_;
};
using APO = PriceOscillator<false>;
using PPO = PriceOscillator<true>;

// MACD with averages seeded by plain means: the slow one by the first q
// inputs, the fast one by the last p of them, the signal by the first
// signalperiod MACD values. The two periods are ordered (p <= q). A NaN input
// leaves every later output NaN.
class MACD {
 public:
  MACD(std::uint64_t fastperiod, std::uint64_t slowperiod, std::uint64_t signalperiod);
  MacdOut next(double x);
  // next() of n inputs in a row, none of them NaN, into out = {macd,
  // signal, hist}: past the warm-up, the three averages in locals.
  [[gnu::always_inline]] void next_many(const double* x, std::array<double*, 3> out, std::uint64_t n) {
    bulk_rows(
        n, [&] { return q_ != 0 && count_ > q_ - 1 && count_ > lookback_; },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          double slow = slow_, fast = fast_, signal = signal_;
          const double sk = slow_k_, fk = fast_k_, gk = signal_k_;
          for (std::uint64_t j = k; j < n; ++j) {
            slow = std::fma(x[j] - slow, sk, slow);
            fast = std::fma(x[j] - fast, fk, fast);
            const double m = fast - slow;
            signal = std::fma(gk, m - signal, signal);
            out[0][j] = m;
            out[1][j] = signal;
            out[2][j] = m - signal;
          }
          slow_ = slow;
          fast_ = fast;
          signal_ = signal;
          count_ += n - k;
          return n - k;
        },
        [&](std::uint64_t k) {
          const MacdOut o = next(x[k]);
          out[0][k] = o.macd;
          out[1][k] = o.signal;
          out[2][k] = o.hist;
        });
  }

 protected:
  MACD(std::uint64_t p, std::uint64_t q, std::uint64_t signalperiod, double fast_k, double slow_k);

 private:
  std::uint64_t p_, q_, signal_n_;
  double fast_k_, slow_k_, signal_k_;
  std::uint64_t lookback_;  // signalperiod + q - 2, wrapping like the count
  std::uint64_t count_ = 0;
  double slow_seed_ = 0.0, fast_seed_ = 0.0, signal_seed_ = 0.0;
  double fast_ = 0.0, slow_ = 0.0, signal_ = kNaN;
};

// MACD(12, 26) with the fixed factors 0.15 and 0.075.
class MACDFIX : public MACD {
 public:
  explicit MACDFIX(std::uint64_t signalperiod) : MACD(12, 26, signalperiod, 0.15, 0.075) {}
};

// MACD over selectable MA kinds. With all three kinds EMA (1) it is exactly
// MACD of the same periods, seeding included.
class MACDEXT {
 public:
  MACDEXT(std::uint64_t fastperiod, std::uint8_t fastmatype, std::uint64_t slowperiod, std::uint8_t slowmatype,
          std::uint64_t signalperiod, std::uint8_t signalmatype);
  MacdOut next(double x);
  // next() of n inputs in a row, none of them NaN, into out = {macd,
  // signal, hist}: a piece at a time, the fast and slow averages side by
  // side through their bulk forms, then the signal average through its own
  // over each run of rows whose MACD value is a number.
  void next_many(const double* x, std::array<double*, 3> out, std::uint64_t n);

 private:
  MaStream fast_, slow_, signal_;
  std::optional<MACD> macd_;
};

// Inline, so that a caller compiled for fused multiply-add gets the
// instruction rather than a call.
inline MacdOut MACD::next(double x) {
  // A slow period of 0 never completes its seed; nothing needs keeping.
  if (q_ == 0) return {};
  const std::uint64_t c = count_++;
  if (c <= q_ - 1) {
    // The seeds are plain sums in input order: all q inputs for the slow
    // average, the last p of them for the fast one.
    slow_seed_ += x;
    if (c >= q_ - p_) fast_seed_ += x;
    if (c < q_ - 1) return {};
    slow_ = slow_seed_ / static_cast<double>(q_);
    fast_ = fast_seed_ / static_cast<double>(p_);
    const double m = fast_ - slow_;
    signal_seed_ += m;
    if (signal_n_ == 1) {
      signal_ = m;
      return {m, m, 0.0};
    }
    return {};
  }
  slow_ = std::fma(x - slow_, slow_k_, slow_);
  fast_ = std::fma(x - fast_, fast_k_, fast_);
  const double m = fast_ - slow_;
  if (c < lookback_) {
    signal_seed_ += m;
    return {};
  }
  if (c == lookback_) {
    signal_seed_ += m;
    signal_ = signal_seed_ / static_cast<double>(signal_n_);
  } else {
    signal_ = std::fma(signal_k_, m - signal_, signal_);
  }
  return {m, signal_, m - signal_};
}

// Inline, so that a caller compiled for fused multiply-add steps the
// exponential MACD with the instruction.
[[gnu::always_inline]] inline void MACDEXT::next_many(const double* x, std::array<double*, 3> out, std::uint64_t n) {
  if (macd_) {
    macd_->next_many(x, out, n);
    return;
  }
  constexpr std::uint64_t kPiece = 512;
  double f[kPiece], s[kPiece], m[kPiece], g[kPiece];
  for (std::uint64_t k = 0; k < n; k += kPiece) {
    const std::uint64_t len = n - k < kPiece ? n - k : kPiece;
    fast_.next_many_pair(slow_, x + k, f, s, len);
    double *om = out[0] + k, *og = out[1] + k, *oh = out[2] + k;
    // A piece whose MACD values are all numbers (past the warm-up) goes
    // through the signal average at once and out four rows at a time.
    lanes::rows(0, len, [&]<class L>(L, std::uint64_t t) __attribute__((always_inline)) {
      L::store(m + t, L::load(f + t) - L::load(s + t));
    });
    if (windows::magnitudes(m, len, std::numeric_limits<double>::infinity()).within) {
      signal_.next_many(m, g, len);
      lanes::rows(0, len, [&]<class L>(L, std::uint64_t t) __attribute__((always_inline)) {
        const typename L::V mv = L::load(m + t), gv = L::load(g + t), nan = L::splat(kNaN);
        const auto none = gv != gv;
        L::store(om + t, none ? nan : mv);
        L::store(og + t, none ? nan : gv);
        L::store(oh + t, none ? nan : mv - gv);
      });
      continue;
    }
    for (std::uint64_t t = 0; t < len;) {
      // A row without both averages feeds nothing; a MACD value that is
      // NaN (both averages infinite) goes to the signal average alone.
      if (f[t] != f[t] || s[t] != s[t]) {
        om[t] = og[t] = oh[t] = kNaN;
        ++t;
        continue;
      }
      std::uint64_t e = t;
      for (; e < len && f[e] == f[e] && s[e] == s[e]; ++e)
        if (m[e] != m[e]) break;
      if (e == t) {
        g[t] = signal_.next(m[t]);
        e = t + 1;
      } else {
        signal_.next_many(m + t, g + t, e - t);
      }
      for (; t < e; ++t) {
        if (g[t] != g[t]) {
          om[t] = og[t] = oh[t] = kNaN;
        } else {
          om[t] = m[t];
          og[t] = g[t];
          oh[t] = m[t] - g[t];
        }
      }
    }
  }
}

// Rate of change of the triple-smoothed seeded EMA, in percent.
class TRIX {
 public:
  explicit TRIX(std::uint64_t timeperiod) : chain_(timeperiod), n_(timeperiod) {}
  double next(double x) {
    if (n_ <= 1 || std::isnan(x)) return kNaN;
    double e[3];
    if (!chain_.step(x, e)) return kNaN;
    const double prev = prev_;
    const bool had_prev = has_prev_;
    prev_ = e[2];
    has_prev_ = true;
    if (!had_prev) return kNaN;
    return prev == 0.0 ? 0.0 : (e[2] - prev) / prev * 100.0;
  }
  // next() of n inputs in a row, none of them NaN. Once the chain is seeded
  // there is a previous value (its first value set it).
  [[gnu::always_inline]] void next_many(const double* x, double* out, std::uint64_t n) {
    double prev = prev_;
    chain_.many(
        x, out, n,
        [&](std::uint64_t k, const double(&e)[3]) __attribute__((always_inline)) {
          out[k] = prev == 0.0 ? 0.0 : (e[2] - prev) / prev * 100.0;
          prev = e[2];
        },
        [&](std::uint64_t k) __attribute__((always_inline)) {
          prev_ = prev;
          out[k] = next(x[k]);
          prev = prev_;
        });
    prev_ = prev;
  }

 private:
  EmaChain<3> chain_;
  std::uint64_t n_;
  bool has_prev_ = false;
  double prev_ = 0.0;
};

// Mean of the last k values, k being the row's period rounded and held in
// [minperiod, maxperiod]. The MA kind is accepted and has no effect. With
// minperiod > maxperiod no period is usable and every output is NaN.
class MAVP {
 public:
  MAVP(std::uint64_t minperiod, std::uint64_t maxperiod, std::uint8_t matype)
      : values_(window_ring(maxperiod)), min_(minperiod), max_(maxperiod), matype_(matype) {}
  double next(double value, double period);

 private:
  utils::RingBuffer<double> values_;
  std::uint64_t min_, max_;
  std::uint8_t matype_;
};

}  // namespace norvalis::indicators::incremental
