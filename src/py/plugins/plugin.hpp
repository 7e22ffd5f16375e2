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
#include <concepts>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/interrupt.hpp"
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

template <class P>
concept HasCompute = requires(Inputs& in, const KwargsOf<P>& k) { P::compute(in, k); } ||
                     requires(Inputs& in) { P::compute(in); };

// How many columns the plugin takes: `input_count` where a plugin declares
// an InputCount, else `inputs`; a plugin with its own compute() must say.
template <class P>
constexpr InputCount input_count_of() {
  if constexpr (requires { P::input_count; }) {
    return P::input_count;
  } else {
    static_assert(!HasCompute<P> || requires { P::inputs; },
                  "a plugin with its own compute() declares how many columns it takes (inputs or input_count)");
    return InputCount{input_count<P>()};
  }
}

template <class P, class S, std::size_t N>
[[gnu::always_inline]] inline decltype(auto) call_row(S& s, const std::array<double, N>& x) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) __attribute__((always_inline)) -> decltype(auto) {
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

// The rows of one run: every input inside one chunk (chunk boundaries
// differ between inputs), so each input is a plain array there.
template <std::size_t N>
struct Run {
  std::array<const double*, N> values;
  std::array<const std::uint8_t*, N> masks;  // null where the chunk has no nulls
  std::array<std::int64_t, N> mask_bit;
  std::int64_t length;
  bool masked;
};

// Row k of a run: sink.null(k) when any input is null, else sink.nan(k)
// when any is NaN, else sink.valid(k, values).
template <bool Masked, std::size_t N, class Sink>
[[gnu::always_inline]] inline void each_row(const Run<N>& r, Sink& sink) {
  // The inputs' pointers as locals, the inputs unrolled: nothing per row
  // but the loads, the NaN test and the sink's work.
  [&]<std::size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
    const std::array<const double*, N> v{r.values[J]...};
    for (std::int64_t k = 0; k < r.length; ++k) {
      if constexpr (Masked) {
        const bool null = ((r.masks[J] != nullptr && !bit_is_set(r.masks[J], r.mask_bit[J] + k)) || ...);
        if (null) {
          sink.null(k);
          continue;
        }
      }
      const std::array<double, N> x{v[J][k]...};
      if (((x[J] != x[J]) || ...)) sink.nan(k);
      else sink.valid(k, x);
    }
  }(std::make_index_sequence<N>{});
}

// Whether bits [bit, bit + n) of a validity bitmap are all set (every row
// valid); whole bytes and words at a time where they line up.
inline bool all_valid(const std::uint8_t* bits, std::int64_t bit, std::int64_t n) {
  std::int64_t k = 0;
  for (; k < n && ((bit + k) & 7) != 0; ++k)
    if (!bit_is_set(bits, bit + k)) return false;
  for (; k + 64 <= n; k += 64) {
    std::uint64_t w;
    std::memcpy(&w, bits + ((bit + k) >> 3), sizeof w);
    if (w != ~std::uint64_t{0}) return false;
  }
  for (; k + 8 <= n; k += 8)
    if (bits[(bit + k) >> 3] != 0xff) return false;
  for (; k < n; ++k)
    if (!bit_is_set(bits, bit + k)) return false;
  return true;
}

// A run with validity bitmaps in blocks: blocks in which every row of every
// input is valid go to visit.run() as one run without bitmaps (so the cores'
// stretches serve a column that only has a few nulls, such as the first row
// of a difference), the others with their bitmaps.
template <std::size_t N, class Visit>
void run_in_blocks(const Run<N>& r, Visit& visit) {
  constexpr std::int64_t kBlock = 256;
  const auto clean = [&](std::int64_t from, std::int64_t n) {
    for (std::size_t k = 0; k < N; ++k)
      if (r.masks[k] != nullptr && !all_valid(r.masks[k], r.mask_bit[k] + from, n)) return false;
    return true;
  };
  const auto part = [&](std::int64_t from, std::int64_t to, bool masked) {
    Run<N> p = r;
    for (std::size_t k = 0; k < N; ++k) {
      p.values[k] = r.values[k] + from;
      p.mask_bit[k] = r.mask_bit[k] + from;
      if (!masked) p.masks[k] = nullptr;
    }
    p.length = to - from;
    p.masked = masked;
    visit.run(p);
  };
  for (std::int64_t from = 0; from < r.length;) {
    std::int64_t to = from;
    while (to < r.length) {
      const std::int64_t n = r.length - to < kBlock ? r.length - to : kBlock;
      if (!clean(to, n)) break;
      to += n;
    }
    if (to > from) {
      part(from, to, false);
    } else {
      to = r.length - from < kBlock ? r.length : from + kBlock;
      part(from, to, true);
    }
    from = to;
  }
}

// One pass over the first `rows` rows of N Float64 columns, run
// by run: visit.run(run) for each, or for a visitor without run(),
// visit.null(), visit.nan() or visit.valid(values) for each row in order.
template <std::size_t N, class Visit>
void walk_rows(const std::array<ColumnView<double>, N>& cols, std::int64_t rows, Visit& visit) {
  std::array<std::size_t, N> chunk{};
  std::array<std::int64_t, N> pos{};
  std::int64_t done = 0;
  while (done < rows) {
    Run<N> r;
    r.length = rows - done;
    r.masked = false;
    for (std::size_t k = 0; k < N; ++k) {
      const auto& chunks = cols[k].chunks;
      while (pos[k] == chunks[chunk[k]].length) {
        ++chunk[k];
        pos[k] = 0;
      }
      const ChunkView<double>& c = chunks[chunk[k]];
      if (c.length - pos[k] < r.length) r.length = c.length - pos[k];
      r.values[k] = c.values + pos[k];
      r.masks[k] = c.validity;
      r.mask_bit[k] = c.validity_bit + pos[k];
      r.masked |= c.validity != nullptr;
    }
    if constexpr (requires { visit.run(r); }) {
      if (r.masked) run_in_blocks(r, visit);
      else visit.run(r);
    } else {
      struct ByRow {
        Visit& v;
        void null(std::int64_t) { v.null(); }
        void nan(std::int64_t) { v.nan(); }
        void valid(std::int64_t, const std::array<double, N>& x) { v.valid(x); }
      } by_row{visit};
      if (r.masked) each_row<true>(r, by_row);
      else each_row<false>(r, by_row);
    }
    for (std::size_t k = 0; k < N; ++k) pos[k] += r.length;
    done += r.length;
  }
}

// A core that also steps through many valid rows at once:
// next_many(input 0, ..., input N-1, out, n) writes what n calls of next()
// would give; the inputs hold no NaN.
template <class S, std::size_t N>
concept HasNextMany = []<std::size_t... J>(std::index_sequence<J...>) {
  return requires(S& c, const double* x, double* o) { c.next_many(((void)J, x)..., o, std::uint64_t{1}); };
}(std::make_index_sequence<N>{});

// A core that steps through many rows at once testing them for NaN as it
// goes: next_until_nan(input 0, ..., input N-1, out, n) writes what next()
// would give for the rows before the first that holds a NaN and returns
// their number (n when none does). Its loop's own test is cheaper than a
// search ahead of it where the loop waits on a chain (a recursive average),
// beside which the test costs nothing.
template <class S, std::size_t N>
concept HasNextUntilNaN = []<std::size_t... J>(std::index_sequence<J...>) {
  return requires(S& c, const double* x, double* o) {
    { c.next_until_nan(((void)J, x)..., o, std::uint64_t{1}) } -> std::same_as<std::uint64_t>;
  };
}(std::make_index_sequence<N>{});

// A core whose rows give K values, stepping through many rows at once:
// next_many(input 0, ..., input N-1, {out 0, ..., out K-1}, n) writes what
// the plugin's row gives, field by field (the row is not called).
template <class S, std::size_t N, std::size_t K>
concept HasNextManyK = []<std::size_t... J>(std::index_sequence<J...>) {
  return requires(S& c, const double* x, std::array<double*, K> o) {
    c.next_many(((void)J, x)..., o, std::uint64_t{1});
  };
}(std::make_index_sequence<N>{});

// Whether plugin P's core is handed whole runs of clean pieces (see
// stretches): `static constexpr bool join_pieces = true;` in the plugin's
// description, for a core whose bulk form pays a start-up on every call (a
// window whose fast loop only takes rows whose leaving values are among the
// call's own inputs, block tables built per call), which long calls spread
// over many rows. Cheap streaming cores are better off without: they read a
// piece back from the first-level cache, a joined run from the second.
template <class P>
constexpr bool joins_pieces() {
  if constexpr (requires { P::join_pieces; }) return P::join_pieces;
  else return false;
}

// The rows of an unmasked run as stretches without NaN,
// many(index_sequence<0..N-1>, k, e) for rows [k, e), and nan(k) for each
// row holding a NaN. Stretches are found a piece at a time, so that the
// search and the core read the same rows while they are in the first-level
// cache: 8 KiB of inputs per piece, whatever the number of inputs (the core
// then reads them back from there, not from the second level, and the rows
// it writes fit beside them). With Join, a stretch runs on through up to 32
// clean pieces (256 KiB of inputs, which the second-level cache still
// holds) before the core takes it.
template <bool Join, std::size_t N, class Many, class Nan>
[[gnu::always_inline]] inline void stretches(const Run<N>& r, Many&& many, Nan&& nan) {
  constexpr std::int64_t kPiece = static_cast<std::int64_t>(1024 / N / 8 * 8);
  static_assert(kPiece >= 8, "a piece holds at least one test of eight rows");
  [&]<std::size_t... J>(std::index_sequence<J...> seq) __attribute__((always_inline)) {
    const std::array<const double*, N> v = r.values;
    const std::int64_t length = r.length;
    const auto nan_at = [&](std::int64_t i) __attribute__((always_inline)) { return ((v[J][i] != v[J][i]) | ...); };
    // Eight rows of every input per test: an unordered compare takes two
    // rows of two inputs at a time (true where either holds a NaN; SSE2, in
    // every x86-64), the compares or-ed together, one branch.
    const auto nan_in_8 = [&](std::int64_t i) __attribute__((always_inline)) {
      __m128d any = _mm_setzero_pd();
      constexpr std::size_t kPairs = (N + 1) / 2;
      const auto pair = [&](std::size_t q, std::int64_t at) __attribute__((always_inline)) {
        const __m128d a = _mm_loadu_pd(v[2 * q] + at);
        const __m128d b = 2 * q + 1 < N ? _mm_loadu_pd(v[2 * q + 1 < N ? 2 * q + 1 : 0] + at) : a;
        any = _mm_or_pd(any, _mm_cmpunord_pd(a, b));
      };
      [&]<std::size_t... Q>(std::index_sequence<Q...>) __attribute__((always_inline)) {
        ((pair(Q, i), pair(Q, i + 2), pair(Q, i + 4), pair(Q, i + 6)), ...);
      }(std::make_index_sequence<kPairs>{});
      return _mm_movemask_pd(any) != 0;
    };
    constexpr std::int64_t kSpan = Join ? 32 * kPiece : kPiece;
    for (std::int64_t k = 0; k < length;) {
      const std::int64_t limit = length - k < kSpan ? length : k + kSpan;
      std::int64_t e = k, end = k;
      do {
        end = limit - end < kPiece ? limit : end + kPiece;
        // Eight rows per test, then row by row up to the first NaN.
        while (e + 8 <= end && !nan_in_8(e)) e += 8;
        while (e < end && !nan_at(e)) ++e;
      } while (e == end && end < limit);
      if (e > k) many(seq, k, e);
      for (k = e; k < end && nan_at(k); ++k) nan(k);
    }
  }(std::make_index_sequence<N>{});
}

// The rows of an unmasked run of a plugin without state in one branch-free
// pass: the row's value, or the canonical NaN where an input is NaN (the
// value the row computes from a NaN would keep the input's sign and
// payload). The row is evaluated for every row, NaN ones included, so it
// must be a plain function of its inputs. Blocks of a fixed length give the
// vectoriser a loop it takes at -O2; it takes it only where the select on
// the NaN test may be made unconditional (and sqrt has no errno path),
// which CMakeLists.txt allows for the files of the stateless plugins.
template <class P, std::size_t N>
[[gnu::always_inline]] inline void stateless_rows(const Run<N>& r, double* __restrict out) {
  constexpr std::int64_t kBlock = 32;
  [&]<std::size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
    const std::array<const double*, N> v = r.values;
    const auto one = [&](std::int64_t k) __attribute__((always_inline)) {
      const double y = P::row(v[J][k]...);
      const bool nan = ((v[J][k] != v[J][k]) | ...);
      return nan ? canonical_nan() : y;
    };
    std::int64_t k = 0;
    for (; k + kBlock <= r.length; k += kBlock) {
      double block[kBlock];
      for (std::int64_t j = 0; j < kBlock; ++j) block[j] = one(k + j);
      std::memcpy(out + k, block, sizeof block);
    }
    for (; k < r.length; ++k) out[k] = one(k);
  }(std::make_index_sequence<N>{});
}

// visit.run_rows(r) compiled twice: for processors with fused multiply-add,
// the cores' std::fma is the instruction instead of a call into the maths
// library (the results are the same: fma is exactly rounded).
template <class Visit, std::size_t N>
[[gnu::target("fma")]] void run_rows_fma(Visit& visit, const Run<N>& r) {
  visit.run_rows(r);
}
template <class Visit, std::size_t N>
void run_twice(Visit& visit, const Run<N>& r) {
  if (cpu_has_fma()) run_rows_fma(visit, r);
  else visit.run_rows(r);
}

// The visitors below take the state out of its holder for a whole run: as
// a local whose address never escapes, the compiler keeps its members in
// registers instead of storing and reloading them on every row.
template <class P, class T, class S>
struct SingleOut {
  std::optional<S>& state;
  T* out;
  NullMask& mask;
  std::int64_t rows;
  std::int64_t i = 0;

  template <std::size_t N>
  void run(const Run<N>& r) {
    run_twice(*this, r);
  }

  template <std::size_t N>
  [[gnu::always_inline]] void run_rows(const Run<N>& r) {
    // Rows without nulls go stretch by stretch: the NaN test runs ahead of
    // the core, a few rows per test, and the core steps through each stretch
    // without NaN in a loop of its own (in one call when it has next_many).
    if constexpr (std::is_same_v<T, double> && std::is_same_v<S, NoState>) {
      if (!r.masked) {
        stateless_rows<P>(r, out + i);
        i += r.length;
        return;
      }
    } else if constexpr (std::is_same_v<T, double> && HasNextUntilNaN<S, N>) {
      if (!r.masked) {
        S s = std::move(*state);
        state.reset();
        double* o = out + i;
        [&]<std::size_t... J>(std::index_sequence<J...>) __attribute__((always_inline)) {
          const std::array<const double*, N> v = r.values;
          for (std::int64_t k = 0; k < r.length;) {
            const std::int64_t from = k;
            k += static_cast<std::int64_t>(s.next_until_nan(v[J] + k..., o + k, static_cast<std::uint64_t>(r.length - k)));
            for (; k < r.length && ((v[J][k] != v[J][k]) | ...); ++k) o[k] = canonical_nan();
            // A core that stopped short of a NaN takes its row as a row.
            if (k == from) {
              o[k] = call_row<P>(s, std::array<double, N>{v[J][k]...});
              ++k;
            }
          }
        }(std::make_index_sequence<N>{});
        state.emplace(std::move(s));
        i += r.length;
        return;
      }
    } else if constexpr (std::is_same_v<T, double>) {
      if (!r.masked) {
        constexpr bool bulk = HasNextMany<S, N>;
        constexpr bool join = bulk && joins_pieces<P>();
        S s = std::move(*state);
        state.reset();
        double* o = out + i;
        stretches<join>(
            r,
            [&]<std::size_t... J>(std::index_sequence<J...>, std::int64_t k,
                                  std::int64_t e) __attribute__((always_inline)) {
              if constexpr (bulk) {
                s.next_many(r.values[J] + k..., o + k, static_cast<std::uint64_t>(e - k));
              } else {
                const std::array<const double*, N> v{r.values[J]...};
                for (std::int64_t j = k; j < e; ++j) o[j] = call_row<P>(s, std::array<double, N>{v[J][j]...});
              }
            },
            [&](std::int64_t k) __attribute__((always_inline)) { o[k] = canonical_nan(); });
        state.emplace(std::move(s));
        i += r.length;
        return;
      }
    }
    struct Sink {
      S s;
      T* out;
      NullMask& mask;
      std::int64_t base, rows;
      [[gnu::always_inline]] void null(std::int64_t k) {
        mask.set_null(base + k, rows);
        out[k] = T{};
      }
      [[gnu::always_inline]] void nan(std::int64_t k) {
        if constexpr (std::is_same_v<T, double>) out[k] = canonical_nan();
        else null(k);  // integer columns have no NaN
      }
      [[gnu::always_inline]] void valid(std::int64_t k, const std::array<double, N>& x) { out[k] = call_row<P>(s, x); }
    } sink{std::move(*state), out + i, mask, i, rows};
    state.reset();
    if (r.masked) each_row<true>(r, sink);
    else each_row<false>(r, sink);
    state.emplace(std::move(sink.s));
    i += r.length;
  }
};

template <class P, std::size_t K, class S>
struct StructOut {
  std::optional<S>& state;
  std::array<double*, K> out;
  std::array<NullMask*, K> masks;
  std::int64_t rows;
  std::int64_t i = 0;

  template <std::size_t N>
  void run(const Run<N>& r) {
    run_twice(*this, r);
  }

  template <std::size_t N>
  [[gnu::always_inline]] void run_rows(const Run<N>& r) {
    if (!r.masked) {
      constexpr bool bulk = HasNextManyK<S, N, K>;
      constexpr bool join = bulk && joins_pieces<P>();
      S s = std::move(*state);
      state.reset();
      std::array<double*, K> o;
      for (std::size_t f = 0; f < K; ++f) o[f] = out[f] + i;
      stretches<join>(
          r,
          [&]<std::size_t... J>(std::index_sequence<J...>, std::int64_t k,
                                std::int64_t e) __attribute__((always_inline)) {
            if constexpr (bulk) {
              std::array<double*, K> ok;
              for (std::size_t f = 0; f < K; ++f) ok[f] = o[f] + k;
              s.next_many(r.values[J] + k..., ok, static_cast<std::uint64_t>(e - k));
            } else {
              const std::array<const double*, N> v{r.values[J]...};
              for (std::int64_t j = k; j < e; ++j) {
                const auto row = as_array(call_row<P>(s, std::array<double, N>{v[J][j]...}));
                for (std::size_t f = 0; f < K; ++f) o[f][j] = row[f];
              }
            }
          },
          [&](std::int64_t k) __attribute__((always_inline)) {
            for (std::size_t f = 0; f < K; ++f) o[f][k] = canonical_nan();
          });
      state.emplace(std::move(s));
      i += r.length;
      return;
    }
    struct Sink {
      S s;
      std::array<double*, K> out;
      std::array<NullMask*, K> masks;
      std::int64_t base, rows;
      [[gnu::always_inline]] void null(std::int64_t k) {
        for (std::size_t f = 0; f < K; ++f) {
          masks[f]->set_null(base + k, rows);
          out[f][base + k] = 0.0;
        }
      }
      [[gnu::always_inline]] void nan(std::int64_t k) {
        for (std::size_t f = 0; f < K; ++f) out[f][base + k] = canonical_nan();
      }
      [[gnu::always_inline]] void valid(std::int64_t k, const std::array<double, N>& x) {
        const auto v = as_array(call_row<P>(s, x));
        for (std::size_t f = 0; f < K; ++f) out[f][base + k] = v[f];
      }
    } sink{std::move(*state), out, masks, i, rows};
    state.reset();
    if (r.masked) each_row<true>(r, sink);
    else each_row<false>(r, sink);
    state.emplace(std::move(sink.s));
    i += r.length;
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
    const std::int64_t rows = cols[0].length;  // one length for all (Inputs::conform)
    std::optional<StateOf<P>> state(std::in_place, make_state<P>(k));
    using S = StateOf<P>;
    using R = RowResult<P>;
    if constexpr (StructWidth<R>::value > 0) {
      constexpr std::size_t W = StructWidth<R>::value;
      static_assert(P::struct_fields.size() == W, "struct_fields must name every value the row returns");
      std::vector<PrimitiveBuilder<double>> fields = float_fields(W, rows);
      StructOut<P, W, S> out{state, {}, {}, rows};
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
      return struct_column(std::string(P::struct_name), std::move(columns), rows);
    } else {
      PrimitiveBuilder<R> b(rows);
      SingleOut<P, R, S> out{state, b.data(), b.mask(), rows};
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
  // No stop check, even on a thread where a Python entry installed one:
  // plugins run without the interpreter lock.
  const norvalis::interrupt::Scope unchecked(nullptr, true);
  try {
    Inputs in(inputs, n_inputs, name, detail::input_count_of<P>());
    if constexpr (detail::HasKwargs<P>) {
      const auto k = read_kwargs<typename P::Kwargs>(kwargs_ptr, kwargs_len);
      in.conform();
      export_result_series(detail::run<P>(in, k), out);
    } else {
      in.conform();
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
