// SwissArmyKnife: one second-order recursion whose coefficients a mode picks
// at construction (exponential, simple, Gaussian, Butterworth, 1-2-1
// smoother, one- and two-pole high-pass, band-pass, band-stop).
//
// y = c0·(b0·x + b1·x1 + b2·x2) + a1·y1 + a2·y2 − back·c1, where back is the
// input `period` samples before the current one in SMA mode (0 otherwise).
// The first `period` samples return the input (0.0 in the two high-pass
// modes) and seed the output history. The SMA mode keeps only the last
// period + 1 inputs, in a ring grown as samples arrive.
#pragma once

#include <cstdint>
#include <vector>

namespace norvalis::indicators::swiss_army_knife {

// Mode numbers, shared with the Python enum; values above 8 act as BandStop.
enum class SwissMode : std::uint8_t {
  EMA = 0,
  SMA = 1,
  Gauss = 2,
  Butterworth = 3,
  Smooth = 4,
  HighPass = 5,
  TwoPoleHighPass = 6,
  BandPass = 7,
  BandStop = 8,
};

class SwissArmyKnife {
 public:
  SwissArmyKnife(std::uint8_t mode, std::uint64_t period, double delta);
  double next(double x);

 private:
  // Stores input number count − 1 and returns the one `period` samples back.
  double remember(double x);

  std::vector<double> history_;  // SMA mode: slot i mod (period + 1) holds input i
  std::uint64_t cap_;
  std::uint64_t pos_ = 0;        // slot of the next input
  std::uint64_t period_;
  double c0_ = 1.0, c1_ = 0.0, b0_ = 1.0, b1_ = 0.0, b2_ = 0.0, a1_ = 0.0, a2_ = 0.0;
  double x0_ = 0.0, x1_ = 0.0, x2_ = 0.0, y1_ = 0.0, y2_ = 0.0;
  std::uint64_t count_ = 0;
  SwissMode mode_;
};

}  // namespace norvalis::indicators::swiss_army_knife
