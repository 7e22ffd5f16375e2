#include "core/indicators/incremental/ma_stream.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/indicators/incremental/hilbert.hpp"
#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

double KAMA::next(double x) {
  if (n_ == 0) return kNaN;
  // The volatility (Σ|Δ| over the window's consecutive values) runs: the
  // oldest change leaves with the oldest value, the newest enters.
  bool rebuild = false;
  if (ring_.len() == n_ + 1) {
    const double oldest = *ring_.pop_front();
    const double left = std::fabs(ring_.at_unchecked(0) - oldest);
    volatility_ -= left;
    rebuild = tally_.leave(left);
  }
  if (!ring_.is_empty()) {
    const double change = std::fabs(x - ring_.at_unchecked(ring_.len() - 1));
    volatility_ += change;
    changes_.add(change);
    tally_.enter(change);
  }
  ring_.push_back(x);
  hi_volatility_ = volatility_ > hi_volatility_ ? volatility_ : hi_volatility_;
  // Re-summed on the clock, once a non-finite change has left, and once the
  // sum has fallen far below its largest since the last time (a change far
  // larger than those held has left, its rounding still in the sum).
  if (rebuild || clock_.tick() || volatility_ < windows::kDrop * hi_volatility_) {
    clock_.reset();
    // (In a local: the ring's slots could alias the member.) The window's
    // changes are those pushed since the last re-sum when as many have
    // come: their sum is there already.
    double vol = 0.0;
    const std::uint64_t m = ring_.len();
    if (m != 0 && changes_.count == m - 1) vol = changes_.sum;
    else
      for (std::uint64_t i = 1; i < m; ++i) vol += std::fabs(ring_.at_unchecked(i) - ring_.at_unchecked(i - 1));
    changes_ = {};
    volatility_ = hi_volatility_ = vol;
  }
  if (tally_.all_zero()) volatility_ = 0.0;
  const std::uint64_t c = count_++;
  if (c < n_) return kNaN;
  const std::uint64_t m = ring_.len();
  if (c == n_) value_ = ring_.at_unchecked(m - 2);
  const double change = std::fabs(ring_.at_unchecked(m - 1) - ring_.at_unchecked(0));
  const double er = volatility_ == 0.0 ? 0.0 : change / volatility_;
  constexpr double fast = 2.0 / 3.0, slow = 2.0 / 31.0;
  const double sc = er * (fast - slow) + slow;
  value_ = value_ + (x - value_) * (sc * sc);
  return value_;
}

namespace {

constexpr double kKamaFast = 2.0 / 3.0, kKamaSlow = 2.0 / 31.0;

// a > b ? a : b and a < b ? a : b (windows::larger's rule) on a's register
// alone: through _mm_set_sd each use first clears the upper lanes, an
// instruction per row on a loop that is short of them.
#if defined(__x86_64__)
inline double max_sd(double a, double b) {
  asm("maxsd %1, %0" : "+x"(a) : "x"(b));
  return a;
}
inline double min_sd(double a, double b) {
  asm("minsd %1, %0" : "+x"(a) : "x"(b));
  return a;
}
#else
inline double max_sd(double a, double b) { return a > b ? a : b; }
inline double min_sd(double a, double b) { return a < b ? a : b; }
#endif

}  // namespace

// A KAMA's running state in locals, for next_many_pair().
struct KAMA::Lane {
  explicit Lane(const KAMA& k)
      : n(k.n_), every(k.clock_.every), age(k.clock_.age), count(k.changes_.count), nonzero(k.tally_.nonzero),
        vol(k.volatility_), hi(k.hi_volatility_), value(k.value_), pushed(k.changes_.sum) {}
  // Rows [0, rows) of the last block were taken, from the inputs x (all
  // those of the call so far): the newest n + 1 into the ring.
  void commit(KAMA& k, const double* x, std::uint64_t rows) const {
    double* slot = k.ring_.slots();
    const std::uint64_t mask = k.ring_.mask(), t = k.ring_.tail(), w = n + 1;
    for (std::uint64_t i = rows > w ? rows - w : 0; i < rows; ++i) slot[(t + i) & mask] = x[i];
    k.ring_.rotate(rows);
    k.count_ += rows;
    k.clock_.age = age;
    k.changes_ = {pushed, count};
    k.tally_.nonzero = nonzero;
    k.volatility_ = vol;
    k.hi_volatility_ = hi;
    k.value_ = value;
  }
  // next() of the value v[i], c[j] being |v[j] - v[j - 1]| (v[i - n - 1]
  // the oldest the window held): the volatility re-summed where due, on the
  // clock or once it has fallen far below its largest.
  [[gnu::always_inline]] double row(const double* v, const double* c, std::uint64_t i) {
    const double left = c[i - n], change = c[i];
    double nvol = (vol - left) + change;
    nonzero = nonzero + (change != 0.0) - (left != 0.0);
    pushed += change;
    ++count;
    hi = windows::larger(nvol, hi);
    if (++age >= every || nvol < windows::kDrop * hi) [[unlikely]] {
      age = 0;
      if (count == n) {
        nvol = pushed;
      } else {
        nvol = 0.0;
        for (std::uint64_t q = i + 1 - n; q <= i; ++q) nvol += c[q];
      }
      pushed = 0.0;
      count = 0;
      hi = nvol;
    }
    if (nonzero == 0) nvol = 0.0;
    vol = nvol;
    const double er = vol == 0.0 ? 0.0 : std::fabs(v[i] - v[i - n]) / vol;
    const double sc = er * (kKamaFast - kKamaSlow) + kKamaSlow;
    value = value + (v[i] - value) * (sc * sc);
    return value;
  }

  std::uint64_t n, every, age, count, nonzero;
  double vol, hi, value, pushed;
};

void KAMA::next_many_pair(KAMA& a, KAMA& b, const double* x, double* out_a, double* out_b, std::uint64_t n) {
  if (a.n_ == 0 || b.n_ == 0 || a.n_ > kPairWindow || b.n_ > kPairWindow) {
    a.next_many(x, out_a, n);
    b.next_many(x, out_b, n);
    return;
  }
  bulk_rows(
      n, [&] { return a.steady() && b.steady(); },
      [&](std::uint64_t k) { return side_by_side(a, b, x + k, out_a + k, out_b + k, n - k); },
      [&](std::uint64_t k) {
        out_a[k] = a.next(x[k]);
        out_b[k] = b.next(x[k]);
      });
}

// Both averages over a block of rows at a time, from arrays: v holds the
// longer window's values before the block then the block's inputs, c their
// changes (each computed once for both), z how many of the changes before
// each are zero. A chunk of rows between re-sums goes through a loop with
// no test per row: the two value chains side by side, each row's two
// divisions in one instruction. Its rows are those next() gives when every
// volatility it met stayed above zero and within kDrop of the largest
// (none of them re-summed, none a zero to clear) and the tally of nonzero
// changes could not reach zero (no zero change entered, or fewer nonzero
// ones left than the window held); otherwise the chunk is taken again row
// by row. Returns the rows done, stopping at a change that is not finite
// (left to next()).
[[gnu::noinline]] std::uint64_t KAMA::side_by_side(KAMA& ka, KAMA& kb, const double* x, double* out_a,
                                                   double* out_b, std::uint64_t m) {
  constexpr std::uint64_t kBuf = 1024, kChunk = 64;
  const KAMA& longer = ka.n_ >= kb.n_ ? ka : kb;
  const KAMA& shorter = ka.n_ >= kb.n_ ? kb : ka;
  const std::uint64_t h = longer.n_ + 1;  // values before a block's rows
  double v[kBuf], c[kBuf];
  std::uint32_t z[kBuf + 1];
  for (std::uint64_t i = 0; i < h; ++i) v[i] = longer.ring_.at_unchecked(i);
  // The windows are read from one array: both streams must hold the same
  // values (they do when fed the same inputs since they were built; two
  // that do not go row by row).
  for (std::uint64_t i = 0, off = h - shorter.ring_.len(); i < shorter.ring_.len(); ++i)
    if (std::memcmp(&v[off + i], &shorter.ring_.at_unchecked(i), sizeof(double)) != 0) return 0;
  Lane a(ka), b(kb);
  const std::uint64_t na = a.n, nb = b.n;
  std::uint64_t done = 0;
  while (done < m) {
    const std::uint64_t take = m - done < kBuf - h ? m - done : kBuf - h;
    std::memcpy(v + h, x + done, take * sizeof(double));
    const std::uint64_t end = h + take;
    // The changes two at a time, with whether one is zero and whether all
    // are finite; the zeros counted, and the first that is not finite
    // found, only where there is one.
    const __m128d sign = _mm_set1_pd(-0.0), top = _mm_set1_pd(windows::kMaxFinite), zero = _mm_setzero_pd();
    __m128d zeros = zero, finite = _mm_cmpeq_pd(zero, zero);
    std::uint64_t p = 1;
    for (; p + 2 <= end; p += 2) {
      const __m128d d = _mm_andnot_pd(sign, _mm_sub_pd(_mm_loadu_pd(v + p), _mm_loadu_pd(v + p - 1)));
      _mm_storeu_pd(c + p, d);
      zeros = _mm_or_pd(zeros, _mm_cmpeq_pd(d, zero));
      finite = _mm_and_pd(finite, _mm_cmple_pd(d, top));
    }
    if (p < end) {
      c[p] = std::fabs(v[p] - v[p - 1]);
      const __m128d d = _mm_set1_pd(c[p]);
      zeros = _mm_or_pd(zeros, _mm_cmpeq_pd(d, zero));
      finite = _mm_and_pd(finite, _mm_cmple_pd(d, top));
    }
    const bool some_zero = _mm_movemask_pd(zeros) != 0;
    std::uint64_t stop = end;
    if (_mm_movemask_pd(finite) != 3)
      for (std::uint64_t q = h; q < end; ++q)
        if (!(c[q] <= windows::kMaxFinite)) {
          stop = q;
          break;
        }
    if (some_zero) {
      z[0] = z[1] = 0;
      for (std::uint64_t q = 1; q < end; ++q) z[q + 1] = z[q] + (c[q] == 0.0);
    }
    // Row q of the arrays is row done + q - h of the call.
    double* oa = out_a + done;
    double* ob = out_b + done;
    std::uint64_t i = h;
    while (i < stop) {
      std::uint64_t e = stop - i < kChunk ? stop : i + kChunk;
      if (e - i > a.every - a.age - 1) e = i + (a.every - a.age - 1);
      if (e - i > b.every - b.age - 1) e = i + (b.every - b.age - 1);
      const std::uint64_t len = e - i;
      std::uint32_t zin = 0, zout_a = 0, zout_b = 0;
      if (some_zero) zin = z[e] - z[i], zout_a = z[e - na] - z[i - na], zout_b = z[e - nb] - z[i - nb];
      bool lean = zin == 0 || (a.nonzero > len - zout_a && b.nonzero > len - zout_b);
      if (lean && len != 0) {
        double va = a.vol, ha = a.hi, ya = a.value, pa = a.pushed, lo_a = std::numeric_limits<double>::infinity();
        double vb = b.vol, hb = b.hi, yb = b.value, pb = b.pushed, lo_b = lo_a;
        const __m128d spread = _mm_set1_pd(kKamaFast - kKamaSlow), slow = _mm_set1_pd(kKamaSlow);
        for (std::uint64_t q = i; q < e; ++q) {
          const double u = v[q], change = c[q];
          va = (va - c[q - na]) + change;
          vb = (vb - c[q - nb]) + change;
          ha = max_sd(va, ha);
          hb = max_sd(vb, hb);
          lo_a = min_sd(va, lo_a);
          lo_b = min_sd(vb, lo_b);
          pa += change;
          pb += change;
          const __m128d er =
              _mm_div_pd(_mm_set_pd(std::fabs(u - v[q - nb]), std::fabs(u - v[q - na])), _mm_set_pd(vb, va));
          __m128d sc = _mm_add_pd(_mm_mul_pd(er, spread), slow);
          sc = _mm_mul_pd(sc, sc);
          ya = ya + (u - ya) * _mm_cvtsd_f64(sc);
          yb = yb + (u - yb) * _mm_cvtsd_f64(_mm_unpackhi_pd(sc, sc));
          oa[q - h] = ya;
          ob[q - h] = yb;
        }
        lean = lo_a > 0.0 && lo_a >= windows::kDrop * ha && lo_b > 0.0 && lo_b >= windows::kDrop * hb;
        if (lean) {
          a.vol = va, a.hi = ha, a.value = ya, a.pushed = pa;
          b.vol = vb, b.hi = hb, b.value = yb, b.pushed = pb;
          a.nonzero = a.nonzero - zin + zout_a;
          b.nonzero = b.nonzero - zin + zout_b;
          a.age += len, b.age += len, a.count += len, b.count += len;
        }
      }
      if (!lean) {
        for (std::uint64_t q = i; q < e; ++q) {
          oa[q - h] = a.row(v, c, q);
          ob[q - h] = b.row(v, c, q);
        }
      }
      i = e;
      // A row whose re-sum falls due.
      if (i < stop && (a.age + 1 >= a.every || b.age + 1 >= b.every)) {
        oa[i - h] = a.row(v, c, i);
        ob[i - h] = b.row(v, c, i);
        ++i;
      }
    }
    done += stop - h;
    if (stop < end) break;
    std::memmove(v, v + end - h, h * sizeof(double));
  }
  a.commit(ka, x, done);
  b.commit(kb, x, done);
  return done;
}

T3::T3(std::uint64_t timeperiod, double vfactor) : chain_(timeperiod), v_(vfactor) {
  const double v = vfactor, v2 = v * v, v3 = v2 * v;
  c1_ = -v3;
  c2_ = 3.0 * v2 + 3.0 * v3;
  c3_ = -6.0 * v2 - 3.0 * v - 3.0 * v3;
  c4_ = 1.0 + 3.0 * v + v3 + 3.0 * v2;
}

MamaStage::MamaStage() : p_(new ClassicMama(0.5, 0.05)) {}
MamaStage::MamaStage(const MamaStage& o) : p_(o.p_ ? new ClassicMama(*o.p_) : nullptr) {}
MamaStage::~MamaStage() { delete p_; }

MaStream::Stage MaStream::make_stage(std::uint64_t n, std::uint8_t kind) {
  switch (kind) {
    case 0: return Stage(std::in_place_index<0>, n);
    case 1: return Stage(std::in_place_index<1>, n);
    case 2: return Stage(std::in_place_index<2>, n);
    case 3: return Stage(std::in_place_index<3>, n);
    case 4: return Stage(std::in_place_index<4>, n);
    case 5: return Stage(std::in_place_index<5>, n);
    case 6: return Stage(std::in_place_index<6>, n);
    case 7: return Stage(std::in_place_index<7>);
    default: return Stage(std::in_place_index<8>, n, 0.7);
  }
}

MaStream::MaStream(std::uint64_t period, std::uint8_t kind) : stage_(make_stage(period, kind)) {}

double MaStream::mama_next(double x) { return std::get_if<7>(&stage_)->get().next(x).first; }

namespace {

// Every kind's bulk form, the kind chosen once for all the rows (MAMA's is
// its row loop: the Hilbert engine's step is the work).
template <class V>
[[gnu::always_inline]] inline void kinds_many(V& stage, const double* x, double* out, std::uint64_t n) {
  switch (stage.index()) {
    case 0: return std::get_if<0>(&stage)->next_many(x, out, n);
    case 1: return std::get_if<1>(&stage)->next_many(x, out, n);
    case 2: return std::get_if<2>(&stage)->next_many(x, out, n);
    case 3: return std::get_if<3>(&stage)->next_many(x, out, n);
    case 4: return std::get_if<4>(&stage)->next_many(x, out, n);
    case 5: return std::get_if<5>(&stage)->next_many(x, out, n);
    case 6: return std::get_if<6>(&stage)->next_many(x, out, n);
    case 7: {
      ClassicMama& m = std::get_if<7>(&stage)->get();
      for (std::uint64_t k = 0; k < n; ++k) out[k] = m.next(x[k]).first;
      return;
    }
    default: return std::get_if<8>(&stage)->next_many(x, out, n);
  }
}

template <class V>
[[gnu::target("fma")]] void kinds_many_fma(V& stage, const double* x, double* out, std::uint64_t n) {
  kinds_many(stage, x, out, n);
}
template <class V>
void kinds_many_plain(V& stage, const double* x, double* out, std::uint64_t n) {
  kinds_many(stage, x, out, n);
}

template <class V>
[[gnu::always_inline]] inline void pair_many(V& a, V& b, const double* x, double* out_a, double* out_b,
                                             std::uint64_t n) {
  if (a.index() == 0 && b.index() == 0) {
    ClassicSma::next_many_pair(*std::get_if<0>(&a), *std::get_if<0>(&b), x, out_a, out_b, n);
  } else if (a.index() == 1 && b.index() == 1) {
    SeededEma::next_many_pair(*std::get_if<1>(&a), *std::get_if<1>(&b), x, out_a, out_b, n);
  } else if (a.index() == 2 && b.index() == 2) {
    ClassicWma::next_many_pair(*std::get_if<2>(&a), *std::get_if<2>(&b), x, out_a, out_b, n);
  } else if (a.index() == 6 && b.index() == 6) {
    KAMA::next_many_pair(*std::get_if<6>(&a), *std::get_if<6>(&b), x, out_a, out_b, n);
  } else if (a.index() == 7 && b.index() == 7 && std::get_if<7>(&a)->get() == std::get_if<7>(&b)->get()) {
    // MAMA ignores the period: two MAMA streams in the same state (fed the
    // same inputs since they were built) are one stream.
    kinds_many(a, x, out_a, n);
    std::memcpy(out_b, out_a, n * sizeof(double));
    std::get_if<7>(&b)->get() = std::get_if<7>(&a)->get();
  } else {
    kinds_many(a, x, out_a, n);
    kinds_many(b, x, out_b, n);
  }
}

template <class V>
[[gnu::target("fma")]] void pair_many_fma(V& a, V& b, const double* x, double* out_a, double* out_b, std::uint64_t n) {
  pair_many(a, b, x, out_a, out_b, n);
}
template <class V>
void pair_many_plain(V& a, V& b, const double* x, double* out_a, double* out_b, std::uint64_t n) {
  pair_many(a, b, x, out_a, out_b, n);
}

}  // namespace

void MaStream::next_many(const double* x, double* out, std::uint64_t n) {
  if (numeric::cpu_has_fma()) kinds_many_fma(stage_, x, out, n);
  else kinds_many_plain(stage_, x, out, n);
}

void MaStream::next_many_pair(MaStream& other, const double* x, double* out, double* out_other, std::uint64_t n) {
  if (numeric::cpu_has_fma()) pair_many_fma(stage_, other.stage_, x, out, out_other, n);
  else pair_many_plain(stage_, other.stage_, x, out, out_other, n);
}

}  // namespace norvalis::indicators::incremental
