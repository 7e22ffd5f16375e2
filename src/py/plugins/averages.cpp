// Average plugins: the hand-written sma, ema and rsi over one Float64 column
// (the walker of plugin.hpp), and on the custom frame the zero-lag EMA, the
// variable-period average, the Hull and Arnaud Legoux averages, the adaptive
// and true-range adjusted EMAs, the triple EMA and the MESA adaptive average.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/hma.hpp"
#include "core/indicators/incremental/rsi_atr.hpp"
#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/mama.hpp"
#include "core/indicators/smoothing.hpp"
#include "core/indicators/tema.hpp"
#include "py/plugins/custom_frame.hpp"
#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins {

struct SmaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "SmaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &SmaKwargs::period)}; }
};

struct EmaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "EmaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &EmaKwargs::period)}; }
};

struct RsiKwargs {
  std::uint64_t timeperiod;
  static constexpr std::string_view record_name = "RsiKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("timeperiod", &RsiKwargs::timeperiod)}; }
};

namespace {

namespace smoothing = norvalis::indicators::smoothing;

// Mean of the last `period` valid rows (of all so far while fewer): no
// warm-up NaN; period 0 is the mean of nothing, NaN.
struct Sma {
  using Kwargs = SmaKwargs;
  static smoothing::SMA make(const SmaKwargs& k) {
    check_window(k.period);
    return smoothing::SMA(k.period);
  }
};

// Seeded with the first valid row; alpha = 2 / (period + 1) used as it is,
// so period 0 gives alpha 2.
struct Ema {
  using Kwargs = EmaKwargs;
  static smoothing::EMA make(const EmaKwargs& k) { return smoothing::EMA(k.period); }
};

// Wilder's RSI (the classic set's RSI): NaN for the first n valid rows,
// then the smoothed gain/loss ratio. Periods below 2 give NaN throughout.
struct Rsi {
  using Kwargs = RsiKwargs;
  static norvalis::indicators::incremental::RSI make(const RsiKwargs& k) {
    return norvalis::indicators::incremental::RSI(k.timeperiod);
  }
};

}  // namespace
}  // namespace norvalis_py::plugins

using norvalis_py::plugins::Ema;
using norvalis_py::plugins::Rsi;
using norvalis_py::plugins::Sma;

NORVALIS_PLUGIN(sma, Sma)
NORVALIS_PLUGIN(ema, Ema)
NORVALIS_PLUGIN(rsi, Rsi)

namespace norvalis_py::plugins::averages {

struct ZlemaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "ZlemaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &ZlemaKwargs::period)}; }
};

struct MavpKwargs {
  std::uint64_t minperiod, maxperiod;
  std::uint8_t matype;  // read and required, but the average is always the simple mean
  static constexpr std::string_view record_name = "MavpKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("minperiod", &MavpKwargs::minperiod),
                      kwargs::field("maxperiod", &MavpKwargs::maxperiod), kwargs::field("matype", &MavpKwargs::matype)};
  }
};

struct HmaKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "HmaKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &HmaKwargs::period)}; }
};

struct AlmaKwargs {
  std::uint64_t period;
  double offset, sigma;
  static constexpr std::string_view record_name = "AlmaKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &AlmaKwargs::period), kwargs::field("offset", &AlmaKwargs::offset),
                      kwargs::field("sigma", &AlmaKwargs::sigma)};
  }
};

struct AdaptiveEmaKwargs {
  std::uint64_t period, pds;
  static constexpr std::string_view record_name = "AdaptiveEmaKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &AdaptiveEmaKwargs::period), kwargs::field("pds", &AdaptiveEmaKwargs::pds)};
  }
};

struct TRAdjEMAKwargs {
  std::uint64_t period, pds;
  double mltp;
  static constexpr std::string_view record_name = "TRAdjEMAKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TRAdjEMAKwargs::period), kwargs::field("pds", &TRAdjEMAKwargs::pds),
                      kwargs::field("mltp", &TRAdjEMAKwargs::mltp)};
  }
};

struct TEMAKwargs {
  std::uint64_t period;
  static constexpr std::string_view record_name = "TEMAKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("period", &TEMAKwargs::period)}; }
};

struct MamaKwargs {
  double fastlimit, slowlimit;
  static constexpr std::string_view record_name = "MamaKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("fastlimit", &MamaKwargs::fastlimit), kwargs::field("slowlimit", &MamaKwargs::slowlimit)};
  }
};

namespace {

using namespace custom_names;

// 2 e1 - e2 over a chain of two exponential averages (e2 averages e1), both
// seeded with the first row; no warm-up, a null reads as 0.0.
class ZeroLagEma {
 public:
  explicit ZeroLagEma(std::uint64_t period) : e1_(period), e2_(period) {}
  double next(double x) {
    const double e1 = e1_.next(x);
    return (e1 + e1) - e2_.next(e1);
  }

 private:
  ind::smoothing::EMA e1_, e2_;
};

struct Zlema {
  using Kwargs = ZlemaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("zlema");
  static constexpr Answer answer = Answer::InputNamed;
  static ZeroLagEma make(const Kwargs& k) { return ZeroLagEma(k.period); }
};

struct Mavp {
  using Kwargs = MavpKwargs;
  using Ins = Takes<F64, F64>;
  static constexpr frame::Field output = frame::f64("mavp");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::incremental::MAVP make(const Kwargs& k) {
    check_window(k.maxperiod);
    return {k.minperiod, k.maxperiod, k.matype};
  }
};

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

struct Alma {
  using Kwargs = AlmaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("alma");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::alma::ALMA make(const Kwargs& k) {
    check_window(frame::saturating_mul(k.period, 2));  // weights and window
    return {k.period, k.offset, k.sigma};
  }
};

// (high, low, close), each null read as NaN on its own.
struct AdaptiveEma {
  using Kwargs = AdaptiveEmaKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("adaptive_ema");
  static constexpr Answer answer = Answer::Fixed;
  static ind::adaptive_ema::AdaptiveEMA make(const Kwargs& k) {
    check_window(k.pds);
    return {k.period, k.pds};
  }
};

// (high, low, close), each null read as NaN on its own.
struct TrAdjEma {
  using Kwargs = TRAdjEMAKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("tradj_ema");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::tradj_ema::TRAdjEMA make(const Kwargs& k) {
    check_window(k.pds);
    return {k.period, k.pds, k.mltp};
  }
};

// Seeded by the first row, no warm-up; a null is the value 0.0.
struct Tema {
  using Kwargs = TEMAKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::f64("tema");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::tema::TEMA make(const Kwargs& k) { return ind::tema::TEMA(k.period); }
};

inline constexpr frame::Field kMamaFields[] = {frame::f64("mama"), frame::f64("fama")};

// Limits that cannot bound the adaptive factor (slowlimit above fastlimit,
// or a NaN limit) give NaN from the sixth valid row on.
struct Mama {
  using Kwargs = MamaKwargs;
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NaNGate;
  static constexpr frame::Field output = frame::structure("mama_result", kMamaFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::mama::MAMA make(const Kwargs& k) { return {k.fastlimit, k.slowlimit}; }
};

}  // namespace
}  // namespace norvalis_py::plugins::averages

namespace avg = norvalis_py::plugins::averages;

NORVALIS_CUSTOM_PLUGIN(zlema, avg::Zlema)
NORVALIS_CUSTOM_PLUGIN(mavp, avg::Mavp)
NORVALIS_CUSTOM_PLUGIN(hma, avg::Hma)
NORVALIS_CUSTOM_PLUGIN(alma, avg::Alma)
NORVALIS_CUSTOM_PLUGIN(adaptive_ema, avg::AdaptiveEma)
NORVALIS_CUSTOM_PLUGIN(tradj_ema, avg::TrAdjEma)
NORVALIS_CUSTOM_PLUGIN(tema, avg::Tema)
NORVALIS_CUSTOM_PLUGIN(mama, avg::Mama)
