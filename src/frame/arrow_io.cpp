/*
 * Moves columns and frames across the Arrow C data interface in both directions. Import moves the
 * producer's array into a shared holder, checks each node's buffers against its schema in
 * import_node, and builds columns that view the producer's memory. The holder calls the producer's
 * release when the last view goes. Export first rewrites columns into layouts it can write
 * directly. It then builds a schema tree and an array tree whose private data keeps the column
 * storage alive until the consumer calls release. A stream export hands out the whole frame as one
 * batch; a stream import concatenates every batch column by column.
 */
#include "frame/arrow_io.hpp"

#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace norvalis::frame {

namespace {

// Every import failure goes through here, so each one carries the ArrowImport kind and the same
// message prefix.
[[noreturn]] void bad_input(const std::string& what) {
  throw FrameError(FrameError::Kind::ArrowImport, "invalid Arrow data: " + what);
}

// Releases an imported array when the last column view of it goes.
struct ImportedArray {
  ArrowArray array{};
  // Runs exactly once, when the shared holder dies. A null release pointer means there is nothing
  // to release.
  ~ImportedArray() {
    if (array.release) array.release(&array);
  }
};

struct SchemaGuard {
  ArrowSchema* schema;
  // Releases the caller's schema on every exit from the function that declares the guard, whether
  // it returns or throws. A null pointer or an already released schema is left alone.
  ~SchemaGuard() {
    if (schema && schema->release) schema->release(schema);
  }
};

// substr clamps to the string's length, so a prefix longer than s simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Any letter other than the four unit letters returns false, and the caller goes on to its
// remaining format checks.
bool parse_unit(char c, TimeUnit& unit) {
  switch (c) {
    case 's': unit = TimeUnit::Seconds; return true;
    case 'm': unit = TimeUnit::Milliseconds; return true;
    case 'u': unit = TimeUnit::Microseconds; return true;
    case 'n': unit = TimeUnit::Nanoseconds; return true;
    default: return false;
  }
}

char unit_char(TimeUnit u) {
  switch (u) {
    case TimeUnit::Seconds: return 's';
    case TimeUnit::Milliseconds: return 'm';
    case TimeUnit::Microseconds: return 'u';
    case TimeUnit::Nanoseconds: return 'n';
  }
  // Reached only for a value outside the four named units; the microseconds letter is the
  // fallback.
  return 'u';
}

// Physical string layout of a String-typed schema.
StringLayout string_layout(std::string_view fmt) {
  if (fmt == "u") return StringLayout::Offsets32;
  if (fmt == "U") return StringLayout::Offsets64;
  // Every other String format, in practice the "vu" that dtype_at maps to String, is taken as the
  // view layout.
  return StringLayout::View;
}

// Builds a column from one schema node and its array. parent_offset and length give the slice the
// parent covers, and the column's offset is the array's own offset plus parent_offset. owner is
// attached to every column built, so the imported memory outlives this call.
Column import_node(const ArrowSchema& schema, const ArrowArray& a, const std::shared_ptr<const void>& owner,
                   int64_t parent_offset, int64_t length) {
  const DataType dtype = dtype_from_schema(schema);
  const std::string name = schema.name ? schema.name : "";
  if (a.length < 0 || a.offset < 0 || a.n_buffers < 0 || a.n_children < 0)
    bad_input("negative length, offset or count in column \"" + name + "\"");
  // Checks that the array covers the requested slice: with parent_offset 3 and length 10 it needs
  // at least 13 entries.
  if (a.length < parent_offset + length) bad_input("child array of \"" + name + "\" shorter than its parent");
  if (a.n_buffers > 0 && !a.buffers) bad_input("missing buffer list in column \"" + name + "\"");

  ColumnStorage st;
  st.length = length;
  st.offset = a.offset + parent_offset;
  // The producer's null count is kept only when this view covers the whole array and the count is
  // known. A slice, or a negative producer count, is stored as -1.
  st.null_count = (parent_offset == 0 && length == a.length && a.null_count >= 0) ? a.null_count : -1;
  if (dtype.id == TypeId::Categorical && schema.dictionary->format &&
      dtype_from_schema(*schema.dictionary).id == TypeId::String) {
    // Dictionary-encoded strings: the codes (with the column's nulls) and
    // the dictionary, both views of the imported buffers; decoded on demand.
    if (!a.dictionary) bad_input("dictionary column \"" + name + "\" without its dictionary");
    // The codes are imported by running import_node again on a copy of the schema with its
    // dictionary cleared, so the same node is read as its plain integer type.
    ArrowSchema codes_schema = schema;
    codes_schema.dictionary = nullptr;
    Column codes = import_node(codes_schema, a, owner, parent_offset, length);
    if (!codes.dtype().is_integer()) bad_input("dictionary codes of \"" + name + "\" are not integers");
    // The dictionary is imported whole from position 0, because the codes index into all of it,
    // not into the parent's slice.
    Column dict = import_node(*schema.dictionary, *a.dictionary, owner, 0, a.dictionary->length);
    ColumnStorage cs = codes.storage();
    // The parent keeps the codes' length, offset, null count and validity but no values of its
    // own; its two children carry the data.
    cs.values = nullptr;
    return Column(name, dtype, std::move(cs), owner, {std::move(codes), std::move(dict)});
  }
  if (!is_readable(dtype)) {
    // Lists, dictionaries, binary and the like keep only their type and
    // length: they can sit in a frame and be named in errors, not be read.
    ColumnStorage opaque;
    opaque.length = length;
    opaque.null_count = 0;
    return Column(name, dtype, std::move(opaque), owner);
  }
  // Buffer 0 is the validity bitmap. It may be null when no row is null; the next check rejects a
  // null bitmap together with a positive null count.
  if (dtype.id != TypeId::Null && a.n_buffers > 0) {
    st.validity = static_cast<const uint8_t*>(a.buffers[0]);
    st.validity_offset = st.offset;
  }
  if (dtype.id != TypeId::Null && st.null_count > 0 && !st.validity)
    bad_input("nulls without a validity buffer in \"" + name + "\"");
  // need_buffers(n) requires n entries in the buffer list. For a non-empty slice it also requires
  // data buffers 1 to n - 1 to be present, while validity buffer 0 may still be null.
  const auto need_buffers = [&](int64_t n) {
    if (a.n_buffers < n) bad_input("too few buffers for column \"" + name + "\"");
    if (length > 0)
      for (int64_t b = 1; b < n; ++b)
        if (!a.buffers[b]) bad_input("null data buffer in column \"" + name + "\"");
  };

  std::vector<Column> children;
  const int w = fixed_width(dtype.id);
  // Fixed-width values and bit-packed booleans both keep their data in buffer 1.
  if (w > 0 || dtype.id == TypeId::Boolean) {
    need_buffers(2);
    st.values = a.buffers[1];
  } else if (dtype.id == TypeId::String) {
    st.layout = string_layout(schema.format);
    if (st.layout == StringLayout::View) {
      need_buffers(2);
      if (a.n_buffers < 3) bad_input("string view column \"" + name + "\" lacks its sizes buffer");
      st.values = a.buffers[1];
      // In the view layout, buffer 1 holds the 16-byte views, the buffers after it hold the
      // character data, and the last buffer holds their int64 sizes. Five buffers therefore mean
      // two character buffers.
      const int64_t nvar = a.n_buffers - 3;
      const auto* sizes = static_cast<const int64_t*>(a.buffers[a.n_buffers - 1]);
      if (nvar > 0 && !sizes) bad_input("null sizes buffer in column \"" + name + "\"");
      for (int64_t b = 0; b < nvar; ++b) {
        st.variadic.push_back(static_cast<const char*>(a.buffers[2 + b]));
        st.variadic_sizes.push_back(sizes[b]);
      }
      // Every long view must point inside its data buffer.
      const auto* views = static_cast<const uint8_t*>(st.values) + 16 * st.offset;
      const Validity valid{st.validity, st.validity_offset};
      for (int64_t i = 0; i < length; ++i) {
        if (!valid(i)) continue;
        int32_t len, buf, off;
        // Each 16-byte view is read with memcpy from the column's offset onward: bytes 0 to 3 hold
        // the length, 8 to 11 the buffer index, and 12 to 15 the offset. Strings of up to 12 bytes
        // sit inline in the view and need no bounds check.
        std::memcpy(&len, views + 16 * i, 4);
        if (len < 0) bad_input("negative string length in column \"" + name + "\"");
        if (len <= 12) continue;
        std::memcpy(&buf, views + 16 * i + 8, 4);
        std::memcpy(&off, views + 16 * i + 12, 4);
        // The end is computed in int64, so an offset near INT32_MAX plus a length cannot wrap
        // before the comparison with the buffer size.
        if (buf < 0 || buf >= nvar || off < 0 || !st.variadic[buf] ||
            static_cast<int64_t>(off) + len > st.variadic_sizes[buf])
          bad_input("string view out of its buffer in column \"" + name + "\"");
      }
    } else {
      // Offset layouts need three buffers: validity, offsets (32- or 64-bit by format) and
      // characters.
      if (a.n_buffers < 3) bad_input("too few buffers for column \"" + name + "\"");
      need_buffers(2);
      st.values = a.buffers[1];
      st.chars = static_cast<const char*>(a.buffers[2]);
      // Offsets must start at zero or above and never decrease. A producer
      // may leave the character buffer null when it holds no bytes (all
      // strings empty or null); any byte referenced needs a real buffer.
      const auto check = [&](const auto* o) {
        // Offsets are read from the column's offset onward, and a slice of length rows reads
        // length + 1 of them.
        o += st.offset;
        if (length > 0 && o[0] < 0) bad_input("negative string offset in column \"" + name + "\"");
        for (int64_t i = 0; i < length; ++i)
          if (o[i + 1] < o[i]) bad_input("decreasing string offsets in column \"" + name + "\"");
        if (!st.chars && length > 0 && o[length] != o[0])
          bad_input("null data buffer in column \"" + name + "\"");
      };
      if (length > 0) {
        if (st.layout == StringLayout::Offsets32) check(static_cast<const int32_t*>(st.values));
        else check(static_cast<const int64_t*>(st.values));
      }
      if (!st.chars) {
        // Every row is empty or null: rebuild it as such rather than read
        // through a null base pointer.
        const Validity valid{st.validity, st.validity_offset};
        // The rebuilt column comes from the builder rather than the producer's buffers, so it does
        // not attach owner.
        StringBuilder b(length);
        for (int64_t i = 0; i < length; ++i) valid(i) ? b.push(std::string_view()) : b.push_null();
        return b.finish(name);
      }
    }
  } else if (dtype.id == TypeId::Struct) {
    // A struct must have as many child arrays as its schema has fields. Each field is imported
    // with the struct's combined offset as its parent_offset, so offsets add up through nesting.
    if (a.n_children != schema.n_children || (a.n_children > 0 && !a.children))
      bad_input("struct column \"" + name + "\" has a different number of fields than its schema");
    for (int64_t k = 0; k < a.n_children; ++k) {
      if (!a.children[k] || !schema.children[k]) bad_input("missing field in struct column \"" + name + "\"");
      children.push_back(import_node(*schema.children[k], *a.children[k], owner, st.offset, length));
    }
  }
  // children is filled only for structs and dictionary strings; every other readable layout gets
  // an empty list.
  return Column(name, dtype, std::move(st), owner, std::move(children));
}

// Moves the producer's array struct into the shared holder and nulls the caller's release pointer,
// which marks the array as moved. From here only the holder releases it, even if import_node
// throws.
Column import_owned(const ArrowSchema& schema, ArrowArray* array) {
  if (!array || !array->release) bad_input("array already released");
  auto holder = std::make_shared<ImportedArray>();
  holder->array = *array;
  array->release = nullptr;
  const ArrowArray& a = holder->array;
  if (a.length < 0) bad_input("negative length");
  return import_node(schema, a, holder, 0, a.length);
}

// A record batch arrives as a struct array, and its fields become the frame's columns, all sharing
// the batch's owner.
DataFrame frame_from_struct(Column batch) {
  if (batch.dtype().id != TypeId::Struct) bad_input("a record batch must be a struct array");
  return DataFrame(std::vector<Column>(batch.fields().begin(), batch.fields().end()));
}

// ---------------------------------------------------------------- export ---

struct SchemaPrivate {
  // Owns the strings the published schema points at and the child schema structs. child_ptrs is
  // the pointer array that the C struct's children field refers to.
  std::string format, name;
  std::vector<ArrowSchema> children;
  std::vector<ArrowSchema*> child_ptrs;
  ~SchemaPrivate() {
    for (ArrowSchema& c : children)
      if (c.release) c.release(&c);
  }
};

// Release callback for every exported schema node. Deleting the private data releases its children
// first, and the null release pointer then marks this node as released.
void release_schema(ArrowSchema* s) {
  delete static_cast<SchemaPrivate*>(s->private_data);
  s->release = nullptr;
}

struct ArrayPrivate {
  // owner keeps the column's buffers alive while the consumer holds the array. validity_copy holds
  // a realigned bitmap when the stored one starts at a different offset.
  std::shared_ptr<const void> owner;
  std::vector<uint8_t> validity_copy;
  std::vector<const void*> buffers;
  std::vector<ArrowArray> children;
  std::vector<ArrowArray*> child_ptrs;
  ~ArrayPrivate() {
    for (ArrowArray& c : children)
      if (c.release) c.release(&c);
  }
};

void release_array(ArrowArray* a) {
  delete static_cast<ArrayPrivate*>(a->private_data);
  a->release = nullptr;
}

// Only string views, directly or anywhere inside a struct, are rewritten before export; every
// other stored layout is written as it is.
bool needs_copy(const Column& c) {
  if (c.dtype().id == TypeId::String) return c.storage().layout == StringLayout::View;
  if (c.dtype().id == TypeId::Struct)
    for (const Column& f : c.fields())
      if (needs_copy(f)) return true;
  return false;
}

// A column in a layout the export writes directly (no string views).
Column exportable(const Column& c) {
  if (!needs_copy(c)) return c;
  // Rebuilds the column by gathering all of its rows into a new column.
  const GatherPiece all{&c, {}, true};
  return gather(c.name(), std::span<const GatherPiece>(&all, 1));
}

std::string format_of(const Column& c) {
  const DataType& t = c.dtype();
  switch (t.id) {
    case TypeId::Null: return "n";
    case TypeId::Boolean: return "b";
    case TypeId::Int8: return "c";
    case TypeId::UInt8: return "C";
    case TypeId::Int16: return "s";
    case TypeId::UInt16: return "S";
    case TypeId::Int32: return "i";
    case TypeId::UInt32: return "I";
    case TypeId::Int64: return "l";
    case TypeId::UInt64: return "L";
    case TypeId::Float32: return "f";
    case TypeId::Float64: return "g";
    // Any string layout other than Offsets32 is written with the 64-bit offsets format.
    case TypeId::String: return c.storage().layout == StringLayout::Offsets32 ? "u" : "U";
    case TypeId::Date: return "tdD";
    // A datetime without a zone ends in a bare colon, for example "tsu:" for microseconds.
    case TypeId::Datetime: return std::string("ts") + unit_char(t.unit) + ":" + t.time_zone;
    case TypeId::Duration: return std::string("tD") + unit_char(t.unit);
    case TypeId::Time: return std::string("tt") + unit_char(t.unit);
    case TypeId::Struct: return "+s";
    // Types with no export format, such as decimals, lists and categoricals, throw here.
    default:
      throw FrameError(FrameError::Kind::InvalidOperation, "cannot export a column of type " + t.name());
  }
}

// Builds a schema tree bottom-up. Each child is built recursively and its C struct points at
// strings owned by the child's private data. Releasing the unique_ptr into private_data does not
// move that object, so those pointers stay valid once published.
std::unique_ptr<SchemaPrivate> make_schema(const std::string& name, std::string format,
                                           std::span<const Column> children) {
  auto p = std::make_unique<SchemaPrivate>();
  p->format = std::move(format);
  p->name = name;
  // children is sized once, before anything points into it, because the published structs and
  // child_ptrs hold addresses inside its storage.
  p->children.resize(children.size());
  for (size_t k = 0; k < children.size(); ++k) {
    // Fill each child fully before the next, so a throw leaves only
    // released or complete children behind for the private data to free.
    auto child = make_schema(children[k].name(), format_of(children[k]), children[k].fields());
    ArrowSchema& s = p->children[k];
    s = ArrowSchema{};
    s.format = child->format.c_str();
    s.name = child->name.c_str();
    s.flags = ARROW_FLAG_NULLABLE;
    s.n_children = static_cast<int64_t>(child->child_ptrs.size());
    s.children = child->child_ptrs.empty() ? nullptr : child->child_ptrs.data();
    s.release = release_schema;
    s.private_data = child.release();
  }
  // Pointers are taken only after every child struct is in place.
  for (ArrowSchema& s : p->children) p->child_ptrs.push_back(&s);
  return p;
}

// Writes the root node into the caller's struct and hands ownership of the private data to its
// release callback.
void publish_schema(std::unique_ptr<SchemaPrivate> p, ArrowSchema* out) {
  *out = ArrowSchema{};
  out->format = p->format.c_str();
  out->name = p->name.c_str();
  out->flags = ARROW_FLAG_NULLABLE;
  out->n_children = static_cast<int64_t>(p->child_ptrs.size());
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->release = release_schema;
  out->private_data = p.release();
}

void fill_array(const Column& c, ArrowArray* out);

// Builds the private data for one array node. offset comes back as the column's own offset, or 0
// for a struct, whose fields carry their slice in their own offsets.
std::unique_ptr<ArrayPrivate> make_array(const Column& c, int64_t& offset) {
  auto p = std::make_unique<ArrayPrivate>();
  p->owner = c.owner();
  const ColumnStorage& st = c.storage();
  const TypeId id = c.dtype().id;
  offset = id == TypeId::Struct ? 0 : st.offset;
  const void* validity = st.validity;
  // The exported bitmap must be indexed by the same offset as the values. When the stored bitmap
  // starts elsewhere, the set bits are copied to positions offset + i of a zeroed buffer. For
  // example, offset 5 and 10 rows need (5 + 10 + 7) / 8 + 1 = 3 bytes.
  if (st.validity && st.validity_offset != offset) {
    p->validity_copy.assign(static_cast<size_t>((offset + st.length + 7) / 8 + 1), 0);
    const Validity v = c.validity();
    for (int64_t i = 0; i < st.length; ++i)
      if (v(i)) p->validity_copy[(offset + i) >> 3] |= static_cast<uint8_t>(1u << ((offset + i) & 7));
    validity = p->validity_copy.data();
  }
  // Null columns export no buffers at all.
  if (id == TypeId::Null) {
  } else if (id == TypeId::String) {
    // Strings export validity, offsets and characters, in that order.
    p->buffers = {validity, st.values, st.chars};
  } else if (id == TypeId::Struct) {
    p->buffers = {validity};
    p->children.resize(c.fields().size());
    for (size_t k = 0; k < c.fields().size(); ++k) {
      // Clearing release first means the destructor skips any child that was never filled if a
      // later fill_array throws.
      p->children[k].release = nullptr;
      fill_array(c.fields()[k], &p->children[k]);
    }
    for (ArrowArray& a : p->children) p->child_ptrs.push_back(&a);
  } else {
    p->buffers = {validity, st.values};
  }
  return p;
}

// Fills the caller's struct. *out is overwritten only after make_array has succeeded, so a throw
// leaves it as it was.
void fill_array(const Column& c, ArrowArray* out) {
  int64_t offset = 0;
  auto p = make_array(c, offset);
  *out = ArrowArray{};
  out->length = c.size();
  out->null_count = c.null_count();
  out->offset = offset;
  out->n_buffers = static_cast<int64_t>(p->buffers.size());
  out->buffers = p->buffers.empty() ? nullptr : p->buffers.data();
  out->n_children = static_cast<int64_t>(p->child_ptrs.size());
  out->children = p->child_ptrs.empty() ? nullptr : p->child_ptrs.data();
  out->release = release_array;
  out->private_data = p.release();
}

// State of an exported stream: the frame it hands out as its only batch, whether that batch has
// already gone, and the last error text.
struct StreamPrivate {
  DataFrame df;
  bool done = false;
  std::string error;
};

// The stream callbacks are called through C function pointers, so each one catches every
// exception. It keeps the message for get_last_error and returns an error code instead.
int stream_get_schema(ArrowArrayStream* s, ArrowSchema* out) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  try {
    publish_schema(make_schema("", "+s", p->df.columns()), out);
    return 0;
  } catch (const std::exception& e) {
    p->error = e.what();
  } catch (...) {
    p->error = "unknown failure";
  }
  return 5;  // EIO
}

int stream_get_next(ArrowArrayStream* s, ArrowArray* out) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  try {
    // After the one batch, a zeroed array with a null release tells the consumer the stream has
    // ended.
    if (p->done) {
      *out = ArrowArray{};
      return 0;
    }
    // export_record_batch also produces a schema. The stream's schema comes from get_schema, so
    // this one is released at once.
    ArrowSchema unused{};
    export_record_batch(p->df, &unused, out);
    unused.release(&unused);
    p->done = true;
    return 0;
  } catch (const std::exception& e) {
    p->error = e.what();
  } catch (...) {
    p->error = "unknown failure";
  }
  return 5;
}

const char* stream_last_error(ArrowArrayStream* s) {
  auto* p = static_cast<StreamPrivate*>(s->private_data);
  // Returns null until a callback has failed. The text belongs to the stream's private data.
  return p->error.empty() ? nullptr : p->error.c_str();
}

void stream_release(ArrowArrayStream* s) {
  delete static_cast<StreamPrivate*>(s->private_data);
  s->release = nullptr;
}

std::vector<Column> exportable_columns(const DataFrame& df) {
  std::vector<Column> cols;
  for (const Column& c : df.columns()) cols.push_back(exportable(c));
  return cols;
}

}  // namespace

namespace {

// True when the schema's metadata holds a key starting with `prefix`. The
// metadata is the producer's (count, then length-prefixed keys and values).
bool has_metadata_key(const ArrowSchema& schema, std::string_view prefix) {
  // Lengths are 32-bit values read with memcpy, as the buffer need not be aligned. A negative key
  // or value length ends the scan with false.
  const char* p = schema.metadata;
  if (p == nullptr) return false;
  auto read_i32 = [&p] {
    int32_t v;
    std::memcpy(&v, p, 4);
    p += 4;
    return v;
  };
  const int32_t count = read_i32();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t klen = read_i32();
    if (klen < 0) return false;
    const std::string_view key(p, static_cast<size_t>(klen));
    p += klen;
    const int32_t vlen = read_i32();
    if (vlen < 0) return false;
    p += vlen;
    if (starts_with(key, prefix)) return true;
  }
  return false;
}

// An unsigned decimal number, all of `s`.
bool parse_count(std::string_view s, uint64_t& out) {
  // At most 19 digits keeps the value below 10^19, so it cannot overflow 64 bits. An empty string
  // fails.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

// The item (or field) types of a nested schema.
std::vector<Field> child_fields(const ArrowSchema& schema, int depth);

DataType dtype_at(const ArrowSchema& schema, int depth) {
  if (!schema.format) bad_input("schema without a format");
  // depth counts nesting levels below the root; anything more than 64 levels deep is rejected
  // before child_fields recurses further.
  if (depth > 64) bad_input("schema nested too deeply");
  // Enums and categoricals both arrive dictionary-encoded; the producer
  // tells them apart in the metadata.
  if (schema.dictionary)
    return DataType::of(has_metadata_key(schema, "_PL_ENUM_VALUES") ? TypeId::Enum : TypeId::Categorical);
  const std::string_view f = schema.format;
  if (f.size() == 1) {
    switch (f[0]) {
      case 'n': return DataType::of(TypeId::Null);
      case 'b': return DataType::of(TypeId::Boolean);
      case 'c': return DataType::of(TypeId::Int8);
      case 'C': return DataType::of(TypeId::UInt8);
      case 's': return DataType::of(TypeId::Int16);
      case 'S': return DataType::of(TypeId::UInt16);
      case 'i': return DataType::of(TypeId::Int32);
      case 'I': return DataType::of(TypeId::UInt32);
      case 'l': return DataType::of(TypeId::Int64);
      case 'L': return DataType::of(TypeId::UInt64);
      case 'e': return DataType::of(TypeId::Float16);
      case 'f': return DataType::of(TypeId::Float32);
      case 'g': return DataType::of(TypeId::Float64);
      case 'u': case 'U': return DataType::of(TypeId::String);
      case 'z': case 'Z': return DataType::of(TypeId::Binary);
      default: break;
    }
  }
  if (f == "vu") return DataType::of(TypeId::String);
  if (f == "vz") return DataType::of(TypeId::Binary);
  if (f == "_pli128") return DataType::of(TypeId::Int128);
  if (f == "_plu128") return DataType::of(TypeId::UInt128);
  if (f == "tdD") return DataType::of(TypeId::Date);
  // Objects travel as pointer-wide fixed-size binary; no other fixed width
  // is ever produced for a frame, and would read as Binary.
  if (starts_with(f, "w:")) return DataType::of(f == "w:8" ? TypeId::Object : TypeId::Binary);
  TimeUnit unit;
  // A datetime format is "ts", a unit letter, a colon and an optional zone; for example "tsm:UTC"
  // gives milliseconds in zone UTC.
  if (f.size() >= 4 && starts_with(f, "ts") && f[3] == ':' && parse_unit(f[2], unit))
    return DataType::datetime(unit, std::string(f.substr(4)));
  if (f.size() == 3 && starts_with(f, "tD") && parse_unit(f[2], unit)) {
    DataType t = DataType::of(TypeId::Duration);
    t.unit = unit;
    return t;
  }
  // Only the microsecond and nanosecond time formats are accepted; "tts" and "ttm" fall through to
  // Unknown.
  if ((f == "ttu" || f == "ttn") && parse_unit(f[2], unit)) {
    DataType t = DataType::of(TypeId::Time);
    t.unit = unit;
    return t;
  }
  // "d:10,2" gives precision 10 and scale 2. A bit width after a second comma is ignored, and a
  // spec without a comma or with non-digits falls through to Unknown.
  if (starts_with(f, "d:")) {
    // d:precision,scale[,bit width]
    const std::string_view ps = f.substr(2);
    const size_t comma = ps.find(',');
    const std::string_view rest = comma == std::string_view::npos ? std::string_view() : ps.substr(comma + 1);
    uint64_t precision = 0, scale = 0;
    if (comma != std::string_view::npos && parse_count(ps.substr(0, comma), precision) &&
        parse_count(rest.substr(0, rest.find(',')), scale) && precision <= UINT32_MAX && scale <= UINT32_MAX) {
      DataType t = DataType::of(TypeId::Decimal);
      t.precision = static_cast<uint32_t>(precision);
      t.scale = static_cast<uint32_t>(scale);
      return t;
    }
  }
  if (f == "+s") return DataType::structure(child_fields(schema, depth));
  if (f == "+l" || f == "+L" || f == "+vl" || f == "+vL") {
    DataType t = DataType::of(TypeId::List);
    t.fields = child_fields(schema, depth);
    return t;
  }
  uint64_t width = 0;
  // Fixed-size lists carry their width after "+w:", so "+w:3" has width 3.
  if (starts_with(f, "+w:") && parse_count(f.substr(3), width)) {
    DataType t = DataType::of(TypeId::Array);
    t.width = width;
    t.fields = child_fields(schema, depth);
    return t;
  }
  // Any format not recognised above keeps its format text on an Unknown type.
  DataType t = DataType::of(TypeId::Unknown);
  t.format = std::string(f);
  return t;
}

std::vector<Field> child_fields(const ArrowSchema& schema, int depth) {
  if (schema.n_children < 0 || (schema.n_children > 0 && !schema.children)) bad_input("schema children missing");
  std::vector<Field> fields;
  for (int64_t k = 0; k < schema.n_children; ++k) {
    if (!schema.children[k]) bad_input("schema child missing");
    // A null child name reads as empty, and each child is read one level deeper.
    fields.push_back({schema.children[k]->name ? schema.children[k]->name : "", dtype_at(*schema.children[k], depth + 1)});
  }
  return fields;
}

}  // namespace

DataType dtype_from_schema(const ArrowSchema& schema) { return dtype_at(schema, 0); }

// Both structs are owned from entry. The guard releases the schema on every exit, and the array is
// released here on each failure path. Once import_owned has moved the array its release is null,
// so the catch does not release it a second time.
Column import_array(ArrowSchema* schema, ArrowArray* array) {
  SchemaGuard guard{schema};
  if (!schema || !schema->release) {
    if (array && array->release) array->release(array);
    bad_input("schema already released");
  }
  try {
    return import_owned(*schema, array);
  } catch (...) {
    if (array && array->release) array->release(array);
    throw;
  }
}

DataFrame import_record_batch(ArrowSchema* schema, ArrowArray* array) {
  return frame_from_struct(import_array(schema, array));
}

DataFrame import_stream(ArrowArrayStream* stream) {
  if (!stream || !stream->release) bad_input("stream already released");
  // Releases the stream on every exit, whether the import returns or throws.
  struct StreamGuard {
    ArrowArrayStream* s;
    ~StreamGuard() { if (s->release) s->release(s); }
  } stream_guard{stream};
  const auto fail = [&](const char* step) {
    // get_last_error is optional, and its text is appended only when it returns one.
    const char* msg = stream->get_last_error ? stream->get_last_error(stream) : nullptr;
    bad_input(std::string("stream ") + step + " failed" + (msg ? std::string(": ") + msg : std::string()));
  };
  ArrowSchema schema{};
  if (stream->get_schema(stream, &schema) != 0) fail("get_schema");
  SchemaGuard schema_guard{&schema};
  const DataType dtype = dtype_from_schema(schema);
  if (dtype.id != TypeId::Struct) bad_input("a stream of record batches must have a struct schema");

  std::vector<std::vector<Column>> per_column(dtype.fields.size());
  while (true) {
    ArrowArray batch{};
    // A batch that comes back with a null release marks the end of the stream.
    if (stream->get_next(stream, &batch) != 0) fail("get_next");
    if (!batch.release) break;
    // Every batch is imported against the single schema from get_schema. import_owned takes the
    // batch over, so the loop's struct needs no release of its own.
    DataFrame part = frame_from_struct(import_owned(schema, &batch));
    for (size_t k = 0; k < per_column.size(); ++k) per_column[k].push_back(part.columns()[k]);
  }
  std::vector<Column> columns;
  for (size_t k = 0; k < per_column.size(); ++k) {
    // A stream with no batches still yields every schema field, as an empty null column of the
    // field's type.
    if (per_column[k].empty())
      columns.push_back(null_column(dtype.fields[k].name, dtype.fields[k].dtype, 0));
    else
      columns.push_back(concat(per_column[k]));
  }
  return DataFrame(std::move(columns));
}

void export_column(const Column& column, ArrowSchema* schema, ArrowArray* array) {
  const Column c = exportable(column);
  // The schema tree and the array are both built before anything is written. A throw in either
  // step leaves the caller's structs untouched, and both are written only once nothing else can
  // fail.
  auto sp = make_schema(c.name(), format_of(c), c.fields());
  ArrowArray tmp{};
  fill_array(c, &tmp);
  publish_schema(std::move(sp), schema);
  *array = tmp;
}

void export_record_batch(const DataFrame& df, ArrowSchema* schema, ArrowArray* array) {
  const std::vector<Column> cols = exportable_columns(df);
  // The batch is exported as a struct column over the exportable columns, matching the "+s" schema
  // built just before it.
  auto sp = make_schema("", "+s", cols);
  const Column batch = struct_column("", cols);
  ArrowArray tmp{};
  fill_array(batch, &tmp);
  tmp.length = df.height();  // a frame without columns may still have rows
  publish_schema(std::move(sp), schema);
  *array = tmp;
}

void export_stream(const DataFrame& df, ArrowArrayStream* stream) {
  auto p = std::make_unique<StreamPrivate>();
  // Columns are made exportable once, here, so every get_schema and get_next call describes the
  // same layouts. The stream then holds its own frame until it is released.
  p->df = DataFrame(exportable_columns(df));
  *stream = ArrowArrayStream{};
  stream->get_schema = stream_get_schema;
  stream->get_next = stream_get_next;
  stream->get_last_error = stream_last_error;
  stream->release = stream_release;
  stream->private_data = p.release();
}

}  // namespace norvalis::frame
