// Bill Williams fractals of (high, low): five-bar flags describing the bar
// two bars before the current one.
#pragma once

#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators::fractals {

struct FractalFlags {
  bool bearish;  // the middle high is strictly above the two highs on each side
  bool bullish;  // the middle low is strictly below the two lows on each side
};

class BillWilliamsFractals {
 public:
  BillWilliamsFractals()
      : highs_(utils::RingBuffer<double>::with_capacity(5)), lows_(utils::RingBuffer<double>::with_capacity(5)) {}

  // (false, false) for the first four bars.
  FractalFlags next(double high, double low) {
    highs_.push_oldest_first(high, 5);
    lows_.push_oldest_first(low, 5);
    if (highs_.len() < 5) return {false, false};
    const auto h = [&](int i) { return highs_.at_unchecked(i); };
    const auto l = [&](int i) { return lows_.at_unchecked(i); };
    return {h(2) > h(0) && h(2) > h(1) && h(2) > h(3) && h(2) > h(4),
            l(2) < l(0) && l(2) < l(1) && l(2) < l(3) && l(2) < l(4)};
  }

 private:
  utils::RingBuffer<double> highs_;
  utils::RingBuffer<double> lows_;
};

}  // namespace norvalis::indicators::fractals
