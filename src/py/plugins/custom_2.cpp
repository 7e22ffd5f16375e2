// Custom plugins: variable-period average, money flow index, reverse EMA,
// volatility-regime clustering and floor pivot points.
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/pivot_points.hpp"
#include "core/regimes/market_regime.hpp"
#include "core/regimes/volatility_clustering.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_2 {

// The three fields are handed to MAVP in the same order as they appear here.
struct MavpKwargs {
  std::uint64_t minperiod, maxperiod;
  std::uint8_t matype;  // read and required, but the average is always the simple mean
  static constexpr std::string_view record_name = "MavpKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("minperiod", &MavpKwargs::minperiod),
                      kwargs::field("maxperiod", &MavpKwargs::maxperiod), kwargs::field("matype", &MavpKwargs::matype)};
  }
};

struct MfiKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "MfiKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &MfiKwargs::period)}; }
};

struct ReverseEmaKwargs {
  double alpha;
  static constexpr std::string_view record_name = "ReverseEmaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("alpha", &ReverseEmaKwargs::alpha)}; }
};

struct VolatilityClustererKwargs {
  std::uint64_t atr_period, window_size, k;
  static constexpr std::string_view record_name = "VolatilityClustererKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("atr_period", &VolatilityClustererKwargs::atr_period),
                      kwargs::field("window_size", &VolatilityClustererKwargs::window_size),
                      kwargs::field("k", &VolatilityClustererKwargs::k)};
  }
};

namespace {

using namespace custom_names;

// Takes two float inputs, and the result is named after the first.
struct Mavp {
  using Kwargs = MavpKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Field output = frame::f64("mavp");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::incremental::MAVP make(const Kwargs& k) {
    // Only maxperiod, the larger bound, goes through check_window; minperiod is passed on
    // unchecked.
    check_window(k.maxperiod);
    return {k.minperiod, k.maxperiod, k.matype};
  }
};

struct Mfi {
  using Kwargs = MfiKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("mfi");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::incremental::MFI make(const Kwargs& k) {
    // The period goes to check_window with 2 * sizeof(double) as its second argument, the same
    // form the clusterer below uses with three doubles.
    check_window(k.period, 2 * sizeof(double));
    return ind::incremental::MFI(k.period);
  }
};

// An exponential average minus eight cascaded lag stages with coefficients
// c, c^2, c^4, ..., c^128 (c = 1 - alpha); the stages start at their steady
// state for a constant input equal to the first row, so a constant column
// gives x c^256 from the first row on.
class ReverseEma {
 public:
  // Fills the lag coefficients as cf_[i] = c^(2^i). With alpha 0.5, c is 0.5 and cf_ runs 0.5,
  // 0.25, 0.0625 and on down to 0.5^128.
  explicit ReverseEma(double alpha) : a_(alpha) {
    const double c = 1.0 - alpha;
    cf_[0] = c;
    cf_[1] = c * c;
    for (int i = 2; i < 8; ++i) cf_[i] = std::pow(c, static_cast<double>(1 << i));  // c^4 ... c^128
  }
  double next(double x) {
    // The first row seeds e_ with x and seeds each stored stage at its constant-input steady
    // state. That gives r_[0] = (1 + c) x and r_[i] = (1 + c^(2^i)) r_[i-1], so r_[6] is x times
    // the first seven such factors.
    if (!started_) {
      started_ = true;
      e_ = x;
      r_[0] = (1.0 + cf_[0]) * x;
      for (int i = 1; i < 7; ++i) r_[i] = (1.0 + cf_[i]) * r_[i - 1];
    }
    const double e = a_ * x + cf_[0] * e_;
    std::array<double, 8> r;
    // Every stage reads the previous row's e_ and r_ before they are overwritten below. Updating
    // in place would feed each stage this row's value from the stage above.
    r[0] = e_ + cf_[0] * e;
    for (int i = 1; i < 8; ++i) r[i] = r_[i - 1] + cf_[i] * r[i - 1];
    e_ = e;
    // r[7] is not kept, because the next row reads only r_[0] through r_[6].
    for (int i = 0; i < 7; ++i) r_[i] = r[i];
    // For a constant x, r[7] is x (1 - c^256) / alpha, so e - alpha r[7] = x c^256. With alpha 0.5
    // that is about 1e-77 x.
    return e - a_ * r[7];
  }

 private:
  double a_;
  std::array<double, 8> cf_{};
  double e_ = 0.0;
  std::array<double, 7> r_{};
  bool started_ = false;
};

// Wraps ReverseEma as a one-input plugin built from the alpha record.
struct ReverseEmaPlugin {
  using Kwargs = ReverseEmaKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::f64("reverse_ema");
  static constexpr Answer answer = Answer::InputNamed;
  static ReverseEma make(const Kwargs& k) { return ReverseEma(k.alpha); }
};

// Labels: 0 the lowest-volatility cluster (and every warm-up row), 3 the
// highest, 4 + r the middle cluster of rank r.
struct VolatilityClusterer {
  using Kwargs = VolatilityClustererKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::u32("volatility_regime");
  static constexpr Answer answer = Answer::InputNamed;
  static regimes::VolatilityClusterer make(const Kwargs& k) {
    // window_size is always checked, but k is checked only from 2 up, so a k of 0 or 1 skips that
    // second check.
    check_window(k.window_size);
    // Centroids, counts and the sorted copy of the window.
    if (k.k >= 2) check_window(k.k, 3 * sizeof(double));
    return {k.atr_period, k.window_size, k.k};
  }
  // Turns each clusterer result into a UInt32 label with the clusterer numbering described above.
  static std::uint32_t row(regimes::VolatilityClusterer& s, double h, double l, double c) {
    return regimes::regime_number(s.next(h, l, c), regimes::RegimeNumbering::Clusterer);
  }
};

// These are the five float fields of the pivot struct, in the order row fills them.
inline constexpr frame::Field kPivotFields[] = {frame::f64("p"), frame::f64("r1"), frame::f64("s1"), frame::f64("r2"),
                                                frame::f64("s2")};

struct PivotPoints {
  using Ins = Takes<F64, F64, F64>;
  // A null price is fed as 0.0 rather than skipped.
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("pivot_output", kPivotFields);
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::string_view field_name = "pivot_points";
  // There are no kwargs: the plugin has no Kwargs type and make takes no arguments.
  static ind::pivot_points::PivotPoints make() { return {}; }
  // Values are returned by position, so the array order must stay aligned with kPivotFields.
  static std::array<double, 5> row(ind::pivot_points::PivotPoints& s, double h, double l, double c) {
    const auto v = s.next(h, l, c);
    return {v.p, v.r1, v.s1, v.r2, v.s2};
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_2

// reverse_ema registers the ReverseEmaPlugin adapter, not the ReverseEma class itself.
NORVALIS_CUSTOM_PLUGIN(mavp, norvalis_py::plugins::custom_2::Mavp)
NORVALIS_CUSTOM_PLUGIN(mfi, norvalis_py::plugins::custom_2::Mfi)
NORVALIS_CUSTOM_PLUGIN(reverse_ema, norvalis_py::plugins::custom_2::ReverseEmaPlugin)
NORVALIS_CUSTOM_PLUGIN(volatility_clusterer, norvalis_py::plugins::custom_2::VolatilityClusterer)
NORVALIS_CUSTOM_PLUGIN(pivot_points, norvalis_py::plugins::custom_2::PivotPoints)
