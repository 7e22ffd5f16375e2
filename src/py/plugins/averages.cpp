// The hand-written plugins sma, ema and rsi over one Float64 column.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/indicators/smoothing.hpp"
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

// Wilder's RSI: NaN for the first n valid rows, then the smoothed
// gain/loss ratio. Periods below 2 give NaN throughout.
struct RsiState {
  std::uint64_t n;
  double pf;
  double prev = 0.0;
  bool has_prev = false;
  std::uint64_t changes = 0;
  double gain_sum = 0.0, loss_sum = 0.0;
  double avg_gain = 0.0, avg_loss = 0.0;
};

struct Rsi {
  using Kwargs = RsiKwargs;
  static RsiState make(const RsiKwargs& k) { return RsiState{k.timeperiod, static_cast<double>(k.timeperiod)}; }
  static double row(RsiState& s, double x) {
    if (s.n < 2) return kNaN;
    if (!s.has_prev) {
      s.prev = x;
      s.has_prev = true;
      return kNaN;
    }
    const double d = x - s.prev;
    s.prev = x;
    const double gain = d > 0.0 ? d : 0.0;
    const double loss = d > 0.0 ? 0.0 : -d;
    if (s.changes < s.n) {
      ++s.changes;
      s.gain_sum += gain;
      s.loss_sum += loss;
      if (s.changes < s.n) return kNaN;
      s.avg_gain = s.gain_sum / s.pf;
      s.avg_loss = s.loss_sum / s.pf;
    } else {
      s.avg_gain = (gain + s.avg_gain * (s.pf - 1.0)) / s.pf;
      s.avg_loss = (loss + (s.pf - 1.0) * s.avg_loss) / s.pf;
    }
    if (s.avg_loss == 0.0) return 100.0;
    const double rs = s.avg_gain / s.avg_loss;
    return 100.0 - 100.0 / (1.0 + rs);
  }
  static constexpr double kNaN = __builtin_nan("");
};

}  // namespace
}  // namespace norvalis_py::plugins

using norvalis_py::plugins::Ema;
using norvalis_py::plugins::Rsi;
using norvalis_py::plugins::Sma;

NORVALIS_PLUGIN(sma, Sma)
NORVALIS_PLUGIN(ema, Ema)
NORVALIS_PLUGIN(rsi, Rsi)
