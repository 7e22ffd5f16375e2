// Streaming classes and batch functions over the DSP filters, and the
// SwissMode enum that picks the mode of SwissArmyKnife.
//
// Every filter has a class (fed one value per "next") and a batch function
// over a whole sequence, from one row below: the class name, the function
// name, the core type and the constructor parameters, which the function
// takes before `series` (swiss_army_knife takes its series first).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/indicators/filter_oscillators.hpp"
#include "core/indicators/laguerre.hpp"
#include "core/indicators/recursive_filters.hpp"
#include "core/indicators/swiss_army_knife.hpp"
#include "core/indicators/window_filters.hpp"
#include "py/binding/binding.hpp"

namespace norvalis_py::indicators {
namespace {

using namespace binding;
namespace ni = norvalis::indicators;
using ni::swiss_army_knife::SwissArmyKnife;

// ---- SwissMode --------------------------------------------------------------

struct Mode {
  // This is an index into kModeNames, from 0 to 8. Members are only ever made by mode_type and
  // Python cannot construct one, so every value stays in range. It is also what int() returns and
  // what to_mode hands to SwissArmyKnife.
  std::uint8_t value;
};
using ModeObject = Boxed<Mode>;

// The position of each name is its integer value: EMA is 0 and BandStop is 8, so
// int(SwissMode.Butterworth) is 3. Reordering the names changes the number each name carries and
// the mode that the core receives.
constexpr const char* kModeNames[] = {"EMA",    "SMA",      "Gauss",           "Butterworth", "Smooth",
                                      "HighPass", "TwoPoleHighPass", "BandPass", "BandStop"};

// This is declared ahead because is_mode and to_mode call it, while its own definition needs
// mode_repr and mode_compare first.
PyObject* mode_type();

PyObject* mode_repr(PyObject* self) {
  return guarded([&] {
    // For a member whose value is 2, this gives "SwissMode.Gauss".
    const std::string text = std::string("SwissMode.") + kModeNames[ModeObject::of(self)->value.value];
    return PyUnicode_FromString(text.c_str());
  });
}

// int(SwissMode.HighPass) gives 5, the member's position in kModeNames.
PyObject* mode_int(PyObject* self) { return PyLong_FromLong(ModeObject::of(self)->value.value); }

bool is_mode(PyObject* o) {
  // PyObject_TypeCheck accepts the type and its subtypes. If the type cannot be created, the
  // object is treated as no member.
  PyObject* t = mode_type();
  return t && PyObject_TypeCheck(o, reinterpret_cast<PyTypeObject*>(t));
}

// == and != against another member (same value) or anything that converts
// to a signed 64-bit integer through the index protocol (ints, bools);
// everything else, ordering included, is NotImplemented.
PyObject* mode_compare(PyObject* self, PyObject* other, int op) {
  return guarded([&]() -> PyObject* {
    // <, <=, > and >= give NotImplemented, so Python raises TypeError for SwissMode.EMA < 1. The
    // check on `self` covers the slot being reached with a non-member first.
    if ((op != Py_EQ && op != Py_NE) || !is_mode(self)) Py_RETURN_NOTIMPLEMENTED;
    const long long mine = ModeObject::of(self)->value.value;
    long long theirs;
    if (is_mode(other)) {
      theirs = ModeObject::of(other)->value.value;
    } else {
      // Floats and strings have no index protocol, so SwissMode.SMA == 1.0 is NotImplemented here.
      // Python then falls back to identity and answers False.
      if (!PyIndex_Check(other)) Py_RETURN_NOTIMPLEMENTED;
      Ref index(PyNumber_Index(other));
      int overflow = 0;
      // A value beyond the signed 64-bit range, such as 2**70, sets `overflow`. Such a value is
      // turned into NotImplemented below instead of an error.
      theirs = index ? PyLong_AsLongLongAndOverflow(index.get(), &overflow) : -1;
      if (!index || overflow || (theirs == -1 && PyErr_Occurred())) {
        // The conversion error is cleared so that NotImplemented is returned without a pending
        // exception.
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
      }
    }
    // One expression serves both operators. With mine 3 and theirs 3, == gives (true == true),
    // which is True, and != gives (true == false), which is False.
    return PyBool_FromLong((mine == theirs) == (op == Py_EQ));
  });
}

// The type with its nine members as class attributes; created once.
PyObject* mode_type() {
  // This caches a borrowed pointer for the process lifetime. It is set only after every member has
  // been attached, so a failed attempt leaves it null and the next call retries.
  static PyObject* type = nullptr;
  if (type) return type;
  // Ref owns the new type until the end, so an early return below drops a half-built type.
  Ref t(create_class("SwissMode", sizeof(ModeObject),
                     {{Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
                      {Py_tp_dealloc, reinterpret_cast<void*>(&ModeObject::dealloc)},
                      {Py_tp_repr, reinterpret_cast<void*>(&mode_repr)},
                      {Py_tp_richcompare, reinterpret_cast<void*>(&mode_compare)},
                      {Py_nb_int, reinterpret_cast<void*>(&mode_int)}},
                     nullptr));
  if (!t) return nullptr;
  // Each value 0 to 8 becomes a member object, stored as the class attribute of that name, for
  // example SwissMode.BandPass with value 7.
  for (std::uint8_t v = 0; v < std::size(kModeNames); ++v) {
    Ref member(ModeObject::make(t.get(), Mode{v}));
    if (!member || PyObject_SetAttrString(t.get(), kModeNames[v], member.get()) < 0) return nullptr;
  }
  // Ownership passes to the static cache, so the type is never freed.
  type = t.release();
  return type;
}

// The cache holds a borrowed pointer, so the caller gets its own new reference. Py_XINCREF
// tolerates the null returned on failure.
PyObject* mode_entry(PyObject*) {
  PyObject* t = mode_type();
  Py_XINCREF(t);
  return t;
}

// Argument conversion: a SwissMode member only; an int is refused.
bool to_mode(PyObject* o, std::uint8_t& out, const char* name) {
  // The type must exist before is_mode can test against it. Its creation error is then left to
  // propagate.
  if (!mode_type()) return false;
  // A plain 2 is refused even though SwissMode.Gauss == 2 is True.
  if (!is_mode(o)) {
    raise_cannot_convert(o, "SwissMode");
    return name_argument_error(name);
  }
  out = ModeObject::of(o)->value.value;
  return true;
}

// ---- filter rows ------------------------------------------------------------

template <class P>
struct AppendSeries;
// This appends the series last: Params<U64<"period">> becomes Params<U64<"period">,
// F64Seq<"series">>. The batch function therefore takes period, then series. The primary template
// is only declared, so a constructor list that is not a Params does not compile.
template <class... P>
struct AppendSeries<Params<P...>> {
  using type = Params<P..., F64Seq<"series">>;
};

// The class fed by "next(input)" and the batch function over `series`.
template <Str Class, Str Function, class Core, class Ctor>
constexpr std::array<Entry, 2> filter() {
  // The streaming class comes first and the batch function second, and both are built from the
  // same core and the same constructor parameters.
  return {entry<Stream<Class, Core, Ctor, Bars<"input">>>(),
          entry<Batch<Function, Core, typename AppendSeries<Ctor>::type>>()};
}

template <class... Rows>
constexpr auto join(const Rows&... rows) {
  // The size is the sum of the row sizes. Here that is 27 filter pairs plus the 3 SwissMode rows,
  // which gives 57 entries. Entry must be default-constructible for the value-initialization.
  std::array<Entry, (std::tuple_size_v<Rows> + ...)> all{};
  // The comma fold runs left to right, so rows are copied in argument order at the running offset
  // `i`. With row sizes 2, 2 and 3, the offsets are 0, 2 and 4.
  std::size_t i = 0;
  ((std::copy(rows.begin(), rows.end(), all.begin() + i), i += rows.size()), ...);
  return all;
}

using Period = Params<U64<"period">>;
using Length = Params<U64<"length">>;
using Gamma = Params<F64<"gamma">>;
using SwissArgs = Params<Typed<"mode", std::uint8_t, &to_mode>, U64<"period">, F64<"delta">>;

// The rows appear in argument order in the resulting std::array<Entry, 57>.
const auto kFilters = join(
    filter<"HighPass", "highpass", ni::high_pass::HighPass, Period>(),
    filter<"Bandpass", "bandpass", ni::bandpass::BandPass, Params<U64<"period">, F64<"bandwidth">>>(),
    filter<"Butterworth2", "butterworth2", ni::butterworth::Butterworth2, Period>(),
    filter<"Butterworth3", "butterworth3", ni::butterworth::Butterworth3, Period>(),
    filter<"SuperSmoother", "supersmoother", ni::super_smoother::SuperSmoother, Period>(),
    filter<"UltimateSmoother", "ultimatesmoother", ni::ultimate_smoother::UltimateSmoother, Period>(),
    filter<"RoofingFilter", "roofingfilter", ni::roofing_filter::RoofingFilter,
           Params<U64<"hp_period">, U64<"ss_period">>>(),
    filter<"KalmanFilter", "kalmanfilter", ni::kalman::KalmanFilter, Params<F64<"gain">, F64<"noise">>>(),
    filter<"OneEuroFilter", "oneeurofilter", ni::one_euro_filter::OneEuroFilter,
           Params<U64<"period_min">, F64<"beta">>>(),
    filter<"ClassicLaguerre", "classiclaguerre", ni::classic_laguerre::ClassicLaguerre, Gamma>(),
    filter<"LaguerreFilter", "laguerrefilter", ni::laguerre_filter::LaguerreFilter,
           Params<U64<"length">, F64<"gamma">>>(),
    filter<"GeneralizedLaguerre", "generalizedlaguerre", ni::generalized_laguerre::GeneralizedLaguerre,
           Params<U64<"length">, F64<"gamma">, U64<"order">>>(),
    filter<"LaguerreOscillator", "laguerreoscillator", ni::laguerre_oscillator::LaguerreOscillator,
           Params<U64<"length">, F64<"gamma">, U64<"rms_period">>>(),
    filter<"LaguerreRsi", "laguerrersi", ni::laguerre_rsi::LaguerreRSI, Gamma>(),
    filter<"Hann", "hann", ni::hann::HannFilter, Period>(),
    filter<"Hamming", "hamming", ni::hamming::HammingFilter, Params<U64<"period">, F64<"pedestal">>>(),
    filter<"TriangleFilter", "trianglefilter", ni::triangle::TriangleFilter, Length>(),
    filter<"Gaussian", "gaussian", ni::gaussian::GaussianFilter, Params<U64<"period">, U64<"poles">>>(),
    filter<"EhlersFilter", "ehlersfilter", ni::ehlers_filter::EhlersFilter, Length>(),
    filter<"NoiseElimination", "noiseelimination", ni::noise_elimination::NoiseElimination, Period>(),
    filter<"TruncatedBandpass", "truncatedbandpass", ni::truncated_bandpass::TruncatedBandpass,
           Params<U64<"period">, F64<"bandwidth">, U64<"length">>>(),
    filter<"RecursiveMedian", "recursivemedian", ni::recursive_median::RecursiveMedian, Length>(),
    filter<"RecursiveMedianOscillator", "recursivemedianoscillator", ni::recursive_median::RecursiveMedianOscillator,
           Params<U64<"lp_period">, U64<"hp_period">>>(),
    filter<"Reflex", "reflex", ni::reflex::Reflex, Length>(),
    filter<"Trendflex", "trendflex", ni::trendflex::Trendflex, Length>(),
    filter<"FisherHighPass", "fisherhighpass", ni::fisher_high_pass::FisherHighPass,
           Params<U64<"hp_len">, U64<"norm_len">>>(),
    filter<"Usi", "usi", ni::usi::USI, Length>(),
    std::array<Entry, 3>{
        Entry{"SwissMode", Kind::Class, &mode_entry},
        entry<Stream<"SwissArmyKnife", SwissArmyKnife, SwissArgs, Bars<"input">>>(),
        entry<Batch<"swiss_army_knife", SwissArmyKnife,
                    Params<F64Seq<"series">, Typed<"mode", std::uint8_t, &to_mode>, U64<"period">, F64<"delta">>>>()});
// kFilters is defined earlier in this translation unit, so it is initialized before this object is
// constructed.
const Family kFiltersFamily(kFilters);

}  // namespace
}  // namespace norvalis_py::indicators
