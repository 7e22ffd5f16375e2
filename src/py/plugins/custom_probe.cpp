// Test-only export: the core a custom plugin runs, fed every row as given (no
// null policy, no gate) and built from its constructor's arguments in the
// constructor's own order, so the Python tests can check each plugin's
// keyword mapping, null policy and outputs against the core itself.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/indicators/adaptive_averages.hpp"
#include "core/indicators/bands.hpp"
#include "core/indicators/channels.hpp"
#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/incremental/directional.hpp"
#include "core/indicators/incremental/momentum.hpp"
#include "core/indicators/incremental/money_flow.hpp"
#include "core/indicators/incremental/statistics.hpp"
#include "core/indicators/mama.hpp"
#include "core/indicators/momentum_oscillators.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/stochastic_oscillators.hpp"
#include "core/indicators/tema.hpp"
#include "core/indicators/trend_oscillators.hpp"
#include "core/indicators/trend_stops.hpp"
#include "core/indicators/vfi.hpp"
#include "core/indicators/vpn.hpp"
#include "core/numeric.hpp"
#include "core/regimes/hmm_gas.hpp"
#include "core/regimes/hsmm.hpp"
#include "core/regimes/ms_garch.hpp"
#include "core/regimes/tar.hpp"
#include "core/regimes/volatility_clustering.hpp"

namespace {

namespace ind = norvalis::indicators;
namespace regimes = norvalis::regimes;

// A regime as 256 * tag + state index (tags: Bull 0, Bear 1, HighVolatility
// 2, LowVolatility 3, State 4), free of any plugin's numbering.
double put_one(regimes::MarketRegime r) { return 256.0 * static_cast<int>(r.tag()) + r.payload(); }
// Turns any arithmetic result, bool and integers included, into a double so every core's output
// fits the double output arrays.
template <class T>
  requires std::is_arithmetic_v<T>
double put_one(T v) {
  return static_cast<double>(v);
}

// Writes row i of one result: a tuple-like result spreads element K into out[K], so a pair fills
// out[0][i] and out[1][i]; any other result goes to out[0][i] alone. The caller's check that
// n_outs equals the probe's outs keeps K within the arrays.
template <class R>
void put(const R& r, double* const* out, std::size_t i) {
  // The branch is chosen at compile time by whether std::tuple_size is defined for R, so pairs,
  // tuples and std::array all spread.
  if constexpr (requires { std::tuple_size<R>::value; })
    [&]<std::size_t... K>(std::index_sequence<K...>) {
      ((out[K][i] = put_one(std::get<K>(r))), ...);
    }(std::make_index_sequence<std::tuple_size_v<R>>{});
  else out[0][i] = put_one(r);
}

// Takes the core by value, so every call starts from freshly built state. Row i calls next with
// in[0][i] through in[Ins-1][i] in that order; with Ins 3 that is next(in[0][i], in[1][i],
// in[2][i]). No null or NaN check is made, so every value reaches the core as given.
template <std::size_t Ins, class Core>
void feed(Core core, const double* const* in, std::size_t n, double* const* out) {
  for (std::size_t i = 0; i < n; ++i)
    [&]<std::size_t... I>(std::index_sequence<I...>) { put(core.next(in[I][i]...), out, i); }(std::make_index_sequence<Ins>{});
}

using Run = void (*)(const double* a, std::size_t n_args, const double* const* in, std::size_t n, double* const* out);

// One table entry: a name, the core's shape, and a runner that builds the core from the arguments
// and feeds it.
struct Probe {
  std::string_view name;
  // ins and outs must match the caller's counts exactly, while extra arguments beyond args are
  // allowed.
  std::size_t args, ins, outs;  // args: the least number of constructor arguments
  // Only regimes_tar reads n_args; the other runners index a by fixed positions below args.
  Run run;
};

// Window and length arguments arrive as doubles and pass through numeric::saturating_cast before
// reaching the unsigned constructor parameters.
std::uint64_t u(double x) { return norvalis::numeric::saturating_cast<std::uint64_t>(x); }

// The lambda captures nothing, so it converts to Run; the core expression is evaluated inside it,
// where a and n_args are the lambda's own parameters, so the core is rebuilt from the caller's
// arguments on each call.
#define PROBE(NAME, ARGS, INS, OUTS, ...)                                                            \
  Probe {                                                                                            \
    NAME, ARGS, INS, OUTS, [](const double* a, std::size_t n_args, const double* const* in, std::size_t n, \
                        double* const* out) { feed<INS>(__VA_ARGS__, in, n, out); }                  \
  }

// Searched in order by name. regimes_tar takes every argument as its vector, so with ARGS 0 it may
// get an empty one; exp_dev_bands reads any nonzero a[2] as true; mavp's third argument is
// narrowed to uint8 by modular conversion, so 300 becomes 44.
const Probe kProbes[] = {
    PROBE("ta_var", 2, 1, 1, ind::incremental::TaVAR(u(a[0]), a[1])),
    PROBE("ta_stddev", 2, 1, 1, ind::incremental::TaSTDDEV(u(a[0]), a[1])),
    PROBE("vfi", 4, 4, 1, ind::vfi::Vfi(u(a[0]), u(a[1]), a[2], a[3])),
    PROBE("wavetrend", 3, 3, 2, ind::wavetrend::WaveTrend(u(a[0]), u(a[1]), u(a[2]))),
    PROBE("sarext", 8, 2, 1, ind::incremental::sar::SAREXT(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7])),
    PROBE("keltner_channels", 3, 3, 3, ind::keltner::KeltnerChannels(u(a[0]), u(a[1]), a[2])),
    PROBE("regimes_hmm_gas", 0, 1, 1, regimes::HMMGAS::defaults()),
    PROBE("regimes_ms_garch", 0, 1, 2, regimes::MSGarch::low_high_vol()),
    PROBE("adaptive_ema", 2, 3, 1, ind::adaptive_ema::AdaptiveEMA(u(a[0]), u(a[1]))),
    PROBE("vpn", 2, 4, 1, ind::vpn::VPNIndicator(u(a[0]), u(a[1]))),
    PROBE("regimes_hsmm", 0, 1, 1, regimes::HSMM::defaults()),
    PROBE("autotune_filter", 2, 1, 1, ind::autotune::AutoTuneFilter(u(a[0]), a[1])),
    PROBE("tradj_ema", 3, 3, 1, ind::tradj_ema::TRAdjEMA(u(a[0]), u(a[1]), a[2])),
    PROBE("tema", 1, 1, 1, ind::tema::TEMA(u(a[0]))),
    PROBE("rsmk", 2, 2, 1, ind::rsmk::RSMK(u(a[0]), u(a[1]))),
    PROBE("exp_dev_bands", 3, 1, 3, ind::exp_dev_bands::ExpDevBands(u(a[0]), a[1], a[2] != 0.0)),
    PROBE("sdo", 3, 1, 1, ind::sdo::SDO(u(a[0]), u(a[1]), u(a[2]))),
    PROBE("regimes_tar", 0, 1, 1, regimes::TAR::multi(std::vector<double>(a, a + n_args))),
    PROBE("ichimoku_cloud", 3, 2, 4, ind::ichimoku::IchimokuCloud(u(a[0]), u(a[1]), u(a[2]))),
    PROBE("mama", 2, 1, 2, ind::mama::MAMA(a[0], a[1])),
    PROBE("atr_trailing_stop", 2, 3, 2, ind::atr_ts::ATRTrailingStop(u(a[0]), a[1])),
    PROBE("harrington_adx", 2, 3, 1, ind::harrington_adx::HarringtonADXOscillator(u(a[0]), u(a[1]))),
    PROBE("kalman", 2, 1, 1, ind::kalman::KalmanFilter(a[0], a[1])),
    PROBE("sve_volatility_bands", 4, 3, 3, ind::sve_volatility_bands::SVEVolatilityBands(u(a[0]), a[1], a[2], u(a[3]))),
    PROBE("gap_momentum", 2, 2, 2, ind::gap_momentum::GapMomentum(u(a[0]), u(a[1]))),
    PROBE("rodc", 3, 1, 1, ind::rodc::RODC(u(a[0]), u(a[1]), a[2])),
    PROBE("mavp", 3, 2, 1, ind::incremental::MAVP(u(a[0]), u(a[1]), static_cast<std::uint8_t>(u(a[2])))),
    PROBE("mfi", 1, 4, 1, ind::incremental::MFI(u(a[0]))),
    PROBE("volatility_clusterer", 3, 3, 1, regimes::VolatilityClusterer(u(a[0]), u(a[1]), u(a[2]))),
};

#undef PROBE

}  // namespace

// Runs the core of plugin `name`, built from args[0..n_args), over n rows of
// its n_ins inputs into its n_outs output arrays; returns 1, or 0 for an
// unknown name, too few arguments, a wrong number of inputs or outputs, or
// any failure.
extern "C" __attribute__((visibility("default"))) int norvalis_custom_core(const char* name, const double* args,
                                                                            std::size_t n_args,
                                                                            const double* const* inputs,
                                                                            std::size_t n_ins, std::size_t n,
                                                                            double* const* outs, std::size_t n_outs) {
  // An exception thrown while building or feeding a core becomes 0, with the rows already written
  // left in the output arrays.
  try {
    if (name == nullptr) return 0;
    for (const Probe& p : kProbes) {
      // Compares string contents, so name must be NUL-terminated.
      if (p.name != name) continue;
      // Checked before run, since feed and put index inputs and outputs by the probe's counts
      // without further checks.
      if (n_args < p.args || p.ins != n_ins || p.outs != n_outs) return 0;
      p.run(args, n_args, inputs, n, outs);
      return 1;
    }
    // No probe has this name.
    return 0;
  } catch (...) {
    return 0;
  }
}
