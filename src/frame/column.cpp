/*
 * Builds, reads and reshapes columns. The Column constructor normalises storage: it counts unknown
 * null counts, drops all-valid bitmaps and pushes a struct's nulls into its fields. Typed
 * accessors check the logical dtype before handing out views over the buffers. Builders move their
 * vectors into a shared store that becomes the column's owner, and gather, take and concat copy
 * selected rows of same-typed columns into a fresh column through those builders. cast converts to
 * String, Float64 or Int64 row by row, and the owner pointer keeps buffers alive for every copy
 * and view of a column.
 */
#include "frame/column.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace norvalis::frame {

namespace {

// Counts zero bits among the first n rows; a column without a bitmap has every row valid, so the
// count is 0.
int64_t count_nulls(const Validity& v, int64_t n) {
  if (!v.bits) return 0;
  int64_t nulls = 0;
  for (int64_t i = 0; i < n; ++i) nulls += v(i) ? 0 : 1;
  return nulls;
}

// Keeps a bitmap built here alive together with the buffers it overlays.
struct ValidityOverlay {
  // Holds the field's previous owner so its value buffers stay alive once this bitmap replaces its
  // validity.
  std::shared_ptr<const void> base;
  std::vector<uint8_t> bits;
};

// Owner object for builder output: ColumnStorage points into these vectors, so the shared store
// must outlive every view; struct_column uses the uint8_t form only for its validity.
template <class T>
struct PrimitiveStore {
  std::vector<T> values;
  std::vector<uint8_t> validity;
};

struct BoolStore {
  std::vector<uint8_t> bits, validity;
};

// Offsets are 64-bit with one more entry than rows, matching StringLayout::Offsets64.
struct StringStore {
  std::vector<int64_t> offsets;
  std::vector<char> chars;
  std::vector<uint8_t> validity;
};

// An empty bitmap means no bitmap and no nulls; the pointer refers into the given vector, so
// callers pass the vector already held by the store, never a temporary.
ColumnStorage owned_storage(int64_t n, const std::vector<uint8_t>& validity, int64_t nulls) {
  ColumnStorage st;
  st.length = n;
  st.validity = validity.empty() ? nullptr : validity.data();
  st.null_count = validity.empty() ? 0 : nulls;
  return st;
}

}  // namespace

Column::Column(std::string name, DataType dtype, ColumnStorage storage,
               std::shared_ptr<const void> owner, std::vector<Column> children)
    : name_(std::move(name)), dtype_(std::move(dtype)), st_(std::move(storage)),
      owner_(std::move(owner)), children_(std::move(children)) {
  // A negative null count means unknown and is recomputed from the bitmap; struct_column and the
  // struct fold below rely on this.
  if (st_.null_count < 0) st_.null_count = count_nulls(validity(), st_.length);
  // Dropping a bitmap with no nulls lets later reads treat every row as valid without consulting
  // it.
  if (st_.validity && st_.null_count == 0) st_.validity = nullptr;
  // A Null column counts every row as null whatever its bitmap says.
  if (dtype_.id == TypeId::Null) st_.null_count = st_.length;
  if (dtype_.id != TypeId::Struct || st_.null_count == 0) return;
  // Fold the struct's own nulls into each field so that a field read never
  // shows a value under a null row.
  for (Column& child : children_) {
    // Each field gets its own overlay, since each combines the struct's bitmap with a different
    // own bitmap.
    auto overlay = std::make_shared<ValidityOverlay>();
    overlay->base = child.owner_;
    // One bit per row rounded up to whole bytes, e.g. 10 rows take 2 bytes, all starting cleared.
    overlay->bits.assign(static_cast<size_t>((st_.length + 7) / 8), 0);
    // A row's bit is set only when both the struct row and the field row are valid; a field value
    // under a null struct row reads as null.
    const Validity parent = validity(), own = child.validity();
    for (int64_t i = 0; i < st_.length; ++i)
      if (parent(i) && own(i)) overlay->bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    // The copy keeps the field's values and offset; validity_offset becomes 0 because the overlay
    // is indexed by logical row from 0.
    ColumnStorage cs = child.st_;
    cs.validity = overlay->bits.data();
    cs.validity_offset = 0;
    // Forces the rebuilt field to recount its nulls from the new bitmap.
    cs.null_count = -1;
    // Rebuilding runs this constructor again, so a struct field with nulls folds them into its own
    // fields in turn.
    child = Column(child.name_, child.dtype_, std::move(cs), overlay, std::move(child.children_));
  }
}

// The copy shares owner and buffers with this column; only the name differs.
Column Column::renamed(std::string name) const {
  Column c = *this;
  c.name_ = std::move(name);
  return c;
}

// Throws SchemaMismatch naming both types and the column; physical<T>() itself does no such check.
void Column::require(TypeId id, const char* what) const {
  if (dtype_.id != id)
    throw FrameError(FrameError::Kind::SchemaMismatch,
                     std::string("invalid series dtype: expected `") + what + "`, got `" +
                         dtype_.name() + "` for series \"" + name_ + "\"");
}

// Each accessor checks the logical type first, then reads the physical buffer; datetime() yields
// the raw int64 values.
PrimitiveView<double> Column::f64() const { require(TypeId::Float64, "Float64"); return physical<double>(); }
PrimitiveView<float> Column::f32() const { require(TypeId::Float32, "Float32"); return physical<float>(); }
PrimitiveView<int64_t> Column::i64() const { require(TypeId::Int64, "Int64"); return physical<int64_t>(); }
PrimitiveView<int32_t> Column::i32() const { require(TypeId::Int32, "Int32"); return physical<int32_t>(); }
PrimitiveView<uint32_t> Column::u32() const { require(TypeId::UInt32, "UInt32"); return physical<uint32_t>(); }
PrimitiveView<int64_t> Column::datetime() const { require(TypeId::Datetime, "Datetime"); return physical<int64_t>(); }

BoolView Column::boolean() const {
  require(TypeId::Boolean, "Boolean");
  // The offset is counted in bits from the start of the values buffer.
  return {static_cast<const uint8_t*>(st_.values), st_.offset, validity(), st_.length};
}

StringView Column::str() const {
  require(TypeId::String, "String");
  StringView v;
  v.layout = st_.layout;
  v.valid = validity();
  v.n = st_.length;
  v.chars = st_.chars;
  v.variadic = st_.variadic.data();
  // Offset layouts advance by whole entries, while view entries are 16 bytes each, so the offset
  // is scaled by 16.
  switch (st_.layout) {
    case StringLayout::Offsets32: v.offsets_or_views = static_cast<const int32_t*>(st_.values) + st_.offset; break;
    case StringLayout::Offsets64: v.offsets_or_views = static_cast<const int64_t*>(st_.values) + st_.offset; break;
    case StringLayout::View: v.offsets_or_views = static_cast<const uint8_t*>(st_.values) + 16 * st_.offset; break;
  }
  return v;
}

// Linear search; with duplicate names the first match wins, and nullptr means no such field.
const Column* Column::field(std::string_view name) const {
  for (const Column& c : children_)
    if (c.name() == name) return &c;
  return nullptr;
}

template <class T>
Column PrimitiveBuilder<T>::finish(std::string name, DataType dtype) {
  // The element width must equal the dtype's width, e.g. a PrimitiveBuilder<int32_t> finished as
  // Float64 (8 bytes) throws.
  if (fixed_width(dtype.id) != static_cast<int>(sizeof(T)))
    throw FrameError(FrameError::Kind::InvalidOperation, "builder element width does not match " + dtype.name());
  auto store = std::make_shared<PrimitiveStore<T>>();
  // Length and null count are read before the builder's vectors are moved into the store.
  const int64_t n = static_cast<int64_t>(values_.size());
  const int64_t nulls = validity_.null_count();
  store->values = std::move(values_);
  store->validity = validity_.take();
  ColumnStorage st = owned_storage(n, store->validity, nulls);
  st.values = store->values.data();
  return Column(std::move(name), std::move(dtype), std::move(st), std::move(store));
}

// finish is defined here, so only these element types can be finished elsewhere.
template class PrimitiveBuilder<int8_t>;
template class PrimitiveBuilder<int16_t>;
template class PrimitiveBuilder<int32_t>;
template class PrimitiveBuilder<int64_t>;
template class PrimitiveBuilder<uint8_t>;
template class PrimitiveBuilder<uint16_t>;
template class PrimitiveBuilder<uint32_t>;
template class PrimitiveBuilder<uint64_t>;
template class PrimitiveBuilder<float>;
template class PrimitiveBuilder<double>;

Column BoolBuilder::finish(std::string name) {
  auto store = std::make_shared<BoolStore>();
  const int64_t nulls = validity_.null_count();
  if (bits_.empty()) bits_.push_back(0);  // a valid pointer even for no rows
  store->bits = std::move(bits_);
  store->validity = validity_.take();
  ColumnStorage st = owned_storage(n_, store->validity, nulls);
  st.values = store->bits.data();
  return Column(std::move(name), DataType::of(TypeId::Boolean), std::move(st), std::move(store));
}

Column StringBuilder::finish(std::string name) {
  auto store = std::make_shared<StringStore>();
  // Offsets hold one entry more than rows, e.g. 3 strings give 4 offsets.
  const int64_t n = static_cast<int64_t>(offsets_.size()) - 1;
  const int64_t nulls = validity_.null_count();
  // Keeps a valid chars pointer even when every string is empty or there are no rows.
  if (chars_.empty()) chars_.push_back('\0');
  store->offsets = std::move(offsets_);
  store->chars = std::move(chars_);
  store->validity = validity_.take();
  ColumnStorage st = owned_storage(n, store->validity, nulls);
  st.values = store->offsets.data();
  st.chars = store->chars.data();
  st.layout = StringLayout::Offsets64;
  return Column(std::move(name), DataType::of(TypeId::String), std::move(st), std::move(store));
}

namespace {

// Appends the rows of a column (of one fixed type) to a builder.
template <class Fn>
void for_each_row(std::span<const GatherPiece> pieces, Fn&& fn) {
  // All-row pieces visit 0 to size-1; otherwise the listed rows are visited in order, duplicates
  // allowed, and any index outside the column throws before fn runs.
  for (const GatherPiece& p : pieces) {
    const int64_t n = p.column->size();
    if (p.all_rows) {
      for (int64_t i = 0; i < n; ++i) fn(*p.column, i);
      continue;
    }
    for (int64_t r : p.rows) {
      if (r < 0 || r >= n)
        throw FrameError(FrameError::Kind::InvalidOperation,
                         "row index " + std::to_string(r) + " out of bounds for column \"" +
                             p.column->name() + "\" of length " + std::to_string(n));
      fn(*p.column, r);
    }
  }
}

int64_t gathered_rows(std::span<const GatherPiece> pieces) {
  int64_t n = 0;
  // Row lists count with duplicates, so this matches the number of fn calls for_each_row makes.
  for (const GatherPiece& p : pieces) n += p.all_rows ? p.column->size() : static_cast<int64_t>(p.rows.size());
  return n;
}

// Copies by physical width only, so integers, floats and temporal types of one width share a path
// while dtype keeps the logical type.
template <class T>
Column gather_fixed(std::string name, const DataType& dtype, std::span<const GatherPiece> pieces) {
  PrimitiveBuilder<T> b(gathered_rows(pieces));
  for_each_row(pieces, [&](const Column& c, int64_t i) {
    const auto v = c.physical<T>();
    if (v.is_valid(i)) b.push(v.value(i)); else b.push_null();
  });
  return b.finish(std::move(name), dtype);
}

}  // namespace

Column null_column(std::string name, const DataType& dtype, int64_t n) {
  // All-zero bitmap of (n+7)/8 bytes plus one, so it is non-empty even for n = 0.
  std::vector<uint8_t> none(static_cast<size_t>((n + 7) / 8 + 1), 0);
  switch (dtype.id) {
    case TypeId::Struct: {
      std::vector<Column> fields;
      for (const Field& f : dtype.fields) fields.push_back(null_column(f.name, f.dtype, n));
      // A non-empty bitmap makes the constructor count n nulls; for n = 0 it counts none and drops
      // the bitmap.
      return struct_column(std::move(name), std::move(fields), std::move(none), n);
    }
    case TypeId::Boolean: {
      BoolBuilder b(n);
      for (int64_t i = 0; i < n; ++i) b.push_null();
      return b.finish(std::move(name));
    }
    case TypeId::String: {
      StringBuilder b(n);
      for (int64_t i = 0; i < n; ++i) b.push_null();
      return b.finish(std::move(name));
    }
    case TypeId::Null: {
      ColumnStorage st;
      st.length = n;
      // No buffers: the constructor sets the null count to the length.
      return Column(std::move(name), dtype, std::move(st), nullptr);
    }
    default: break;
  }
  auto store = std::make_shared<PrimitiveStore<uint64_t>>();
  const int w = fixed_width(dtype.id);
  // Widths of 0 have no buffer layout this function can fill, so the type is refused.
  if (w == 0)
    throw FrameError(FrameError::Kind::InvalidOperation, "cannot build a column of type " + dtype.name());
  store->values.assign(static_cast<size_t>(n + 1), 0);  // 8 bytes per row covers any width
  store->validity = std::move(none);
  ColumnStorage st;
  st.length = n;
  st.values = store->values.data();
  st.validity = store->validity.data();
  // With n above 0 the bitmap is kept; with n = 0 the constructor drops it.
  st.null_count = n;
  return Column(std::move(name), dtype, std::move(st), std::move(store));
}

Column struct_column(std::string name, std::vector<Column> fields, std::vector<uint8_t> validity,
                     int64_t null_count) {
  // Length comes from the first field, so a struct with no fields has 0 rows.
  const int64_t n = fields.empty() ? 0 : fields[0].size();
  std::vector<Field> types;
  for (const Column& f : fields) {
    if (f.size() != n)
      throw FrameError(FrameError::Kind::ShapeMismatch, "struct fields of \"" + name + "\" differ in length");
    types.push_back({f.name(), f.dtype()});
  }
  auto store = std::make_shared<PrimitiveStore<uint8_t>>();
  store->validity = std::move(validity);
  ColumnStorage st = owned_storage(n, store->validity, null_count);
  // With a bitmap the null count is recomputed in the constructor rather than taken from the
  // argument.
  if (!store->validity.empty()) st.null_count = -1;
  return Column(std::move(name), DataType::structure(std::move(types)), std::move(st), std::move(store),
                std::move(fields));
}

// Concatenates the chosen rows of every piece in order; all pieces must share one dtype exactly,
// else SchemaMismatch.
Column gather(std::string name, std::span<const GatherPiece> pieces) {
  if (pieces.empty()) throw FrameError(FrameError::Kind::InvalidOperation, "nothing to gather");
  const DataType& dtype = pieces[0].column->dtype();
  for (const GatherPiece& p : pieces)
    if (!(p.column->dtype() == dtype))
      throw FrameError(FrameError::Kind::SchemaMismatch,
                       "cannot combine " + dtype.name() + " with " + p.column->dtype().name());
  switch (dtype.id) {
    // Only the row count matters for Null columns.
    case TypeId::Null: return null_column(std::move(name), dtype, gathered_rows(pieces));
    case TypeId::Boolean: {
      BoolBuilder b(gathered_rows(pieces));
      for_each_row(pieces, [&](const Column& c, int64_t i) { b.push(c.boolean().get(i)); });
      return b.finish(std::move(name));
    }
    case TypeId::String: {
      StringBuilder b(gathered_rows(pieces));
      for_each_row(pieces, [&](const Column& c, int64_t i) { b.push(c.str().get(i)); });
      return b.finish(std::move(name));
    }
    case TypeId::Categorical: {
      bool decodable = true;
      // Decoding needs codes and dictionary as two fields; otherwise the column goes on to the
      // width-based handling below.
      for (const GatherPiece& p : pieces) decodable = decodable && p.column->fields().size() == 2;
      if (!decodable) break;
      // Chunks may carry different dictionaries: the gathered rows become
      // their own dictionary, coded 0, 1, 2, ...
      StringBuilder dict(gathered_rows(pieces));
      PrimitiveBuilder<uint32_t> codes(gathered_rows(pieces));
      // Every row, null or not, takes a dictionary slot and k advances, so row 5 has code 5 even
      // when its text repeats an earlier row.
      uint32_t k = 0;
      for_each_row(pieces, [&](const Column& c, int64_t i) {
        const auto v = categorical_value(c, i);
        dict.push(v);
        v ? codes.push(k) : codes.push_null();
        ++k;
      });
      Column code_col = codes.finish(name, DataType::of(TypeId::UInt32));
      ColumnStorage cs = code_col.storage();
      // The categorical column itself keeps only length and validity from the codes; values are
      // read through its two fields.
      cs.values = nullptr;
      std::shared_ptr<const void> owner = code_col.owner();
      return Column(std::move(name), dtype, std::move(cs), std::move(owner), {std::move(code_col), dict.finish("")});
    }
    case TypeId::Struct: {
      std::vector<Column> fields;
      for (size_t f = 0; f < dtype.fields.size(); ++f) {
        std::vector<GatherPiece> sub;
        // Fields are matched by position, which equal dtypes make safe, and each reuses the
        // piece's row selection.
        for (const GatherPiece& p : pieces) sub.push_back({&p.column->fields()[f], p.rows, p.all_rows});
        fields.push_back(gather(dtype.fields[f].name, sub));
      }
      ValidityBuilder v;
      // The struct's own bitmap comes from each gathered row's validity, separate from the fields'
      // gathers.
      for_each_row(pieces, [&](const Column& c, int64_t i) { v.push(c.is_valid(i)); });
      const int64_t nulls = v.null_count();
      return struct_column(std::move(name), std::move(fields), v.take(), nulls);
    }
    default: break;
  }
  switch (fixed_width(dtype.id)) {
    case 1: return gather_fixed<uint8_t>(std::move(name), dtype, pieces);
    case 2: return gather_fixed<uint16_t>(std::move(name), dtype, pieces);
    case 4: return gather_fixed<uint32_t>(std::move(name), dtype, pieces);
    case 8: return gather_fixed<uint64_t>(std::move(name), dtype, pieces);
    default: {
      // Unreadable columns stay what they were: a type and a length.
      ColumnStorage opaque;
      opaque.length = gathered_rows(pieces);
      opaque.null_count = 0;
      return Column(std::move(name), dtype, std::move(opaque), nullptr);
    }
  }
}

// Row indices may repeat or come in any order; one out of range throws, and the result keeps the
// column's name.
Column take(const Column& c, std::span<const int64_t> rows) {
  const GatherPiece piece{&c, rows, false};
  return gather(c.name(), std::span<const GatherPiece>(&piece, 1));
}

Column concat(std::span<const Column> chunks) {
  // A single chunk is returned as is, sharing its buffers, while several are copied; no chunks
  // reaches gather, which throws.
  if (chunks.size() == 1) return chunks[0];
  std::vector<GatherPiece> pieces;
  for (const Column& c : chunks) pieces.push_back({&c, {}, true});
  return gather(chunks.empty() ? std::string() : chunks[0].name(), pieces);
}

// ---------------------------------------------------------------- casts ----

namespace {

// Null turns a row into null without counting it as a failure; Fail counts it and records an
// example.
enum class Conv : uint8_t { Ok, Null, Fail };

std::string_view trim_plus(std::string_view s) {
  // Strips one leading '+', which from_chars does not accept: "+5" becomes "5", while "++5" stays
  // failing.
  return (!s.empty() && s[0] == '+') ? s.substr(1) : s;
}

Conv parse_f64(std::string_view s, double& out) {
  s = trim_plus(s);
  if (s.empty()) return Conv::Fail;
  // The whole text must be consumed: "1.5x" or " 1.5" fail, and out-of-range values fail through
  // the error code.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? Conv::Ok : Conv::Fail;
}

Conv parse_i64(std::string_view s, int64_t& out) {
  s = trim_plus(s);
  if (s.empty()) return Conv::Fail;
  // "1.0" fails because parsing stops at the '.'; overflow fails through the error code.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return (r.ec == std::errc() && r.ptr == s.data() + s.size()) ? Conv::Ok : Conv::Fail;
}

Conv f64_to_i64(double x, int64_t& out) {
  // [-2^63, 2^63): every double in it truncates to a representable value.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return Conv::Fail;
  out = static_cast<int64_t>(x);
  return Conv::Ok;
}

// Formats a failing value for the error text; strings, floats and UInt64 are the source kinds
// whose casts can fail here, others show "?".
std::string show_value(const Column& c, int64_t i) {
  if (c.dtype().id == TypeId::String) return "\"" + std::string(c.str().value(i)) + "\"";
  if (c.dtype().is_float()) {
    const double x = c.dtype().id == TypeId::Float32 ? c.f32().value(i) : c.f64().value(i);
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
  }
  if (c.dtype().id == TypeId::UInt64) return std::to_string(c.physical<uint64_t>().value(i));
  return "?";
}

// One row of a numeric source, read as the widest matching kind.
struct Num {
  // Only the member named by kind holds the value; the others are 0.
  enum Kind : uint8_t { I, U, F } kind;
  int64_t i;
  uint64_t u;
  double f;
};

// Reads row i of any numeric, boolean or temporal column as a Num.
Num read_num(const Column& c, int64_t i) {
  // Temporal types read as their raw integers (Date as int32, the rest as int64); any other type
  // yields 0.0.
  switch (c.dtype().id) {
    case TypeId::Boolean: return {Num::I, c.boolean().value(i) ? 1 : 0, 0, 0};
    case TypeId::Int8: return {Num::I, c.physical<int8_t>().value(i), 0, 0};
    case TypeId::Int16: return {Num::I, c.physical<int16_t>().value(i), 0, 0};
    case TypeId::Int32: case TypeId::Date: return {Num::I, c.physical<int32_t>().value(i), 0, 0};
    case TypeId::Int64: case TypeId::Datetime: case TypeId::Duration: case TypeId::Time:
      return {Num::I, c.physical<int64_t>().value(i), 0, 0};
    case TypeId::UInt8: return {Num::U, 0, c.physical<uint8_t>().value(i), 0};
    case TypeId::UInt16: return {Num::U, 0, c.physical<uint16_t>().value(i), 0};
    case TypeId::UInt32: return {Num::U, 0, c.physical<uint32_t>().value(i), 0};
    case TypeId::UInt64: return {Num::U, 0, c.physical<uint64_t>().value(i), 0};
    case TypeId::Float32: return {Num::F, 0, 0, c.physical<float>().value(i)};
    case TypeId::Float64: return {Num::F, 0, 0, c.physical<double>().value(i)};
    default: return {Num::F, 0, 0, 0};
  }
}

// Source types accepted for the numeric casts in cast.
bool castable_source(const DataType& t) {
  return t.id == TypeId::Null || t.id == TypeId::Boolean || t.id == TypeId::String || t.is_numeric() ||
         t.id == TypeId::Date || t.id == TypeId::Datetime || t.id == TypeId::Duration || t.id == TypeId::Time;
}

template <class Out, class Convert>
Column cast_rows(const Column& c, const DataType& to, bool strict, Convert&& convert) {
  const int64_t n = c.size();
  PrimitiveBuilder<Out> b(n);
  int64_t failures = 0;
  std::vector<std::string> examples;
  for (int64_t i = 0; i < n; ++i) {
    // Source nulls stay null and are not failures.
    if (!c.is_valid(i)) { b.push_null(); continue; }
    Out out{};
    switch (convert(i, out)) {
      case Conv::Ok: b.push(out); break;
      case Conv::Null: b.push_null(); break;
      case Conv::Fail:
        b.push_null();
        ++failures;
        if (examples.size() < 5) examples.push_back(show_value(c, i));
        break;
    }
  }
  // Strict mode throws only after the full pass, with the total failure count and at most five
  // examples; otherwise failed rows just stay null.
  if (strict && failures > 0) {
    std::string list;
    for (size_t k = 0; k < examples.size(); ++k) list += (k ? ", " : "") + examples[k];
    throw FrameError(FrameError::Kind::Compute,
                     "conversion from `" + c.dtype().name() + "` to `" + to.name() + "` failed in column '" +
                         c.name() + "' for " + std::to_string(failures) + " out of " + std::to_string(n) +
                         " values: [" + list + "]");
  }
  return b.finish(c.name(), to);
}

}  // namespace

std::optional<std::string_view> categorical_value(const Column& c, int64_t i) {
  // Expects codes as field 0 and a string dictionary as field 1.
  if (c.dtype().id != TypeId::Categorical || c.fields().size() != 2)
    throw FrameError(FrameError::Kind::InvalidOperation, "column \"" + c.name() + "\" holds no decodable categories");
  // A null row returns before its code is read, so codes under nulls are never checked.
  if (!c.is_valid(i)) return std::nullopt;
  const Column& codes = c.fields()[0];
  const StringView dict = c.fields()[1].str();
  int64_t code = -1;
  switch (codes.dtype().id) {
    case TypeId::Int8: code = codes.physical<int8_t>().value(i); break;
    case TypeId::Int16: code = codes.physical<int16_t>().value(i); break;
    case TypeId::Int32: code = codes.physical<int32_t>().value(i); break;
    case TypeId::Int64: code = codes.physical<int64_t>().value(i); break;
    case TypeId::UInt8: code = codes.physical<uint8_t>().value(i); break;
    case TypeId::UInt16: code = codes.physical<uint16_t>().value(i); break;
    case TypeId::UInt32: code = codes.physical<uint32_t>().value(i); break;
    case TypeId::UInt64: {
      const uint64_t u = codes.physical<uint64_t>().value(i);
      // A UInt64 code above INT64_MAX, like a non-integer code type leaving -1, ends in the range
      // error below.
      code = u > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(u);
      break;
    }
    default: break;
  }
  if (code < 0 || code >= dict.size())
    throw FrameError(FrameError::Kind::ArrowImport,
                     "invalid Arrow data: category code out of the dictionary in column \"" + c.name() + "\"");
  return dict.get(code);
}

Column cast(const Column& c, const DataType& to, bool strict) {
  // An identical dtype returns the column itself, sharing its buffers.
  if (c.dtype() == to) return c;
  if (to.id == TypeId::String && c.dtype().id == TypeId::Null) return null_column(c.name(), to, c.size());
  // Categorical rows decode to their dictionary text, null rows staying null.
  if (to.id == TypeId::String && c.dtype().id == TypeId::Categorical && c.fields().size() == 2) {
    StringBuilder b(c.size());
    for (int64_t i = 0; i < c.size(); ++i) b.push(categorical_value(c, i));
    return b.finish(c.name());
  }
  // Beyond the cases above, only Float64 and Int64 targets are supported, and only from castable
  // sources.
  if ((to.id != TypeId::Float64 && to.id != TypeId::Int64) || !castable_source(c.dtype()))
    throw FrameError(FrameError::Kind::InvalidOperation,
                     "casting from " + c.dtype().name() + " to " + to.name() + " not supported");
  if (c.dtype().id == TypeId::Null) return null_column(c.name(), to, c.size());
  const bool is_str = c.dtype().id == TypeId::String;
  if (to.id == TypeId::Float64) {
    return cast_rows<double>(c, to, strict, [&](int64_t i, double& out) {
      if (is_str) return parse_f64(c.str().value(i), out);
      const Num v = read_num(c, i);
      // Integers above 2^53 in magnitude round to the nearest double; this direction never fails.
      out = v.kind == Num::I ? static_cast<double>(v.i) : v.kind == Num::U ? static_cast<double>(v.u) : v.f;
      return Conv::Ok;
    });
  }
  return cast_rows<int64_t>(c, to, strict, [&](int64_t i, int64_t& out) {
    if (is_str) return parse_i64(c.str().value(i), out);
    const Num v = read_num(c, i);
    if (v.kind == Num::I) { out = v.i; return Conv::Ok; }
    // Unsigned values above INT64_MAX fail rather than wrap.
    if (v.kind == Num::U) {
      if (v.u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Conv::Fail;
      out = static_cast<int64_t>(v.u);
      return Conv::Ok;
    }
    // Floats truncate toward zero, e.g. -2.7 gives -2, while 1e19 or NaN fails.
    return f64_to_i64(v.f, out);
  });
}

}  // namespace norvalis::frame
