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
