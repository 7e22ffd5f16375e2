// Keyword records: plain structures filled from a pickled dictionary (by
// field name) or sequence (by position), with no defaults and no range
// checks. One non-template reader does the work for every record; the
// template below only maps a record's members to and from it.
//
// A record declares its type name and its fields, in declaration order:
//
//   struct MacdKwargs {
//     std::uint64_t fast, slow, signal;
//     static constexpr std::string_view record_name = "MacdKwargs";
//     static constexpr auto fields() {
//       using namespace norvalis_py::plugins::kwargs;
//       return std::tuple{field("fast", &MacdKwargs::fast), field("slow", &MacdKwargs::slow),
//                         field("signal", &MacdKwargs::signal)};
//     }
//   };
//
// Member types: std::uint64_t ("usize"), std::uint8_t ("u8"), double ("f64"),
// bool ("a boolean": only a pickled bool, never an integer) and
// std::vector<double> ("a sequence": a list, tuple, set or frozen set whose
// elements each read as a double).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/plugins/pickle/pickle.hpp"

namespace norvalis_py::plugins::kwargs {

enum class FieldType : std::uint8_t { Usize, U8, F64, Bool, F64Seq };

struct FieldSpec {
  std::string_view name;
  FieldType type;
};

struct RecordSpec {
  std::string_view name;  // "SmaKwargs"; messages say "struct SmaKwargs"
  const FieldSpec* fields;
  std::size_t count;
};

struct FieldValue {
  std::uint64_t u = 0;
  double f = 0.0;
  std::vector<double> seq;
};

// Decodes the pickle and fills values[0..spec.count). Throws pickle::Error
// whose what() is the reader's message ("decoding error: missing field
// `period`", "eval error at offset 0: EOF while parsing", ...).
void read_record(const RecordSpec& spec, const std::uint8_t* data, std::size_t len, FieldValue* values);

// The positional form alone: fills values[0..spec.count) from the sequence
// `seq` of a decoded pickle (a list, tuple, set or frozen set), element i
// into field i; elements past the last field are not read. Same messages.
void read_positional(const RecordSpec& spec, const pickle::Document& doc, pickle::NodeId seq, FieldValue* values);

// The text a plugin stores when its keyword record cannot be read.
std::string kwargs_error_text(std::string_view reader_message);

template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view name, T R::*member) {
  static_assert(std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint8_t> || std::is_same_v<T, double> ||
                    std::is_same_v<T, bool> || std::is_same_v<T, std::vector<double>>,
                "keyword fields are std::uint64_t, std::uint8_t, double, bool or std::vector<double>");
  return {name, member};
}

template <class T>
constexpr FieldType field_type() {
  if constexpr (std::is_same_v<T, std::uint64_t>) return FieldType::Usize;
  else if constexpr (std::is_same_v<T, std::uint8_t>) return FieldType::U8;
  else if constexpr (std::is_same_v<T, bool>) return FieldType::Bool;
  else if constexpr (std::is_same_v<T, std::vector<double>>) return FieldType::F64Seq;
  else return FieldType::F64;
}

template <class R>
struct RecordTable {
  static constexpr auto fields = R::fields();
  static constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  static constexpr auto specs = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<FieldSpec, count>{
        FieldSpec{std::get<I>(fields).name,
                  field_type<std::remove_cvref_t<decltype(std::declval<R&>().*(std::get<I>(fields).member))>>()}...};
  }(std::make_index_sequence<count>{});
  static constexpr RecordSpec spec{R::record_name, specs.data(), count};
};

// The record R from the values read for its fields.
template <class R>
R record_from(FieldValue* values) {
  using Table = RecordTable<R>;
  R r{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          auto& m = r.*(std::get<I>(Table::fields).member);
          using T = std::remove_cvref_t<decltype(m)>;
          if constexpr (std::is_same_v<T, double>) m = values[I].f;
          else if constexpr (std::is_same_v<T, bool>) m = values[I].u != 0;
          else if constexpr (std::is_same_v<T, std::vector<double>>) m = std::move(values[I].seq);
          else m = static_cast<T>(values[I].u);
        }(),
        ...);
  }(std::make_index_sequence<Table::count>{});
  return r;
}

// Reads record R from pickle bytes; throws pickle::Error with the reader's message.
template <class R>
R parse_plugin_kwargs(const std::uint8_t* data, std::size_t len) {
  using Table = RecordTable<R>;
  FieldValue values[Table::count > 0 ? Table::count : 1];
  read_record(Table::spec, data, len, values);
  return record_from<R>(values);
}

// Reads record R by position from the sequence `seq` of a decoded pickle.
template <class R>
R parse_positional(const pickle::Document& doc, pickle::NodeId seq) {
  using Table = RecordTable<R>;
  FieldValue values[Table::count > 0 ? Table::count : 1];
  read_positional(Table::spec, doc, seq, values);
  return record_from<R>(values);
}

}  // namespace norvalis_py::plugins::kwargs
