// The Arrow IPC file format as far as a reader follows it: a footer
// flatbuffer naming the schema and the blocks of the dictionary and record
// batches; each block a message flatbuffer followed by its body; each batch
// one field node per field (depth first) and the buffers of its type, as
// (offset, length) pairs into the body. Every read here is bounds-checked;
// nothing is trusted before it is checked.
#include "frame/ipc_check.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/dtype.hpp"

namespace norvalis::frame {

namespace {

[[noreturn]] void bad(const std::string& what) {
  throw FrameError(FrameError::Kind::ArrowImport, "not a readable Arrow IPC file: " + what);
}

// Beyond any real column; keeps products of a length and a width in range.
constexpr int64_t kMaxLength = int64_t(1) << 48;
constexpr int kMaxDepth = 64;

// Bounds-checked little-endian reads of the file.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> b) : b_(b) {}
  uint64_t size() const { return b_.size(); }
  bool holds(uint64_t pos, uint64_t len) const { return pos <= b_.size() && len <= b_.size() - pos; }
  template <class T>
  T at(uint64_t pos) const {
    if (!holds(pos, sizeof(T))) bad("a read past the end of the file");
    T v;
    std::memcpy(&v, b_.data() + pos, sizeof(T));
    return v;
  }

 private:
  std::span<const uint8_t> b_;
};

// A flatbuffer table inside the region [lo, hi) of the file.
class Table {
 public:
  Table(const Bytes& b, uint64_t lo, uint64_t hi, uint64_t pos) : b_(&b), lo_(lo), hi_(hi), pos_(pos) {
    if (pos < lo || pos > hi || hi - pos < 4) bad("a table outside its flatbuffer");
    const int64_t vt = static_cast<int64_t>(pos) - b.at<int32_t>(pos);
    if (vt < static_cast<int64_t>(lo) || static_cast<uint64_t>(vt) > hi - 4) bad("a vtable outside its flatbuffer");
    vt_ = static_cast<uint64_t>(vt);
    vsize_ = b.at<uint16_t>(vt_);
    tsize_ = b.at<uint16_t>(vt_ + 2);
    if (vsize_ < 4 || vsize_ % 2 != 0 || vsize_ > hi - vt_ || tsize_ < 4 || tsize_ > hi - pos)
      bad("a malformed vtable");
  }

  template <class T>
  T scalar(int field, T fallback) const {
    const uint16_t o = offset(field, sizeof(T));
    return o ? b_->at<T>(pos_ + o) : fallback;
  }
  std::optional<Table> table(int field) const {
    const auto t = target(field);
    if (!t) return std::nullopt;
    return Table(*b_, lo_, hi_, *t);
  }
  // A vector of `size`-byte elements: position of the first and the count.
  struct Vec {
    uint64_t begin = 0;
    uint32_t count = 0;
  };
  std::optional<Vec> vector(int field, uint64_t size) const {
    const auto t = target(field);
    if (!t) return std::nullopt;
    const uint32_t n = b_->at<uint32_t>(*t);
    if (hi_ - *t - 4 < static_cast<uint64_t>(n) * size) bad("a vector longer than its flatbuffer");
    return Vec{*t + 4, n};
  }
  Table element(const Vec& v, uint32_t k) const {  // of a vector of tables
    const uint64_t p = v.begin + 4ull * k;
    return Table(*b_, lo_, hi_, p + b_->at<uint32_t>(p));
  }
  std::string string(int field) const {
    const auto v = vector(field, 1);
    if (!v) return {};
    std::string s(v->count, '\0');
    for (uint32_t k = 0; k < v->count; ++k) s[k] = static_cast<char>(b_->at<uint8_t>(v->begin + k));
    return s;
  }

 private:
  uint16_t offset(int field, uint64_t size) const {
    const uint64_t slot = 4 + 2 * static_cast<uint64_t>(field);
    const uint16_t o = slot < vsize_ ? b_->at<uint16_t>(vt_ + slot) : 0;
    if (o != 0 && (o < 4 || o + size > tsize_)) bad("a field outside its table");
    return o;
  }
  std::optional<uint64_t> target(int field) const {
    const uint16_t o = offset(field, 4);
    if (!o) return std::nullopt;
    const uint64_t p = pos_ + o;
    const uint64_t t = p + b_->at<uint32_t>(p);
    if (t < lo_ || t > hi_ - 4) bad("an offset outside its flatbuffer");
    return t;
  }

  const Bytes* b_;
  uint64_t lo_, hi_, pos_, vt_ = 0;
  uint16_t vsize_ = 0, tsize_ = 0;
};

// What a field's type means for its node's buffers.
enum class Layout : uint8_t { Null, Fixed, Bits, Binary, View, List, FixedList, Struct };

struct Shape {
  std::string name;
  Layout layout = Layout::Null;
  uint64_t width = 0;  // bytes per value (Fixed), per offset (Binary, List), per list (FixedList)
  std::vector<Shape> children;
  // Dictionary-encoded: the batch holds indices of this width; the values
  // (the shape itself) come in dictionary batches of this id.
  std::optional<int64_t> dictionary_id;
  uint64_t index_width = 0;
};

// The engine's own descriptions of categorical and enum fields are runs of
// length-prefixed texts ("<decimal length>;<that many bytes>"); a
// categorical's end in its physical type ("u8", "u16" or "u32") and ";".
// Anything else makes its parser fail without an error to report.
void check_engine_metadata(const std::string& key, const std::string& value, const std::string& column) {
  const bool is_enum = key == "_PL_ENUM_VALUES2", is_categorical = key == "_PL_CATEGORICAL2";
  if (!is_enum && !is_categorical) return;
  const auto fail = [&] { bad("column '" + column + "': its " + key + " metadata cannot be parsed"); };
  size_t p = 0;
  const auto text = [&] {
    size_t digits = 0;
    uint64_t n = 0;
    while (p < value.size() && value[p] >= '0' && value[p] <= '9' && digits < 18) {
      n = n * 10 + static_cast<uint64_t>(value[p++] - '0');
      ++digits;
    }
    if (digits == 0 || p >= value.size() || value[p] != ';') fail();
    ++p;
    if (n > value.size() - p) fail();
    p += n;
    // The text ends on a character boundary of the UTF-8 value.
    if (p < value.size() && (static_cast<unsigned char>(value[p]) & 0xC0) == 0x80) fail();
  };
  if (is_enum) {
    while (p < value.size()) text();
    return;
  }
  text();  // name
  text();  // namespace
  const size_t end = value.find(';', p);
  if (end == std::string::npos) fail();
  const std::string physical = value.substr(p, end - p);
  if (physical != "u8" && physical != "u16" && physical != "u32") fail();
}

void no_nul(const std::string& text, const std::string& what) {
  if (text.find('\0') != std::string::npos) bad(what + " holding a NUL byte");
}

// Sibling fields with one name cannot become the columns of a frame (or the
// fields of a struct).
void distinct_names(const std::vector<Shape>& fields, const std::string& where) {
  std::vector<const std::string*> names;
  for (const Shape& f : fields) names.push_back(&f.name);
  std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (size_t k = 1; k < names.size(); ++k)
    if (*names[k] == *names[k - 1]) bad(where + ": two fields named '" + *names[k] + "'");
}

uint64_t width_of_bits(int32_t bits, std::initializer_list<int32_t> allowed, const std::string& name) {
  for (int32_t a : allowed)
    if (bits == a) return static_cast<uint64_t>(bits) / 8;
  bad("column '" + name + "': a bit width of " + std::to_string(bits));
}

Shape shape_of(const Table& field, int depth, std::vector<std::string>& time_zones) {
  if (depth > kMaxDepth) bad("fields nested beyond 64 levels");
  Shape s;
  s.name = field.string(0);
  no_nul(s.name, "a column name");
  if (const auto meta = field.vector(6, 4))
    for (uint32_t k = 0; k < meta->count; ++k) {
      const Table kv = field.element(*meta, k);
      check_engine_metadata(kv.string(0), kv.string(1), s.name);
    }
  const uint8_t type = field.scalar<uint8_t>(2, 0);
  const std::optional<Table> t = field.table(3);
  const auto param = [&](int f, auto fallback) { return t ? t->scalar(f, fallback) : fallback; };
  const auto fixed = [&](uint64_t w) {
    s.layout = Layout::Fixed;
    s.width = w;
  };
  switch (type) {
    case 1: s.layout = Layout::Null; break;
    case 2: fixed(width_of_bits(param(0, int32_t(0)), {8, 16, 32, 64, 128}, s.name)); break;  // Int (Polars: 128 too)
    case 3: {  // FloatingPoint: half, single, double
      const int16_t p = param(0, int16_t(0));
      if (p < 0 || p > 2) bad("column '" + s.name + "': a float precision of " + std::to_string(p));
      fixed(uint64_t(2) << p);
      break;
    }
    case 4: case 5: s.layout = Layout::Binary; s.width = 4; break;     // Binary, Utf8
    case 19: case 20: s.layout = Layout::Binary; s.width = 8; break;   // LargeBinary, LargeUtf8
    case 6: s.layout = Layout::Bits; break;                            // Bool
    case 7: {  // Decimal: the engine takes a precision of 1 to 38 digits and a scale within it
      fixed(width_of_bits(param(2, int32_t(128)), {32, 64, 128, 256}, s.name));
      const int32_t precision = param(0, int32_t(0)), scale = param(1, int32_t(0));
      if (precision < 1 || precision > 38 || scale < 0 || scale > precision)
        bad("column '" + s.name + "': a decimal of precision " + std::to_string(precision) + " and scale " +
            std::to_string(scale));
      break;
    }
    case 8: fixed(param(0, int16_t(1)) == 0 ? 4 : 8); break;           // Date: day or millisecond
    case 9: fixed(width_of_bits(param(1, int32_t(32)), {32, 64}, s.name)); break;  // Time
    case 10: {  // Timestamp
      fixed(8);
      const std::string zone = t ? t->string(1) : std::string();
      no_nul(zone, "column '" + s.name + "': a time zone");
      if (!zone.empty() && std::find(time_zones.begin(), time_zones.end(), zone) == time_zones.end())
        time_zones.push_back(zone);
      break;
    }
    case 18: fixed(8); break;                                          // Duration
    case 12: case 17: s.layout = Layout::List; s.width = 4; break;     // List, Map
    case 21: s.layout = Layout::List; s.width = 8; break;              // LargeList
    case 13: s.layout = Layout::Struct; break;
    case 15: {  // FixedSizeBinary
      const int32_t w = param(0, int32_t(0));
      if (w < 0) bad("column '" + s.name + "': a byte width of " + std::to_string(w));
      fixed(static_cast<uint64_t>(w));
      break;
    }
    case 16: {  // FixedSizeList
      const int32_t n = param(0, int32_t(0));
      if (n < 0) bad("column '" + s.name + "': a list size of " + std::to_string(n));
      s.layout = Layout::FixedList;
      s.width = static_cast<uint64_t>(n);
      break;
    }
    case 23: case 24: s.layout = Layout::View; break;                  // BinaryView, Utf8View
    default:  // Interval, Union, run-end encoded, list views: the engine takes none of them
      bad("column '" + s.name + "': an Arrow type (tag " + std::to_string(type) + ") the reader does not take");
  }
  if (const auto v = field.vector(5, 4))
    for (uint32_t k = 0; k < v->count; ++k) s.children.push_back(shape_of(field.element(*v, k), depth + 1, time_zones));
  distinct_names(s.children, "column '" + s.name + "'");
  if ((s.layout == Layout::List || s.layout == Layout::FixedList) && s.children.size() != 1)
    bad("column '" + s.name + "': " + std::to_string(s.children.size()) + " children for its type");
  if (const auto d = field.table(4)) {
    s.dictionary_id = d->scalar<int64_t>(0, 0);
    const auto index = d->table(1);
    s.index_width = index ? width_of_bits(index->scalar<int32_t>(0, 0), {8, 16, 32, 64}, s.name) : 4;
  }
  return s;
}

// One buffer as the body holds it.
struct Buffer {
  uint64_t pos = 0;   // where its values start in the file, when `raw`
  uint64_t size = 0;  // its size in bytes once decompressed
  bool raw = false;   // the values are there as they are (not compressed)
};

// The check of one record batch (or the record batch of a dictionary batch).
class BatchCheck {
 public:
  BatchCheck(const Bytes& b, const Table& batch, uint64_t body, uint64_t body_length, std::string where)
      : b_(b), body_(body), body_length_(body_length), where_(std::move(where)) {
    length_ = batch.scalar<int64_t>(0, 0);
    if (length_ < 0 || length_ > kMaxLength) fail("a length of " + std::to_string(length_) + " rows");
    nodes_ = batch.vector(1, 16).value_or(Table::Vec{});
    buffers_ = batch.vector(2, 16).value_or(Table::Vec{});
    variadic_ = batch.vector(4, 8);
    if (const auto c = batch.table(3)) {
      codec_ = c->scalar<int8_t>(0, 0);
      if ((*codec_ != 0 && *codec_ != 1) || c->scalar<int8_t>(1, 0) != 0) fail("an unknown body compression");
    }
  }

  int64_t length() const { return length_; }

  // Checks a field (and its children) against the next node and buffers;
  // returns the node's length.
  int64_t field(const Shape& s, int64_t min_length, bool exact) {
    const uint64_t k = next_node_++;
    if (k >= nodes_.count) fail("fewer field nodes than fields (column '" + s.name + "')");
    const int64_t n = b_.at<int64_t>(nodes_.begin + 16 * k);
    const int64_t nulls = b_.at<int64_t>(nodes_.begin + 16 * k + 8);
    const std::string col = "column '" + s.name + "'";
    if (n < 0 || n > kMaxLength || nulls < 0 || nulls > n)
      fail(col + ": a node of length " + std::to_string(n) + " with " + std::to_string(nulls) + " nulls");
    if (exact ? n != min_length : n < min_length)
      fail(col + ": " + std::to_string(n) + " values where " + std::to_string(min_length) + " are needed");
    const uint64_t len = static_cast<uint64_t>(n);
    if (s.dictionary_id) {  // indices into the dictionary's values
      validity(len, nulls, col);
      sized(next_buffer(), len * s.index_width, col, "indices");
      return n;
    }
    switch (s.layout) {
      case Layout::Null: break;
      case Layout::Fixed:
        validity(len, nulls, col);
        sized(next_buffer(), len * s.width, col, "values");
        break;
      case Layout::Bits:
        validity(len, nulls, col);
        sized(next_buffer(), (len + 7) / 8, col, "values");
        break;
      case Layout::Binary: {
        validity(len, nulls, col);
        const Buffer offsets = sized(next_buffer(), len ? (len + 1) * s.width : 0, col, "offsets");
        const Buffer data = next_buffer();
        if (len && offsets.raw) check_offsets(offsets, len, s.width, data.size, col);
        break;
      }
      case Layout::View: {
        validity(len, nulls, col);
        const Buffer views = sized(next_buffer(), len * 16, col, "views");
        const uint64_t v = next_variadic_++;
        if (!variadic_ || v >= variadic_->count) fail(col + ": no count of its data buffers");
        const int64_t count = b_.at<int64_t>(variadic_->begin + 8 * v);
        if (count < 0 || static_cast<uint64_t>(count) > buffers_.count - next_buffer_)
          fail(col + ": " + std::to_string(count) + " data buffers");
        std::vector<uint64_t> sizes;
        for (int64_t j = 0; j < count; ++j) sizes.push_back(next_buffer().size);
        if (views.raw) check_views(views, len, sizes, col);
        break;
      }
      case Layout::List: {
        validity(len, nulls, col);
        const Buffer offsets = sized(next_buffer(), len ? (len + 1) * s.width : 0, col, "offsets");
        const uint64_t need = len && offsets.raw ? check_offsets(offsets, len, s.width, UINT64_MAX, col) : 0;
        field(s.children[0], static_cast<int64_t>(need), false);
        break;
      }
      case Layout::FixedList:
        validity(len, nulls, col);
        if (s.width && len > static_cast<uint64_t>(kMaxLength) / s.width) fail(col + ": too many list values");
        field(s.children[0], static_cast<int64_t>(len * s.width), false);
        break;
      case Layout::Struct:
        validity(len, nulls, col);
        for (const Shape& c : s.children) field(c, n, false);
        break;
    }
    return n;
  }

  void finish() const {
    if (next_node_ != nodes_.count || next_buffer_ != buffers_.count)
      fail(std::to_string(nodes_.count) + " field nodes and " + std::to_string(buffers_.count) +
           " buffers where the schema has " + std::to_string(next_node_) + " and " + std::to_string(next_buffer_));
  }

 private:
  [[noreturn]] void fail(const std::string& what) const { bad(where_ + ": " + what); }

  int64_t read_int(uint64_t pos, uint64_t width) const {
    return width == 4 ? b_.at<int32_t>(pos) : b_.at<int64_t>(pos);
  }

  // `bitmap`: a validity bitmap, which may be left out (length 0) in a
  // compressed body too; any other buffer there holds at least the length
  // that precedes its compressed bytes.
  Buffer next_buffer(bool bitmap = false) {
    const uint64_t k = next_buffer_++;
    if (k >= buffers_.count) fail("fewer buffers than the schema's types need");
    const int64_t off = b_.at<int64_t>(buffers_.begin + 16 * k);
    const int64_t len = b_.at<int64_t>(buffers_.begin + 16 * k + 8);
    if (off < 0 || len < 0 || static_cast<uint64_t>(off) > body_length_ ||
        static_cast<uint64_t>(len) > body_length_ - static_cast<uint64_t>(off))
      fail("buffer " + std::to_string(k) + " (offset " + std::to_string(off) + ", length " + std::to_string(len) +
           ") outside its body of " + std::to_string(body_length_) + " bytes");
    const uint64_t pos = body_ + static_cast<uint64_t>(off), stored = static_cast<uint64_t>(len);
    if (!codec_ || (stored == 0 && bitmap)) return {pos, stored, true};
    // Compressed: the decompressed size first, -1 where the values follow
    // as they are. What a codec can expand bytes to bounds the size.
    if (stored < 8) fail("buffer " + std::to_string(k) + ": a compressed buffer of " + std::to_string(stored) + " bytes");
    const int64_t declared = b_.at<int64_t>(pos);
    if (declared == -1) return {pos + 8, stored - 8, true};
    const uint64_t ratio = *codec_ == 0 ? 256 : 65536;  // LZ4 frame, Zstandard
    if (declared < 0 || static_cast<uint64_t>(declared) > (stored - 8) * ratio + 65536)
      fail("buffer " + std::to_string(k) + ": " + std::to_string(declared) + " bytes from " +
           std::to_string(stored - 8) + " compressed");
    return {pos + 8, static_cast<uint64_t>(declared), false};
  }

  Buffer sized(Buffer b, uint64_t need, const std::string& col, const char* what) const {
    if (b.size < need)
      fail(col + ": " + std::to_string(b.size) + " bytes of " + what + " where " + std::to_string(need) +
           " are needed");
    return b;
  }

  void validity(uint64_t len, int64_t nulls, const std::string& col) {
    const Buffer b = next_buffer(true);
    if (b.size == 0 && nulls == 0) return;  // all valid: the bitmap may be left out
    sized(b, (len + 7) / 8, col, "validity");
  }

  // Offsets start at 0 or more, never fall, and end within `limit` (the data
  // size); returns the last.
  uint64_t check_offsets(const Buffer& b, uint64_t len, uint64_t width, uint64_t limit,
                         const std::string& col) const {
    int64_t prev = read_int(b.pos, width);
    if (prev < 0) fail(col + ": a negative offset");
    for (uint64_t i = 1; i <= len; ++i) {
      const int64_t o = read_int(b.pos + i * width, width);
      if (o < prev) fail(col + ": offsets that fall");
      prev = o;
    }
    if (static_cast<uint64_t>(prev) > limit || prev > kMaxLength)
      fail(col + ": offsets up to " + std::to_string(prev) + " past " + std::to_string(limit) + " bytes of data");
    return static_cast<uint64_t>(prev);
  }

  // A view longer than 12 bytes points into one of the data buffers.
  void check_views(const Buffer& b, uint64_t len, const std::vector<uint64_t>& sizes,
                   const std::string& col) const {
    for (uint64_t i = 0; i < len; ++i) {
      const uint64_t p = b.pos + 16 * i;
      const int32_t n = b_.at<int32_t>(p);
      if (n < 0) fail(col + ": a view of negative length");
      if (n <= 12) continue;
      const int32_t index = b_.at<int32_t>(p + 8), offset = b_.at<int32_t>(p + 12);
      if (index < 0 || static_cast<uint64_t>(index) >= sizes.size() || offset < 0 ||
          static_cast<uint64_t>(offset) > sizes[index] || static_cast<uint64_t>(n) > sizes[index] - offset)
        fail(col + ": a view outside its data buffers");
    }
  }

  const Bytes& b_;
  uint64_t body_, body_length_;
  std::string where_;
  int64_t length_ = 0;
  Table::Vec nodes_, buffers_;
  std::optional<Table::Vec> variadic_;
  std::optional<int8_t> codec_;
  uint64_t next_node_ = 0, next_buffer_ = 0, next_variadic_ = 0;
};

// Every field of a shape tree that is dictionary-encoded, by id.
void collect_dictionaries(const Shape& s, std::vector<const Shape*>& out) {
  if (s.dictionary_id) out.push_back(&s);
  for (const Shape& c : s.children) collect_dictionaries(c, out);
}

}  // namespace

IpcFacts check_ipc_file(std::span<const uint8_t> bytes) {
  const Bytes b(bytes);
  static constexpr char kMagic[] = "ARROW1";
  const uint64_t size = b.size();
  if (size < 8 + 4 + 6 || std::memcmp(bytes.data(), kMagic, 6) != 0 || std::memcmp(bytes.data() + size - 6, kMagic, 6) != 0)
    bad("no Arrow file magic at its start and end");
  const int32_t footer_length = b.at<int32_t>(size - 10);
  if (footer_length <= 0 || static_cast<uint64_t>(footer_length) > size - 18)
    bad("a footer of " + std::to_string(footer_length) + " bytes");
  const uint64_t footer = size - 10 - static_cast<uint64_t>(footer_length);
  const Table root(b, footer, size - 10, footer + b.at<uint32_t>(footer));
  const auto schema = root.table(1);
  if (!schema) bad("no schema");
  IpcFacts facts;
  std::vector<Shape> fields;
  if (const auto v = schema->vector(1, 4))
    for (uint32_t k = 0; k < v->count; ++k) fields.push_back(shape_of(schema->element(*v, k), 0, facts.time_zones));
  distinct_names(fields, "the schema");
  std::vector<const Shape*> dictionaries;
  for (const Shape& f : fields) collect_dictionaries(f, dictionaries);

  // Blocks: (offset, metadata length, body length); the message, then its body.
  const auto blocks = [&](int field, uint8_t header_type, const char* kind, auto&& check_batch) {
    const auto v = root.vector(field, 24);
    if (!v) return;
    for (uint32_t k = 0; k < v->count; ++k) {
      const std::string where = std::string(kind) + " " + std::to_string(k);
      const int64_t offset = b.at<int64_t>(v->begin + 24ull * k);
      const int32_t meta = b.at<int32_t>(v->begin + 24ull * k + 8);
      const int64_t body_length = b.at<int64_t>(v->begin + 24ull * k + 16);
      if (offset < 8 || meta <= 0 || body_length < 0 || static_cast<uint64_t>(offset) > footer ||
          static_cast<uint64_t>(meta) > footer - offset ||
          static_cast<uint64_t>(body_length) > footer - offset - static_cast<uint64_t>(meta))
        bad(where + ": a block (offset " + std::to_string(offset) + ", metadata " + std::to_string(meta) +
            ", body " + std::to_string(body_length) + ") outside the file");
      const uint64_t at = static_cast<uint64_t>(offset), end = at + static_cast<uint64_t>(meta);
      const bool continuation = b.at<uint32_t>(at) == 0xFFFFFFFFu;
      const uint64_t start = at + (continuation ? 8 : 4);
      const int32_t length = b.at<int32_t>(at + (continuation ? 4 : 0));
      if (length <= 0 || start > end || static_cast<uint64_t>(length) > end - start)
        bad(where + ": a message of " + std::to_string(length) + " bytes in metadata of " + std::to_string(meta));
      const Table message(b, start, start + length, start + b.at<uint32_t>(start));
      if (message.scalar<uint8_t>(1, 0) != header_type) bad(where + ": a message of another kind");
      const auto header = message.table(2);
      if (!header) bad(where + ": a message without its header");
      const int64_t declared_body = message.scalar<int64_t>(3, 0);
      if (declared_body < 0 || static_cast<uint64_t>(declared_body) > footer - end)
        bad(where + ": a body of " + std::to_string(declared_body) + " bytes");
      const uint64_t body = std::min(static_cast<uint64_t>(body_length), static_cast<uint64_t>(declared_body));
      check_batch(*header, end, body, where);
    }
  };
  blocks(2, 2, "dictionary batch", [&](const Table& header, uint64_t body, uint64_t body_length, const std::string& where) {
    const int64_t id = header.scalar<int64_t>(0, 0);
    const Shape* values = nullptr;
    for (const Shape* d : dictionaries)
      if (*d->dictionary_id == id) values = d;
    if (!values) bad(where + ": no field uses dictionary " + std::to_string(id));
    const auto data = header.table(1);
    if (!data) bad(where + ": no values");
    BatchCheck batch(b, *data, body, body_length, where);
    Shape plain = *values;
    plain.dictionary_id.reset();
    batch.field(plain, batch.length(), true);
    batch.finish();
  });
  blocks(3, 3, "record batch", [&](const Table& header, uint64_t body, uint64_t body_length, const std::string& where) {
    BatchCheck batch(b, header, body, body_length, where);
    for (const Shape& f : fields) batch.field(f, batch.length(), true);
    batch.finish();
  });
  return facts;
}

}  // namespace norvalis::frame
