// The plugin template: one description struct per plugin, one macro line to
// export it. Polars finds `_polars_plugin_<name>` (compute) and
// `_polars_plugin_field_<name>` (output field) in _lib.
//
// HOW TO ADD A PLUGIN
//
// 1. Single Float64 column from one or more Float64 inputs, driven by a core
//    indicator (rows with a null give null, rows with a NaN give NaN, and
//    neither reaches the indicator):
//
//      struct Wma {
//        using Kwargs = statistics::SinglePeriodKwargs;    // omit for no keyword record
//        static auto make(const Kwargs& k) {               // make() without Kwargs
//          check_window(k.timeperiod);                     // windowed cores: refuse huge windows
//          return smoothing::WMA(k.timeperiod);
//        }
//        // row defaults to `state.next(x...)`; write one to adapt:
//        // static double row(smoothing::WMA& s, double x) { return s.next(x); }
//      };
//      NORVALIS_PLUGIN(wma, Wma)      // at global scope in a .cpp under src/py/plugins/
//
//    `static constexpr std::size_t inputs = 3;` takes inputs 0..2 (high, low,
//    close: row(state, h, l, c) / next(h, l, c)). A stateless plugin has no
//    make() and a `static double row(double x...)`.
//
// 2. Other single-column types: a row returning std::int32_t or
//    std::uint32_t gives an Int32 / UInt32 column (NaN rows become null).
//
// 3. Struct output: a row returning std::array<double, K> (or a pair or
//    tuple of doubles), plus the struct's name and field names:
//
//      static constexpr std::string_view struct_name = "macd";
//      static constexpr std::array<std::string_view, 3> struct_fields = {"macd", "signal", "hist"};
//
//    Null rows give null in every field, NaN rows NaN in every field; the
//    struct's own rows are never null. The field export answers the fixed
//    struct whatever the inputs.
//
// 4. Anything else (UInt32/Boolean inputs, list outputs, whole-column
//    algorithms): define `static Column compute(Inputs& in, const Kwargs& k)`
//    (or `compute(Inputs& in)`) and build the result with Inputs::float64 /
//    uint32 / boolean, PrimitiveBuilder, BoolBuilder, ListBuilder and
//    struct_column; and `static Column field(const std::vector<InputField>&)`
//    unless the answer is the first input's name with Float64. Inputs are
//    checked when taken, one by one; to test that all exist first, call
//    `in.at(count - 1)` before taking any of them.
//
// Keyword records are plain structs (see pickle/record.hpp). Throw
// PluginError for a failure with a message, Panic for a broken contract
// ("PANIC"); never let anything else escape on purpose.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "py/plugins/pickle/record.hpp"
#include "py/plugins/protocol.hpp"

namespace norvalis_py::plugins {

// The single-field `timeperiod` record shared by the generated, statistics,
// volatility, overlap and momentum plugin families; one definition, so every
// family reads it (positional form included) and fails with the same texts.
namespace statistics {
struct SinglePeriodKwargs {
  std::uint64_t timeperiod;
  static constexpr std::string_view record_name = "SinglePeriodKwargs";
  static constexpr auto fields() { return std::tuple{kwargs::field("timeperiod", &SinglePeriodKwargs::timeperiod)}; }
  // The positional form of every single-period record: the first element of
  // a decoded list, tuple or set (later ones are not read); the same reader
  // serves parse_plugin_kwargs when the bytes hold a sequence.
  static SinglePeriodKwargs read_positional(const pickle::Document& doc, pickle::NodeId seq) {
    return kwargs::parse_positional<SinglePeriodKwargs>(doc, seq);
  }
};
}  // namespace statistics
namespace generated { using statistics::SinglePeriodKwargs; }
namespace momentum { using statistics::SinglePeriodKwargs; }
namespace overlap { using statistics::SinglePeriodKwargs; }
namespace volatility { using statistics::SinglePeriodKwargs; }

namespace detail {

struct NoState {};

template <class P>
concept HasKwargs = requires { typename P::Kwargs; };

template <class P>
constexpr std::size_t input_count() {
  if constexpr (requires { P::inputs; }) return P::inputs;
  else return 1;
}

template <class P, class K>
auto make_state(const K& k) {
  if constexpr (requires { P::make(k); }) return P::make(k);
  else if constexpr (requires { P::make(); }) return P::make();
  else return NoState{};
}

template <class P>
struct KwargsOfT {
  using type = NoState;
};
template <HasKwargs P>
struct KwargsOfT<P> {
  using type = typename P::Kwargs;
};
template <class P>
using KwargsOf = typename KwargsOfT<P>::type;

template <class P>
using StateOf = decltype(make_state<P>(std::declval<const KwargsOf<P>&>()));

template <class P, class S, std::size_t N>
decltype(auto) call_row(S& s, const std::array<double, N>& x) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    if constexpr (std::is_same_v<S, NoState>) return P::row(x[I]...);
    else if constexpr (requires { P::row(s, x[I]...); }) return P::row(s, x[I]...);
    else return s.next(x[I]...);
  }(std::make_index_sequence<N>{});
}

template <class P>
using RowResult =
    std::remove_cvref_t<decltype(call_row<P>(std::declval<StateOf<P>&>(), std::declval<const std::array<double, input_count<P>()>&>()))>;

template <class T>
struct StructWidth : std::integral_constant<std::size_t, 0> {};
template <std::size_t K>
struct StructWidth<std::array<double, K>> : std::integral_constant<std::size_t, K> {};
template <>
struct StructWidth<std::pair<double, double>> : std::integral_constant<std::size_t, 2> {};
template <class... T>
struct StructWidth<std::tuple<T...>> : std::integral_constant<std::size_t, sizeof...(T)> {};

template <class R>
std::array<double, StructWidth<R>::value> as_array(const R& r) {
  return std::apply([](auto... v) { return std::array<double, sizeof...(v)>{static_cast<double>(v)...}; }, r);
}

inline double canonical_nan() { return std::bit_cast<double>(kCanonicalNaNBits); }

// One pass over the rows of N Float64 columns, as long as the shortest, in
// runs where every column stays inside one chunk (chunk boundaries differ
// between inputs). For each row: visit.null() when any input is null, else
// visit.nan() when any is NaN, else visit.valid(values).
template <std::size_t N, class Visit>
void walk_rows(const std::array<ColumnView<double>, N>& cols, std::int64_t rows, Visit& visit) {
  std::array<std::size_t, N> chunk{};
  std::array<std::int64_t, N> pos{};
  std::int64_t done = 0;
  while (done < rows) {
    std::int64_t run = rows - done;
    std::array<const double*, N> values;
    std::array<const std::uint8_t*, N> masks;
    std::array<std::int64_t, N> mask_bit;
    bool masked = false;
    for (std::size_t k = 0; k < N; ++k) {
      const auto& chunks = cols[k].chunks;
      while (pos[k] == chunks[chunk[k]].length) {
        ++chunk[k];
        pos[k] = 0;
      }
      const ChunkView<double>& c = chunks[chunk[k]];
      if (c.length - pos[k] < run) run = c.length - pos[k];
      values[k] = c.values + pos[k];
      masks[k] = c.validity;
      mask_bit[k] = c.validity_bit + pos[k];
      masked |= c.validity != nullptr;
    }
    auto rows_of = [&]<bool Masked>() {
      for (std::int64_t i = 0; i < run; ++i) {
        if constexpr (Masked) {
          bool null = false;
          for (std::size_t k = 0; k < N; ++k) null |= masks[k] != nullptr && !bit_is_set(masks[k], mask_bit[k] + i);
          if (null) {
            visit.null();
            continue;
          }
        }
        std::array<double, N> x;
        bool nan = false;
        for (std::size_t k = 0; k < N; ++k) {
          x[k] = values[k][i];
          nan |= x[k] != x[k];
        }
        if (nan) visit.nan();
        else visit.valid(x);
      }
    };
    if (masked) rows_of.template operator()<true>();
    else rows_of.template operator()<false>();
    for (std::size_t k = 0; k < N; ++k) pos[k] += run;
    done += run;
  }
}

template <class P, class T, class S>
struct SingleOut {
  S& state;
  T* out;
  NullMask& mask;
  std::int64_t rows;
  std::int64_t i = 0;
  void null() {
    mask.set_null(i, rows);
    out[i++] = T{};
  }
  void nan() {
    if constexpr (std::is_same_v<T, double>) out[i++] = canonical_nan();
    else null();  // integer columns have no NaN
  }
  template <std::size_t N>
  void valid(const std::array<double, N>& x) {
    out[i++] = call_row<P>(state, x);
  }
};

template <class P, std::size_t K, class S>
struct StructOut {
  S& state;
  std::array<double*, K> out;
  std::array<NullMask*, K> masks;
  std::int64_t rows;
  std::int64_t i = 0;
  void null() {
    for (std::size_t f = 0; f < K; ++f) {
      masks[f]->set_null(i, rows);
      out[f][i] = 0.0;
    }
    ++i;
  }
  void nan() {
    for (std::size_t f = 0; f < K; ++f) out[f][i] = canonical_nan();
    ++i;
  }
  template <std::size_t N>
  void valid(const std::array<double, N>& x) {
    const auto r = as_array(call_row<P>(state, x));
    for (std::size_t f = 0; f < K; ++f) out[f][i] = r[f];
    ++i;
  }
};

// Steps after the keyword record: take the inputs one by one (Panic when
// missing, the data-type error when not Float64), build the state, walk.
template <class P, class K>
Column run(Inputs& in, const K& k) {
  if constexpr (requires { P::compute(in, k); }) {
    return P::compute(in, k);
  } else if constexpr (requires { P::compute(in); }) {
    return P::compute(in);
  } else {
    constexpr std::size_t N = input_count<P>();
    std::array<ColumnView<double>, N> cols;
    for (std::size_t j = 0; j < N; ++j) cols[j] = in.float64(j);
    std::int64_t rows = cols[0].length;
    for (const auto& c : cols) rows = c.length < rows ? c.length : rows;
    auto state = make_state<P>(k);
    using R = RowResult<P>;
    if constexpr (StructWidth<R>::value > 0) {
      constexpr std::size_t W = StructWidth<R>::value;
      static_assert(P::struct_fields.size() == W, "struct_fields must name every value the row returns");
      std::vector<PrimitiveBuilder<double>> fields;
      fields.reserve(W);
      for (std::size_t f = 0; f < W; ++f) fields.emplace_back(rows);
      StructOut<P, W, decltype(state)> out{state, {}, {}, rows};
      for (std::size_t f = 0; f < W; ++f) {
        out.out[f] = fields[f].data();
        out.masks[f] = &fields[f].mask();
      }
      walk_rows<N>(cols, rows, out);
      std::vector<Column> columns;
      for (std::size_t f = 0; f < W; ++f) {
        fields[f].set_len(rows);
        columns.push_back(std::move(fields[f]).finish(std::string(P::struct_fields[f])));
      }
      // The struct takes the first input's length; several inputs of
      // different lengths cannot form one.
      return struct_column(std::string(P::struct_name), std::move(columns), cols[0].length);
    } else {
      PrimitiveBuilder<R> b(rows);
      SingleOut<P, R, decltype(state)> out{state, b.data(), b.mask(), rows};
      walk_rows<N>(cols, rows, out);
      b.set_len(rows);
      return std::move(b).finish("");
    }
  }
}

template <class P>
Column output_field(const std::vector<InputField>& fields) {
  if constexpr (requires { P::field(fields); }) {
    return P::field(fields);
  } else if constexpr (requires { P::struct_name; }) {
    std::vector<Column> children;
    for (std::string_view f : P::struct_fields) children.push_back(field_of(std::string(f), "g"));
    return field_of(std::string(P::struct_name), "+s", std::move(children));
  } else if constexpr (requires { P::compute; }) {
    return field_from_first_input(fields, "g");
  } else {
    return field_from_first_input(fields, arrow_format<RowResult<P>>());
  }
}

}  // namespace detail

// Reads the plugin's keyword record; a failure becomes the keyword-record text.
template <class K>
K read_kwargs(const std::uint8_t* data, std::size_t len) {
  try {
    return kwargs::parse_plugin_kwargs<K>(data, len);
  } catch (const pickle::Error& e) {
    throw PluginError(kwargs::kwargs_error_text(e.what()));
  }
}

template <class P>
void compute(const char* name, const SeriesExport* inputs, std::size_t n_inputs, const std::uint8_t* kwargs_ptr,
             std::size_t kwargs_len, SeriesExport* out) noexcept {
  try {
    Inputs in(inputs, n_inputs);
    if constexpr (detail::HasKwargs<P>) {
      const auto k = read_kwargs<typename P::Kwargs>(kwargs_ptr, kwargs_len);
      export_result_series(detail::run<P>(in, k), out);
    } else {
      export_result_series(detail::run<P>(in, detail::NoState{}), out);
    }
  } catch (...) {
    record_current_exception(name);
  }
}

template <class P>
void field(const char* name, const ArrowSchema* fields, std::size_t n_fields, ArrowSchema* out) noexcept {
  try {
    export_field(detail::output_field<P>(read_input_fields(fields, n_fields)), out);
  } catch (...) {
    record_current_exception(name);
  }
}

}  // namespace norvalis_py::plugins

#define NORVALIS_PLUGIN(NAME, DESC)                                                                                            \
  NORVALIS_PLUGIN_EXPORT void _polars_plugin_##NAME(const SeriesExport* inputs, std::size_t n_inputs,                          \
                                                    const std::uint8_t* kwargs_ptr, std::size_t kwargs_len,                    \
                                                    SeriesExport* return_value, const CallerContext*) {                        \
    ::norvalis_py::plugins::compute<DESC>(#NAME, inputs, n_inputs, kwargs_ptr, kwargs_len, return_value);                     \
  }                                                                                                                            \
  NORVALIS_PLUGIN_EXPORT void _polars_plugin_field_##NAME(const ArrowSchema* fields, std::size_t n_fields,                     \
                                                          ArrowSchema* return_value, const std::uint8_t*, std::size_t) {       \
    ::norvalis_py::plugins::field<DESC>(#NAME, fields, n_fields, return_value);                                                \
  }
