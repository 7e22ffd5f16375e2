// Triple exponential average with all three stages seeded by the first input
// (so its first output is the first input).
#pragma once

#include <cstdint>

#include "core/indicators/smoothing.hpp"

namespace norvalis::indicators::tema {

class TEMA {
 public:
  explicit TEMA(std::uint64_t period) : e1_(period), e2_(period), e3_(period) {}

  double next(double x) {
    const double a = e1_.next(x);
    const double b = e2_.next(a);
    const double c = e3_.next(b);
    return (3.0 * a - 3.0 * b) + c;
  }

 private:
  smoothing::EMA e1_, e2_, e3_;
};

}  // namespace norvalis::indicators::tema
