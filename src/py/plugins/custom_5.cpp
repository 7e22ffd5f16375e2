// Custom plugins: rolling variance and deviation, the volume flow indicator,
// WaveTrend and the weighted vote of several regime-label columns.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/indicators/incremental/statistics.hpp"
#include "core/indicators/stochastic_oscillators.hpp"
#include "core/indicators/vfi.hpp"
#include "core/regimes/ensemble.hpp"
#include "core/regimes/market_regime.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::custom_5 {

struct TaVarKwargs {
  std::uint64_t period;
  double nbdev;
  static constexpr std::string_view record_name = "TaVarKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TaVarKwargs::period), kwargs::field("nbdev", &TaVarKwargs::nbdev)};
  }
};

struct VfiKwargs {
  std::uint64_t period;
  double coef, vcoef;
  std::uint64_t smoothing_period;
  static constexpr std::string_view record_name = "VfiKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &VfiKwargs::period), kwargs::field("coef", &VfiKwargs::coef),
                      kwargs::field("vcoef", &VfiKwargs::vcoef),
                      kwargs::field("smoothing_period", &VfiKwargs::smoothing_period)};
  }
};

struct WaveTrendKwargs {
  std::uint64_t n1, n2, n3;
  static constexpr std::string_view record_name = "WaveTrendKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("n1", &WaveTrendKwargs::n1), kwargs::field("n2", &WaveTrendKwargs::n2),
                      kwargs::field("n3", &WaveTrendKwargs::n3)};
  }
};

struct RegimesEnsembleKwargs {
  std::vector<double> weights;
  static constexpr std::string_view record_name = "RegimesEnsembleKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("weights", &RegimesEnsembleKwargs::weights)}; }
};

struct TaStddevKwargs {
  std::uint64_t period;
  double nbdev;
  static constexpr std::string_view record_name = "TaStddevKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("period", &TaStddevKwargs::period), kwargs::field("nbdev", &TaStddevKwargs::nbdev)};
  }
};

namespace {

using namespace custom_names;

// Population variance (or deviation times nbdev) of the last `period`
// values, every row fed: NaN while the window fills and while it holds a
// NaN or an infinity.
template <class Core, class K>
struct Deviation {
  using Kwargs = K;
  using Ins = Takes<F64>;
  static constexpr Answer answer = Answer::InputNamed;
  static Core make(const Kwargs& k) {
    check_window(k.period);
    return Core(k.period, k.nbdev);
  }
};
struct TaVar : Deviation<ind::incremental::TaVAR, TaVarKwargs> {
  static constexpr frame::Field output = frame::f64("ta_var");
};
struct TaStddev : Deviation<ind::incremental::TaSTDDEV, TaStddevKwargs> {
  static constexpr frame::Field output = frame::f64("ta_stddev");
};

// (high, low, close, volume); the record's order is not the constructor's.
struct Vfi {
  using Kwargs = VfiKwargs;
  using Ins = Takes<F64, F64, F64, F64>;
  static constexpr frame::Field output = frame::f64("vfi");
  static constexpr Answer answer = Answer::InputNamed;
  static ind::vfi::Vfi make(const Kwargs& k) {
    check_window(k.period);
    return {k.period, k.smoothing_period, k.coef, k.vcoef};
  }
};

inline constexpr frame::Field kWaveTrendFields[] = {frame::f64("wt1"), frame::f64("wt2")};

// (high, low, close), a null read as a price of 0.0.
struct WaveTrend {
  using Kwargs = WaveTrendKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("wavetrend", kWaveTrendFields);
  static constexpr Answer answer = Answer::Fixed;
  static ind::wavetrend::WaveTrend make(const Kwargs& k) {
    check_window(k.n3);
    return {k.n1, k.n2, k.n3};
  }
};

// Every input is a voter. Labels are read and written with one numbering
// (0 low volatility, 1 high, 2 bull, 3 bear, 4 + k state k); a null label
// votes for 0. Equal totals go to the label seen first in column order.
struct Ensemble {
  using Kwargs = RegimesEnsembleKwargs;
  static constexpr frame::Field output = frame::u32("ensemble_regime");
  static constexpr Answer answer = Answer::InputNamed;
  static constexpr InputCount input_count{1, true};
  static Column compute(Inputs& in, const Kwargs& k) {
    using View = ColumnView<std::uint32_t>;
    std::vector<View> cols;
    cols.reserve(in.size() == 0 ? 1 : in.size());
    cols.push_back(in.uint32(0));  // no input at all: the column-count error
    for (std::size_t i = 1; i < in.size(); ++i) cols.push_back(in.uint32(i));
    const std::int64_t rows = cols[0].length;  // one length for all (Inputs::conform)

    std::vector<frame::detail::Cursor<View>> cursors;
    cursors.reserve(cols.size());
    for (const View& c : cols) cursors.emplace_back(c);
    constexpr auto numbering = regimes::RegimeNumbering::Threshold;
    regimes::RegimeEnsemble ensemble(k.weights);
    std::vector<regimes::MarketRegime> votes(cols.size(), regimes::MarketRegime::LowVolatility());
    // The four fixed labels read once; only state labels are decoded per row.
    regimes::MarketRegime fixed[4] = {regimes::MarketRegime::LowVolatility(), regimes::MarketRegime::LowVolatility(),
                                      regimes::MarketRegime::LowVolatility(), regimes::MarketRegime::LowVolatility()};
    for (std::uint32_t l = 0; l < 4; ++l) fixed[l] = regimes::regime_from_number(l, numbering);
    PrimitiveBuilder<std::uint32_t> out(rows);
    std::uint32_t* labels = out.data();
    // Runs of rows in which every column stays inside one chunk.
    for (std::int64_t done = 0; done < rows;) {
      std::int64_t run = rows - done;
      for (auto& c : cursors) {
        const std::int64_t left = c.run();
        run = left < run ? left : run;
      }
      for (std::int64_t i = 0; i < run; ++i) {
        for (std::size_t j = 0; j < cursors.size(); ++j) {
          bool valid;
          const std::uint32_t v = cursors[j].at(i, valid);
          votes[j] = !valid ? fixed[0] : v < 4 ? fixed[v] : regimes::regime_from_number(v, numbering);
        }
        labels[done + i] = regimes::regime_number(ensemble.vote(votes), numbering);
      }
      for (auto& c : cursors) c.skip(run);
      done += run;
    }
    out.set_len(rows);
    return std::move(out).finish(std::string(output.name));
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::custom_5

namespace c5 = norvalis_py::plugins::custom_5;

NORVALIS_CUSTOM_PLUGIN(ta_var, c5::TaVar)
NORVALIS_CUSTOM_PLUGIN(vfi, c5::Vfi)
NORVALIS_CUSTOM_PLUGIN(wavetrend, c5::WaveTrend)
NORVALIS_CUSTOM_PLUGIN(regimes_ensemble, c5::Ensemble)
NORVALIS_CUSTOM_PLUGIN(ta_stddev, c5::TaStddev)
