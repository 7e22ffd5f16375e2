// Registration of `_norvalis`: the fixed order of its 186 classes and 155
// functions (341 additions, visible as its __all__), with each class's
// documentation row. Every row must have its object and every object its
// row: a row that no family file defines, or a definition without a row,
// fails the import, so __all__ always holds exactly these 341 names.
//
// cls(name[, signature]) is a class with an empty docstring, shared(name,
// signature) a class carrying the shared docstring, fn(name) a function.
// The signature must match the class's constructor parameters (checked when
// its type object is created).
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "py/binding/binding.hpp"
#include "py/registers.hpp"

namespace norvalis_py {
namespace {

using binding::ClassDoc;
using binding::Kind;

// The text stored as the docstring of every row built with shared(). cls() stores an empty string
// in the same slot instead, and fn() stores a null pointer, so find_class_doc hands out three
// kinds of doc: this text, empty, or a null docstring.
constexpr const char kSharedDoc[] =
    "Boundary Conditions & Error Behavior:\n"
    "- Period > Length: If a period parameter exceeds the input length, outputs will be NaN until the warmup is "
    "satisfied.\n"
    "- NaN Inputs: NaN values in inputs propagate as NaN in the output for the duration of the rolling window.\n"
    "- Negative Params: Negative period/length parameters will raise a ValueError.";

// One row of the registration order. kind says whether register_ must find a class entry or a
// function entry under doc.name. doc.name is also the key looked up in register_'s map, and for
// classes doc is what find_class_doc returns.
struct Addition {
  Kind kind;
  ClassDoc doc;
};
// The signature defaults to nullptr, so result rows such as cls("SuperTrendResult") carry none,
// while constructible classes pass a parenthesised list such as "(period)". All three builders are
// constexpr so that kOrder is a compile-time table and the static_assert can count it.
constexpr Addition cls(const char* name, const char* signature = nullptr) {
  return {Kind::Class, {name, signature, ""}};
}
// Same as cls except that the docstring points at kSharedDoc and a signature is required. In the
// table each shared row is followed by a function row of the lowercased name, e.g. "Sma" then
// "sma".
constexpr Addition shared(const char* name, const char* signature) { return {Kind::Class, {name, signature, kSharedDoc}}; }
// Function rows carry neither signature nor docstring. find_class_doc filters on Kind::Class, so
// these null fields are never handed out by it.
constexpr Addition fn(const char* name) { return {Kind::Function, {name, nullptr, nullptr}}; }

// clang-format off
constexpr Addition kOrder[] = {
    cls("SuperTrendResult"),
    cls("MacdResult"),
    cls("BbandsResult"),
    cls("StochResult"),
    cls("MamaResult"),
    cls("AroonResult"),
    cls("IchimokuResult"),
    cls("AlligatorResult"),
    cls("AtrTsResult"),
    cls("DonchianResult"),
    cls("EmdResult"),
    cls("EhlersLoopsResult"),
    cls("FractalsResult"),
    cls("HeikinAshiResult"),
    cls("SwingPointResult"),
    cls("FlipEventResult"),
    cls("MarketStructureStateResult"),
    cls("FlagPatternResult"),
    cls("HsPatternResult"),
    cls("GeometricNextResult"),
    cls("KeltnerResult"),
    cls("PairsRotationResult"),
    cls("PhasorResult"),
    cls("PivotPointsResult"),
    cls("SystemEvaluatorResult"),
    cls("UltimateBandsResult"),
    cls("UltimateChannelResult"),
    cls("VortexResult"),
    cls("WaveTrendResult"),
    cls("VossPredictorResult"),
    cls("CycleTrendAnalyticsResult"),
    cls("ZeroLagResult"),
    cls("CyberCycleResult"),
    cls("HtSineResult"),
    cls("VolumeProfileResult"),
    cls("PmaResult"),
    cls("TrendRocResult"),
    cls("UdmaResult"),
    cls("OiZonesResult"),
    cls("GexResult"),
    cls("StraddleResult"),
    cls("CyberCycleFeaturesResult"),
    cls("HurstFeaturesResult"),
    cls("InstantaneousTrendlineFeaturesResult"),
    cls("TrendflexFeaturesResult"),
    cls("GriffithsDominantCycleFeaturesResult"),
    cls("GaussianHmmParamsPy", "(n_states, delta, gamma_flat, means, stds, lambdas=...)"),
    cls("GaussianHmmFitResultPy"),
    cls("GaussianHmmDiagnosticsPy"),
    cls("RegimeFeaturesResult"),
    cls("SwissMode"),
    cls("Stoch", "(fastk, slowk, slowd)"),
    cls("Ichimoku", "(tenkan, kijun, senkou_b)"),
    cls("Donchian", "(period)"),
    cls("HeikinAshi", "()"),
    cls("Keltner", "(ema_period, atr_period, multiplier)"),
    cls("PivotPoints", "()"),
    cls("SwissArmyKnife", "(mode, period, delta)"),
    cls("RobustnessEvaluator", "()"),
    cls("UltimateBands", "(length, num_sds)"),
    cls("UltimateChannel", "(length, str_length, num_strs)"),
    cls("Ad", "()"),
    cls("Adosc", "(fast, slow)"),
    cls("AnchoredVwap", "()"),
    cls("CycleTrendAnalytics", "(min_length, max_length)"),
    cls("VolumeProfile", "(period, bins)"),
    cls("CyberCycleFeatureExtractor", "(length)"),
    cls("HurstFeatureExtractor", "(period)"),
    cls("InstantaneousTrendlineFeatureExtractor", "()"),
    cls("TrendflexFeatureExtractor", "(length)"),
    cls("GriffithsDominantCycleFeatureExtractor", "(lower, upper, length)"),
    cls("BullBearHmm"),
    cls("GaussianHmmFilterPy"),
    cls("MarketStructure", "(swing_strength)"),
    cls("GeometricPatternScanner", "(swing_strength)"),
    fn("stoch"),
    fn("ichimoku"),
    fn("donchian"),
    fn("heikin_ashi"),
    fn("keltner"),
    fn("pivot_points"),
    fn("swiss_army_knife"),
    fn("ultimate_bands"),
    fn("ultimate_channel"),
    fn("ad"),
    fn("adosc"),
    fn("anchored_vwap"),
    fn("cycletrendanalytics"),
    fn("volumeprofile"),
    fn("bs_call_price"),
    fn("bs_put_price"),
    fn("bs_delta"),
    fn("bs_gamma"),
    fn("bs_theta"),
    fn("bs_vega"),
    fn("bs_rho"),
    fn("implied_vol"),
    fn("max_pain"),
    fn("strike_pcr"),
    fn("chain_pcr"),
    fn("oi_zones"),
    fn("gex_per_strike"),
    fn("gex_flip_strike"),
    fn("atm_straddle"),
    fn("synthetic_futures"),
    fn("moneyness"),
    fn("nse_lot_size"),
    fn("nse_risk_free_rate"),
    fn("cyber_cycle_features"),
    fn("hurst_features"),
    fn("instantaneous_trendline_features"),
    fn("trendflex_features"),
    fn("griffiths_dominant_cycle_features"),
    fn("fit_gaussian_hmm"),
    fn("gaussian_hmm_diagnostics"),
    fn("gaussian_hmm_forecast_vol"),
    fn("gaussian_hmm_forecast_state"),
    fn("regime_to_features"),
    fn("market_structure_batch"),
    shared("Sma", "(period)"), fn("sma"),
    shared("Ema", "(period)"), fn("ema"),
    shared("Wma", "(period)"), fn("wma"),
    shared("Rsi", "(period)"), fn("rsi"),
    shared("SuperTrend", "(period, multiplier)"), fn("supertrend"),
    shared("Macd", "(fast, slow, signal)"), fn("macd"),
    shared("Atr", "(period)"), fn("atr"),
    shared("Adx", "(period)"), fn("adx"),
    shared("Cci", "(period)"), fn("cci"),
    shared("Aroon", "(period)"), fn("aroon"),
    shared("Mama", "(fastlimit, slowlimit)"), fn("mama"),
    shared("Kama", "(period)"), fn("kama"),
    shared("T3", "(period, v_factor)"), fn("t3"),
    shared("Sar", "(acceleration, maximum)"), fn("sar"),
    shared("Mom", "(period)"), fn("mom"),
    shared("Roc", "(period)"), fn("roc"),
    shared("Willr", "(period)"), fn("willr"),
    shared("Dema", "(period)"), fn("dema"),
    shared("Tema", "(period)"), fn("tema"),
    shared("Cg", "(period)"), fn("cg"),
    shared("CyberCycle", "(length)"), fn("cybercycle"),
    shared("Fisher", "()"), fn("fisher"),
    shared("InverseFisher", "()"), fn("inversefisher"),
    shared("SuperSmoother", "(period)"), fn("supersmoother"),
    shared("Bandpass", "(period, bandwidth)"), fn("bandpass"),
    shared("RoofingFilter", "(hp_period, ss_period)"), fn("roofingfilter"),
    shared("ZeroLag", "(length, gain_limit)"), fn("zerolag"),
    shared("ChoppinessIndex", "(period)"), fn("choppinessindex"),
    shared("ClassicLaguerre", "(gamma)"), fn("classiclaguerre"),
    shared("Alligator", "()"), fn("alligator"),
    shared("Alma", "(period, offset, sigma)"), fn("alma"),
    shared("AtrTs", "(period, multiplier)"), fn("atrts"),
    shared("Butterworth2", "(period)"), fn("butterworth2"),
    shared("Butterworth3", "(period)"), fn("butterworth3"),
    shared("ChannelCycle", "(period)"), fn("channelcycle"),
    shared("ContinuationIndex", "(gamma, order, length)"), fn("continuationindex"),
    shared("CorrelationCycle", "(period)"), fn("correlationcycle"),
    shared("CorrelationTrend", "(length)"), fn("correlationtrend"),
    shared("CyberneticOscillator", "(hp_length, lp_length, rms_len)"), fn("cyberneticoscillator"),
    shared("Dmh", "(length)"), fn("dmh"),
    shared("Dsma", "(period)"), fn("dsma"),
    shared("Emd", "(period, delta, fraction)"), fn("emd"),
    shared("AmDetector", "(highest_len, avg_len)"), fn("amdetector"),
    shared("FmDemodulator", "(period)"), fn("fmdemodulator"),
    shared("EhlersAutocorrelation", "(length, num_lags)"), fn("ehlersautocorrelation"),
    shared("EhlersFilter", "(length)"), fn("ehlersfilter"),
    shared("EhlersLoops", "(lp_period, hp_period)"), fn("ehlersloops"),
    shared("EhlersStochastic", "(hp_period, ss_period, stoch_period)"), fn("ehlersstochastic"),
    shared("EhlersUltimateOscillator", "(band_edge, bandwidth)"), fn("ehlersultimateoscillator"),
    shared("FisherHighPass", "(hp_len, norm_len)"), fn("fisherhighpass"),
    shared("FourierSeries", "(fundamental)"), fn("fourierseries"),
    shared("FourierDominantCycle", "(window_len)"), fn("fourierdominantcycle"),
    shared("Fractals", "()"), fn("fractals"),
    shared("Frama", "(length)"), fn("frama"),
    shared("Gaussian", "(period, poles)"), fn("gaussian"),
    shared("GeneralizedLaguerre", "(length, gamma, order)"), fn("generalizedlaguerre"),
    shared("GriffithsDominantCycle", "(lower_bound, upper_bound, length)"), fn("griffithsdominantcycle"),
    shared("GriffithsPredictor", "(lower_bound, upper_bound, length, bars_fwd)"), fn("griffithspredictor"),
    shared("GriffithsSpectrum", "(lower_bound, upper_bound, length)"), fn("griffithsspectrum"),
    shared("Hamming", "(period, pedestal)"), fn("hamming"),
    shared("Hann", "(period)"), fn("hann"),
    shared("HighPass", "(period)"), fn("highpass"),
    shared("Hma", "(period)"), fn("hma"),
    shared("EhlersWma4", "()"), fn("ehlerswma4"),
    shared("InstantaneousTrendline", "()"), fn("instantaneoustrendline"),
    shared("UndersampledDoubleMa", "(fast_len, slow_len, samp_per)"), fn("undersampleddoublema"),
    shared("LaguerreFilter", "(length, gamma)"), fn("laguerrefilter"),
    shared("LaguerreOscillator", "(length, gamma, rms_period)"), fn("laguerreoscillator"),
    shared("LaguerreRsi", "(gamma)"), fn("laguerrersi"),
    shared("NoiseElimination", "(period)"), fn("noiseelimination"),
    shared("PairsRotation", "(hp_len, lp_len)"), fn("pairsrotation"),
    shared("Phasor", "()"), fn("phasor"),
    shared("OcPriceRsi", "(period)"), fn("ocpricersi"),
    shared("OneEuroFilter", "(period_min, beta)"), fn("oneeurofilter"),
    shared("ProjectedMovingAverage", "(period)"), fn("projectedmovingaverage"),
    shared("PrecisionTrend", "(length1, length2)"), fn("precisiontrend"),
    shared("ReversionIndex", "(period)"), fn("reversionindex"),
    shared("SineWave", "()"), fn("sinewave"),
    shared("SystemEvaluator", "()"), fn("systemevaluator"),
    shared("TtmSqueeze", "(period, mult_bb, mult_kc)"), fn("ttmsqueeze"),
    shared("UltimateSmoother", "(period)"), fn("ultimatesmoother"),
    shared("Usi", "(length)"), fn("usi"),
    shared("Obv", "()"), fn("obv"),
    shared("Vortex", "(period)"), fn("vortex"),
    shared("WaveTrend", "(n1, n2, n3)"), fn("wavetrend"),
    shared("SimplePredictor", "(hp_len, lp_len, q)"), fn("simplepredictor"),
    shared("Mad", "(short_period, long_period)"), fn("mad"),
    shared("MesaStochastic", "(len, hp, ss)"), fn("mesastochastic"),
    shared("Rsih", "(length)"), fn("rsih"),
    shared("VossPredictor", "(period, predict)"), fn("vosspredictor"),
    shared("SyntheticOscillator", "(lower_bound, upper_bound)"), fn("syntheticoscillator"),
    shared("Madh", "(short_length, dominant_cycle)"), fn("madh"),
    shared("Stc", "(cycle_period, fast_period, slow_period)"), fn("stc"),
    shared("HomodyneDiscriminator", "()"), fn("homodynediscriminator"),
    shared("UniversalOscillator", "(band_edge)"), fn("universaloscillator"),
    shared("TriangleFilter", "(length)"), fn("trianglefilter"),
    shared("HtDcPeriod", "()"), fn("htdcperiod"),
    shared("HtPhasor", "()"), fn("htphasor"),
    shared("HtDcPhase", "()"), fn("htdcphase"),
    shared("HtSine", "()"), fn("htsine"),
    shared("HtTrendMode", "()"), fn("httrendmode"),
    shared("HurstExponent", "(length)"), fn("hurstexponent"),
    shared("FracDiff", "(d, threshold)"), fn("fracdiff"),
    shared("KalmanFilter", "(gain, noise)"), fn("kalmanfilter"),
    shared("MarketState", "(period, threshold)"), fn("marketstate"),
    shared("RecursiveMedian", "(length)"), fn("recursivemedian"),
    shared("RecursiveMedianOscillator", "(lp_period, hp_period)"), fn("recursivemedianoscillator"),
    shared("Reflex", "(length)"), fn("reflex"),
    shared("RocketRsi", "(rsi_length, smooth_length)"), fn("rocketrsi"),
    shared("Trendflex", "(length)"), fn("trendflex"),
    shared("TruncatedBandpass", "(period, bandwidth, length)"), fn("truncatedbandpass"),
};
// clang-format on
static_assert(std::size(kOrder) == 341);

// Sets a Python RuntimeError with name substituted for the single %s in format, then returns -1.
// This lets register_ report an error and produce its failure result in one `return fail(...)`.
int fail(const char* format, const char* name) {
  PyErr_Format(PyExc_RuntimeError, format, name);
  return -1;
}

// Linear scan over all 341 rows. The returned pointer refers into the static kOrder array, so it
// stays valid for the life of the program. It returns nullptr for unknown names and for names that
// exist only as function rows.
const ClassDoc* find_class_doc(std::string_view name) {
  for (const Addition& a : kOrder) {
    // a.doc.name converts to string_view, so this compares characters, not pointers, and is
    // case-sensitive. "Sma" matches its class row, but "sma" matches nothing here because its only
    // row is a function.
    if (a.kind == Kind::Class && name == a.doc.name) return &a.doc;
  }
  return nullptr;
}
// Wraps find_class_doc as the binding layer's doc source. As a namespace-scope object it is
// constructed during static initialization, before register_ can run.
const binding::DocSource kDocs(&find_class_doc);

}  // namespace

namespace indicators {

// Works in three passes. First it gathers every entry from every family into a map, rejecting
// duplicate names. Next it walks kOrder and adds each object to the module in table order. Last it
// rejects entries that have no row. It returns 0 on success, or -1 with a Python error set.
// Objects added before a failure are not removed here.
int register_(PyObject* module) {
  // Keys are views of the entries' own name strings, and values point at the entries themselves,
  // so both must outlive this map. They only need to last for this call.
  std::unordered_map<std::string_view, const binding::Entry*> offered;
  // Walks the chain of Family objects, such as kVolumeTransformsFamily, from first() through
  // next() until null. The order of this walk does not affect the module's order, which comes from
  // kOrder alone.
  for (const binding::Family* f = binding::Family::first(); f; f = f->next()) {
    for (const binding::Entry& e : f->entries()) {
      // emplace never overwrites: .second is false when an earlier entry from this or another
      // family already took the name. This is checked before anything is added to the module.
      if (!offered.emplace(e.name, &e).second) return fail("%s is defined twice", e.name);
    }
  }
  // Iterating kOrder instead of the map is what fixes the module's order, because unordered_map
  // iteration order is unspecified.
  for (const Addition& a : kOrder) {
    auto it = offered.find(a.doc.name);
    // This row names something no family file offers, so the import stops at the first such row.
    if (it == offered.end()) return fail("%s is in the registration order of _norvalis but nothing defines it", a.doc.name);
    const binding::Entry& e = *it->second;
    // For example, a family that offers "Sma" as a function while the row is shared("Sma", ...)
    // expects Kind::Class fails here.
    if (e.kind != a.kind) return fail("%s is registered as the wrong kind", e.name);
    // Ref holds the object made for this module and releases it at the end of the iteration, after
    // add. When make returns null or add fails, this returns -1 without calling fail, so no new
    // RuntimeError replaces whatever error those calls reported.
    Ref object(e.make(module));
    if (!object || add(module, e.name, object.get()) < 0) return -1;
  }
  // The quadratic scan below runs only when the counts differ. In the normal case, 341 rows
  // matched against 341 entries, it is skipped. With, say, 342 entries, at least one entry has no
  // row and the scan finds it.
  if (offered.size() != std::size(kOrder)) {
    for (const auto& [name, e] : offered) {
      bool listed = false;
      // Compares each offered name against all 341 rows. The cost is paid only on this mismatch
      // path.
      for (const Addition& a : kOrder) listed = listed || name == a.doc.name;
      // The map is unordered, so when several entries lack rows, which one is named in the error
      // is unspecified.
      if (!listed) return fail("%s has no place in the registration order of _norvalis", e->name);
    }
  }
  // Reached only after every row was matched to an entry of the right kind and added to the
  // module.
  return 0;
}

}  // namespace indicators
}  // namespace norvalis_py
