// Anchored volume-weighted average price of (price, volume, anchor flag).
//
// Both sums restart at every bar whose anchor flag is set (that bar
// included). The result is 0.0 while the volume sum is 0.0, and NaN once a
// NaN has entered either sum (until the next anchor).
#pragma once

namespace norvalis::indicators::vwap {

class AnchoredVWAP {
 public:
  AnchoredVWAP() = default;

  double next(double price, double volume, bool anchor) {
    if (anchor) {
      cum_pv_ = price * volume;
      cum_v_ = volume;
    } else {
      cum_pv_ += price * volume;
      cum_v_ += volume;
    }
    return cum_v_ == 0.0 ? 0.0 : cum_pv_ / cum_v_;
  }

  double cum_pv() const { return cum_pv_; }
  double cum_v() const { return cum_v_; }

 private:
  double cum_pv_ = 0.0;
  double cum_v_ = 0.0;
};

}  // namespace norvalis::indicators::vwap
