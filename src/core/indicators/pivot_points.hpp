// Classic floor pivot points computed from the previous bar's (high, low,
// close); all five levels are 0.0 on the first bar.
#pragma once

namespace norvalis::indicators::pivot_points {

struct PivotLevels {
  double p;
  double r1;
  double s1;
  double r2;
  double s2;
};

class PivotPoints {
 public:
  PivotPoints() = default;

  PivotLevels next(double high, double low, double close) {
    PivotLevels out{0.0, 0.0, 0.0, 0.0, 0.0};
    if (started_) {
      const double p = (high_ + low_ + close_) / 3.0;
      const double range = high_ - low_;
      out = {p, 2.0 * p - low_, 2.0 * p - high_, p + range, p - range};
    }
    high_ = high;
    low_ = low;
    close_ = close;
    started_ = true;
    return out;
  }

 private:
  double high_ = 0.0;
  double low_ = 0.0;
  double close_ = 0.0;
  bool started_ = false;
};

}  // namespace norvalis::indicators::pivot_points
