// The result record classes of `_norvalis`: small read-only Python objects
// with named fields, made only by the library (calling the class raises
// "No constructor defined for X", except GaussianHmmParamsPy). Every read of
// a field returns a new Python object: lists and nested records are fresh
// copies, so changing them changes nothing in the record.
//
// NORVALIS_RECORDS is the one table: C++ type, registered Python name, and
// the fields in order (F(type, name)). Nested records must come after the
// records they hold. From each line come the plain struct that producers
// fill (aggregate, so `MacdResult{m, s, h}` or from a tuple in field order),
// its Python type and its getters (py/indicators/records.cpp).
#pragma once

#include <cstdint>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "py/binding/args.hpp"
#include "py/binding/convert.hpp"
#include "py/binding/types.hpp"

// The single table of every record, written as R(C++ type, Python name, fields) with each field as
// F(type, name); every user expands it with its own R and F, here into the structs and elsewhere
// into the getter tables and module entries. Field order is the order of aggregate initialisation,
// so producers that build a record positionally, such as GaussianHmmFitResultPy{params,
// log_likelihood, aic, ...}, must match it. The Python name may differ from the C++ name:
// OIZonesResult is registered as "OiZonesResult".
#define NORVALIS_RECORDS(R, F)                                                                                      \
  R(SuperTrendResult, "SuperTrendResult", F(double, value) F(std::int8_t, direction))                               \
  R(MacdResult, "MacdResult", F(double, macd) F(double, signal) F(double, histogram))                               \
  R(BbandsResult, "BbandsResult", F(double, upper) F(double, middle) F(double, lower))                              \
  R(StochResult, "StochResult", F(double, k) F(double, d))                                                          \
  R(MamaResult, "MamaResult", F(double, mama) F(double, fama))                                                      \
  R(AroonResult, "AroonResult", F(double, up) F(double, down))                                                      \
  R(IchimokuResult, "IchimokuResult", F(double, tenkan) F(double, kijun) F(double, senkou_a) F(double, senkou_b))   \
  R(AlligatorResult, "AlligatorResult", F(double, jaw) F(double, teeth) F(double, lips))                            \
  R(AtrTsResult, "AtrTsResult", F(double, stop) F(std::int8_t, direction))                                          \
  R(DonchianResult, "DonchianResult", F(double, upper) F(double, middle) F(double, lower))                          \
  R(EmdResult, "EmdResult", F(double, trend) F(double, upper) F(double, lower))                                     \
  R(EhlersLoopsResult, "EhlersLoopsResult", F(double, price_rms) F(double, vol_rms))                                \
  R(FractalsResult, "FractalsResult", F(bool, bearish) F(bool, bullish))                                            \
  R(HeikinAshiResult, "HeikinAshiResult", F(double, open) F(double, high) F(double, low) F(double, close))          \
  R(SwingPointResult, "SwingPointResult", F(std::uint64_t, bar) F(double, price) F(bool, is_high))                  \
  R(FlipEventResult, "FlipEventResult",                                                                             \
    F(bool, is_bearish) F(double, price) F(std::uint64_t, bar) F(std::uint32_t, structure_strength))                \
  R(MarketStructureStateResult, "MarketStructureStateResult",                                                       \
    F(std::uint32_t, bias) F(std::optional<SwingPointResult>, last_swing_high)                                      \
        F(std::optional<SwingPointResult>, last_swing_low) F(std::optional<FlipEventResult>, current_flip)          \
            F(std::uint32_t, swing_depth_used) F(std::uint64_t, bar_index))                                         \
  R(FlagPatternResult, "FlagPatternResult",                                                                         \
    F(std::uint32_t, id) F(bool, is_bull) F(std::uint64_t, pole_start_bar) F(std::uint64_t, pole_end_bar)           \
        F(std::uint64_t, flag_start_bar) F(std::uint64_t, flag_end_bar) F(double, pole_length)                      \
            F(double, pole_length_atr) F(bool, breakout_confirmed) F(double, breakout_price))                       \
  R(HsPatternResult, "HsPatternResult",                                                                             \
    F(std::uint32_t, id) F(bool, is_bearish) F(double, height) F(double, height_atr) F(double, score)               \
        F(bool, breakout_confirmed))                                                                                \
  R(GeometricNextResult, "GeometricNextResult",                                                                     \
    F(MarketStructureStateResult, market_structure) F(std::optional<FlagPatternResult>, flag)                       \
        F(std::optional<HsPatternResult>, hs))                                                                      \
  R(KeltnerResult, "KeltnerResult", F(double, upper) F(double, middle) F(double, lower))                            \
  R(PairsRotationResult, "PairsRotationResult", F(double, ratio) F(double, angle))                                  \
  R(PhasorResult, "PhasorResult", F(double, in_phase) F(double, quadrature))                                        \
  R(PivotPointsResult, "PivotPointsResult", F(double, p) F(double, r1) F(double, s1) F(double, r2) F(double, s2))   \
  R(SystemEvaluatorResult, "SystemEvaluatorResult",                                                                 \
    F(double, average_win_loss_ratio) F(double, average_trade) F(double, profit_factor) F(double, percent_winners)  \
        F(double, breakeven_profit_factor) F(double, weighted_average_trade)                                        \
            F(double, theoretical_consecutive_losers))                                                              \
  R(UltimateBandsResult, "UltimateBandsResult", F(double, upper) F(double, middle) F(double, lower))                \
  R(UltimateChannelResult, "UltimateChannelResult", F(double, upper) F(double, center) F(double, lower))            \
  R(VortexResult, "VortexResult", F(double, plus) F(double, minus))                                                 \
  R(WaveTrendResult, "WaveTrendResult", F(double, wt1) F(double, wt2))                                              \
  R(VossPredictorResult, "VossPredictorResult", F(double, filt) F(double, voss))                                    \
  R(CycleTrendAnalyticsResult, "CycleTrendAnalyticsResult", F(double, cycle) F(double, trend))                      \
  R(ZeroLagResult, "ZeroLagResult", F(double, value) F(double, trigger))                                            \
  R(CyberCycleResult, "CyberCycleResult", F(double, value) F(double, trigger))                                      \
  R(HtSineResult, "HtSineResult", F(double, sine) F(double, leadsine))                                              \
  R(VolumeProfileResult, "VolumeProfileResult", F(double, poc) F(double, vah) F(double, val))                       \
  R(PmaResult, "PmaResult", F(double, pma) F(double, predict))                                                      \
  R(TrendRocResult, "TrendRocResult", F(double, trend) F(double, roc))                                              \
  R(UdmaResult, "UdmaResult", F(double, fast) F(double, slow))                                                      \
  R(OIZonesResult, "OiZonesResult",                                                                                 \
    F(std::vector<double>, resistance_strikes) F(std::vector<double>, support_strikes))                            \
  R(GexResult, "GexResult", F(double, ce_gex) F(double, pe_gex) F(double, net_gex))                                 \
  R(StraddleResult, "StraddleResult", F(double, atm_strike) F(double, straddle_premium) F(double, implied_move_pct)) \
  R(CyberCycleFeaturesResult, "CyberCycleFeaturesResult",                                                           \
    F(double, cycle) F(double, trigger) F(double, cycle_momentum) F(double, trigger_signal))                        \
  R(HurstFeaturesResult, "HurstFeaturesResult", F(double, persistence) F(std::int32_t, regime_label))               \
  R(InstantaneousTrendlineFeaturesResult, "InstantaneousTrendlineFeaturesResult",                                   \
    F(double, trend) F(double, strength))                                                                           \
  R(TrendflexFeaturesResult, "TrendflexFeaturesResult", F(double, trendflex))                                       \
  R(GriffithsDominantCycleFeaturesResult, "GriffithsDominantCycleFeaturesResult", F(double, dominant_cycle))        \
  R(GaussianHmmParamsPy, "GaussianHmmParamsPy",                                                                     \
    F(std::uint32_t, n_states) F(std::vector<double>, delta) F(std::vector<double>, gamma_flat)                     \
        F(std::vector<double>, means) F(std::vector<double>, stds) F(std::vector<double>, lambdas))                 \
  R(GaussianHmmFitResultPy, "GaussianHmmFitResultPy",                                                               \
    F(GaussianHmmParamsPy, params) F(double, log_likelihood) F(double, aic) F(double, bic)                          \
        F(std::uint32_t, iterations) F(std::vector<std::uint32_t>, viterbi_path)                                    \
            F(std::vector<double>, smooth_probs_flat) F(std::uint32_t, n_observations))                             \
  R(GaussianHmmDiagnosticsPy, "GaussianHmmDiagnosticsPy",                                                           \
    F(std::vector<double>, pseudo_residuals) F(std::vector<double>, decode_weighted_means)                          \
        F(std::vector<double>, decode_weighted_vols) F(std::vector<double>, decode_weighted_lambdas)                \
            F(std::vector<double>, forecast_state_h1) F(double, forecast_vol_h1) F(double, forecast_mean_h1))       \
  R(RegimeFeaturesResult, "RegimeFeaturesResult", F(std::vector<double>, regime_vector) F(std::int32_t, regime_label))

namespace norvalis_py::indicators {

using binding::to_py;

// IsRecord is false for every type except those the struct expansion below specialises to true. It
// is the constraint on the record overloads of to_py and to_record, so plain values such as double
// or std::vector keep their own conversions.
template <class T>
struct IsRecord : std::false_type {};
// Registered Python name of a record type.
template <class T>
inline constexpr const char* record_name = nullptr;

// The record's Python type, created on first use (borrowed; null with the
// Python error on failure). Specialised for every record in records.cpp.
template <class T>
PyObject* record_type();

// Turns each F(type, field) into a plain member declaration, e.g. F(double, macd) becomes "double
// macd;". The struct therefore has only public data members in table order and stays an aggregate.
#define NORVALIS_RECORD_FIELD(type, field) type field;
// For one table row this defines the struct, marks it as a record, and gives its registered Python
// name. It also declares the record_type specialisation, whose definition lives with the getters.
// The declaration must come before any use, or the primary template would be instantiated for that
// type instead.
#define NORVALIS_RECORD_STRUCT(Cls, PyName, FIELDS) \
  struct Cls {                                      \
    FIELDS                                          \
  };                                                \
  template <>                                       \
  struct IsRecord<Cls> : std::true_type {};         \
  template <>                                       \
  inline constexpr const char* record_name<Cls> = PyName; \
  template <>                                       \
  PyObject* record_type<Cls>();
// Rows expand in table order. A record held by value, such as MarketStructureStateResult inside
// GeometricNextResult, must already be a complete type, which is why nested records come first.
NORVALIS_RECORDS(NORVALIS_RECORD_STRUCT, NORVALIS_RECORD_FIELD)
#undef NORVALIS_RECORD_STRUCT
#undef NORVALIS_RECORD_FIELD

// A new record object holding a copy of `v`.
template <class T>
  requires IsRecord<T>::value
PyObject* to_py(const T& v) {
  // The type object is built once, on the first call, and cached in a function-local static. The
  // pointer is borrowed, so it is neither released here nor by the caller.
  PyObject* type = record_type<T>();
  // Type creation failed and the Python error is already set, so null is passed straight up
  // without building anything.
  if (!type) return nullptr;
  // Boxed::make stores a copy of v, and records with std::vector or nested fields allocate during
  // that copy.
  try {
    // For a record such as GaussianHmmFitResultPy, this copies every list, including viterbi_path
    // and smooth_probs_flat, so the Python object shares no storage with the C++ value.
    return binding::Boxed<T>::make(type, v);
  } catch (const std::bad_alloc&) {
    // An allocation failure during the copy becomes MemoryError. PyErr_NoMemory sets it and
    // returns null, which is the failure result this function promises; other exceptions are not
    // caught here.
    return PyErr_NoMemory();
  }
}

// Argument conversion to a copy of a record (the HMM parameter object):
// only an instance of the record's class is accepted; anything else raises
// "argument '<name>': '<type>' object cannot be converted to '<class>'".
template <class T>
  requires IsRecord<T>::value
bool to_record(PyObject* o, T& out, const char* name) {
  // This is the same cached, borrowed type object that to_py uses, so conversion in either
  // direction compares against one type.
  PyObject* type = record_type<T>();
  // Type creation failed; the Python error is set, and false tells the argument binder to stop.
  if (!type) return false;
  // PyObject_TypeCheck accepts an instance of the record's type or of a subtype. Anything else,
  // including a tuple or dict with the right fields, is rejected before its memory is read as a
  // Boxed<T>.
  if (!PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(type))) {
    // This sets the "cannot be converted" error with the object's type and the record's registered
    // name, e.g. 'GaussianHmmParamsPy'.
    binding::raise_cannot_convert(o, record_name<T>);
    // This adds the argument name to the pending error and yields the false result, so the failure
    // names which parameter was wrong.
    return binding::name_argument_error(name);
  }
  // The value is copied out, so the callee owns its own lists. filter_from_params, for example,
  // takes GaussianHmmParamsPy by value, and a later change to the Python object cannot reach it.
  out = binding::Boxed<T>::of(o)->value;
  return true;
}

// The lengths an HMM parameter object must have for its n_states (see
// GaussianHmmParamsPy's constructor); throws ValueError naming the first
// list that does not fit.
void check_hmm_param_lengths(const GaussianHmmParamsPy& p);

}  // namespace norvalis_py::indicators
