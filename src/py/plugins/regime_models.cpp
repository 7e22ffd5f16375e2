// Regime plugins that label rows: PELT change points, volatility-regime
// clustering, the GMM placeholder, the preset bull/bear HMM, the weighted
// vote of several label columns, the score-driven two-state model, the
// Markov-switching GARCH and hidden semi-Markov filters and threshold
// regimes.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/regimes/ensemble.hpp"
#include "core/regimes/hmm.hpp"
#include "core/regimes/hmm_gas.hpp"
#include "core/regimes/hsmm.hpp"
#include "core/regimes/market_regime.hpp"
#include "core/regimes/ms_garch.hpp"
#include "core/regimes/pelt.hpp"
#include "core/regimes/tar.hpp"
#include "core/regimes/volatility_clustering.hpp"
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::regime_models {

struct PeltKwargs {
  double penalty;
  std::uint64_t min_dist;
  static constexpr std::string_view record_name = "PeltKwargs";
  static constexpr auto fields() {
    return std::tuple{kwargs::field("penalty", &PeltKwargs::penalty), kwargs::field("min_dist", &PeltKwargs::min_dist)};
  }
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

struct GmmKwargs {
  std::uint64_t k;
  static constexpr std::string_view record_name = "GmmKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("k", &GmmKwargs::k)}; }
};

struct RegimesEnsembleKwargs {
  std::vector<double> weights;
  static constexpr std::string_view record_name = "RegimesEnsembleKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("weights", &RegimesEnsembleKwargs::weights)}; }
};

struct RegimesTarKwargs {
  std::vector<double> thresholds;
  static constexpr std::string_view record_name = "RegimesTarKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("thresholds", &RegimesTarKwargs::thresholds)}; }
};

namespace {

using namespace custom_names;

// Change points of one column: the search runs over the finite rows only
// (a null or NaN row is no observation) and each change point is mapped back
// to the row of its first finite value. Row i is 1 where a new segment
// starts.
struct Pelt {
  using Kwargs = PeltKwargs;
  static constexpr frame::Field output = frame::u32("changepoints");
  static constexpr Answer answer = Answer::InputNamed;
  static constexpr std::size_t inputs = 1;
  static Column compute(Inputs& in, const Kwargs& k) {
    const std::vector<double> all = frame::collect_f64(in.float64(0));
    std::vector<double> finite;
    std::vector<std::size_t> row_of;  // the row of each finite value
    finite.reserve(all.size());
    row_of.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (std::isfinite(all[i])) {
        finite.push_back(all[i]);
        row_of.push_back(i);
      }
    }
    const std::vector<std::uint64_t> points = norvalis::regimes::PELT(k.penalty, k.min_dist).detect(finite);
    const auto n = static_cast<std::int64_t>(all.size());
    PrimitiveBuilder<std::uint32_t> out(n);
    std::uint32_t* marks = out.data();
    for (std::int64_t i = 0; i < n; ++i) marks[i] = 0;
    for (std::uint64_t p : points) marks[row_of[p]] = 1;
    out.set_len(n);
    return std::move(out).finish(std::string(output.name));
  }
};

// Labels: 0 the lowest-volatility cluster (and every warm-up row), 3 the
// highest, 4 + r the middle cluster of rank r.
struct VolatilityClusterer {
  using Kwargs = VolatilityClustererKwargs;
  using Ins = Takes<F64, F64, F64>;
  static constexpr frame::Field output = frame::u32("volatility_regime");
  static constexpr Answer answer = Answer::InputNamed;
  static regimes::VolatilityClusterer make(const Kwargs& k) {
    check_window(k.window_size);
    // Centroids, counts and the sorted copy of the window.
    if (k.k >= 2) check_window(k.k, 3 * sizeof(double));
    return {k.atr_period, k.window_size, k.k};
  }
  static std::uint32_t row(regimes::VolatilityClusterer& s, double h, double l, double c) {
    return regimes::regime_number(s.next(h, l, c), regimes::RegimeNumbering::Clusterer);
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
    const std::int64_t n = in.at(0).length;
    PrimitiveBuilder<std::uint32_t> out(n);
    for (std::int64_t i = 0; i < n; ++i) out.data()[i] = 0;
    out.set_len(n);
    return std::move(out).finish(std::string(output.name));
  }
};

// Viterbi labels of the preset two-state model: 1 bull, 2 bear, 0 for a row
// without a finite value (the model is not fed). A column that underflows
// both emissions on most of its finite rows is a price, not returns: refused.
struct BullBearState {
  regimes::HMM hmm = regimes::HMM::bull_bear();
  std::uint64_t finite = 0, underflowed = 0;
};

struct HmmBullBear {
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("hmm_regime");
  static constexpr Answer answer = Answer::InputNamed;
  static BullBearState make() { return {}; }
  static std::uint32_t row(BullBearState& s, double x) {
    if (!std::isfinite(x)) return 0;
    ++s.finite;
    const regimes::MarketRegime r = s.hmm.next(x);
    if (s.hmm.is_degenerate()) ++s.underflowed;
    return regimes::regime_number(r, regimes::RegimeNumbering::BullBear);
  }
  static void finish(const BullBearState& s) {
    if (s.finite > 0 && s.underflowed > s.finite - s.underflowed) {
      throw PluginError("hmm_bull_bear: input looks like price, not returns \xe2\x80\x94 " + std::to_string(s.underflowed) +
                        " of " + std::to_string(s.finite) +
                        " bars underflowed both Gaussian emissions (bull_bear() assumes daily returns near zero: "
                        "means=[0.001, -0.002], stds=[0.01, 0.02]). Pass a returns series (e.g. "
                        "pl.col(\"close\").pct_change() / norvalis.plugins.rocp(\"close\", timeperiod=1)) instead of "
                        "raw price.");
    }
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

// Returns -> 0 while the low-volatility state is the more probable, else 1.
struct HmmGas {
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("hmm_gas_regime");
  static constexpr Answer answer = Answer::InputNamed;
  static regimes::HMMGAS make() { return regimes::HMMGAS::defaults(); }
  static std::uint32_t row(regimes::HMMGAS& m, double x) {
    return regimes::regime_number(m.next(x), regimes::RegimeNumbering::TwoState);
  }
};

inline constexpr frame::Field kMsGarchFields[] = {frame::u32("regime"), frame::f64("estimated_vol")};

// Returns (a null read as 0.0) -> the preset filter's most probable regime
// (0 low, 1 high volatility) and its mixture volatility; the first finite
// return only starts the filter, and a NaN or infinite one is skipped (the
// last regime, NaN volatility).
struct MsGarch {
  using Ins = Takes<F64>;
  static constexpr Policy policy = Policy::NullAsZero;
  static constexpr frame::Field output = frame::structure("ms_garch_data", kMsGarchFields);
  static constexpr Answer answer = Answer::Fixed;
  static regimes::MSGarch make() { return regimes::MSGarch::low_high_vol(); }
  static std::pair<std::uint32_t, double> row(regimes::MSGarch& m, double r) {
    const auto [regime, sigma] = m.next(r);
    return {regimes::regime_number(regime, regimes::RegimeNumbering::Threshold), sigma};
  }
};

// Returns -> the preset two-state filter's state (0 or 1); row 0 only
// starts it, and a NaN keeps the state while its time still grows.
struct Hsmm {
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("hsmm_regime");
  static constexpr Answer answer = Answer::Fixed;
  static regimes::HSMM make() { return regimes::HSMM::defaults(); }
  static std::uint32_t row(regimes::HSMM& m, double x) {
    return regimes::regime_number(m.next(x), regimes::RegimeNumbering::TwoState);
  }
};

// The value's place among the sorted thresholds (NaN thresholds last):
// 0 below all, 1 above all, 4 + i between the (i-1)-th and the i-th, 5 + j
// on the j-th (the last of equal ones); a NaN or null value counts as on
// the last threshold. No thresholds: 0.
struct Tar {
  using Kwargs = RegimesTarKwargs;
  using Ins = Takes<F64>;
  static constexpr frame::Field output = frame::u32("tar_regime");
  static constexpr Answer answer = Answer::Fixed;
  static regimes::TAR make(const Kwargs& k) { return regimes::TAR::multi(k.thresholds); }
  static std::uint32_t row(const regimes::TAR& t, double x) {
    return regimes::regime_number(t.next(x), regimes::RegimeNumbering::Threshold);
  }
};

}  // namespace
}  // namespace norvalis_py::plugins::regime_models

namespace rm = norvalis_py::plugins::regime_models;

NORVALIS_CUSTOM_PLUGIN(pelt, rm::Pelt)
NORVALIS_CUSTOM_PLUGIN(volatility_clusterer, rm::VolatilityClusterer)
NORVALIS_CUSTOM_PLUGIN(gmm, rm::Gmm)
NORVALIS_CUSTOM_PLUGIN(hmm_bull_bear, rm::HmmBullBear)
NORVALIS_CUSTOM_PLUGIN(regimes_ensemble, rm::Ensemble)
NORVALIS_CUSTOM_PLUGIN(regimes_hmm_gas, rm::HmmGas)
NORVALIS_CUSTOM_PLUGIN(regimes_ms_garch, rm::MsGarch)
NORVALIS_CUSTOM_PLUGIN(regimes_hsmm, rm::Hsmm)
NORVALIS_CUSTOM_PLUGIN(regimes_tar, rm::Tar)
