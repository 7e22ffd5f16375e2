// The frame of the custom plugins (the system's own indicators, regime
// models and scanners over Polars columns): a second row walker beside the
// one in plugin.hpp, sharing its protocol pieces (import and export, last
// error, keyword records). What differs from that walker:
//
// - inputs are Float64, UInt32 or Boolean, taken one by one (type of input k
//   before the presence of input k + 1) or count first;
// - four null and NaN policies, chosen per plugin;
// - results are named by the compute export, and the field export answers
//   either a fixed field or input 1's name with the result's type; structs
//   may mix Float64, UInt32, UInt64 and Boolean fields.
//
// HOW TO ADD A CUSTOM PLUGIN
//
//   inline constexpr frame::Field kVortexFields[] = {frame::f64("vi_plus"), frame::f64("vi_minus")};
//   struct Vortex {
//     using Kwargs = VortexKwargs;                       // omit when there is none
//     using Ins = frame::Takes<frame::F64, frame::F64, frame::F64>;
//     static constexpr frame::Policy policy = frame::Policy::NullAsZero;   // default NullAsNaN
//     static constexpr frame::Order order = frame::Order::OneByOne;        // the default
//     static constexpr frame::Field output = frame::structure("vortex_output", kVortexFields);
//     static constexpr frame::Answer answer = frame::Answer::Fixed;         // or InputNamed
//     static constexpr std::string_view field_name = "vortex";  // fixed answer's name, default output.name
//     static auto make(const Kwargs& k) { check_window(k.period); return VortexIndicator(k.period); }
//     // row(state, values...) defaults to state.next(values...); it returns
//     // one value (double, std::uint32_t, std::uint64_t, bool) or a pair /
//     // tuple / array of them, one per field of `output`; a struct field
//     // that is itself a struct takes a nested tuple.
//     static std::pair<double, double> row(VortexIndicator& s, double h, double l, double c) { ... }
//     // Optional: static void finish(const State&) runs after the last row
//     // and may throw PluginError instead of exporting.
//     // Optional: static constexpr bool named_after_input = true;  // result named as input 1
//   };
//   NORVALIS_CUSTOM_PLUGIN(vortex_indicator, Vortex)
//
// A plugin over a whole column (change points, regime analytics, list
// outputs) defines `static Column compute(Inputs& in, const Kwargs& k)`
// (or `compute(Inputs& in)`) instead of Ins/row, says how many columns it
// takes (`static constexpr std::size_t inputs = 1;`, or an InputCount
// `input_count`), builds its result with the builders of protocol.hpp and
// the helpers below, and names it from `output`. Every input has the same
// length by then (Inputs::conform).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/plugins/plugin.hpp"

namespace norvalis_py::plugins::frame {

// ---------------------------------------------------------------- description

// Input kinds, each read with its exact Arrow type (no cast).
struct F64 {
  using type = double;
  using View = ColumnView<double>;
  static View take(const Inputs& in, std::size_t i) { return in.float64(i); }
};
struct U32 {
  using type = std::uint32_t;
  using View = ColumnView<std::uint32_t>;
  static View take(const Inputs& in, std::size_t i) { return in.uint32(i); }
};
struct Bool {
  using type = bool;
  using View = BoolColumnView;
  static View take(const Inputs& in, std::size_t i) { return in.boolean(i); }
};
template <class... K>
struct Takes {};

// How a row's nulls and NaN reach the indicator. A null UInt32 reads as 0
// and a null Boolean as false under every policy but NullGate.
enum class Policy : std::uint8_t {
  NullAsNaN,   // a null Float64 reads as NaN; everything is fed
  NullAsZero,  // a null Float64 reads as 0.0; everything is fed
  NaNGate,     // nulls read as NaN; a row with a NaN input is NaN in every field and not fed
  NullGate,    // a row with a null input is null in every field and not fed; NaN is fed
};

// When the inputs are tested: input by input (a wrongly typed input 1 is
// reported even when inputs are missing), or every input's presence first.
enum class Order : std::uint8_t { OneByOne, CountFirst };

// What the field export answers: the output's own type under a fixed name,
// or input field 1's name with the output's (scalar) type.
enum class Answer : std::uint8_t { Fixed, InputNamed };

// One field of a result: a name and an Arrow format ("g" Float64, "I"
// UInt32, "L" UInt64, "b" Boolean, "+s" struct, "+L" list), with the
// children of a struct or list.
struct Field {
  std::string_view name;
  std::string_view format;
  std::span<const Field> children = {};
};

inline constexpr Field kListItem[] = {{"item", "g"}};

constexpr Field f64(std::string_view name) { return {name, "g"}; }
constexpr Field u32(std::string_view name) { return {name, "I"}; }
constexpr Field u64(std::string_view name) { return {name, "L"}; }
constexpr Field boolean(std::string_view name) { return {name, "b"}; }
constexpr Field list_f64(std::string_view name) { return {name, "+L", kListItem}; }
constexpr Field structure(std::string_view name, std::span<const Field> fields) { return {name, "+s", fields}; }

// The bare field (for field exports) of `f`, under `name`.
Column field_column(const Field& f, std::string_view name);

// ---------------------------------------------------------------- helpers for whole-column plugins

// Every value of a UInt32 label column in row order, a null as 0.
std::vector<std::uint32_t> collect_regime_labels(const ColumnView<std::uint32_t>& labels);
// Every value of a Float64 column in row order, a null as NaN.
std::vector<double> collect_f64(const ColumnView<double>& values);

// Sizes from keywords multiply without wrapping; check_window refuses the
// saturated result.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// A count for a UInt32 field: beyond its range, its largest value.
constexpr std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// ---------------------------------------------------------------- the walker

namespace detail {

using plugins::detail::HasKwargs;
using plugins::detail::KwargsOf;
using plugins::detail::NoState;

template <class P>
constexpr Policy policy_of() {
  if constexpr (requires { P::policy; }) return P::policy;
  else return Policy::NullAsNaN;
}
template <class P>
constexpr Order order_of() {
  if constexpr (requires { P::order; }) return P::order;
  else return Order::OneByOne;
}
// The result's name: the output's, or input 1's for a plugin that names its
// result after it.
template <class P>
std::string result_name(const Inputs& in) {
  if constexpr (requires { P::named_after_input; }) {
    if (P::named_after_input) return in.at(0).name;
  }
  return std::string(P::output.name);
}
template <class P>
constexpr std::string_view field_name_of() {
  if constexpr (requires { P::field_name; }) return P::field_name;
  else return P::output.name;
}

// Reads one column in runs: `run()` is how many rows are left in the current
// chunk, `at(i, valid)` reads row i of that run, `skip(n)` moves past n rows.
// The caller never reads past the column's length.
template <class View>
class Cursor;

template <class T>
class Cursor<ColumnView<T>> {
 public:
  explicit Cursor(const ColumnView<T>& v) : chunk_(v.chunks.data()) {}
  std::int64_t run() {
    if (pos_ == chunk_->length) {
      ++chunk_;  // chunks of zero rows were left out when the view was made
      pos_ = 0;
    }
    values_ = chunk_->values + pos_;
    mask_ = chunk_->validity;
    bit_ = chunk_->validity_bit + pos_;
    return chunk_->length - pos_;
  }
  bool masked() const { return mask_ != nullptr; }
  const T* values() const { return values_; }
  const std::uint8_t* mask() const { return mask_; }
  std::int64_t mask_bit() const { return bit_; }
  T at(std::int64_t i, bool& valid) const {
    valid = mask_ == nullptr || bit_is_set(mask_, bit_ + i);
    return values_[i];
  }
  void skip(std::int64_t n) { pos_ += n; }

 private:
  const ChunkView<T>* chunk_;
  std::int64_t pos_ = 0;
  const T* values_ = nullptr;
  const std::uint8_t* mask_ = nullptr;
  std::int64_t bit_ = 0;
};

template <>
class Cursor<BoolColumnView> {
 public:
  explicit Cursor(const BoolColumnView& v) : chunk_(v.chunks.data()) {}
  std::int64_t run() {
    if (pos_ == chunk_->length) {
      ++chunk_;
      pos_ = 0;
    }
    bits_ = chunk_->values;
    value_bit_ = chunk_->value_bit + pos_;
    mask_ = chunk_->validity;
    bit_ = chunk_->validity_bit + pos_;
    return chunk_->length - pos_;
  }
  bool masked() const { return mask_ != nullptr; }
  bool at(std::int64_t i, bool& valid) const {
    valid = mask_ == nullptr || bit_is_set(mask_, bit_ + i);
    return bit_is_set(bits_, value_bit_ + i);
  }
  void skip(std::int64_t n) { pos_ += n; }

 private:
  const BoolChunkView* chunk_;
  std::int64_t pos_ = 0;
  const std::uint8_t* bits_ = nullptr;
  const std::uint8_t* mask_ = nullptr;
  std::int64_t value_bit_ = 0, bit_ = 0;
};

// One output column of `rows` rows, written row by row in order.
template <class T>
class Out {
 public:
  // Rows written into `values`, a part of at least `rows` values.
  Out(Buffer&& values, std::int64_t rows) : b_(std::move(values), rows), data_(b_.data()), rows_(rows) {}
  static std::size_t bytes(std::int64_t rows) { return column_bytes(rows, sizeof(T)); }
  T* data() { return data_; }
  void set(std::int64_t r, T v) { data_[r] = v; }
  void set_null(std::int64_t r) {
    b_.mask().set_null(r, rows_);
    data_[r] = T{};
  }
  Column finish(std::string_view name) && {
    b_.set_len(rows_);
    return std::move(b_).finish(std::string(name));
  }

 private:
  PrimitiveBuilder<T> b_;
  T* data_;
  std::int64_t rows_;
};
template <>
class Out<bool> {
 public:
  Out(Buffer&&, std::int64_t rows) : b_(rows) {}  // bits are pushed into a builder of their own
  static std::size_t bytes(std::int64_t) { return 0; }
  void set(std::int64_t, bool v) { b_.push(v); }
  void set_null(std::int64_t) { b_.push_null(); }
  Column finish(std::string_view name) && { return std::move(b_).finish(std::string(name)); }

 private:
  BoolBuilder b_;
};

template <class T>
constexpr std::string_view format_of() {
  if constexpr (std::is_same_v<T, double>) return "g";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "I";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "L";
  else if constexpr (std::is_same_v<T, bool>) return "b";
  else static_assert(sizeof(T) == 0, "a row value is double, std::uint32_t, std::uint64_t or bool");
}

// A row's result flattened into its leaf values, depth first: a scalar is
// one leaf; a tuple, pair or array (of scalars or of further tuples, for
// nested structs) is the concatenation of its elements' leaves.
template <class R>
auto flatten(const R& r) {
  if constexpr (requires { std::tuple_size<R>::value; }) {
    return std::apply([](const auto&... e) { return std::tuple_cat(flatten(e)...); }, r);
  } else {
    return std::tuple<R>{r};
  }
}

constexpr std::size_t leaf_count(const Field& f) {
  if (f.format != "+s") return 1;
  std::size_t n = 0;
  for (const Field& c : f.children) n += leaf_count(c);
  return n;
}

// The format of leaf `target` of `f` (depth first); `seen` counts leaves passed.
constexpr std::string_view leaf_format(const Field& f, std::size_t target, std::size_t& seen) {
  if (f.format != "+s") return seen++ == target ? f.format : std::string_view();
  for (const Field& c : f.children) {
    const std::string_view got = leaf_format(c, target, seen);
    if (!got.empty()) return got;
  }
  return {};
}

// The row's leaf value types agree with the leaves of the declared output.
template <class Values, std::size_t... I>
constexpr bool formats_match(const Field& output, std::index_sequence<I...>) {
  const auto leaf = [&](std::size_t i) {
    std::size_t seen = 0;
    return leaf_format(output, i, seen);
  };
  return leaf_count(output) == sizeof...(I) && ((leaf(I) == format_of<std::tuple_element_t<I, Values>>()) && ...);
}

// The result column of `f` from the built leaf columns, taken in order.
Column assemble(const Field& f, std::vector<Column>& leaves, std::size_t& next, std::int64_t rows);

template <class P, class S, class... A>
decltype(auto) call_row(S& s, A... a) {
  if constexpr (std::is_same_v<S, NoState>) return P::row(a...);
  else if constexpr (requires { P::row(s, a...); }) return P::row(s, a...);
  else return s.next(a...);
}

// Reads row i of the current run of every input into `x` under the policy;
// false when the row is gated (its outputs are already written).
template <Policy policy, bool Masked, class... C, class... T, std::size_t... I>
bool read_row(const std::tuple<C...>& cursors, std::int64_t i, std::tuple<T...>& x, std::index_sequence<I...>) {
  std::array<bool, sizeof...(I)> valid;
  ((std::get<I>(x) = std::get<I>(cursors).at(i, valid[I])), ...);
  if constexpr (Masked) {
    if constexpr (policy == Policy::NullGate) {
      for (bool v : valid)
        if (!v) return false;
    } else {
      (
          [&] {
            using V = std::tuple_element_t<I, std::tuple<T...>>;
            if (!valid[I]) {
              if constexpr (std::is_same_v<V, double>)
                std::get<I>(x) = policy == Policy::NullAsZero ? 0.0 : std::numeric_limits<double>::quiet_NaN();
              else std::get<I>(x) = V{};
            }
          }(),
          ...);
    }
  }
  if constexpr (policy == Policy::NaNGate) {
    bool nan = false;
    (
        [&] {
          if constexpr (std::is_same_v<std::tuple_element_t<I, std::tuple<T...>>, double>) nan |= std::get<I>(x) != std::get<I>(x);
        }(),
        ...);
    if (nan) return false;
  }
  return true;
}

// The rows of a run of Float64 inputs without nulls for a core with a bulk
// form: its stretches without NaN in one call each, the rows holding a NaN
// one by one under the policy (gated to NaN, or fed like any row). Run
// through plugins::detail::run_twice, as the plugin template's rows are:
// the copy for processors with AVX takes the cores' four-lane row functions
// in one instruction each.
template <class P, Policy policy, class State>
struct Stretches {
  State& state;
  double* out;

  template <std::size_t N>
  [[gnu::always_inline]] void run_rows(const plugins::detail::Run<N>& r) {
    State& s = state;
    double* o = out;
    plugins::detail::stretches<plugins::detail::joins_pieces<P>()>(
        r,
        [&]<std::size_t... J>(std::index_sequence<J...>, std::int64_t a, std::int64_t e)
            __attribute__((always_inline)) {
              s.next_many(r.values[J] + a..., o + a, static_cast<std::uint64_t>(e - a));
            },
        [&](std::int64_t k) __attribute__((always_inline)) {
          if constexpr (policy == Policy::NaNGate) o[k] = std::numeric_limits<double>::quiet_NaN();
          else [&]<std::size_t... J>(std::index_sequence<J...>) { o[k] = s.next(r.values[J][k]...); }(
              std::make_index_sequence<N>{});
        });
  }
};

// A visitor of plugins::detail::run_in_blocks calling f with each block.
template <class F>
struct BlockVisitor {
  F f;
  template <std::size_t N>
  void run(const plugins::detail::Run<N>& r) {
    f(r);
  }
};

template <class P, class... K, std::size_t... I>
Column walk(Inputs& in, const KwargsOf<P>& k, Takes<K...>, std::index_sequence<I...> seq) {
  constexpr Policy policy = policy_of<P>();
  if constexpr (order_of<P>() == Order::CountFirst) in.at(sizeof...(K) - 1);
  // A braced list is evaluated left to right: input 1 is taken (type
  // included) before input 2 is looked for.
  const std::tuple<typename K::View...> views{K::take(in, I)...};
  const std::int64_t rows = std::get<0>(views).length;  // one length for all (Inputs::conform)

  auto state = plugins::detail::make_state<P>(k);
  using R = std::remove_cvref_t<decltype(call_row<P>(state, std::declval<typename K::type>()...))>;
  using Values = decltype(flatten(std::declval<const R&>()));
  constexpr std::size_t W = std::tuple_size_v<Values>;
  static_assert(formats_match<Values>(P::output, std::make_index_sequence<W>{}),
                "the row's values must match the output's fields in number, order and type");
  static_assert(policy != Policy::NaNGate || []<std::size_t... F>(std::index_sequence<F...>) {
    return (std::is_same_v<std::tuple_element_t<F, Values>, double> && ...);
  }(std::make_index_sequence<W>{}), "a NaN gate writes NaN: every output is Float64");

  // The leaves' values in one block (Buffer::carve).
  auto outs = [&]<std::size_t... F>(std::index_sequence<F...>) {
    const std::array<std::size_t, W> bytes{Out<std::tuple_element_t<F, Values>>::bytes(rows)...};
    std::vector<Buffer> parts = Buffer::carve(bytes);
    return std::tuple<Out<std::tuple_element_t<F, Values>>...>{
        Out<std::tuple_element_t<F, Values>>(std::move(parts[F]), rows)...};
  }(std::make_index_sequence<W>{});

  // A core that steps through many rows at once (next_many) and is not
  // adapted by a row function of the plugin takes the stretches of a run of
  // Float64 inputs without nulls between rows holding a NaN; those go one
  // by one under the policy (gated to NaN, or fed like any row).
  using State = decltype(state);
  constexpr bool own_row = requires(State& s) { P::row(s, std::declval<typename K::type>()...); };
  constexpr bool bulk = W == 1 && (std::is_same_v<K, F64> && ...) && !own_row &&
                        plugins::detail::HasNextMany<State, sizeof...(K)>;

  // Runs of rows in which every input stays inside one chunk; within a run
  // each input is a plain array (and a bitmap, when it has nulls).
  std::tuple<Cursor<typename K::View>...> cursors{Cursor<typename K::View>(std::get<I>(views))...};
  std::tuple<typename K::type...> x;
  for (std::int64_t done = 0; done < rows;) {
    std::int64_t run = rows - done;
    bool masked = false;
    (
        [&] {
          const std::int64_t left = std::get<I>(cursors).run();
          run = left < run ? left : run;
          masked |= std::get<I>(cursors).masked();
        }(),
        ...);
    // Rows [from, to) of the run one by one.
    auto rows_of = [&]<bool Masked>(std::int64_t from, std::int64_t to) {
      for (std::int64_t i = from; i < to; ++i) {
        const std::int64_t r = done + i;
        if (!read_row<policy, Masked>(cursors, i, x, seq)) {
          std::apply(
              [&](auto&... o) {
                if constexpr (policy == Policy::NullGate) (o.set_null(r), ...);
                else if constexpr (policy == Policy::NaNGate) (o.set(r, std::numeric_limits<double>::quiet_NaN()), ...);
              },
              outs);
          continue;
        }
        const auto v = flatten(call_row<P>(state, std::get<I>(x)...));
        [&]<std::size_t... F>(std::index_sequence<F...>) { (std::get<F>(outs).set(r, std::get<F>(v)), ...); }(
            std::make_index_sequence<W>{});
      }
    };
    if constexpr (bulk) {
      // Blocks of the run without a null take the bulk path, as the plugin
      // template's runs do (plugins::detail::run_in_blocks); the others go
      // row by row.
      plugins::detail::Run<sizeof...(K)> whole{};
      whole.values = {std::get<I>(cursors).values()...};
      whole.masks = {std::get<I>(cursors).mask()...};
      whole.mask_bit = {std::get<I>(cursors).mask_bit()...};
      whole.length = run;
      whole.masked = masked;
      double* o = std::get<0>(outs).data() + done;
      BlockVisitor blocks{[&](const plugins::detail::Run<sizeof...(K)>& b) {
        const std::int64_t from = b.values[0] - whole.values[0];
        if (b.masked) {
          rows_of.template operator()<true>(from, from + b.length);
        } else {
          Stretches<P, policy, State> visit{state, o + from};
          plugins::detail::run_twice(visit, b);
        }
      }};
      if (masked) plugins::detail::run_in_blocks(whole, blocks);
      else blocks.run(whole);
      (std::get<I>(cursors).skip(run), ...);
      done += run;
      continue;
    }
    if (masked) rows_of.template operator()<true>(0, run);
    else rows_of.template operator()<false>(0, run);
    (std::get<I>(cursors).skip(run), ...);
    done += run;
  }
  if constexpr (requires { P::finish(state); }) P::finish(state);

  std::vector<Column> leaves;
  leaves.reserve(W);
  std::apply([&](auto&... o) { (leaves.push_back(std::move(o).finish("")), ...); }, outs);
  std::size_t next = 0;
  Column result = assemble(P::output, leaves, next, rows);
  result.name = result_name<P>(in);
  return result;
}

template <class P>
Column run(Inputs& in, const KwargsOf<P>& k) {
  if constexpr (requires { P::compute(in, k); }) return P::compute(in, k);
  else if constexpr (requires { P::compute(in); }) return P::compute(in);
  else {
    using Ins = typename P::Ins;
    return [&]<class... K>(Takes<K...> t) { return walk<P>(in, k, t, std::index_sequence_for<K...>{}); }(Ins{});
  }
}

template <class P>
Column answer(const std::vector<InputField>& fields) {
  if constexpr (P::answer == Answer::InputNamed) {
    static_assert(P::output.children.empty(), "an input-named answer has a scalar type");
    return field_from_first_input(fields, P::output.format.data());  // formats are literals
  } else {
    return field_column(P::output, field_name_of<P>());
  }
}

}  // namespace detail

// A custom description behind the exports of plugin.hpp: its compute and
// field hooks run this walker, so both frames share one import, keyword,
// export and failure path.
template <class P>
struct Adapter : P {
  // The column count Inputs checks: one per entry of Ins, or what a
  // whole-column plugin declares.
  static constexpr InputCount input_count = [] {
    if constexpr (requires { P::input_count; }) return P::input_count;
    else if constexpr (requires { typename P::Ins; }) {
      return []<class... K>(Takes<K...>) { return InputCount{sizeof...(K)}; }(typename P::Ins{});
    } else {
      static_assert(requires { P::inputs; }, "a whole-column plugin declares how many columns it takes");
      return InputCount{P::inputs};
    }
  }();
  static Column compute(Inputs& in, const detail::KwargsOf<P>& k)
    requires detail::HasKwargs<P>
  {
    return detail::run<P>(in, k);
  }
  static Column compute(Inputs& in)
    requires(!detail::HasKwargs<P>)
  {
    return detail::run<P>(in, detail::NoState{});
  }
  static Column field(const std::vector<InputField>& fields) { return detail::answer<P>(fields); }
};

}  // namespace norvalis_py::plugins::frame

#define NORVALIS_CUSTOM_PLUGIN(NAME, DESC) NORVALIS_PLUGIN(NAME, ::norvalis_py::plugins::frame::Adapter<DESC>)

namespace norvalis::indicators {}
namespace norvalis::regimes {}

// The names every custom plugin file describes its plugins with, brought in
// by one using-directive.
namespace norvalis_py::plugins::custom_names {
namespace ind = norvalis::indicators;
namespace regimes = norvalis::regimes;
using frame::Answer;
using frame::F64;
using frame::Policy;
using frame::Takes;
}  // namespace norvalis_py::plugins::custom_names
