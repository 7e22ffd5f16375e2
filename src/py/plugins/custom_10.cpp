// Custom plugins: the signed Harrington ADX and the scalar Kalman filter,
// both naming their result after input 1.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/trend_oscillators.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_10 {

struct HarringtonAdxKwargs {
  std::uint64_t adx_length, adx_smooth_length;
  static constexpr std::string_view record_name = "HarringtonAdxKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("adx_length", &HarringtonAdxKwargs::adx_length),
                      kwargs::field("adx_smooth_length", &HarringtonAdxKwargs::adx_smooth_length)};
  }
};

struct KalmanKwargs {
  double q, r;
  static constexpr std::string_view record_name = "KalmanKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("q", &KalmanKwargs::q), kwargs::field("r", &KalmanKwargs::r)}; }
};

namespace {

using namespace custom_names;

// (high, low, close), the result named after the high column.
struct HarringtonAdx {
  using Kwargs = HarringtonAdxKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr bool named_after_input = true;
  static constexpr frame::Field output = frame::f64("harrington_adx");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::harrington_adx::HarringtonADXOscillator make(const Kwargs& k) {
    check_window(k.adx_smooth_length);
    return {k.adx_length, k.adx_smooth_length};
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
}  // namespace norvalis_py::plugins::custom_10

namespace c10 = norvalis_py::plugins::custom_10;

NORVALIS_CUSTOM_PLUGIN(harrington_adx, c10::HarringtonAdx)
NORVALIS_CUSTOM_PLUGIN(kalman, c10::Kalman)
