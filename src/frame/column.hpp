// Typed, immutable column views over Arrow-layout buffers.
//
// A Column either borrows the buffers of an imported Arrow array (kept alive
// by a shared owner that releases the array when the last view goes) or owns
// buffers it built itself. Either way reading is the same: validity bits,
// values, and for strings offsets (32- or 64-bit) or 16-byte string views.
// Offsets of the Arrow array are already folded into the view.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/dtype.hpp"

namespace norvalis::frame {

// One validity bitmap, LSB-first as in Arrow; no bitmap means "all valid".
struct Validity {
  const uint8_t* bits = nullptr;
  int64_t offset = 0;
  bool operator()(int64_t i) const {
    if (!bits) return true;
    const int64_t k = offset + i;
    return (bits[k >> 3] >> (k & 7)) & 1;
  }
};

template <class T>
struct PrimitiveView {
  const T* data = nullptr;
  Validity valid;
  int64_t n = 0;
  int64_t size() const { return n; }
  bool is_valid(int64_t i) const { return valid(i); }
  T value(int64_t i) const { return data[i]; }  // unspecified for a null row
  std::optional<T> get(int64_t i) const {
    if (!valid(i)) return std::nullopt;
    return data[i];
  }
};

struct BoolView {
  const uint8_t* bits = nullptr;
  int64_t offset = 0;
  Validity valid;
  int64_t n = 0;
  int64_t size() const { return n; }
  bool is_valid(int64_t i) const { return valid(i); }
  bool value(int64_t i) const {
    const int64_t k = offset + i;
    return (bits[k >> 3] >> (k & 7)) & 1;
  }
  std::optional<bool> get(int64_t i) const {
    if (!valid(i)) return std::nullopt;
    return value(i);
  }
};

enum class StringLayout : uint8_t { Offsets32, Offsets64, View };

struct StringView {
  StringLayout layout = StringLayout::Offsets64;
  const void* offsets_or_views = nullptr;  // already advanced by the offset
  const char* chars = nullptr;             // offsets layouts
  const char* const* variadic = nullptr;   // view layout: data buffers
  Validity valid;
  int64_t n = 0;
  int64_t size() const { return n; }
  bool is_valid(int64_t i) const { return valid(i); }
  std::string_view value(int64_t i) const {
    switch (layout) {
      case StringLayout::Offsets32: {
        const auto* o = static_cast<const int32_t*>(offsets_or_views);
        return {chars + o[i], static_cast<size_t>(o[i + 1] - o[i])};
      }
      case StringLayout::Offsets64: {
        const auto* o = static_cast<const int64_t*>(offsets_or_views);
        return {chars + o[i], static_cast<size_t>(o[i + 1] - o[i])};
      }
      case StringLayout::View: {
        const auto* v = static_cast<const uint8_t*>(offsets_or_views) + 16 * i;
        int32_t len;
        std::memcpy(&len, v, 4);
        if (len <= 12) return {reinterpret_cast<const char*>(v + 4), static_cast<size_t>(len)};
        int32_t buf, off;
        std::memcpy(&buf, v + 8, 4);
        std::memcpy(&off, v + 12, 4);
        return {variadic[buf] + off, static_cast<size_t>(len)};
      }
    }
    return {};
  }
  std::optional<std::string_view> get(int64_t i) const {
    if (!valid(i)) return std::nullopt;
    return value(i);
  }
};

// Raw description of a column's storage, used to build and export columns.
struct ColumnStorage {
  int64_t length = 0;
  int64_t offset = 0;           // element offset applied to values/offsets/views
  const uint8_t* validity = nullptr;
  int64_t validity_offset = 0;  // bit offset of row 0 in `validity`
  int64_t null_count = -1;      // -1: count on construction
  const void* values = nullptr; // primitives, boolean bits, string offsets or views
  const char* chars = nullptr;  // string data for the offsets layouts
  StringLayout layout = StringLayout::Offsets64;
  std::vector<const char*> variadic;     // string-view data buffers
  std::vector<int64_t> variadic_sizes;   // their byte sizes
};

class Column {
 public:
  Column() = default;
  // Wraps existing buffers; `owner` keeps them alive. Children are the struct
  // fields, already sliced to this column's rows.
  Column(std::string name, DataType dtype, ColumnStorage storage,
         std::shared_ptr<const void> owner, std::vector<Column> children = {});

  const std::string& name() const { return name_; }
  const DataType& dtype() const { return dtype_; }
  int64_t size() const { return st_.length; }
  int64_t null_count() const { return st_.null_count; }
  bool is_valid(int64_t i) const { return dtype_.id != TypeId::Null && validity()(i); }
  Column renamed(std::string name) const;

  // Typed access; each throws FrameError (SchemaMismatch) on another type.
  PrimitiveView<double> f64() const;
  PrimitiveView<float> f32() const;
  PrimitiveView<int64_t> i64() const;      // Int64 only
  PrimitiveView<int32_t> i32() const;      // Int32 only
  PrimitiveView<uint32_t> u32() const;     // UInt32 only
  PrimitiveView<int64_t> datetime() const; // Datetime: counts of dtype().unit
  BoolView boolean() const;
  StringView str() const;
  // Any column whose physical values are of type T (no type check beyond the
  // element width): for generic kernels.
  template <class T>
  PrimitiveView<T> physical() const {
    return {static_cast<const T*>(st_.values) + st_.offset, validity(), st_.length};
  }

  // Struct fields. Rows where the struct itself is null read as null in
  // every field.
  const std::vector<Column>& fields() const { return children_; }
  const Column* field(std::string_view name) const;

  const ColumnStorage& storage() const { return st_; }
  const std::shared_ptr<const void>& owner() const { return owner_; }
  Validity validity() const { return {st_.validity, st_.validity_offset}; }

 private:
  void require(TypeId id, const char* what) const;

  std::string name_;
  DataType dtype_;
  ColumnStorage st_;
  std::shared_ptr<const void> owner_;
  std::vector<Column> children_;
};

// Validity bitmap under construction: stays empty until the first null.
class ValidityBuilder {
 public:
  void reserve(int64_t n) { cap_ = n; }
  void push(bool valid) {
    if (!valid && !materialized_) materialize();
    if (materialized_) {
      if ((n_ & 7) == 0) bits_.push_back(0);
      if (valid) bits_.back() |= static_cast<uint8_t>(1u << (n_ & 7));
      if (!valid) ++nulls_;
    }
    ++n_;
  }
  int64_t size() const { return n_; }
  int64_t null_count() const { return nulls_; }
  // The bitmap, or an empty vector when every row was valid.
  std::vector<uint8_t> take() {
    materialized_ = false;
    return std::move(bits_);
  }

 private:
  void materialize() {
    materialized_ = true;
    bits_.reserve(static_cast<size_t>((cap_ > n_ ? cap_ : n_) / 8 + 1));
    bits_.assign(static_cast<size_t>((n_ + 7) / 8), 0);
    for (int64_t i = 0; i < n_; ++i) bits_[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  }
  std::vector<uint8_t> bits_;
  bool materialized_ = false;
  int64_t n_ = 0, nulls_ = 0, cap_ = 0;
};

// Builds an owned column of fixed-width values (Int*, UInt*, Float*,
// Datetime: the element type must match the dtype's physical width).
template <class T>
class PrimitiveBuilder {
 public:
  explicit PrimitiveBuilder(int64_t reserve = 0) {
    values_.reserve(static_cast<size_t>(reserve));
    validity_.reserve(reserve);
  }
  void push(T v) { values_.push_back(v); validity_.push(true); }
  void push_null() { values_.push_back(T{}); validity_.push(false); }
  void push(const std::optional<T>& v) { v ? push(*v) : push_null(); }
  Column finish(std::string name, DataType dtype);
  // A column without nulls that takes over the vector.
  static Column from_vector(std::string name, DataType dtype, std::vector<T> values) {
    PrimitiveBuilder b;
    b.values_ = std::move(values);  // no validity pushed: finish reads no bitmap as all valid
    return b.finish(std::move(name), std::move(dtype));
  }

 private:
  std::vector<T> values_;
  ValidityBuilder validity_;
};

class BoolBuilder {
 public:
  explicit BoolBuilder(int64_t reserve = 0) { bits_.reserve(static_cast<size_t>(reserve / 8 + 1)); }
  void push(bool v) { append_bit(v); validity_.push(true); }
  void push_null() { append_bit(false); validity_.push(false); }
  void push(const std::optional<bool>& v) { v ? push(*v) : push_null(); }
  Column finish(std::string name);

 private:
  void append_bit(bool v) {
    if ((n_ & 7) == 0) bits_.push_back(0);
    if (v) bits_.back() |= static_cast<uint8_t>(1u << (n_ & 7));
    ++n_;
  }
  std::vector<uint8_t> bits_;
  int64_t n_ = 0;
  ValidityBuilder validity_;
};

class StringBuilder {
 public:
  explicit StringBuilder(int64_t reserve = 0) {
    offsets_.reserve(static_cast<size_t>(reserve + 1));
    offsets_.push_back(0);
  }
  void push(std::string_view s) {
    chars_.insert(chars_.end(), s.begin(), s.end());
    offsets_.push_back(static_cast<int64_t>(chars_.size()));
    validity_.push(true);
  }
  void push(const char* s) { push(std::string_view(s)); }
  void push_null() { offsets_.push_back(static_cast<int64_t>(chars_.size())); validity_.push(false); }
  void push(const std::optional<std::string_view>& v) { v ? push(*v) : push_null(); }
  Column finish(std::string name);

 private:
  std::vector<int64_t> offsets_;
  std::vector<char> chars_;
  ValidityBuilder validity_;
};

// A column of n nulls of the given type (Null columns and empty results).
Column null_column(std::string name, const DataType& dtype, int64_t n);

// Struct column from fields of equal length; `validity` empty = all valid.
Column struct_column(std::string name, std::vector<Column> fields,
                     std::vector<uint8_t> validity = {}, int64_t null_count = 0);

// Rows of several columns of one type, gathered into a new owned column:
// take(col, indices) and concatenation of chunks are both gathers.
struct GatherPiece {
  const Column* column;
  std::span<const int64_t> rows;  // empty with all_rows: every row in order
  bool all_rows = false;
};
Column gather(std::string name, std::span<const GatherPiece> pieces);
Column take(const Column& c, std::span<const int64_t> rows);
Column concat(std::span<const Column> chunks);

// Casts to Float64 or Int64 (or to the column's own type). Strict: a value
// that does not convert fails the whole cast with FrameError (Compute);
// non-strict: it becomes null. Unsupported sources fail in both modes.
// To String: a String column as it is, a Categorical one decoded, a Null
// one as nulls.
Column cast(const Column& c, const DataType& to, bool strict);

// Row i of a Categorical column of strings (fields(): the codes, then the
// dictionary); nullopt for a null row. A code outside the dictionary throws
// FrameError.
std::optional<std::string_view> categorical_value(const Column& c, int64_t i);

}  // namespace norvalis::frame
