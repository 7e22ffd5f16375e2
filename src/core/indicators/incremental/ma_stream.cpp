#include "core/indicators/incremental/ma_stream.hpp"

#include <limits>
#include <stdexcept>

#include "core/indicators/incremental/hilbert.hpp"

namespace norvalis::indicators::incremental {

double KAMA::next(double x) {
  if (n_ == 0) return kNaN;
  if (ring_.len() == n_ + 1) ring_.pop_front();
  ring_.push_back(x);
  const std::uint64_t c = count_++;
  if (c < n_) return kNaN;
  const std::uint64_t m = ring_.len();
  if (c == n_) value_ = ring_.at_unchecked(m - 2);
  double volatility = 0.0;
  for (std::uint64_t i = 1; i < m; ++i) volatility += std::fabs(ring_.at_unchecked(i) - ring_.at_unchecked(i - 1));
  const double change = std::fabs(ring_.at_unchecked(m - 1) - ring_.at_unchecked(0));
  const double er = volatility == 0.0 ? 0.0 : change / volatility;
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

}  // namespace norvalis::indicators::incremental
