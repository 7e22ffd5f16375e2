// Windowed sums of deviations behind every rolling variance, standard
// deviation and least-squares fit.
//
// Sums are kept against a shift that is periodically moved to the window mean
// (re-centring), which keeps the subtraction of large nearly-equal sums from
// losing precision on long streams: every period pushes once the window is
// full, and while it fills each time it has doubled, so that filling a window
// costs O(period) in all.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/window_sums.hpp"
#include "core/lanes.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental::rolling_variance {

// o[j] = sqrt(o[j]) * scale for j < m, the IEEE square root: four rows per
// instruction where the processor has AVX (its square root does four in the
// time the two-lane one does two), two otherwise.
void sqrt_scaled(double* o, std::uint64_t m, double scale);

class RollingVariance {
 public:
  explicit RollingVariance(std::uint64_t period)
      : window_(utils::RingBuffer<double>::with_capacity(std::max<std::uint64_t>(period, 1))), period_(period) {}

  // Returns true when the window holds `period` values after the push.
  bool push(double x) {
    if (period_ == 0) return false;
    bool left_nonfinite = false;
    if (window_.len() >= period_) {
      const double v = *window_.pop_front();
      const double d = v - shift_;
      sum_dev_ -= d;
      sum_sq_dev_ -= d * d;
      if (!std::isfinite(v)) left_nonfinite = --nonfinite_ == 0;
    }
    window_.push_back(x);
    const double d = x - shift_;
    sum_dev_ += d;
    sum_sq_dev_ += d * d;
    nonfinite_ += !std::isfinite(x);
    ++pushes_since_recentre_;
    // Re-centred every period pushes once full, and while filling each time
    // the window has doubled since the last time (O(1) per push either way);
    // at once when the last non-finite value leaves or the sums go stale.
    const std::uint64_t len = window_.len();
    const bool full = len >= period_;
    const bool due = full ? pushes_since_recentre_ >= period_ : 2 * pushes_since_recentre_ >= len;
    hi_sq_ = sum_sq_dev_ > hi_sq_ ? sum_sq_dev_ : hi_sq_;
    if (due || left_nonfinite || stale(static_cast<double>(len), sum_dev_, sum_sq_dev_, hi_sq_)) recentre();
    return full;
  }

  // A full window without non-finite values: run_steady() can take rows.
  bool steady() const { return period_ != 0 && window_.len() == period_ && nonfinite_ == 0; }
  // push(x[k]) for steady rows, finite values entering and leaving (the
  // periodic re-centring included): emit(k, shift(), sum_dev(), sum_sq_dev()) for
  // each. Returns the rows done; the row it stopped at is left to push().
  template <class Emit>
  [[gnu::always_inline]] std::uint64_t run_steady(const double* x, std::uint64_t n, Emit&& emit) {
    double* slot = window_.slots();
    const std::uint64_t mask = window_.mask(), w = period_;
    std::uint64_t t = window_.tail(), pushes = pushes_since_recentre_, moved = 0;
    double shift = shift_, sd = sum_dev_, ssd = sum_sq_dev_, hi = hi_sq_;
    const double dw = static_cast<double>(w);
    std::uint64_t k = 0;
    for (; k < n; ++k) {
      const double old = slot[(t - w) & mask], v = x[k];
      if (!(std::fabs(v) <= std::numeric_limits<double>::max())) break;  // the window holds only finite values
      const double d = old - shift;
      sd -= d;
      ssd -= d * d;
      slot[t & mask] = v;
      ++t;
      const double e = v - shift;
      sd += e;
      ssd += e * e;
      hi = ssd > hi ? ssd : hi;
      if (++pushes == w || stale(dw, sd, ssd, hi)) {
        window_.rotate(k + 1 - moved);
        moved = k + 1;
        recentre();
        shift = shift_;
        sd = sum_dev_;
        ssd = hi = sum_sq_dev_;
        pushes = 0;
      }
      emit(k, shift, sd, ssd);
    }
    window_.rotate(k - moved);
    sum_dev_ = sd;
    sum_sq_dev_ = ssd;
    hi_sq_ = hi;
    pushes_since_recentre_ = pushes;
    return k;
  }

  // The sums of steady rows x[0, n) (what run_steady() emits), handed on a
  // piece at a time: take(j, m, shift, sd, ssd) for rows [j, j + m), row
  // j + i having shift[i], sd[i], ssd[i] (shift only when Shift is true).
  // Stops before the first non-finite value; returns the rows done.
  //
  // The first period rows take run_steady(). From there on the values
  // leaving are x's own, so the rows are formed in three passes of the same
  // operations: the re-centrings due every period rows, formed ahead four
  // side by side (they read only x: four independent chains, whatever the
  // period); then a piece at a time, the running sums, each run between two
  // re-centrings starting from its own (so runs overlap in the processor),
  // and the staleness test of every row, two at a time without a branch. A
  // row found stale is re-centred on its own, as push() does, the piece ends
  // there and the schedule starts again from it (what was formed after it
  // is formed again). The ring takes the window once, at the end.
  template <bool Shift, class Take>
  [[gnu::always_inline]] std::uint64_t steady_rows(const double* x, std::uint64_t n, Take&& take) {
    constexpr std::uint64_t kPiece = 64;
    double shift_at[Shift ? kPiece : 1], sd_at[kPiece], ssd_at[kPiece];
    const std::uint64_t w = period_;
    std::uint64_t k = 0;
    // Rows whose leaving values are the ring's.
    while (k < n && k < w) {
      const std::uint64_t m = std::min({n - k, w - k, kPiece});
      const std::uint64_t done = run_steady(x + k, m, [&](std::uint64_t j, double a, double b, double c)
                                                           __attribute__((always_inline)) {
        if constexpr (Shift) shift_at[j] = a;
        sd_at[j] = b;
        ssd_at[j] = c;
      });
      if (done != 0) take(k, done, shift_at, sd_at, ssd_at);
      k += done;
      if (done < m) return k;
    }
    if (k == n) return k;
    const std::uint64_t from = k, tail = window_.tail();
    double shift = shift_, sd = sum_dev_, ssd = sum_sq_dev_, hi = hi_sq_;
    std::uint64_t pushes = pushes_since_recentre_;
    const double dw = static_cast<double>(w);
    // Pieces shrink while rows turn out stale (short windows of a trending
    // series: every few rows at period 2), so that little is formed in vain.
    std::uint64_t piece = kPiece;
    // Re-centrings formed ahead, four side by side (their windows lie in x):
    // due[used, queued) for the rows due from here on; ahead is the row of
    // the first one not yet formed.
    constexpr std::uint64_t kAhead = kPiece + 4;
    Centre due[kAhead];
    std::uint64_t used = 0, queued = 0, ahead = k + (w - 1 - pushes);
    while (k < n) {
      std::uint64_t m = finite_run(x + k, std::min(n - k, piece));
      if (m == 0) break;
      // The rows first, first + w, ... of the piece are due.
      const std::uint64_t first = w - 1 - pushes;
      const std::uint64_t centres = first < m ? (m - 1 - first) / w + 1 : 0;
      if (queued - used < centres) {
        const std::uint64_t left = queued - used;
        for (std::uint64_t i = 0; i < left; ++i) due[i] = due[used + i];
        // Four at least (a long window's next ones are far ahead), as many
        // as the stretch holds.
        const std::uint64_t want = (centres - left + 3) / 4 * 4, there = (n - 1 - ahead) / w + 1;
        const std::uint64_t more = std::min(want, there);
        centres_over(x + ahead + 1 - w, w, more, due + left);
        used = 0;
        queued = left + more;
        ahead += more * w;
      }
      // The running sums, stored with each row's largest S2 (NaN on the rows
      // re-centred, which push() does not test).
      double hi_at[kPiece];
      // Tested a chunk at a time, so that a stale row wastes little, each
      // chunk once the next one is formed (by then its values have left the
      // store queue, where a vector load would wait for them).
      constexpr std::uint64_t kChunk = 16;
      std::uint64_t j = 0, c = 0, next_due = first, r = m, tested = 0;
      const auto test = [&](std::uint64_t to) __attribute__((always_inline)) {
        const std::uint64_t f = tested + first_stale(dw, sd_at + tested, ssd_at + tested, hi_at + tested, to - tested);
        tested = to;
        if (f < to) r = f;
        return f < to;
      };
      while (j < m) {
        const std::uint64_t from_j = j, end = m - j < kChunk ? m : j + kChunk;
        for (;;) {
          const std::uint64_t stop = next_due < end ? next_due : end;
          for (; j < stop; ++j) {
            const double d = x[k + j - w] - shift, e = x[k + j] - shift;
            sd = (sd - d) + e;
            ssd = (ssd - d * d) + e * e;
            hi = ssd > hi ? ssd : hi;
            if constexpr (Shift) shift_at[j] = shift;
            sd_at[j] = sd;
            ssd_at[j] = ssd;
            hi_at[j] = hi;
          }
          if (j == end) break;
          shift = due[used].shift;
          sd = due[used].sd;
          ssd = hi = due[used].ssd;
          ++used;
          ++c;
          if constexpr (Shift) shift_at[j] = shift;
          sd_at[j] = sd;
          ssd_at[j] = ssd;
          hi_at[j] = std::numeric_limits<double>::quiet_NaN();
          ++j;
          next_due += w;
        }
        if (from_j != 0 && test(from_j)) break;
      }
      if (r == m) test(m);
      pushes = c != 0 ? m - 1 - (next_due - w) : pushes + m;
      if (r < m) {
        // Row r re-centred out of turn: the rows after it are formed again.
        const Centre o = centre_of(x + k + r + 1 - w, w);
        shift = o.shift;
        sd = o.sd;
        ssd = hi = o.ssd;
        pushes = 0;
        if constexpr (Shift) shift_at[r] = shift;
        sd_at[r] = sd;
        ssd_at[r] = ssd;
        m = r + 1;
        piece = piece > 16 ? piece / 2 : 16;
        // The schedule starts again from row r.
        used = queued = 0;
        ahead = k + r + w;
      } else {
        piece = piece < kPiece ? piece * 2 : kPiece;
      }
      take(k, m, shift_at, sd_at, ssd_at);
      k += m;
    }
    // The ring takes the last w values pushed.
    double* slot = window_.slots();
    const std::uint64_t mask = window_.mask();
    for (std::uint64_t i = k - from > w ? k - w : from; i < k; ++i) slot[(tail + (i - from)) & mask] = x[i];
    window_.rotate(k - from);
    shift_ = shift;
    sum_dev_ = sd;
    sum_sq_dev_ = ssd;
    hi_sq_ = hi;
    pushes_since_recentre_ = pushes;
    return k;
  }

  // variance() of steady rows into out (see steady_rows): the divisions four
  // rows at a time. Returns the rows done.
  [[gnu::always_inline]] std::uint64_t variances(const double* x, double* out, std::uint64_t n) {
    return variances(x, out, n, [](double*, std::uint64_t) {});
  }
  // The same, then finish(o, m) over each piece's rows o[0, m) while they
  // are at hand.
  template <class Finish>
  [[gnu::always_inline]] std::uint64_t variances(const double* x, double* out, std::uint64_t n, Finish&& finish) {
    const double dn = static_cast<double>(period_);
    return steady_rows<false>(x, n, [&](std::uint64_t k, std::uint64_t m, const double*, const double* sd,
                                        const double* ssd) __attribute__((always_inline)) {
      double* o = out + k;
      lanes::rows(0, m, [&](auto l, std::uint64_t j) __attribute__((always_inline)) {
        using L = decltype(l);
        L::store(o + j, variance_of<L>(L::load(sd + j), L::load(ssd + j), dn));
      });
      finish(o, m);
    });
  }

  double mean() const {
    if (window_.len() == 0) return std::numeric_limits<double>::quiet_NaN();
    return shift_ + sum_dev_ / static_cast<double>(window_.len());
  }
  double variance() const {
    if (window_.len() == 0) return std::numeric_limits<double>::quiet_NaN();
    return variance_of<lanes::One>(sum_dev_, sum_sq_dev_, static_cast<double>(window_.len()));
  }
  // The variance of n values from their sums about a shift, lane by lane:
  // max(0, (sum_sq_dev - sum_dev^2 / n) / n), NaN giving 0.
  template <class L>
  [[gnu::always_inline]] static typename L::V variance_of(typename L::V sd, typename L::V ssd, double n) {
    return L::fmax(L::splat(0.0), (ssd - sd * sd / n) / n);
  }

  std::uint64_t period() const { return period_; }
  std::uint64_t len() const { return window_.len(); }
  // True while a NaN or an infinity is among the values held.
  bool holds_nonfinite() const { return nonfinite_ != 0; }
  const utils::RingBuffer<double>& window() const { return window_; }
  double shift() const { return shift_; }
  double sum_dev() const { return sum_dev_; }
  double sum_sq_dev() const { return sum_sq_dev_; }

 private:
  // Sums whose rounding would show: the spread n·S2 − S1² keeps less than
  // 1/64 of n·S2 (the values have moved far from the shift), or S2 has
  // fallen far below its largest since the last re-centring (a value far
  // from the others has left).
  // Lane by lane for vectors of rows (first_stale), a bool for one row.
  template <class V>
  [[gnu::always_inline]] static auto stale_lanes(double n, V sd, V ssd, V hi) {
    const V nss = n * ssd;
    return (nss - sd * sd < windows::kCancellation * nss) | (ssd < windows::kDrop * hi);
  }
  static bool stale(double n, double sd, double ssd, double hi) { return stale_lanes(n, sd, ssd, hi); }
  // Two lanes of doubles and of their compare masks.
  using V2 = double __attribute__((vector_size(16)));
  using M2 = long long __attribute__((vector_size(16)));
  // A re-centring: the window's mean as the shift, the sums about it.
  struct Centre {
    double shift, sd, ssd;
  };
  // The re-centring of n values, value(i) the i-th oldest: their mean as the
  // shift (one value throughout is its own mean, whatever the division
  // rounds to), the sums about it.
  template <class Value>
  [[gnu::always_inline]] static Centre centre_of(std::uint64_t n, Value&& value) {
    const double first = value(0);
    double s = 0.0;
    bool flat = true;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double v = value(i);
      s += v;
      flat = flat && v == first;
    }
    const double m = flat ? first : s / static_cast<double>(n);
    double sd = 0.0, ssd = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
      const double d = value(i) - m;
      sd += d;
      ssd += d * d;
    }
    return {m, sd, ssd};
  }
  [[gnu::always_inline]] static Centre centre_of(const double* p, std::uint64_t n) {
    return centre_of(n, [p](std::uint64_t i) { return p[i]; });
  }
  // The re-centrings of the count windows of n values each from p: window q
  // is p[q·n, (q+1)·n). Four at a time, one per lane of two vectors (of two
  // lanes, which every x86-64 has), each lane in the order of centre_of():
  // four independent chains of additions.
  [[gnu::always_inline]] static void centres_over(const double* p, std::uint64_t n, std::uint64_t count,
                                                  Centre* out) {
    const double dn = static_cast<double>(n);
    std::uint64_t q = 0;
    for (; q + 4 <= count; q += 4) {
      const double* a = p + q * n;
      const double *b = a + n, *c = b + n, *d = c + n;
      const V2 first_ab = {a[0], b[0]}, first_cd = {c[0], d[0]};
      V2 s_ab = {0.0, 0.0}, s_cd = s_ab;
      M2 flat_ab = {-1, -1}, flat_cd = flat_ab;
      for (std::uint64_t i = 0; i < n; ++i) {
        const V2 ab = {a[i], b[i]}, cd = {c[i], d[i]};
        s_ab += ab;
        s_cd += cd;
        flat_ab &= ab == first_ab;
        flat_cd &= cd == first_cd;
      }
      const V2 m_ab = flat_ab != 0 ? first_ab : s_ab / dn, m_cd = flat_cd != 0 ? first_cd : s_cd / dn;
      V2 sd_ab = {0.0, 0.0}, sd_cd = sd_ab, ssd_ab = sd_ab, ssd_cd = sd_ab;
      for (std::uint64_t i = 0; i < n; ++i) {
        const V2 e_ab = V2{a[i], b[i]} - m_ab, e_cd = V2{c[i], d[i]} - m_cd;
        sd_ab += e_ab;
        sd_cd += e_cd;
        ssd_ab += e_ab * e_ab;
        ssd_cd += e_cd * e_cd;
      }
      out[q] = {m_ab[0], sd_ab[0], ssd_ab[0]};
      out[q + 1] = {m_ab[1], sd_ab[1], ssd_ab[1]};
      out[q + 2] = {m_cd[0], sd_cd[0], ssd_cd[0]};
      out[q + 3] = {m_cd[1], sd_cd[1], ssd_cd[1]};
    }
    for (; q < count; ++q) out[q] = centre_of(p + q * n, n);
  }
  // The length of the run of finite values x[0, n) starts with.
  static std::uint64_t finite_run(const double* x, std::uint64_t n) {
    const V2 big = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    const M2 magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    std::uint64_t j = 0;
    for (; j + 4 <= n; j += 4) {
      V2 u, v;
      std::memcpy(&u, x + j, sizeof u);
      std::memcpy(&v, x + j + 2, sizeof v);
      const M2 ok = (reinterpret_cast<V2>(reinterpret_cast<M2>(u) & magnitude) <= big) &
                    (reinterpret_cast<V2>(reinterpret_cast<M2>(v) & magnitude) <= big);
      if ((ok[0] & ok[1]) == 0) break;
    }
    while (j < n && std::fabs(x[j]) <= std::numeric_limits<double>::max()) ++j;
    return j;
  }
  // The first of rows [0, m) whose sums stale() finds stale (m if none);
  // rows whose hi is NaN are not tested. Stale rows are rare: the test runs
  // two rows at a time without a branch, and the row is searched for only
  // when one was found.
  static std::uint64_t first_stale(double n, const double* sd, const double* ssd, const double* hi, std::uint64_t m) {
    M2 any = {0, 0};
    std::uint64_t j = 0;
    for (; j + 2 <= m; j += 2) {
      V2 s, q, h;
      std::memcpy(&s, sd + j, sizeof s);
      std::memcpy(&q, ssd + j, sizeof q);
      std::memcpy(&h, hi + j, sizeof h);
      any |= stale_lanes(n, s, q, h) & (h == h);
    }
    if ((any[0] | any[1]) != 0) j = 0;
    for (; j < m; ++j)
      if (hi[j] == hi[j] && stale(n, sd[j], ssd[j], hi[j])) return j;
    return m;
  }
  void recentre() {
    const Centre c = centre_of(window_.len(), [this](std::uint64_t i) { return window_.at_unchecked(i); });
    pushes_since_recentre_ = 0;
    shift_ = c.shift;
    sum_dev_ = c.sd;
    sum_sq_dev_ = hi_sq_ = c.ssd;
  }

  utils::RingBuffer<double> window_;
  std::uint64_t period_;
  double shift_ = 0.0;
  double sum_dev_ = 0.0;
  double sum_sq_dev_ = 0.0;
  double hi_sq_ = 0.0;  // the largest sum_sq_dev since the last re-centring
  std::uint64_t pushes_since_recentre_ = 0;
  std::uint64_t nonfinite_ = 0;
};

}  // namespace norvalis::indicators::incremental::rolling_variance
