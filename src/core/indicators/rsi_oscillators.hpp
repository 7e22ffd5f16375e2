// Relative-strength oscillators: MyRSI (up moves against down moves over a
// window of one-bar changes), RocketRSI (MyRSI of super-smoothed momentum,
// Fisher-stretched), RSIH (the same ratio with Hann weights) and OCPriceRSI
// (Wilder's RSI of the open-close midpoint).
//
// MyRSI and RSIH give 0.0 until their window of length + 1 values is full;
// RocketRSI gives 0.0 until input 2·rsi_length (and for ever with
// rsi_length 0); OCPriceRSI gives NaN until it has seen `period` changes and
// for ever with a period below 2.
#pragma once

#include <cstdint>
#include <vector>

#include "core/indicators/dsp.hpp"
#include "core/indicators/ring_buffer.hpp"

namespace norvalis::indicators {

namespace my_rsi {
// (CU − CD)/(CU + CD) over the newest `length` one-bar changes, in −1 … 1;
// 0.0 while fewer than length + 1 values are held or when nothing moved.
// A change within `resolution` (what rounding its inputs could have made of
// it) counts as no move: a smoothed constant (or a smoothed constant
// momentum) then gives exactly 0.
class MyRSI {
 public:
  explicit MyRSI(std::uint64_t length);
  double next(double x, double resolution = 0.0);

 private:
  utils::RingBuffer<double> changes_;  // newest-first, `length` changes
  std::uint64_t length_;
  double prev_ = 0.0;
  std::uint64_t count_ = 0;
};
}  // namespace my_rsi

namespace rocket_rsi {
// 0.5·ln((1 + r)/(1 − r)) of r = MyRSI(rsi_length) of the super-smoothed
// momentum x − x[rsi_length − 1], r clamped to ±0.999 (about ±3.8 at most).
// A change of the smoothed momentum within the prices' resolution
// (dsp::PriceResolution) or the smoother's own rounding of the momentum
// counts as no move, so a straight series, decimal or not, gives 0.0.
class RocketRSI {
 public:
  RocketRSI(std::uint64_t rsi_length, std::uint64_t smooth_length);
  double next(double x);

 private:
  utils::RingBuffer<double> inputs_;  // newest-first, rsi_length inputs
  std::uint64_t length_;
  dsp::SuperSmootherStep ss_;
  dsp::PriceResolution resolution_;
  dsp::NoiseScale momentum_scale_;
  double momentum_noise_gain_;
  my_rsi::MyRSI rsi_;
};
}  // namespace rocket_rsi

namespace rsih {
// Hann-weighted up and down moves of the newest `length` changes, the
// newest change taking the first weight; 0.0 when nothing moved (CU + CD is
// 0), however small the moves are.
class RSIH {
 public:
  explicit RSIH(std::uint64_t length);
  double next(double x);

 private:
  dsp::HannTable weights_;  // made when the window first fills
  utils::RingBuffer<double> window_;  // newest-first, length + 1 inputs
  std::uint64_t length_;
};
}  // namespace rsih

namespace oc_price_rsi {
// Wilder's RSI of (close + open)/2, 0 … 100; 100 when the average loss is
// 0. A NaN change counts as neither gain nor loss, and a midpoint within the
// rounding of the previous one (bars equal in decimal) has not changed.
class OCPriceRSI {
 public:
  explicit OCPriceRSI(std::uint64_t period) : period_(period), period_f_(static_cast<double>(period)) {}
  double next(double close, double open);

 private:
  std::uint64_t period_;
  double period_f_;
  dsp::BarPrice prev_{0.0, 0.0};  // the previous midpoint
  bool has_prev_ = false;
  std::uint64_t count_ = 0;
  double sum_gain_ = 0.0, sum_loss_ = 0.0;
  double avg_gain_ = 0.0, avg_loss_ = 0.0;
};
}  // namespace oc_price_rsi

}  // namespace norvalis::indicators
