// Logical data types of the columnar layer and the names users see in errors.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvalis::frame {

enum class TypeId : uint8_t {
  Null, Boolean,
  Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64,
  Float32, Float64,
  String, Binary, Date, Datetime, Duration, Time,
  Struct, List, Categorical,
  // Named in errors only: the frame never reads their values.
  Int128, UInt128, Float16, Decimal, Array, Enum, Object,
  Unknown,  // any other Arrow type; keeps its format text
};

enum class TimeUnit : uint8_t { Seconds, Milliseconds, Microseconds, Nanoseconds };

struct Field;

struct DataType {
  TypeId id = TypeId::Null;
  TimeUnit unit = TimeUnit::Microseconds;  // Datetime and Duration only
  std::string time_zone;                   // Datetime only; empty = naive
  std::vector<Field> fields;               // Struct fields; List, Array: one item field
  std::string format;                      // Unknown only: the Arrow format text
  std::uint64_t width = 0;                 // Array only: items per value
  std::uint32_t precision = 0, scale = 0;  // Decimal only

  static DataType of(TypeId id) { DataType t; t.id = id; return t; }
  static DataType datetime(TimeUnit unit, std::string tz = {}) {
    DataType t;
    t.id = TypeId::Datetime;
    t.unit = unit;
    t.time_zone = std::move(tz);
    return t;
  }
  static DataType structure(std::vector<Field> fields);

  // The name Polars shows Python users for the type (str of the dtype), the
  // one spelling every error of the library uses: "Float64", "String",
  // "Datetime(time_unit='ms', time_zone='UTC')", "Decimal(precision=10,
  // scale=2)", "Array(Int64, shape=(2, 3))", "Struct({'a': Int64})"; an Enum
  // is "Enum" (its categories are data, not type).
  std::string name() const;

  bool is_integer() const {
    return id >= TypeId::Int8 && id <= TypeId::UInt64;
  }
  bool is_float() const { return id == TypeId::Float32 || id == TypeId::Float64; }
  bool is_numeric() const { return is_integer() || is_float(); }

  friend bool operator==(const DataType& a, const DataType& b);
};

struct Field {
  std::string name;
  DataType dtype;
  friend bool operator==(const Field& a, const Field& b) {
    return a.name == b.name && a.dtype == b.dtype;
  }
};

inline DataType DataType::structure(std::vector<Field> f) {
  DataType t;
  t.id = TypeId::Struct;
  t.fields = std::move(f);
  return t;
}

// Bytes per value of a fixed-width type (its physical storage); 0 for the
// others (Boolean is bit-packed, strings and nested types have no width).
int fixed_width(TypeId id);

// Types whose values this layer reads (the others travel as type + length).
inline bool is_readable(const DataType& t) {
  return t.id == TypeId::Null || t.id == TypeId::Boolean || t.id == TypeId::String ||
         t.id == TypeId::Struct || fixed_width(t.id) > 0;
}

// Failure of a frame operation (a missing column, a type mismatch, a failed
// strict cast, malformed Arrow input). `what()` is the full user-facing text.
class FrameError : public std::runtime_error {
 public:
  enum class Kind : uint8_t {
    ColumnNotFound, SchemaMismatch, ShapeMismatch, Duplicate, InvalidOperation,
    Compute, ArrowImport,
  };
  FrameError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace norvalis::frame
