// Custom plugins: Hull average, volume momentum (OBVM), Bill Williams
// fractals, Donchian channels and the GMM regime placeholder.
#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/indicators/channels.hpp"
#include "core/indicators/fractals.hpp"
#include "core/indicators/hma.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_3 {

struct HmaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "HmaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &HmaKwargs::period)}; }
};

// obvm_period and signal_period each set a smoothing factor as 2 / (period + 1), so a period of 3
// gives 0.5.
struct ObvmKwargs {
  std::uint64_t obvm_period, signal_period;
  static constexpr std::string_view record_name = "ObvmKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("obvm_period", &ObvmKwargs::obvm_period),
                      kwargs::field("signal_period", &ObvmKwargs::signal_period)};
  }
};

struct PeriodKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "PeriodKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &PeriodKwargs::period)}; }
};

struct GmmKwargs {
  std::uint64_t k;
  static constexpr std::string_view record_name = "GmmKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("k", &GmmKwargs::k)}; }
};

namespace {

using namespace custom_names;

// Takes one float input with nulls fed as 0.0, and the result takes the fixed name hma instead of
// being named after the input.
struct Hma {
  using Kwargs = HmaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("hma");
  static constexpr Answer answer = Answer::Fixed;
  static ind::hma::HMA make(const Kwargs& k) {
    check_window(k.period);
    return ind::hma::HMA(k.period);
  }
};

// A running volume that the typical price's direction adds or subtracts,
// smoothed (2/(obvm_period + 1)) and given a signal line (2/(signal_period
// + 1)); the first row gives (0, 0) and only sets the typical price.
class Obvm {
 public:
  explicit Obvm(const ObvmKwargs& k)
      : a_(2.0 / (static_cast<double>(k.obvm_period) + 1.0)), s_(2.0 / (static_cast<double>(k.signal_period) + 1.0)) {}
  std::pair<double, double> next(double high, double low, double close, double volume) {
    // Direction is judged on the typical price (high + low + close) / 3, not on the close.
    const double t = (high + low + close) / 3.0;
    if (!started_) {
      started_ = true;
      prev_ = t;
      // The first row's volume is never counted, because with no earlier typical price there is no
      // direction.
      return {0.0, 0.0};
    }
    // An unchanged typical price leaves the running volume as it is.
    if (t > prev_) v_ += volume;
    else if (t < prev_) v_ -= volume;
    prev_ = t;
    // Both averages start from 0 rather than from the first value. With both periods 3 (factors
    // 0.5), typical prices 10, 11, 11 and volumes 80, 100, 50 give (0, 0), then v 100, e 50, g 25,
    // then v 100, e 75, g 50.
    e_ = (1.0 - a_) * e_ + a_ * v_;
    // The signal line smooths e_, the already smoothed volume, not v_.
    g_ = (1.0 - s_) * g_ + s_ * e_;
    return {e_, g_};
  }

 private:
  double a_, s_;
  double prev_ = 0.0, v_ = 0.0, e_ = 0.0, g_ = 0.0;
  bool started_ = false;
};

// Field order follows the pair that next returns: obvm first, then signal.
inline constexpr frame::Field kObvmFields[] = {frame::f64("obvm"), frame::f64("signal")};

struct ObvmPlugin {
  using Kwargs = ObvmKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::structure("obvm_data", kObvmFields);
  static constexpr Answer answer = Answer::Fixed;
  static Obvm make(const Kwargs& k) { return Obvm(k); }
};

inline constexpr frame::Field kFractalFields[] = {frame::boolean("bearish"), frame::boolean("bullish")};

// Takes (high, low), with nulls fed as 0.0.
struct Fractals {
  using Ins = Takes<F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("fractals_data", kFractalFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::fractals::BillWilliamsFractals make() { return {}; }
  // The pair is written by position, so bearish must stay first to match kFractalFields.
  static std::pair<bool, bool> row(ind::fractals::BillWilliamsFractals& s, double h, double l) {
    const auto f = s.next(h, l);
    return {f.bearish, f.bullish};
  }
};

inline constexpr frame::Field kDonchianFields[] = {frame::f64("upper"), frame::f64("middle"), frame::f64("lower")};

struct Donchian {
  using Kwargs = PeriodKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("donchian_data", kDonchianFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::donchian::DonchianChannels make(const Kwargs& k) {
    check_window(frame::saturating_mul(k.period, 4));  // two deques of (value, index)
    return ind::donchian::DonchianChannels(k.period);
  }
  // The indicator's tuple is passed through unchanged and mapped by position to upper, middle and
  // lower.
  static std::tuple<double, double, double> row(ind::donchian::DonchianChannels& s, double h, double l) {
    return s.next(h, l);
  }
};

// A placeholder regime model: label 0 on every row of input 1, whatever its
// type. The record is read (k must be an unsigned integer) but not used.
struct Gmm {
  using Kwargs = GmmKwargs;
  static constexpr frame::Field output = frame::u32("gmm_regime");
  static constexpr Answer answer = Answer::Fixed;
  static constexpr std::size_t inputs = 1;
  static Column compute(Inputs& in, const Kwargs&) {
    // Only the length of input 1 is used, so the output has exactly as many rows.
    const std::int64_t n = in.at(0).length;
    PrimitiveBuilder<std::uint32_t> out(n);
    for (std::int64_t i = 0; i < n; ++i) out.data()[i] = 0;
    // The length is set only after every slot holds 0, so no row is left unwritten.
    out.set_len(n);
    return std::move(out).finish(std::string(output.name));
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_3

// The registered names differ from the struct names for obvm, bill_williams_fractals and
// donchian_channels.
NORVALIS_CUSTOM_PLUGIN(hma, norvalis_py::plugins::custom_3::Hma)
NORVALIS_CUSTOM_PLUGIN(obvm, norvalis_py::plugins::custom_3::ObvmPlugin)
NORVALIS_CUSTOM_PLUGIN(bill_williams_fractals, norvalis_py::plugins::custom_3::Fractals)
NORVALIS_CUSTOM_PLUGIN(donchian_channels, norvalis_py::plugins::custom_3::Donchian)
NORVALIS_CUSTOM_PLUGIN(gmm, norvalis_py::plugins::custom_3::Gmm)
