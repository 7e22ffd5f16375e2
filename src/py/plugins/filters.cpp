// Filter plugins over one column: the kinematic (position and velocity) and
// scalar Kalman filters, the reverse EMA and the auto-tuning band-pass
// filter.
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::filters {

struct KinematicKalmanKwargs {
  double q_pos, q_vel, r;
  static constexpr std::string_view record_name = "KinematicKalmanKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("q_pos", &KinematicKalmanKwargs::q_pos),
                      kwargs::field("q_vel", &KinematicKalmanKwargs::q_vel), kwargs::field("r", &KinematicKalmanKwargs::r)};
  }
};

struct ReverseEmaKwargs {
  double alpha;
  static constexpr std::string_view record_name = "ReverseEmaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("alpha", &ReverseEmaKwargs::alpha)}; }
};

struct AutoTuneFilterKwargs {
  std::uint64_t window;
  double bandwidth;
  static constexpr std::string_view record_name = "AutoTuneFilterKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("window", &AutoTuneFilterKwargs::window),
                      kwargs::field("bandwidth", &AutoTuneFilterKwargs::bandwidth)};
  }
};

struct KalmanKwargs {
  double q, r;
  static constexpr std::string_view record_name = "KalmanKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("q", &KalmanKwargs::q), kwargs::field("r", &KalmanKwargs::r)}; }
};

namespace {

using namespace custom_names;

// Constant-velocity Kalman filter with unit time step observing the
// position: the first row starts the state at (z, 0) with identity
// covariance and is returned as it is; a NaN makes the state NaN for good.
class KinematicKalman {
 public:
  explicit KinematicKalman(const KinematicKalmanKwargs& k) : k_(k) {}
  double next(double z) {
    if (!started_) {
      started_ = true;
      x_ = z;
      return z;
    }
    const double xp = x_ + v_;
    const double p00 = p00_ + 2.0 * p01_ + p11_ + k_.q_pos;
    const double p01 = p01_ + p11_;
    const double p11 = p11_ + k_.q_vel;
    const double s = p00 + k_.r;
    const double k0 = p00 / s, k1 = p01 / s;
    const double y = z - xp;
    x_ = xp + k0 * y;
    v_ = v_ + k1 * y;
    p00_ = p00 * (1.0 - k0);
    p01_ = p01 * (1.0 - k0);
    p11_ = p11 - k1 * p01;
    return x_;
  }

 private:
  KinematicKalmanKwargs k_;
  bool started_ = false;
  double x_ = 0.0, v_ = 0.0, p00_ = 1.0, p01_ = 0.0, p11_ = 1.0;
};

struct KinematicKalmanPlugin {
  using Kwargs = KinematicKalmanKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("kinematic_kalman");
  static constexpr Answer answer = Answer::InputNamed;
  static KinematicKalman make(const Kwargs& k) { return KinematicKalman(k); }
};

// An exponential average minus eight cascaded lag stages with coefficients
// c, c^2, c^4, ..., c^128 (c = 1 - alpha); the stages start at their steady
// state for a constant input equal to the first row, so a constant column
// gives x c^256 from the first row on.
class ReverseEma {
 public:
  explicit ReverseEma(double alpha) : a_(alpha) {
    const double c = 1.0 - alpha;
    cf_[0] = c;
    cf_[1] = c * c;
    for (int i = 2; i < 8; ++i) cf_[i] = std::pow(c, static_cast<double>(1 << i));  // c^4 ... c^128
  }
  double next(double x) {
    if (!started_) {
      started_ = true;
      e_ = x;
      r_[0] = (1.0 + cf_[0]) * x;
      for (int i = 1; i < 7; ++i) r_[i] = (1.0 + cf_[i]) * r_[i - 1];
    }
    const double e = a_ * x + cf_[0] * e_;
    std::array<double, 8> r;
    r[0] = e_ + cf_[0] * e;
    for (int i = 1; i < 8; ++i) r[i] = r_[i - 1] + cf_[i] * r[i - 1];
    e_ = e;
    for (int i = 0; i < 7; ++i) r_[i] = r[i];
    return e - a_ * r[7];
  }

 private:
  double a_;
  std::array<double, 8> cf_{};
  double e_ = 0.0;
  std::array<double, 7> r_{};
  bool started_ = false;
};

struct ReverseEmaPlugin {
  using Kwargs = ReverseEmaKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("reverse_ema");
  static constexpr Answer answer = Answer::InputNamed;
  static ReverseEma make(const Kwargs& k) { return ReverseEma(k.alpha); }
};

// Each row correlates window lags over the window: the window is bounded
// by the size check like every other.
struct AutoTune {
  using Kwargs = AutoTuneFilterKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("autotune");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::autotune::AutoTuneFilter make(const Kwargs& k) {
    check_window(frame::saturating_mul(k.window, 2));
    return {k.window, k.bandwidth};
  }
};

// q: variance added before every update; r: measurement variance. Row 0 is
// the input itself; a NaN makes every later row NaN.
struct Kalman {
  using Kwargs = KalmanKwargs;
  using Ins = Takes<F64>;
  static constexpr bool named_after_input = true;
  static constexpr frame::Field output = frame::f64("kalman");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::kalman::KalmanFilter make(const Kwargs& k) { return {k.q, k.r}; }
};

}  // namespace
}  // namespace norvalis_py::plugins::filters

namespace flt = norvalis_py::plugins::filters;

NORVALIS_CUSTOM_PLUGIN(kinematic_kalman, flt::KinematicKalmanPlugin)
NORVALIS_CUSTOM_PLUGIN(reverse_ema, flt::ReverseEmaPlugin)
NORVALIS_CUSTOM_PLUGIN(autotune_filter, flt::AutoTune)
NORVALIS_CUSTOM_PLUGIN(kalman, flt::Kalman)
