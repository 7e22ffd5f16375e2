// Running forms of the sums that a windowed indicator would otherwise add up
// over its whole window on every row (weighted averages, least-squares
// lines, correlations): O(1) per row, agreeing with the sums added afresh to
// within a few ulps of the largest sums held (1e-12 relative on ordinary
// data).
//
// How they stay close:
// * Every max(n, kResumRows) pushes the sums are formed afresh from the
//   window, in the order a per-row re-add uses, so that rounding drift stays
//   bounded; so they are whenever a non-finite value has left (WindowTally).
// * Sums that feed a difference of large terms (a slope, a variance) are
//   kept of values taken relative to a reference K inside the window's range
//   (its mean at the last re-sum), so that their rounding scales with the
//   window's swings and not with its level; they are re-summed as soon as
//   the values have moved far from K (their spread keeps less than 1/64 of
//   their sum of squares) or a far larger value has left (kDrop).
// * A window holding one repeated value (EqualRun) has sums of exactly zero
//   about K = that value, whatever rounding left before.
//
// Each form owns its ring (oldest first) and reads it only to re-sum.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators::windows {

// What a running window sum needs besides the sum: how many of the values
// it holds are not zero (rounding leftovers must not outlive a window of
// zeros where a branch tests the sum) and how many are not finite (a NaN or
// an infinity must stop counting once it has left the window).
struct WindowTally {
  std::uint64_t nonzero = 0;
  std::uint64_t nonfinite = 0;
  void enter(double x) {
    nonzero += x != 0.0;
    nonfinite += !std::isfinite(x);
  }
  // True when x was the last non-finite value held: the owner rebuilds its
  // sum from the window, which no longer holds anything non-finite.
  bool leave(double x) {
    nonzero -= x != 0.0;
    if (std::isfinite(x)) return false;
    return --nonfinite == 0;
  }
  bool all_zero() const { return nonzero == 0; }
};

// The mean of a ring's values (finite ones, at least one): the reference a
// re-sum takes its values about, so that right after it their sum is close
// to 0 and their spread keeps all of their sum of squares. A window of one
// value gives that value itself (the rounded mean of n copies of 100.7 is
// not 100.7): its sums about it are then exactly 0, where a reference a
// rounding away would leave every row's sums too close to their rounding
// to trust, and a re-sum on every row.
// Rings of one length in one pass: their additions interleave instead of
// each waiting on the one before.
template <class... Ring>
inline std::array<double, sizeof...(Ring)> ring_means(const Ring&... ring) {
  constexpr std::size_t N = sizeof...(Ring);
  const utils::RingBuffer<double>* r[N] = {&ring...};
  const std::uint64_t m = r[0]->len();
  double s[N], first[N];
  bool flat[N];
#pragma GCC unroll 4
  for (std::size_t j = 0; j < N; ++j) {
    s[j] = 0.0;
    first[j] = m != 0 ? r[j]->at_unchecked(0) : 0.0;
    flat[j] = m != 0;
  }
  for (std::uint64_t i = 0; i < m; ++i) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < N; ++j) {
      const double v = r[j]->at_unchecked(i);
      s[j] += v;
      flat[j] = flat[j] && v == first[j];
    }
  }
  std::array<double, N> mean;
  for (std::size_t j = 0; j < N; ++j) mean[j] = flat[j] ? first[j] : s[j] / static_cast<double>(m);
  return mean;
}
inline double ring_mean(const utils::RingBuffer<double>& ring) { return ring_means(ring)[0]; }

// The values pushed since a window's sums were last formed afresh, added
// in the order they came from 0.0, and how many. Once as many have come as
// the window holds (a window of n re-summed on its clock every n pushes),
// they are the window, oldest first: `sum` is then the sum a re-sum would
// add up value by value, there already, where the re-sum would wait on a
// chain of additions as long as the window.
struct PushedSum {
  double sum = 0.0;
  std::uint64_t count = 0;
  void add(double x) {
    sum += x;
    ++count;
  }
};

// a > b ? a : b in one max instruction (a select the compiler may otherwise
// route through the integer registers, on a running maximum's chain).
inline double larger(double a, double b) { return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b))); }

// Running sums whose difference keeps less than this share of its terms
// are formed afresh about the window's mean.
inline constexpr double kCancellation = 1.0 / 64.0;

// Σd² of the values held (d as the owner takes them), running, with its
// largest value since the sums were last formed afresh.
struct Swings {
  void enter(double d) {
    sq += d * d;
    hi = sq > hi ? sq : hi;
  }
  void leave(double d) { sq -= d * d; }
  // A value far larger than those held has left since the last re-sum.
  bool dropped() const { return sq < kDrop * hi; }
  void reset() { sq = hi = 0.0; }
  void add_exact(double d) {
    sq += d * d;
    hi = sq;
  }

  double sq = 0.0, hi = 0.0;
};

// The run of equal values ending with the newest push (NaN equals nothing).
struct EqualRun {
  // Returns the run's length, the newest value included.
  std::uint64_t push(double x) {
    run = next(x);
    last = x;
    return run;
  }
  std::uint64_t next(double x) const { return x == last && run != 0 ? run + 1 : 1; }

  double last = 0.0;
  std::uint64_t run = 0;
};

// Bulk stepping for the plugins' row loops: a core's next_many(x, out, n)
// writes what n calls of next() would give, for inputs without NaN. Rows in
// the steady state (window full, stages seeded, values finite) run in a loop
// whose state lives in locals; every other row takes next().
//
// Rows [0, n) up to the first for which nan_at(k) holds (whose number is
// returned; n when there is none): while ready(), fast(k) takes rows from k
// on and returns how many, stopping at such a row by a test of its own; the
// row it stopped at (or any row while not ready) takes slow(k) unless
// nan_at(k). A core's next_until_nan(x, out, n) is this with nan_at testing
// its inputs.
template <class NanAt, class Ready, class Fast, class Slow>
[[gnu::always_inline]] inline std::uint64_t bulk_rows_until(std::uint64_t n, NanAt&& nan_at, Ready&& ready, Fast&& fast,
                                                            Slow&& slow) {
  for (std::uint64_t k = 0; k < n;) {
    if (ready()) {
      k += fast(k);
      if (k == n) return n;
    }
    if (nan_at(k)) return k;
    slow(k);
    ++k;
  }
  return n;
}

// The same over rows without NaN: rows [0, n), while ready(), fast(k) takes
// rows from k on and returns how many; the row it stopped at (or any row
// while not ready) takes slow(k).
template <class Ready, class Fast, class Slow>
[[gnu::always_inline]] inline void bulk_rows(std::uint64_t n, Ready&& ready, Fast&& fast, Slow&& slow) {
  bulk_rows_until(n, [](std::uint64_t) __attribute__((always_inline)) { return false; }, ready, fast, slow);
}

// A steady loop in two passes over blocks of up to B rows: run(k, m) steps
// the running sums through up to m rows from row k (their chains of
// additions, row after row) and stores what each row's value needs;
// finish(k, r) turns the r rows it did into values in a pass of its own
// (lanes()), where the divisions and square roots of several rows share an
// instruction and stay off the chains. The operations are those of one
// loop, in the same order: the same values. Returns the rows done, stopping
// where run() stopped short.
template <std::uint64_t B, class Run, class Finish>
[[gnu::always_inline]] inline std::uint64_t in_blocks(std::uint64_t m, Run&& run, Finish&& finish) {
  std::uint64_t k = 0;
  while (k < m) {
    const std::uint64_t want = m - k < B ? m - k : B;
    const std::uint64_t r = run(k, want);
    finish(k, r);
    k += r;
    if (r < want) break;
  }
  return k;
}

// f(j) for j < n in groups of a fixed length, which the vectoriser takes at
// -O2 (it leaves loops of unknown length alone), then the rest one by one.
// f must compute its row without branches on the data.
template <class F>
[[gnu::always_inline]] inline void lanes(std::uint64_t n, F&& f) {
  constexpr std::uint64_t kGroup = 8;
  std::uint64_t j = 0;
  for (; j + kGroup <= n; j += kGroup)
    for (std::uint64_t i = 0; i < kGroup; ++i) f(j + i);
  for (; j < n; ++j) f(j);
}

// Σv and Σ(rank·v) of the newest n values (ranks 1 for the oldest to len for
// the newest), with Σ of the ranks: the linearly weighted average of a
// window, filling or full, is weighted() / weights(). Period 0 holds nothing.
class WeightedSums {
 public:
  explicit WeightedSums(std::uint64_t n) : ring_(window_ring(n)), n_(n), clock_(n) {}

  void push(double x) {
    if (n_ == 0) return;
    const std::uint64_t len = ring_.len();
    bool rebuild = false;
    since_.add(x);
    since_weighted_ += x * static_cast<double>(since_.count);
    if (len < n_) {
      // The new value takes rank len + 1; the others keep theirs.
      const double rank = static_cast<double>(len + 1);
      ring_.push_back(x);
      weights_ += rank;
      weighted_ += x * rank;
      plain_ += x;
    } else {
      // Every rank drops by one, the oldest (rank 1) leaving, and x enters
      // with rank n.
      const double old = *ring_.pop_front();
      ring_.push_back(x);
      weighted_ = (weighted_ - plain_) + x * static_cast<double>(n_);
      plain_ = (plain_ - old) + x;
      rebuild = tally_.leave(old);
    }
    tally_.enter(x);
    if (rebuild || clock_.tick()) resum();
    if (tally_.all_zero()) weighted_ = plain_ = 0.0;
  }

  // push(x[k]) for k < m while the window is full and every value held and
  // entering is finite (the re-sums that fall due taken in the loop):
  // emit(k, weighted(), weights()) after each, from locals. Returns the
  // rows done; the row it stopped at is left to push().
  template <class Emit>
  [[gnu::always_inline]] std::uint64_t run_full(const double* x, std::uint64_t m, Emit&& emit) {
    if (!steady()) return 0;
    const double ws = weights_;
    return steady_rows<1>({this}, x, m, [&](std::uint64_t k, const std::array<Steady, 1>& st)
                                            __attribute__((always_inline)) { emit(k, st[0].W, ws); });
  }
  // a.run_full() and b.run_full() over the same inputs in one loop, so that
  // the two sums' chains of additions advance side by side: emit(k,
  // a.weighted(), b.weighted()) after each row. Stops where either would.
  template <class Emit>
  [[gnu::always_inline]] static std::uint64_t run_full_pair(WeightedSums& a, WeightedSums& b, const double* x,
                                                            std::uint64_t m, Emit&& emit) {
    if (!a.steady() || !b.steady()) return 0;
    return steady_rows<2>({&a, &b}, x, m, [&](std::uint64_t k, const std::array<Steady, 2>& st)
                                              __attribute__((always_inline)) { emit(k, st[0].W, st[1].W); });
  }

  double weighted() const { return weighted_; }
  double weights() const { return weights_; }
  std::uint64_t len() const { return ring_.len(); }
  bool full() const { return n_ != 0 && ring_.len() == n_; }

 private:
  // The full window's running state in locals for run_full(): push() of a
  // finite value, one take() each (then resum() where it is due).
  struct Steady {
    double* slot;
    std::uint64_t mask, w, t, nonzero;
    // Pushes before the next re-sum is due, and the clock's period.
    std::uint64_t left, every;
    double dn, W, P;
    // The sums of the values pushed since the last re-sum, each by its
    // rank among them (the pushes since then are the clock's age).
    double pushed, pushed_w, rank;
    [[gnu::always_inline]] explicit Steady(WeightedSums& s)
        : slot(s.ring_.slots()),
          mask(s.ring_.mask()),
          w(s.n_),
          t(s.ring_.tail()),
          nonzero(s.tally_.nonzero),
          left(s.clock_.every - s.clock_.age - 1),
          every(s.clock_.every),
          dn(static_cast<double>(s.n_)),
          W(s.weighted_),
          P(s.plain_),
          pushed(s.since_.sum),
          pushed_w(s.since_weighted_),
          rank(static_cast<double>(s.since_.count)) {}
    // The value leaving at the next take().
    [[gnu::always_inline]] double oldest() const { return slot[(t - w) & mask]; }
    [[gnu::always_inline]] void take(double v) {
      const double old = oldest();
      nonzero = nonzero + (v != 0.0) - (old != 0.0);
      take_lean(v, old);
      if (nonzero == 0) [[unlikely]] W = P = 0.0;
    }
    // take() of a value that is not zero (the window then holds one: the
    // sums are never set to zero), the tally left to lean_tally().
    [[gnu::always_inline]] void take_lean(double v, double old) {
      W = (W - P) + v * dn;
      P = (P - old) + v;
      rank += 1.0;
      pushed_w += v * rank;
      pushed += v;
      slot[t++ & mask] = v;
    }
    // Before take_lean() of r values: the tally after them (the values
    // leaving are the r oldest held, then values of the run, none zero).
    [[gnu::always_inline]] void lean_tally(std::uint64_t r) {
      if (nonzero == w) return;
      const std::uint64_t held = r < w ? r : w;
      std::uint64_t zeros = 0;
      for (std::uint64_t i = 0; i < held; ++i) zeros += slot[(t - w + i) & mask] == 0.0;
      nonzero = (nonzero - (held - zeros)) + held;
    }
    // After a take(): push()'s re-sum when it is due (the pushes since the
    // last are then the clock's period, the window itself where that is
    // its length).
    [[gnu::always_inline]] void tick() {
      if (left != 0) {
        --left;
        return;
      }
      left = every - 1;
      if (every == w) {
        W = pushed_w;
        P = pushed;
      } else {
        W = P = 0.0;
        add_up(w, [this](std::uint64_t i) __attribute__((always_inline)) { return slot[(t - w + i) & mask]; }, W, P);
      }
      pushed = pushed_w = rank = 0.0;
      if (nonzero == 0) [[unlikely]] W = P = 0.0;
    }
    [[gnu::always_inline]] void commit(WeightedSums& s, std::uint64_t k) const {
      s.ring_.rotate(k);
      s.clock_.age = every - 1 - left;
      s.since_ = {pushed, s.clock_.age};
      s.since_weighted_ = pushed_w;
      s.weighted_ = W;
      s.plain_ = P;
      s.tally_.nonzero = nonzero;
    }
  };
  // push() of rows [0, m) on K steady windows, each row taken by every
  // window before emit(k, windows); the row it stopped at, a value that is
  // not finite, is left to push(). A run of values all finite and none zero
  // (checked a run at a time, ahead of the loop) goes without a test per
  // row: the newest value held is then never zero, and the tally is
  // counted from the values leaving before the run. The rows at which a
  // re-sum falls due stop the loop for a moment.
  template <std::size_t K, class Emit>
  [[gnu::always_inline]] static std::uint64_t steady_rows(const std::array<WeightedSums*, K>& s, const double* x,
                                                          std::uint64_t m, Emit&& emit) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) {
      std::array<Steady, K> st{Steady(*s[I])...};
      std::uint64_t k = 0;
      while (k < m) {
        const std::uint64_t e = m - k < kLeanRows ? m : k + kLeanRows;
        const Magnitudes g = magnitudes(x + k, e - k, kMaxFinite);
        const bool lean = g.within && g.bottom > 0.0;
        if (lean) (std::get<I>(st).lean_tally(e - k), ...);
        while (k < e) {
          // The rows before the next one at which a re-sum is due.
          std::uint64_t due = e - k;
          ((due = std::get<I>(st).left < due ? std::get<I>(st).left : due), ...);
          const std::uint64_t from = k, stop = k + due;
          if (lean) {
            for (; k < stop; ++k) {
              const double v = x[k];
              (std::get<I>(st).take_lean(v, std::get<I>(st).oldest()), ...);
              emit(k, st);
            }
          } else {
            for (; k < stop && std::fabs(x[k]) <= kMaxFinite; ++k) {
              (std::get<I>(st).take(x[k]), ...);
              emit(k, st);
            }
          }
          ((std::get<I>(st).left -= k - from), ...);
          if (k < stop || k == e || !(std::fabs(x[k]) <= kMaxFinite)) break;
          // Row k: a re-sum due in one window or more.
          if (lean) (std::get<I>(st).take_lean(x[k], std::get<I>(st).oldest()), ...);
          else (std::get<I>(st).take(x[k]), ...);
          (std::get<I>(st).tick(), ...);
          emit(k, st);
          ++k;
        }
        if (k < e) break;
      }
      (std::get<I>(st).commit(*s[I], k), ...);
      return k;
    }(std::make_index_sequence<K>{});
  }
  // Rows whose magnitudes are looked at together by steady_rows().
  static constexpr std::uint64_t kLeanRows = 256;

  // weighted += Σ(rank·v) and plain += Σv over the m values at(0) …
  // at(m − 1), oldest first (ranks 1 … m), one value after another.
  template <class At>
  [[gnu::always_inline]] static void add_up(std::uint64_t m, At&& at, double& weighted, double& plain) {
    for (std::uint64_t i = 0; i < m; ++i) {
      const double v = at(i);
      weighted += v * static_cast<double>(i + 1);
      plain += v;
    }
  }
  // A full window of finite values (run_full() can take rows).
  bool steady() const { return n_ != 0 && ring_.len() == n_ && tally_.nonfinite == 0; }

  // (The sums run in locals: the ring's stores could alias members, which
  // would then go through memory on every value.)
  // When the values pushed since the last re-sum are the window (PushedSum),
  // their sums are the window's, added in the same order.
  void resum() {
    clock_.reset();
    double weighted = 0.0, plain = 0.0;
    const std::uint64_t m = ring_.len();
    if (since_.count == m) {
      weighted = since_weighted_;
      plain = since_.sum;
    } else {
      add_up(m, [this](std::uint64_t i) { return ring_.at_unchecked(i); }, weighted, plain);
    }
    since_ = {};
    since_weighted_ = 0.0;
    weighted_ = weighted;
    plain_ = plain;
  }

  utils::RingBuffer<double> ring_;
  std::uint64_t n_;
  double weighted_ = 0.0, plain_ = 0.0, weights_ = 0.0;
  WindowTally tally_;
  ResumClock clock_;
  PushedSum since_;
  double since_weighted_ = 0.0;  // Σ of each value pushed since times its rank among them
};

// Sums for a least-squares line through the newest n values at abscissae
// i = 0 (oldest) … len − 1 (newest), filling or full: with d = v − shift(),
// sum() = Σd and sum_i() = Σi·d, and the abscissae's own si() = Σi and
// sii() = Σi², accumulated i by i as the window fills (as a loop over
// i = 0 … len − 1 adds them). A slope from these sums is the slope of the
// values; an intercept is shift() + (sum() − si()·slope)/len.
class LineSums {
 public:
  explicit LineSums(std::uint64_t n) : ring_(window_ring(n)), n_(n), clock_(n) {}

  void push(double x) {
    if (n_ == 0) return;
    const std::uint64_t len = ring_.len();
    bool rebuild = false;
    if (len == 0) shift_ = std::isfinite(x) ? x : 0.0;
    since_.add(x);
    const double d = x - shift_;
    if (len < n_) {
      const double i = static_cast<double>(len);
      ring_.push_back(x);
      si_ += i;
      sii_ += i * i;
      sum_i_ += i * d;
      sum_ += d;
    } else {
      // Every abscissa drops by one, the oldest (0) leaving, and x enters at
      // n − 1.
      const double old = *ring_.pop_front();
      ring_.push_back(x);
      sum_ = (sum_ - (old - shift_)) + d;
      sum_i_ = (sum_i_ - sum_) + d * static_cast<double>(n_);
      rebuild = tally_.leave(old);
      swings_.leave(old - shift_);
    }
    tally_.enter(x);
    swings_.enter(d);
    if (equal_.push(x) >= ring_.len() && std::isfinite(x)) {
      // One value throughout: the sums about it are exactly zero.
      shift_ = x;
      sum_ = sum_i_ = 0.0;
      swings_.reset();
    } else if (rebuild || clock_.tick() || ill_conditioned() || swings_.dropped()) {
      resum();
    }
  }

  // push(x[k]) for k < m while the window is full, every value held and
  // entering is finite and push() would neither re-sum nor find the window
  // flat: emit(k, shift(), sum(), sum_i()) after each, from locals. Returns
  // the rows done; the row it stopped at is left to push().
  template <class Emit>
  [[gnu::always_inline]] std::uint64_t run_full(const double* x, std::uint64_t m, Emit&& emit) {
    if (!full() || tally_.nonfinite != 0) return 0;
    double* slot = ring_.slots();
    const std::uint64_t mask = ring_.mask(), w = n_, rows = clock_.rows_before_due(m);
    const double dn = static_cast<double>(n_), k0 = shift_;
    std::uint64_t t = ring_.tail();
    // Each running value in a local of its own (kept apart from the others
    // in a register: packed in pairs, every row would pay the unpacking).
    double S = sum_, SI = sum_i_, sq = swings_.sq, hi = swings_.hi, last = equal_.last, pushed = since_.sum;
    std::uint64_t run = equal_.run;
    std::uint64_t k = 0;
    for (; k < rows; ++k) {
      const double v = x[k], d = v - k0, od = slot[(t - w) & mask] - k0;
      const double nS = (S - od) + d, nSI = (SI - nS) + d * dn;
      const double nsq = (sq - od * od) + d * d, nhi = larger(nsq, hi), mss = dn * nsq;
      const std::uint64_t nrun = v == last ? run + 1 : 1;
      // (An infinite value makes mss − nS² NaN: it stops here too.)
      if (nrun >= w || !(mss - nS * nS >= kCancellation * mss) || nsq < kDrop * nhi) break;
      S = nS;
      SI = nSI;
      sq = nsq;
      hi = nhi;
      last = v;
      run = nrun;
      pushed += v;
      slot[t++ & mask] = v;
      emit(k, k0, S, SI);
    }
    ring_.rotate(k);
    since_ = {pushed, since_.count + k};
    sum_ = S;
    sum_i_ = SI;
    swings_ = {sq, hi};
    equal_ = {last, run};
    clock_.age += k;
    return k;
  }

  double shift() const { return shift_; }
  double sum() const { return sum_; }
  double sum_i() const { return sum_i_; }
  double si() const { return si_; }
  double sii() const { return sii_; }
  std::uint64_t len() const { return ring_.len(); }
  bool full() const { return n_ != 0 && ring_.len() == n_; }
  bool holds_nonfinite() const { return tally_.nonfinite != 0; }

 private:
  // The values have moved far from the shift (their spread m·Σd² − (Σd)²
  // keeps less than 1/64 of m·Σd²): a slope from these sums would lose what
  // the running sums' rounding took. Taken afresh about the window's mean,
  // the sums are of the window's own swings.
  bool ill_conditioned() const {
    const double mss = static_cast<double>(ring_.len()) * swings_.sq;
    return mss - sum_ * sum_ < kCancellation * mss;
  }
  void resum() {
    clock_.reset();
    const std::uint64_t m = ring_.len();
    if (tally_.nonfinite == 0) {
      // The window flat (a run of equal values as long as it) is its value,
      // as ring_mean() gives it.
      if (since_.count != m) shift_ = ring_mean(ring_);
      else shift_ = equal_.run >= m ? equal_.last : since_.sum / static_cast<double>(m);
    }
    since_ = {};
    const double shift = shift_;
    double sum = 0.0, sum_i = 0.0;
    Swings swings;
    for (std::uint64_t i = 0; i < m; ++i) {
      const double d = ring_.at_unchecked(i) - shift;
      sum += d;
      sum_i += static_cast<double>(i) * d;
      swings.add_exact(d);
    }
    sum_ = sum;
    sum_i_ = sum_i;
    swings_ = swings;
  }

  utils::RingBuffer<double> ring_;
  std::uint64_t n_;
  double shift_ = 0.0;
  double sum_ = 0.0, sum_i_ = 0.0;
  double si_ = 0.0, sii_ = 0.0;
  NonfiniteTally tally_;
  Swings swings_;
  EqualRun equal_;
  ResumClock clock_;
  PushedSum since_;
};

// The sums of a Pearson correlation over the newest n pairs (x, y), of
// values taken relative to one reference per series: sx = Σdx, sy = Σdy,
// sxx = Σdx², syy = Σdy², sxy = Σdx·dy. A decision that n·sxx − sx² (or the
// same of y) is no variance is only taken on exact sums: no_variance_x()
// re-sums first when the running sums are too close to their rounding to
// tell.
class PairSums {
 public:
  explicit PairSums(std::uint64_t n) : xs_(window_ring(n)), ys_(window_ring(n)), n_(n), clock_(n) {}

  void push(double x, double y) {
    if (n_ == 0) return;
    bool rebuild = false;
    if (xs_.len() == 0) {
      kx_ = std::isfinite(x) ? x : 0.0;
      ky_ = std::isfinite(y) ? y : 0.0;
    }
    if (xs_.len() == n_) {
      const double u = *xs_.pop_front(), w = *ys_.pop_front();
      const double a = u - kx_, b = w - ky_;
      sx_ -= a;
      sy_ -= b;
      sxx_ -= a * a;
      syy_ -= b * b;
      sxy_ -= a * b;
      rebuild = tally_.leave(finite_pair(u, w));
    }
    xs_.push_back(x);
    ys_.push_back(y);
    const double a = x - kx_, b = y - ky_;
    sx_ += a;
    sy_ += b;
    sxx_ += a * a;
    syy_ += b * b;
    sxy_ += a * b;
    tally_.enter(finite_pair(x, y));
    exact_x_ = exact_y_ = false;
    const std::uint64_t len = xs_.len();
    const bool flat_x = equal_x_.push(x) >= len && std::isfinite(x);
    const bool flat_y = equal_y_.push(y) >= len && std::isfinite(y);
    if (rebuild || clock_.tick() || ill_conditioned()) {
      resum();
    } else {
      hi_xx_ = sxx_ > hi_xx_ ? sxx_ : hi_xx_;
      hi_yy_ = syy_ > hi_yy_ ? syy_ : hi_yy_;
      // One value throughout a series: its sums about that value are zero.
      if (flat_x) {
        kx_ = x;
        sx_ = sxx_ = sxy_ = hi_xx_ = 0.0;
        exact_x_ = true;
      }
      if (flat_y) {
        ky_ = y;
        sy_ = syy_ = sxy_ = hi_yy_ = 0.0;
        exact_y_ = true;
      }
    }
  }

  // push(x[k], y[k]) for k < m while the window is full, every value held
  // and entering is finite, push() would neither re-sum nor find a series
  // flat, and both spreads are clearly variances: emit(k, m, sx, sy, sxy,
  // vx, vy) after each, from locals. Returns the rows done; the row it
  // stopped at is left to push() and the variance decisions.
  template <class Emit>
  [[gnu::always_inline]] std::uint64_t run_full(const double* x, const double* y, std::uint64_t m, Emit&& emit) {
    if (!full() || tally_.nonfinite != 0) return 0;
    double* xs = xs_.slots();
    double* ys = ys_.slots();
    const std::uint64_t mask_x = xs_.mask(), mask_y = ys_.mask(), w = n_, rows = clock_.rows_before_due(m);
    const double dn = static_cast<double>(n_), kx = kx_, ky = ky_;
    std::uint64_t tx = xs_.tail(), ty = ys_.tail();
    double sx = sx_, sy = sy_, sxx = sxx_, syy = syy_, sxy = sxy_, hx = hi_xx_, hy = hi_yy_;
    // The equal runs as plain locals (see LineSums::run_full).
    double last_x = equal_x_.last, last_y = equal_y_.last;
    std::uint64_t run_x = equal_x_.run, run_y = equal_y_.run;
    std::uint64_t k = 0;
    for (; k < rows; ++k) {
      const double u = x[k], v = y[k];
      const double oa = xs[(tx - w) & mask_x] - kx, ob = ys[(ty - w) & mask_y] - ky, a = u - kx, b = v - ky;
      const double nsx = (sx - oa) + a, nsy = (sy - ob) + b;
      const double nsxx = (sxx - oa * oa) + a * a, nsyy = (syy - ob * ob) + b * b, nsxy = (sxy - oa * ob) + a * b;
      const double nhx = larger(nsxx, hx), nhy = larger(nsyy, hy);
      const std::uint64_t nrun_x = u == last_x ? run_x + 1 : 1, nrun_y = v == last_y ? run_y + 1 : 1;
      const double vx = std::fma(dn, nsxx, -(nsx * nsx)), vy = std::fma(dn, nsyy, -(nsy * nsy));
      // Spreads that keep a good share of their sums are variances beyond
      // doubt (the running sums' rounding is far below them), as the
      // checks of no_variance() would find; an infinite value makes them
      // NaN and stops here too.
      if (nrun_x >= w || nrun_y >= w || !(vx > kCancellation * (dn * nsxx)) || !(vy > kCancellation * (dn * nsyy)) ||
          nsxx < kDrop * nhx || nsyy < kDrop * nhy)
        break;
      sx = nsx;
      sy = nsy;
      sxx = nsxx;
      syy = nsyy;
      sxy = nsxy;
      hx = nhx;
      hy = nhy;
      last_x = u;
      last_y = v;
      run_x = nrun_x;
      run_y = nrun_y;
      xs[tx++ & mask_x] = u;
      ys[ty++ & mask_y] = v;
      emit(k, dn, sx, sy, sxy, vx, vy);
    }
    xs_.rotate(k);
    ys_.rotate(k);
    sx_ = sx;
    sy_ = sy;
    sxx_ = sxx;
    syy_ = syy;
    sxy_ = sxy;
    hi_xx_ = hx;
    hi_yy_ = hy;
    equal_x_ = {last_x, run_x};
    equal_y_ = {last_y, run_y};
    clock_.age += k;
    if (k != 0) exact_x_ = exact_y_ = false;
    return k;
  }

  // Whether n·sxx − sx² (x) or n·syy − sy² (y) is no variance
  // (is_noise_variance), decided on exact sums.
  bool no_variance_x() { return no_variance(&PairSums::vx, sxx_, hi_xx_, exact_x_); }
  bool no_variance_y() { return no_variance(&PairSums::vy, syy_, hi_yy_, exact_y_); }

  double m() const { return static_cast<double>(xs_.len()); }
  double vx() const { return std::fma(m(), sxx_, -(sx_ * sx_)); }
  double vy() const { return std::fma(m(), syy_, -(sy_ * sy_)); }
  double sx() const { return sx_; }
  double sy() const { return sy_; }
  double sxy() const { return sxy_; }
  bool full() const { return n_ != 0 && xs_.len() == n_; }
  bool holds_nonfinite() const { return tally_.nonfinite != 0; }

 private:
  // A spread n·Σd² − (Σd)² that cancels all but 1/64 of n·Σd² (the values
  // have moved far from their reference, or the window is nearly flat), or
  // a sum of squares that has dropped far below its largest since the last
  // re-sum: the rounding the running sums carry would show.
  bool ill_conditioned() const {
    const double m = this->m();
    return vx() < kCancellation * (m * sxx_) || vy() < kCancellation * (m * syy_) || sxx_ < kDrop * hi_xx_ ||
           syy_ < kDrop * hi_yy_;
  }
  static double finite_pair(double x, double y) {
    return std::isfinite(x) && std::isfinite(y) ? 0.0 : std::numeric_limits<double>::quiet_NaN();
  }
  bool no_variance(double (PairSums::*v)() const, const double& sq, const double& hi, const bool& exact) {
    const double m = this->m();
    // Clearly a variance even allowing for the rounding the running sums
    // may have gathered since the last re-sum (at most the largest sum of
    // squares held since then, times the additions made).
    const double age = static_cast<double>(clock_.age);
    if ((this->*v)() > 4.0 * (m + age) * kEpsilon * (m * hi)) return false;
    if (!exact) resum();
    return is_noise_variance(m, (this->*v)(), m * sq);
  }
  void resum() {
    clock_.reset();
    const std::uint64_t len = xs_.len();
    if (tally_.nonfinite == 0) {
      const auto [mx, my] = ring_means(xs_, ys_);
      kx_ = mx;
      ky_ = my;
    }
    const double kx = kx_, ky = ky_;
    double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::uint64_t i = 0; i < len; ++i) {
      const double a = xs_.at_unchecked(i) - kx, b = ys_.at_unchecked(i) - ky;
      sxy += a * b;
      sxx += a * a;
      syy += b * b;
      sx += a;
      sy += b;
    }
    sx_ = sx;
    sy_ = sy;
    sxx_ = sxx;
    syy_ = syy;
    sxy_ = sxy;
    hi_xx_ = sxx;
    hi_yy_ = syy;
    exact_x_ = exact_y_ = true;
  }

  utils::RingBuffer<double> xs_, ys_;
  std::uint64_t n_;
  double kx_ = 0.0, ky_ = 0.0;
  double sx_ = 0.0, sy_ = 0.0, sxx_ = 0.0, syy_ = 0.0, sxy_ = 0.0;
  double hi_xx_ = 0.0, hi_yy_ = 0.0;  // the largest sxx and syy since the sums were last exact
  bool exact_x_ = true, exact_y_ = true;
  NonfiniteTally tally_;  // pairs with a member that is not finite
  EqualRun equal_x_, equal_y_;
  ResumClock clock_;
};

}  // namespace norvalis::indicators::windows
