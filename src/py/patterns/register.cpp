// `_patterns`: the harmonic pattern scanner over two price lists, one Polars
// data-frame row per detected pattern (in completion order). The frame goes
// back to Python the way the backtest's result frames do.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/indicators/harmonic.hpp"
#include "frame/frame.hpp"
#include "py/backtest/backtest.hpp"
#include "py/binding/args.hpp"
#include "py/binding/binding.hpp"
#include "py/binding/module.hpp"
#include "py/binding/ref.hpp"
#include "py/registers.hpp"

namespace norvalis_py::patterns {
namespace {

namespace hm = norvalis::indicators::harmonic;
namespace fr = norvalis::frame;

// The part before `--` and the blank line is CPython's text-signature form, so the listed
// parameters and defaults become the function's signature. The rest is the docstring.
constexpr const char* kDoc =
    "harmonic(highs, lows, swing_strength=5, ratio_tolerance=0.10, min_score=0.5, min_size_atr=0.0, atr_period=14, "
    "detect_abcd=True, detect_alternate_abcd=True, detect_5_0=True, detect_xabcd=True)\n--\n\n"
    "Detect harmonic patterns (AB=CD, Alternate AB=CD, 5-0) over `(highs, lows)`.\n"
    "Returns one DataFrame row per detected pattern in completion order.";

constexpr const char* kNames[] = {"highs",         "lows",        "swing_strength",        "ratio_tolerance",
                                  "min_score",     "min_size_atr", "atr_period",           "detect_abcd",
                                  "detect_alternate_abcd", "detect_5_0", "detect_xabcd", nullptr};
// kNames holds the eleven keyword names in the order of the slots that run reads. The trailing
// nullptr ends the list.
constexpr binding::Signature kSig{nullptr, "harmonic", kNames, 11, 2};

// One column from one field of every pattern; bar indices are stored as
// their low 32 bits.
template <class T, class Get>
fr::Column column(const char* name, fr::TypeId type, const std::vector<hm::HarmonicPattern>& ps, Get get) {
  // The builder is sized to the pattern count, and each pattern gets one push. Every column
  // therefore has the same length and rows line up across the frame. No patterns gives zero-length
  // columns.
  fr::PrimitiveBuilder<T> b(static_cast<std::int64_t>(ps.size()));
  for (const hm::HarmonicPattern& p : ps) b.push(get(p));
  return b.finish(name, fr::DataType::of(type));
}

fr::DataFrame patterns_to_frame(const std::vector<hm::HarmonicPattern>& ps) {
  using P = hm::HarmonicPattern;
  // Keeps only the low 32 bits: bar 4294967297 (2^32 + 1) is stored as 1.
  const auto u32 = [](std::uint64_t bar) { return static_cast<std::uint32_t>(bar); };
  const auto f64 = [](const char* name, const std::vector<P>& all, double P::*field) {
    return column<double>(name, fr::TypeId::Float64, all, [&](const P& p) { return p.*field; });
  };
  // The getter returns std::optional<double>, so a pattern without the value pushes an empty
  // optional instead of a number.
  const auto opt_f64 = [](const char* name, const std::vector<P>& all, std::optional<double> P::*field) {
    return column<double>(name, fr::TypeId::Float64, all, [&](const P& p) { return p.*field; });
  };
  const auto bar = [&](const char* name, const std::vector<P>& all, std::uint64_t P::*field) {
    return column<std::uint32_t>(name, fr::TypeId::UInt32, all, [&](const P& p) { return u32(p.*field); });
  };
  // Columns are pushed in the frame's final column order.
  std::vector<fr::Column> cols;
  cols.push_back(column<std::uint32_t>("id", fr::TypeId::UInt32, ps, [](const P& p) { return p.id; }));
  fr::StringBuilder kinds(static_cast<std::int64_t>(ps.size()));
  for (const P& p : ps) kinds.push(hm::kind_name(p.kind));
  cols.push_back(kinds.finish("kind"));
  fr::BoolBuilder bull(static_cast<std::int64_t>(ps.size()));
  for (const P& p : ps) bull.push(p.is_bull);
  cols.push_back(bull.finish("is_bull"));
  // An absent X point stays empty instead of being truncated like the other bars.
  cols.push_back(column<std::uint32_t>("x_bar", fr::TypeId::UInt32, ps, [&](const P& p) {
    return p.x_bar ? std::optional<std::uint32_t>(u32(*p.x_bar)) : std::nullopt;
  }));
  cols.push_back(bar("a_bar", ps, &P::a_bar));
  cols.push_back(bar("b_bar", ps, &P::b_bar));
  cols.push_back(bar("c_bar", ps, &P::c_bar));
  cols.push_back(bar("d_bar", ps, &P::d_bar));
  cols.push_back(opt_f64("x_price", ps, &P::x_price));
  cols.push_back(f64("a_price", ps, &P::a_price));
  cols.push_back(f64("b_price", ps, &P::b_price));
  cols.push_back(f64("c_price", ps, &P::c_price));
  cols.push_back(f64("d_price", ps, &P::d_price));
  cols.push_back(f64("score", ps, &P::score));
  cols.push_back(opt_f64("xa_ext", ps, &P::xa_ext));
  cols.push_back(f64("bc_ab", ps, &P::bc_ab));
  cols.push_back(f64("cd_ab", ps, &P::cd_ab));
  cols.push_back(f64("cd_bc", ps, &P::cd_bc));
  cols.push_back(opt_f64("d_xa", ps, &P::d_xa));
  cols.push_back(f64("prz_low", ps, &P::prz_low));
  cols.push_back(f64("prz_high", ps, &P::prz_high));
  cols.push_back(f64("size_atr", ps, &P::size_atr));
  return fr::DataFrame(std::move(cols));
}

// slots follow kNames. The two price lists are read unconditionally, while slots 2 to 10 are
// checked for null. An omitted slot leaves the default from swing or HarmonicConfig in place.
PyObject* run(PyObject*, PyObject* const* slots) {
  std::vector<double> highs, lows;
  std::uint64_t swing = 5;
  hm::HarmonicConfig c;
  using binding::to_bool;
  using binding::to_f64;
  using binding::to_u64;
  // The chain stops at the first conversion that fails, and run returns nullptr without reading
  // later arguments.
  if (!binding::to_f64_vec(slots[0], highs, "highs") || !binding::to_f64_vec(slots[1], lows, "lows") ||
      (slots[2] && !to_u64(slots[2], swing, "swing_strength")) ||
      (slots[3] && !to_f64(slots[3], c.ratio_tolerance, "ratio_tolerance")) ||
      (slots[4] && !to_f64(slots[4], c.min_score, "min_score")) ||
      (slots[5] && !to_f64(slots[5], c.min_size_atr, "min_size_atr")) ||
      (slots[6] && !to_u64(slots[6], c.atr_period, "atr_period")) ||
      (slots[7] && !to_bool(slots[7], c.detect_abcd, "detect_abcd")) ||
      (slots[8] && !to_bool(slots[8], c.detect_alternate_abcd, "detect_alternate_abcd")) ||
      (slots[9] && !to_bool(slots[9], c.detect_5_0, "detect_5_0")) ||
      (slots[10] && !to_bool(slots[10], c.detect_xabcd, "detect_xabcd")))
    return nullptr;
  // Bars are zipped by index below, so lists of unequal length cannot be paired.
  if (highs.size() != lows.size()) {
    PyErr_SetString(PyExc_ValueError, "highs and lows must have equal length");
    return nullptr;
  }
  if (swing == 0) {
    PyErr_SetString(PyExc_ValueError, "swing_strength must be >= 1");
    return nullptr;
  }
  // Written as a negated comparison so that NaN, for which > 0.0 is false, is rejected too.
  if (!(c.ratio_tolerance > 0.0)) {
    PyErr_SetString(PyExc_ValueError, "ratio_tolerance must be > 0");
    return nullptr;
  }
  std::vector<std::pair<double, double>> bars;
  bars.reserve(highs.size());
  for (std::size_t i = 0; i < highs.size(); ++i) bars.emplace_back(highs[i], lows[i]);
  // Only swing and the ratio tolerance are checked here; the remaining settings reach the scanner
  // as converted.
  const std::vector<hm::HarmonicPattern> found = hm::harmonic_patterns_batch(bars, swing, c);
  fr::DataFrame df;
  try {
    df = patterns_to_frame(found);
  } catch (const fr::FrameError& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  return backtest::frame_to_py(df);
}

}  // namespace

int register_(PyObject* module) {
  // The definition is static because the function object created below refers to it for its whole
  // life.
  static PyMethodDef def = {"harmonic", nullptr, 0, kDoc};
  using Call = binding::BoundCall<kSig, &run>;
  binding::set_call(def, &Call::fast, &Call::tuple);
  Ref modname(PyModule_GetNameObject(module));
  if (!modname) return -1;
  // The submodule is passed as self and its name as the module, which sets the function's
  // __module__ to that name.
  Ref fn(PyCFunction_NewEx(&def, module, modname.get()));
  // If fn is null, the || skips add, so no null reaches it.
  if (!fn || add(module, "harmonic", fn.get()) < 0) return -1;
  return 0;
}

}  // namespace norvalis_py::patterns
