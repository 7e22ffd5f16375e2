// The `_bars` submodule: eight functions that turn a list of prices into a
// Polars frame of renko bricks, kagi lines, point-and-figure columns or range
// bars, with a fixed size or one of atr * multiplier. One table row per
// function; the frames go back to Python the way the backtest's do.
#include <cstdint>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/indicators/bar_builders.hpp"
#include "frame/frame.hpp"
#include "py/backtest/backtest.hpp"
#include "py/binding/binding.hpp"
#include "py/binding/bound_function.hpp"
#include "py/registers.hpp"

namespace norvalis_py::bars {

namespace ind = norvalis::indicators;
using norvalis::frame::Column;
using norvalis::frame::DataFrame;
using norvalis::frame::DataType;
using norvalis::frame::FrameError;
using norvalis::frame::PrimitiveBuilder;
using norvalis::frame::TypeId;

namespace {

// Maps the element types that record fields use (double, int8, uint32) to the frame's type ids at
// compile time.
template <class T>
constexpr TypeId type_id() {
  if constexpr (std::is_same_v<T, double>) return TypeId::Float64;
  if constexpr (std::is_same_v<T, std::int8_t>) return TypeId::Int8;
  if constexpr (std::is_same_v<T, std::uint32_t>) return TypeId::UInt32;
}

// One field of every record as a column.
template <class R, class T>
Column column(const std::vector<R>& records, const char* name, T R::*field) {
  // Reserving up front makes one allocation; the field is read through the member pointer and the
  // vector is moved into the column builder.
  std::vector<T> values;
  values.reserve(records.size());
  for (const R& r : records) values.push_back(r.*field);
  return PrimitiveBuilder<T>::from_vector(name, DataType::of(type_id<T>()), std::move(values));
}

}  // namespace

// Every column comes from the same vector, so all have one row per brick, in the order open,
// close, direction.
DataFrame bricks_to_frame(const std::vector<ind::renko::RenkoBrick>& b) {
  using B = ind::renko::RenkoBrick;
  return DataFrame({column(b, "open", &B::open), column(b, "close", &B::close), column(b, "direction", &B::direction)});
}

DataFrame kagi_to_frame(const std::vector<ind::kagi::KagiLine>& k) {
  using K = ind::kagi::KagiLine;
  return DataFrame({column(k, "open", &K::open), column(k, "close", &K::close), column(k, "direction", &K::direction),
                    column(k, "thickness", &K::thickness)});
}

DataFrame pf_to_frame(const std::vector<ind::point_figure::PointFigureColumn>& c) {
  using C = ind::point_figure::PointFigureColumn;
  return DataFrame({column(c, "top", &C::top), column(c, "bottom", &C::bottom), column(c, "direction", &C::direction),
                    column(c, "boxes", &C::boxes)});
}

DataFrame range_bars_to_frame(const std::vector<ind::range_bars::RangeBar>& r) {
  using R = ind::range_bars::RangeBar;
  return DataFrame({column(r, "open", &R::open), column(r, "high", &R::high), column(r, "low", &R::low),
                    column(r, "close", &R::close)});
}

namespace {

// Selects both the batch builder and the frame converter that run uses.
enum class Builder { Renko, Kagi, PointFigure, RangeBars };

// A function of the module. Its parameters are the prices, then one size
// (`size`) or the pair (atr, multiplier=1.0), then for point and figure
// reversal=3.
struct Row {
  // Used as both the Python function name and the name in its Signature.
  const char* name;
  Builder builder;
  const char* size;  // the fixed size's name; null for the ATR forms
  // Starts with "name(args)\n--\n\n", the CPython form from which the text signature is taken.
  const char* doc;
};

// One message shared by all four ATR forms.
constexpr const char kAtrCheck[] = "atr and multiplier must be > 0";

// clang-format off
constexpr Row kRows[] = {
    {"renko", Builder::Renko, "box_size",
     "renko(prices, box_size)\n--\n\n"
     "Fixed-box Renko: `prices` \u2192 DataFrame with columns open/close/direction (one\nrow per brick)."},
    {"renko_atr", Builder::Renko, nullptr,
     "renko_atr(prices, atr, multiplier=1.0)\n--\n\n"
     "ATR-box Renko: box size = `multiplier * atr` (a single representative ATR)."},
    {"kagi", Builder::Kagi, "reversal",
     "kagi(prices, reversal)\n--\n\n"
     "Fixed-reversal Kagi: `prices` \u2192 DataFrame with columns\n"
     "open/close/direction/thickness (one row per completed line)."},
    {"kagi_atr", Builder::Kagi, nullptr,
     "kagi_atr(prices, atr, multiplier=1.0)\n--\n\n"
     "ATR-reversal Kagi: reversal amount = `multiplier * atr`."},
    {"point_figure", Builder::PointFigure, "box_size",
     "point_figure(prices, box_size, reversal=3)\n--\n\n"
     "Fixed-box Point & Figure: `prices` \u2192 DataFrame with columns\n"
     "top/bottom/direction/boxes (one row per completed column)."},
    {"point_figure_atr", Builder::PointFigure, nullptr,
     "point_figure_atr(prices, atr, multiplier=1.0, reversal=3)\n--\n\n"
     "ATR-box Point & Figure: box size = `multiplier * atr`."},
    {"range_bars", Builder::RangeBars, "range_size",
     "range_bars(prices, range_size)\n--\n\n"
     "Constant-range bars: `prices` \u2192 DataFrame with columns open/high/low/close."},
    {"range_bars_atr", Builder::RangeBars, nullptr,
     "range_bars_atr(prices, atr, multiplier=1.0)\n--\n\n"
     "ATR-range bars: range size = `multiplier * atr`."},
};
// clang-format on
constexpr int kCount = static_cast<int>(std::size(kRows));

// The parameter names in order, null-terminated.
struct Names {
  // Five slots for at most four names (prices, atr, multiplier, reversal); aggregate
  // initialisation leaves the unused slots null, which provides the terminator.
  const char* names[5];
  int count;
};
// Evaluated at compile time: e.g. point_figure_atr gives prices, atr, multiplier, reversal (count
// 4), while renko gives prices, box_size (count 2).
constexpr Names names_of(const Row& row) {
  Names n{{"prices"}, 1};
  if (row.size) {
    n.names[n.count++] = row.size;
  } else {
    n.names[n.count++] = "atr";
    n.names[n.count++] = "multiplier";
  }
  if (row.builder == Builder::PointFigure) n.names[n.count++] = "reversal";
  return n;
}

// Sets the error and returns null, so callers can return its result directly.
PyObject* value_error(const char* text) {
  PyErr_SetString(PyExc_ValueError, text);
  return nullptr;
}

// Converts, checks, builds and exports; `slots` are the bound arguments
// (null for an omitted optional one).
PyObject* run(const Row& row, PyObject* const* slots) {
  std::vector<double> prices;
  if (!binding::to_f64_vec(slots[0], prices, "prices")) return nullptr;
  double size = 0.0, atr = 0.0, multiplier = 1.0;
  std::uint32_t reversal = 3;
  // next is the slot of reversal, e.g. 2 for point_figure (prices, box_size, reversal) and 3 for
  // point_figure_atr.
  int next = 2;
  if (row.size) {
    if (!binding::to_f64(slots[1], size, row.size)) return nullptr;
  } else {
    if (!binding::to_f64(slots[1], atr, "atr")) return nullptr;
    // An omitted multiplier leaves a null slot and keeps the default 1.0.
    if (slots[2] && !binding::to_f64(slots[2], multiplier, "multiplier")) return nullptr;
    next = 3;
  }
  const bool pf = row.builder == Builder::PointFigure;
  // Only point-and-figure has a reversal slot; when it is omitted, reversal keeps 3.
  if (pf && slots[next] && !binding::to_u32(slots[next], reversal, "reversal")) return nullptr;

  // Written as !(size > 0.0), so NaN is rejected along with zero and negatives; the temporary
  // message string lives until PyErr_SetString has copied it.
  if (row.size && !(size > 0.0)) return value_error((std::string(row.size) + " must be > 0").c_str());
  // The same negated form rejects NaN for both atr and multiplier.
  if (!row.size && !(atr > 0.0 && multiplier > 0.0)) return value_error(kAtrCheck);
  if (pf && reversal < 1) return value_error("reversal must be >= 1");

  DataFrame frame;
  // Only these two error types are turned into Python errors here: FrameError becomes RuntimeError
  // and a too-small computed size becomes ValueError.
  try {
    switch (row.builder) {
      case Builder::Renko:
        frame = bricks_to_frame(row.size ? ind::renko::renko_batch(prices, size)
                                         : ind::renko::renko_atr_batch(prices, atr, multiplier));
        break;
      case Builder::Kagi:
        frame = kagi_to_frame(row.size ? ind::kagi::kagi_batch(prices, size)
                                       : ind::kagi::kagi_atr_batch(prices, atr, multiplier));
        break;
      case Builder::PointFigure:
        // The point-and-figure builders take reversal before the size arguments.
        frame = pf_to_frame(row.size ? ind::point_figure::point_figure_batch(prices, reversal, size)
                                     : ind::point_figure::point_figure_atr_batch(prices, reversal, atr, multiplier));
        break;
      case Builder::RangeBars:
        frame = range_bars_to_frame(row.size ? ind::range_bars::range_bars_batch(prices, size)
                                             : ind::range_bars::range_bars_atr_batch(prices, atr, multiplier));
        break;
    }
  } catch (const FrameError& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  } catch (const ind::bar_sizes::SizeTooSmall& e) {
    return value_error(e.what());
  }
  // The frame goes back to Python through the same export the backtest uses.
  return backtest::frame_to_py(frame);
}

// One static adapter per row of kRows; kNames is a static constexpr member, so the names pointer
// stored in kSig stays valid.
template <int I>
struct Function {
  static constexpr Names kNames = names_of(kRows[I]);
  static constexpr binding::Signature kSig{nullptr, kRows[I].name, kNames.names, kNames.count, 2};
  static constexpr const char* kDoc = kRows[I].doc;
  // Forwards the bound argument slots, with the module argument ignored, to the shared run for row
  // I.
  static PyObject* run(PyObject*, PyObject* const* slots) { return bars::run(kRows[I], slots); }
};

}  // namespace

// Passes the Function template and kCount (eight rows) to add_bound_functions and returns its
// result as this submodule's registration status.
int register_(PyObject* module) { return binding::add_bound_functions<Function, kCount>(module); }

}  // namespace norvalis_py::bars
