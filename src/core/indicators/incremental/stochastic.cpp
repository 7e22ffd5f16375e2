#include "core/indicators/incremental/stochastic.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <vector>

#include "core/indicators/windows.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// True while input number k (0-based) is inside a lookback of `sum - minus`.
// The lookback is unsigned and wraps like the periods it is made of: periods
// adding up to less than `minus` give a lookback no stream ever passes, so the
// function stays NaN, as for any other unusable period.
bool within_lookback(std::uint64_t k, std::uint64_t sum, std::uint64_t minus) { return k < sum - minus; }

// An average of values in [0, 100] is in [0, 100] too, whatever its running
// sums round to. NaN stays NaN.
double in_percent(double v) { return v > 100.0 ? 100.0 : (v < 0.0 ? 0.0 : v); }

}  // namespace

namespace stoch {

bool HlWindow::push(double high, double low, HlRange& out) {
  const std::uint64_t k = count_++;
  highs_.push(nan_never_wins<true>(high));
  lows_.push(nan_never_wins<false>(low));
  if (k + 1 < n_) return false;
  const double highest = highs_.value(), lowest = lows_.value();
  out = {highest, lowest, highest - lowest};
  return true;
}

double fast_k(double close, const HlRange& r) {
  if (!(r.range > 0.0)) return 50.0;
  const double k = (close - r.lowest) * 100.0 / r.range;
  return close <= r.highest && k > 100.0 ? 100.0 : k;
}

namespace {

constexpr std::uint64_t kPiece = 512;

// The piece loop of both stochastics' next_many: each piece's window
// extremes and fast %K values, NaN for the rows still warming up. A piece
// holding a NaN fast %K (the averages' bulk forms take none) goes row by
// row through one(k, f) with the row's input number k; any other through
// averages(f, first, m, ok, od, k0) for its rows [first, m), row t being
// input number k0 + t.
template <class One, class Averages>
void fast_k_pieces(HlWindow& window, std::uint64_t& count, const double* high, const double* low, const double* close,
                   std::array<double*, 2> out, std::uint64_t n, One&& one, Averages&& averages) {
  double f[kPiece], hi[kPiece], lo[kPiece];
  for (std::uint64_t p = 0; p < n; p += kPiece) {
    const std::uint64_t m = n - p < kPiece ? n - p : kPiece;
    const std::uint64_t k0 = count;
    count += m;
    const std::uint64_t first = window.push_many(high + p, low + p, hi, lo, m);
    bool nan_k = false;
    for (std::uint64_t t = first; t < m; ++t) {
      f[t] = fast_k(close[p + t], {hi[t], lo[t], hi[t] - lo[t]});
      nan_k |= f[t] != f[t];
    }
    double* ok = out[0] + p;
    double* od = out[1] + p;
    for (std::uint64_t t = 0; t < first; ++t) ok[t] = od[t] = kNaN;
    if (nan_k) {
      for (std::uint64_t t = first; t < m; ++t) std::tie(ok[t], od[t]) = one(k0 + t, f[t]);
    } else {
      averages(static_cast<const double*>(f), first, m, ok, od, k0);
    }
  }
}

}  // namespace

STOCH::STOCH(std::uint64_t fastk_period, std::uint64_t slowk_period, std::uint8_t slowk_matype,
             std::uint64_t slowd_period, std::uint8_t slowd_matype)
    : window_(fastk_period),
      slowk_(slowk_period, slowk_matype),
      slowd_(slowd_period, slowd_matype),
      fastk_period_(fastk_period),
      slowk_period_(slowk_period),
      slowd_period_(slowd_period),
      slowk_matype_(slowk_matype),
      slowd_matype_(slowd_matype) {}

std::pair<double, double> STOCH::next(double high, double low, double close) {
  const std::uint64_t k = count_++;
  HlRange r;
  if (!window_.push(high, low, r)) return {kNaN, kNaN};
  return after_range(k, fast_k(close, r));
}

std::pair<double, double> STOCH::after_range(std::uint64_t k, double f) {
  wild_ += !(f >= 0.0 && f <= 100.0);
  const double s = slowk_.next(f);
  // The %D average only ever sees slow %K numbers.
  const double d = std::isnan(s) ? kNaN : slowd_.next(s);
  if (within_lookback(k, fastk_period_ + slowk_period_ + slowd_period_, 3)) return {kNaN, kNaN};
  if (wild_ == 0) return {in_percent(s), in_percent(d)};
  return {s, d};
}

void STOCH::next_many(const double* high, const double* low, const double* close, std::array<double*, 2> out,
                      std::uint64_t n) {
  fast_k_pieces(
      window_, count_, high, low, close, out, n, [&](std::uint64_t k, double f) { return after_range(k, f); },
      [&](const double* f, std::uint64_t first, std::uint64_t m, double* ok, double* od, std::uint64_t k0) {
        double s[kPiece], d[kPiece];
        slowk_.next_many(f + first, s + first, m - first);
        // The %D average only ever sees slow %K numbers.
        for (std::uint64_t t = first; t < m;) {
          if (s[t] != s[t]) {
            d[t++] = kNaN;
            continue;
          }
          std::uint64_t e = t + 1;
          while (e < m && s[e] == s[e]) ++e;
          slowd_.next_many(s + t, d + t, e - t);
          t = e;
        }
        const std::uint64_t lookback = fastk_period_ + slowk_period_ + slowd_period_;
        for (std::uint64_t t = first; t < m; ++t) {
          wild_ += !(f[t] >= 0.0 && f[t] <= 100.0);
          if (within_lookback(k0 + t, lookback, 3)) {
            ok[t] = od[t] = kNaN;
          } else if (wild_ == 0) {
            ok[t] = in_percent(s[t]);
            od[t] = in_percent(d[t]);
          } else {
            ok[t] = s[t];
            od[t] = d[t];
          }
        }
      });
}

STOCHF::STOCHF(std::uint64_t fastk_period, std::uint64_t fastd_period, std::uint8_t fastd_matype)
    : window_(fastk_period),
      fastd_(fastd_period, fastd_matype),
      fastk_period_(fastk_period),
      fastd_period_(fastd_period),
      fastd_matype_(fastd_matype) {}

std::pair<double, double> STOCHF::next(double high, double low, double close) {
  const std::uint64_t k = count_++;
  HlRange r;
  if (!window_.push(high, low, r)) return {kNaN, kNaN};
  return after_range(k, fast_k(close, r));
}

std::pair<double, double> STOCHF::after_range(std::uint64_t k, double f) {
  wild_ += !(f >= 0.0 && f <= 100.0);
  const double d = fastd_.next(f);
  if (within_lookback(k, fastk_period_ + fastd_period_, 2)) return {kNaN, kNaN};
  return {f, wild_ == 0 ? in_percent(d) : d};
}

void STOCHF::next_many(const double* high, const double* low, const double* close, std::array<double*, 2> out,
                       std::uint64_t n) {
  fast_k_pieces(
      window_, count_, high, low, close, out, n, [&](std::uint64_t k, double f) { return after_range(k, f); },
      [&](const double* f, std::uint64_t first, std::uint64_t m, double* ok, double* od, std::uint64_t k0) {
        fastd_.next_many(f + first, od + first, m - first);
        const std::uint64_t lookback = fastk_period_ + fastd_period_;
        for (std::uint64_t t = first; t < m; ++t) {
          wild_ += !(f[t] >= 0.0 && f[t] <= 100.0);
          if (within_lookback(k0 + t, lookback, 2)) {
            ok[t] = od[t] = kNaN;
          } else {
            ok[t] = f[t];
            if (wild_ == 0) od[t] = in_percent(od[t]);
          }
        }
      });
}

STOCHRSI::STOCHRSI(std::uint64_t timeperiod, std::uint64_t fastk_period, std::uint64_t fastd_period,
                   std::uint8_t fastd_matype)
    : rsi_(timeperiod),
      highest_(fastk_period),
      lowest_(fastk_period),
      fastd_(fastd_period, fastd_matype),
      timeperiod_(timeperiod),
      fastk_period_(fastk_period),
      fastd_period_(fastd_period),
      fastd_matype_(fastd_matype) {}

std::pair<double, double> STOCHRSI::place(double rsi) {
  const std::uint64_t k = count_++;
  if (!std::isnan(rsi)) {
    ++rsi_count_;
    highest_.push(rsi);
    lowest_.push(rsi);
    newest_rsi_ = rsi;
  }
  if (rsi_count_ < fastk_period_) return {kNaN, kNaN};
  const double lowest = lowest_.value();
  const double spread = highest_.value() - lowest;
  // The newest RSI is inside its own range: never above 100.
  const double fastk = spread > 0.0 ? numeric::fmin_inline((newest_rsi_ - lowest) * 100.0 / spread, 100.0) : 50.0;
  // Every fast %K is in [0, 100]: so is their average.
  const double d = in_percent(fastd_.next(fastk));
  if (within_lookback(k, timeperiod_ + fastk_period_ + fastd_period_, 2)) return {kNaN, kNaN};
  return {fastk, d};
}

bool STOCHRSI::place_many(const double* rsi, double* fastk, double* fastd, std::uint64_t m) {
  if (rsi_count_ + 1 < fastk_period_ || within_lookback(count_, timeperiod_ + fastk_period_ + fastd_period_, 2))
    return false;
  for (std::uint64_t j = 0; j < m; ++j)
    if (rsi[j] != rsi[j]) return false;
  constexpr std::uint64_t kRows = 256;
  double hi[kRows], lo[kRows];
  for (std::uint64_t p = 0; p < m; p += kRows) {
    const std::uint64_t q = m - p < kRows ? m - p : kRows;
    highest_.push_many(rsi + p, hi, q);
    lowest_.push_many(rsi + p, lo, q);
    // place()'s fast %K: fmin_inline(.., 100) is the smaller of the two for
    // a number, and 100 for NaN, as the select below.
    using V = double __attribute__((vector_size(16)));
    const V hundred = {100.0, 100.0}, fifty = {50.0, 50.0};
    std::uint64_t j = 0;
    for (; j + 2 <= q; j += 2) {
      V r, h, l;
      std::memcpy(&r, rsi + p + j, sizeof r);
      std::memcpy(&h, hi + j, sizeof h);
      std::memcpy(&l, lo + j, sizeof l);
      const V spread = h - l, k = (r - l) * 100.0 / spread;
      const V f = spread > 0.0 ? (k < hundred ? k : hundred) : fifty;
      std::memcpy(fastk + p + j, &f, sizeof f);
    }
    for (; j < q; ++j) {
      const double spread = hi[j] - lo[j];
      fastk[p + j] = spread > 0.0 ? numeric::fmin_inline((rsi[p + j] - lo[j]) * 100.0 / spread, 100.0) : 50.0;
    }
  }
  fastd_.next_many(fastk, fastd, m);
  // Every fast %K is in [0, 100]: so is their average.
  for (std::uint64_t j = 0; j < m; ++j) fastd[j] = in_percent(fastd[j]);
  count_ += m;
  rsi_count_ += m;
  newest_rsi_ = rsi[m - 1];
  return true;
}

}  // namespace stoch

namespace detail {

template class WindowExtreme<true, false>;
template class WindowExtreme<false, false>;
template class WindowExtreme<true, true>;
template class WindowExtreme<false, true>;

}  // namespace detail

namespace willr {

}  // namespace willr

namespace cci {

CCI::CCI(std::uint64_t timeperiod) : n_(windows::checked_tables(timeperiod)) {}

double CCI::next(double high, double low, double close) {
  if (n_ <= 1) return kNaN;
  const double tp = (close + (low + high)) / 3.0;
  const std::uint64_t i = count_++;
  // The slots are made as the window fills.
  if (i < n_) typical_.push_back(tp);
  else tally_.leave(std::exchange(typical_[slot_], tp));
  tally_.enter(tp);
  slot_ = slot_ + 1 == n_ ? 0 : slot_ + 1;
  if (i + 1 < n_ || tally_.nonfinite != 0) return kNaN;
  const double nf = static_cast<double>(n_);
  double sum = 0.0;
  for (const double v : typical_) sum += v - tp;
  const double shift = sum / nf;  // mean − tp
  double dev = 0.0;
  for (const double v : typical_) dev += std::fabs((v - tp) - shift);
  const double md = dev / nf;
  if (!(md > kTypicalNoise * std::fabs(tp))) return 0.0;
  return -shift / (md * 0.015);
}

}  // namespace cci

namespace ultosc {

ULTOSC::ULTOSC(std::uint64_t timeperiod1, std::uint64_t timeperiod2, std::uint64_t timeperiod3)
    : periods_{timeperiod1, timeperiod2, timeperiod3},
      longest_(std::max({timeperiod1, timeperiod2, timeperiod3})),
      bp_(window_ring(longest_, 1)),
      tr_(window_ring(longest_, 1)) {}

void ULTOSC::resum(int j) {
  const std::uint64_t len = bp_.len();
  double bs = 0.0, ts = 0.0;
  for (std::uint64_t q = len - periods_[j]; q < len; ++q) {
    bs += bp_.at_unchecked(q);
    ts += tr_.at_unchecked(q);
  }
  bp_sum_[j] = bs;
  tr_sum_[j] = ts;
}

double ULTOSC::next(double high, double low, double close) {
  if (!has_prev_close_) {
    prev_close_ = close;
    has_prev_close_ = true;
    return kNaN;
  }
  const double true_low = numeric::fmin_inline(low, prev_close_);
  const double true_high = numeric::fmax_inline(high, prev_close_);
  prev_close_ = close;
  // The longest period's values give the first value; one more is held so
  // that each later bar can take out the value that leaves a period's span.
  bp_.push_oldest_first(close - true_low, longest_ + 1);
  tr_.push_oldest_first(true_high - true_low, longest_ + 1);
  const std::uint64_t len = bp_.len();
  if (len < longest_) return kNaN;
  const double bp_new = bp_.at_unchecked(len - 1), tr_new = tr_.at_unchecked(len - 1);
  double a[3];
  for (int j = 0; j < 3; ++j) {
    const std::uint64_t p = periods_[j];
    if (!initialised_) {
      resum(j);
      for (std::uint64_t q = len - p; q < len; ++q) {
        bp_tally_[j].enter(bp_.at_unchecked(q));
        tr_tally_[j].enter(tr_.at_unchecked(q));
      }
    } else {
      // The value p places before the newest leaves the period's span (with
      // p = 0 the newest enters and leaves at once).
      const std::uint64_t out = len - 1 - p;
      const double bp_old = bp_.at_unchecked(out), tr_old = tr_.at_unchecked(out);
      bp_sum_[j] = bp_sum_[j] + bp_new - bp_old;
      tr_sum_[j] = tr_sum_[j] + tr_new - tr_old;
      bp_tally_[j].enter(bp_new);
      tr_tally_[j].enter(tr_new);
      const bool rebuild_bp = bp_tally_[j].leave(bp_old);
      if (tr_tally_[j].leave(tr_old) || rebuild_bp) resum(j);
    }
    if (bp_tally_[j].all_zero()) bp_sum_[j] = 0.0;
    if (tr_tally_[j].all_zero()) tr_sum_[j] = 0.0;
    a[j] = average(bp_sum_[j], tr_sum_[j]);
  }
  initialised_ = true;
  return oscillator(a[0], a[1], a[2]);
}

}  // namespace ultosc

namespace aroon {

std::pair<double, double> AROON::next(double high, double low) {
  double down, up;
  if (!trackers_.push(high, low, down, up)) return {kNaN, kNaN};
  return {down, up};
}

}  // namespace aroon

}  // namespace norvalis::indicators::incremental
