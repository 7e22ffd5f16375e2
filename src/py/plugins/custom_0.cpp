// Custom plugins: anchored VWAP, kinematic Kalman filter, vortex lines, SVE
// volatility bands and the TTM squeeze.
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/bands.hpp"
#include "core/indicators/channels.hpp"
#include "core/indicators/trend_stops.hpp"
#include "core/indicators/vwap.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_0 {

// Keyword record of kinematic_kalman. Each step adds q_pos and q_vel to the predicted position and
// velocity variances, and adds r to form the innovation variance.
struct KinematicKalmanKwargs {
  double q_pos, q_vel, r;
  static constexpr std::string_view record_name = "KinematicKalmanKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("q_pos", &KinematicKalmanKwargs::q_pos),
                      kwargs::field("q_vel", &KinematicKalmanKwargs::q_vel), kwargs::field("r", &KinematicKalmanKwargs::r)};
  }
};

// Keyword record of vortex_indicator; period passes through check_window before the indicator is
// built.
struct VortexKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "VortexKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &VortexKwargs::period)}; }
};

// Fields in record order; Sve::make passes them to the bands in this same order.
struct SveKwargs {
  std::uint64_t bands_period;
  double bands_deviation, low_band_adjust;
  std::uint64_t mid_line_length;
  static constexpr std::string_view record_name = "SveKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("bands_period", &SveKwargs::bands_period),
                      kwargs::field("bands_deviation", &SveKwargs::bands_deviation),
                      kwargs::field("low_band_adjust", &SveKwargs::low_band_adjust),
                      kwargs::field("mid_line_length", &SveKwargs::mid_line_length)};
  }
};

// Ttm::make passes all three fields to TTMSqueeze in record order. Only period is window-checked,
// scaled by 6.
struct TtmKwargs {
  std::uint64_t period;
  double multiplier_bb, multiplier_kc;
  static constexpr std::string_view record_name = "TtmKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TtmKwargs::period), kwargs::field("multiplier_bb", &TtmKwargs::multiplier_bb),
                      kwargs::field("multiplier_kc", &TtmKwargs::multiplier_kc)};
  }
};

namespace {

using namespace custom_names;

// (price, volume, anchor): sums of price x volume and of volume that restart
// at every anchored row; 0.0 while the volume sum is 0.0.
struct AnchoredVwap {
  using Ins = Takes<F64, F64, frame::Bool>;
  static constexpr frame::Order order = frame::Order::CountFirst;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("anchored_vwap");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::vwap::AnchoredVWAP make() { return {}; }
};

// Constant-velocity Kalman filter with unit time step observing the
// position: the first row starts the state at (z, 0) with identity
// covariance and is returned as it is; a NaN makes the state NaN for good.
class KinematicKalman {
 public:
  // The filter keeps its own copy of the keyword record and reads the three noise terms from it on
  // every row after the first.
  explicit KinematicKalman(const KinematicKalmanKwargs& k) : k_(k) {}
  double next(double z) {
    if (!started_) {
      started_ = true;
      x_ = z;
      return z;
    }
    // Prediction with F = [[1, 1], [0, 1]]: the position moves by one step of velocity, and P
    // becomes F P F^T plus the noise terms, which gives these three entries.
    const double xp = x_ + v_;
    const double p00 = p00_ + 2.0 * p01_ + p11_ + k_.q_pos;
    const double p01 = p01_ + p11_;
    const double p11 = p11_ + k_.q_vel;
    const double s = p00 + k_.r;
    // Gains for a measurement of position only. Worked step after a first row of 10 (x = 10, v =
    // 0, P = I), with q_pos = q_vel = 0, r = 1 and z = 12: p00 = 2, p01 = 1, p11 = 1, s = 3, k0 =
    // 2/3, k1 = 1/3, y = 2, giving x = 11.33 and v = 0.67.
    const double k0 = p00 / s, k1 = p01 / s;
    const double y = z - xp;
    x_ = xp + k0 * y;
    v_ = v_ + k1 * y;
    p00_ = p00 * (1.0 - k0);
    p01_ = p01 * (1.0 - k0);
    // p01 here is the predicted local value, not the member just updated, which is why p01_ can be
    // written before this line.
    p11_ = p11 - k1 * p01;
    return x_;
  }

 private:
  KinematicKalmanKwargs k_;
  bool started_ = false;
  // Position, velocity and the symmetric 2x2 covariance. p10 equals p01, so only three entries are
  // stored; the starting values are the identity used by the first update.
  double x_ = 0.0, v_ = 0.0, p00_ = 1.0, p01_ = 0.0, p11_ = 1.0;
};

// One Float64 in and one Float64 out named kinematic_kalman; make hands the whole keyword record
// to the filter.
struct KinematicKalmanPlugin {
  using Kwargs = KinematicKalmanKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("kinematic_kalman");
  static constexpr Answer answer = Answer::InputNamed;
  static KinematicKalman make(const Kwargs& k) { return KinematicKalman(k); }
};

inline constexpr frame::Field kVortexFields[] = {frame::f64("vi_plus"), frame::f64("vi_minus")};

struct Vortex {
  using Kwargs = VortexKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("vortex_output", kVortexFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "vortex";
  // Only period is window-checked, and the indicator is built from it alone.
  static ind::vortex::VortexIndicator make(const Kwargs& k) {
    check_window(k.period);
    return ind::vortex::VortexIndicator(k.period);
  }
};

inline constexpr frame::Field kSveFields[] = {frame::f64("upper"), frame::f64("middle"), frame::f64("lower")};

struct Sve {
  using Kwargs = SveKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::structure("sve_bands_data", kSveFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "sve_bands";
  static ind::sve_volatility_bands::SVEVolatilityBands make(const Kwargs& k) {
    // The range window holds 2 bands_period - 1 values; both averages
    // hold their own lengths.
    check_window(frame::saturating_mul(k.bands_period, 2));
    check_window(k.mid_line_length);
    // The braced order must match the constructor's order. Two of the four fields are doubles, so
    // swapping those two would still compile.
    return {k.bands_period, k.bands_deviation, k.low_band_adjust, k.mid_line_length};
  }
};

inline constexpr frame::Field kTtmFields[] = {frame::f64("histogram"), frame::boolean("is_squeezed")};

struct Ttm {
  using Kwargs = TtmKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("ttm_squeeze_output", kTtmFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "ttm_squeeze";
  static ind::ttm_squeeze::TTMSqueeze make(const Kwargs& k) {
    // Closes, variance, Donchian extremes and the regression line: several
    // windows of `period`, each checked as one.
    check_window(frame::saturating_mul(k.period, 6));
    return {k.period, k.multiplier_bb, k.multiplier_kc};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_0

// The exported names differ from the struct names: kinematic_kalman is KinematicKalmanPlugin,
// vortex_indicator is Vortex, sve_volatility_bands is Sve and ttm_squeeze is Ttm.
NORVALIS_CUSTOM_PLUGIN(anchored_vwap, norvalis_py::plugins::custom_0::AnchoredVwap)
NORVALIS_CUSTOM_PLUGIN(kinematic_kalman, norvalis_py::plugins::custom_0::KinematicKalmanPlugin)
NORVALIS_CUSTOM_PLUGIN(vortex_indicator, norvalis_py::plugins::custom_0::Vortex)
NORVALIS_CUSTOM_PLUGIN(sve_volatility_bands, norvalis_py::plugins::custom_0::Sve)
NORVALIS_CUSTOM_PLUGIN(ttm_squeeze, norvalis_py::plugins::custom_0::Ttm)
