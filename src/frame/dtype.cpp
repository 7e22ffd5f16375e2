/*
 * Gives each logical type its byte width, the name users see in errors, and its equality. name()
 * recurses through field types for List, Array and Struct. operator== compares only the attributes
 * that matter for each id. fixed_width is what is_readable uses to accept the fixed-width types.
 */
#include "frame/dtype.hpp"

namespace norvalis::frame {

namespace {

// Returns the unit already quoted, so names read time_unit='ms'; the fallback after the switch
// covers a value outside the four enumerators.
const char* unit_name(TimeUnit u) {
  switch (u) {
    case TimeUnit::Seconds: return "'s'";
    case TimeUnit::Milliseconds: return "'ms'";
    case TimeUnit::Microseconds: return "'us'";
    case TimeUnit::Nanoseconds: return "'ns'";
  }
  return "'?'";
}

}  // namespace

// Date is stored in 4 bytes and Datetime, Duration and Time in 8, so physical<int32_t> or
// physical<int64_t> reads them. Every other id gives 0, including Boolean, String, Struct and the
// types named only in errors.
int fixed_width(TypeId id) {
  switch (id) {
    case TypeId::Int8: case TypeId::UInt8: return 1;
    case TypeId::Int16: case TypeId::UInt16: return 2;
    case TypeId::Int32: case TypeId::UInt32: case TypeId::Float32: case TypeId::Date: return 4;
    case TypeId::Int64: case TypeId::UInt64: case TypeId::Float64:
    case TypeId::Datetime: case TypeId::Duration: case TypeId::Time: return 8;
    default: return 0;
  }
}

std::string DataType::name() const {
  switch (id) {
    case TypeId::Null: return "Null";
    case TypeId::Boolean: return "Boolean";
    case TypeId::Int8: return "Int8";
    case TypeId::Int16: return "Int16";
    case TypeId::Int32: return "Int32";
    case TypeId::Int64: return "Int64";
    case TypeId::UInt8: return "UInt8";
    case TypeId::UInt16: return "UInt16";
    case TypeId::UInt32: return "UInt32";
    case TypeId::UInt64: return "UInt64";
    case TypeId::Int128: return "Int128";
    case TypeId::UInt128: return "UInt128";
    case TypeId::Float16: return "Float16";
    case TypeId::Float32: return "Float32";
    case TypeId::Float64: return "Float64";
    case TypeId::String: return "String";
    case TypeId::Binary: return "Binary";
    case TypeId::Date: return "Date";
    case TypeId::Time: return "Time";
    case TypeId::Categorical: return "Categorical";
    case TypeId::Enum: return "Enum";
    case TypeId::Object: return "Object";
    case TypeId::Datetime:
      // An empty time_zone prints as None, giving Datetime(time_unit='us', time_zone=None); a set
      // zone is quoted, as in time_zone='UTC'.
      return std::string("Datetime(time_unit=") + unit_name(unit) +
             ", time_zone=" + (time_zone.empty() ? std::string("None") : "'" + time_zone + "'") + ")";
    case TypeId::Duration: return std::string("Duration(time_unit=") + unit_name(unit) + ")";
    case TypeId::Decimal:
      return "Decimal(precision=" + std::to_string(precision) + ", scale=" + std::to_string(scale) + ")";
    case TypeId::List:
      // A List without an item field prints as List(Null) instead of indexing an empty vector.
      return "List(" + (fields.empty() ? std::string("Null") : fields[0].dtype.name()) + ")";
    case TypeId::Array: {
      // Nested arrays show as one array of the innermost item with the
      // whole shape: Array(Int64, shape=(2, 3)).
      std::string shape = std::to_string(width);
      // Take an Array of width 2 whose item is an Array of width 3 of Int64. shape starts as "2",
      // the loop steps into the inner array and appends ", 3", and inner becomes Int64, giving
      // Array(Int64, shape=(2, 3)).
      const DataType* item = this;
      while (!item->fields.empty() && item->fields[0].dtype.id == TypeId::Array) {
        item = &item->fields[0].dtype;
        shape += ", " + std::to_string(item->width);
      }
      const std::string inner = item->fields.empty() ? std::string("Null") : item->fields[0].dtype.name();
      // A one-dimensional shape has no comma, so one is appended as in a one-element tuple: width
      // 4 gives shape=(4,).
      return "Array(" + inner + ", shape=(" + shape + (shape.find(',') == std::string::npos ? ",))" : "))");
    }
    case TypeId::Struct: {
      std::string s = "Struct({";
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) s += ", ";
        s += "'" + fields[i].name + "': " + fields[i].dtype.name();
      }
      return s + "})";
    }
    case TypeId::Unknown: return "Unknown(" + format + ")";
  }
  return "Unknown";
}

// Attributes not listed for an id are ignored, so two Int64 types are equal even if their unused
// unit or time_zone differ. Struct and List compare their field lists element by element through
// Field's ==, which also compares field names and recurses back into this function.
bool operator==(const DataType& a, const DataType& b) {
  if (a.id != b.id) return false;
  switch (a.id) {
    case TypeId::Datetime: return a.unit == b.unit && a.time_zone == b.time_zone;
    case TypeId::Duration: return a.unit == b.unit;
    case TypeId::Struct:
    case TypeId::List: return a.fields == b.fields;
    case TypeId::Array: return a.width == b.width && a.fields == b.fields;
    case TypeId::Decimal: return a.precision == b.precision && a.scale == b.scale;
    case TypeId::Unknown: return a.format == b.format;
    default: return true;
  }
}

}  // namespace norvalis::frame
