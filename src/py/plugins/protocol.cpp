#include "py/plugins/protocol.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/indicators/ring_buffer.hpp"
#include "core/numeric.hpp"
#include "frame/arrow_io.hpp"

namespace norvalis_py::plugins {

// ================================================================ last error

namespace {

thread_local std::string last_error;  // empty until this thread's first failure
std::atomic<bool> hook_installed{false};

// Assigning a text of at most 15 characters never allocates (small-string
// buffer or the capacity already held), so this cannot fail.
void store_panic() noexcept { last_error.assign("PANIC"); }

}  // namespace

void record_plugin_error(std::string_view text) noexcept {
  if (text.find('\0') != std::string_view::npos) return store_panic();
  try {
    last_error.assign(text);
  } catch (...) {
    store_panic();
  }
}

void record_plugin_panic(std::string_view plugin, std::string_view message) noexcept {
  store_panic();
  // Before the first version query every report is printed, as a process
  // without our hook would; afterwards only when POLARS_VERBOSE is "1".
  if (hook_installed.load(std::memory_order_relaxed)) {
    const char* verbose = std::getenv("POLARS_VERBOSE");
    if (verbose == nullptr || std::strcmp(verbose, "1") != 0) return;
  }
  std::fprintf(stderr, "norvalis plugin '%.*s' panicked: %.*s\n", static_cast<int>(plugin.size()), plugin.data(),
               static_cast<int>(message.size()), message.data());
}

void record_current_exception(std::string_view plugin) noexcept {
  try {
    throw;
  } catch (const PluginError& e) {
    record_plugin_error(e.text());
  } catch (const norvalis::utils::WindowTooLarge& e) {
    record_plugin_error(e.what());
  } catch (const std::bad_alloc&) {
    record_plugin_error("memory allocation failed");
  } catch (const std::exception& e) {
    record_plugin_panic(plugin, e.what());
  } catch (...) {
    record_plugin_panic(plugin, "unknown exception");
  }
}

bool cpu_has_fma() noexcept { return norvalis::numeric::cpu_has_fma(); }

void check_window(std::uint64_t n, std::size_t item_bytes) {
  try {
    norvalis::utils::check_ring_window(n, item_bytes);
  } catch (const norvalis::utils::WindowTooLarge& e) {
    throw PluginError(e.what());
  }
}

// ================================================================ data types

// The frame layer's table, so a type reads the same in every error of the
// library; a schema it cannot read is "Unknown".
std::string dtype_name(const ArrowSchema& schema) {
  try {
    return norvalis::frame::dtype_from_schema(schema).name();
  } catch (const norvalis::frame::FrameError&) {
    return "Unknown";
  }
}

std::string dtype_error_text(std::string_view expected, const InputSeries& s) {
  return "invalid series dtype: expected `" + std::string(expected) + "`, got `" + s.dtype + "` for series with name `" + s.name + "`";
}

// ================================================================ inputs

namespace {

// Releases what is left of a host record exactly once: its chunk arrays not
// yet moved out, then the record itself.
void release_record(SeriesExport& r) noexcept {
  if (r.release == nullptr) return;  // empty or already released: nothing of it is ours
  if (r.arrays != nullptr) {
    for (std::size_t j = 0; j < r.len; ++j) {
      ArrowArray* a = r.arrays[j];
      if (a != nullptr && a->release != nullptr) a->release(a);
    }
  }
  r.release(&r);
}

void release_chunks(std::vector<ArrowArray>& chunks) noexcept {
  for (ArrowArray& a : chunks) {
    if (a.release != nullptr) a.release(&a);
  }
  chunks.clear();
}

// Reads one host record: checks what every import needs and moves the chunk
// arrays out (the record keeps released husks). Throws Panic.
InputSeries import_record(SeriesExport& r, std::size_t index) {
  auto bad = [&](const char* what) { return Panic("input " + std::to_string(index) + " cannot be imported: " + what); };
  if (r.release == nullptr) throw bad("the record was already released");
  const ArrowSchema* schema = r.field;
  if (schema == nullptr || schema->release == nullptr || schema->format == nullptr) throw bad("missing or released schema");
  if (r.len > 0 && r.arrays == nullptr) throw bad("missing chunk list");
  InputSeries s;
  s.name = schema->name != nullptr ? schema->name : "";
  s.format = schema->format;
  s.dictionary = schema->dictionary != nullptr;
  s.dtype = dtype_name(*schema);
  s.chunks.reserve(r.len);
  try {
    for (std::size_t j = 0; j < r.len; ++j) {
      ArrowArray* a = r.arrays[j];
      if (a == nullptr || a->release == nullptr) throw bad("missing or released chunk");
      if (a->length < 0 || a->offset < 0 || a->length > std::numeric_limits<std::int64_t>::max() - a->offset) throw bad("invalid chunk length");
      if (a->length > std::numeric_limits<std::int64_t>::max() - s.length) throw bad("series too long");
      s.chunks.push_back(*a);
      a->release = nullptr;  // moved: the copy in s.chunks owns it now
      s.length += a->length;
    }
  } catch (...) {
    release_chunks(s.chunks);
    throw;
  }
  return s;
}

}  // namespace

Inputs::Inputs(const SeriesExport* records, std::size_t n, std::string_view plugin, InputCount count)
    : plugin_(plugin), count_(count) {
  // The records are ours to consume even though the host hands them as const.
  auto* recs = const_cast<SeriesExport*>(records);
  if (n > 0 && recs == nullptr) throw Panic("input records missing");
  std::size_t i = 0;
  try {
    series_.reserve(n);
    for (; i < n; ++i) {
      InputSeries s = import_record(recs[i], i);
      release_record(recs[i]);  // its chunks were moved out: frees only the record
      series_.push_back(std::move(s));  // capacity reserved: cannot throw
    }
  } catch (...) {
    // The record that failed and every one after it: released all the same.
    for (std::size_t k = i; k < n; ++k) release_record(recs[k]);
    for (InputSeries& s : series_) release_chunks(s.chunks);
    throw;
  }
}

Inputs::~Inputs() {
  for (InputSeries& s : series_) release_chunks(s.chunks);
}

const InputSeries& Inputs::at(std::size_t i) const {
  if (i >= series_.size()) throw PluginError(count_error());
  return series_[i];
}

std::string Inputs::count_error() const {
  const std::string takes = std::to_string(count_.min) + (count_.more ? " or more input columns"
                                                          : count_.min == 1 ? " input column" : " input columns");
  return "plugin `" + plugin_ + "` takes " + takes + ", got " + std::to_string(series_.size());
}

namespace {

// Checks a primitive chunk's buffers; returns (validity, values) pointers.
std::pair<const std::uint8_t*, const void*> primitive_buffers(const ArrowArray& a, const InputSeries& s) {
  if (a.n_buffers != 2 || a.buffers == nullptr) throw Panic("input '" + s.name + "' cannot be imported: expected two buffers");
  const void* values = a.buffers[1];
  if (values == nullptr && a.length > 0) throw Panic("input '" + s.name + "' cannot be imported: missing values buffer");
  const auto* validity = static_cast<const std::uint8_t*>(a.buffers[0]);
  // null_count 0 promises no nulls; -1 (unknown) means the bitmap must be read.
  if (a.null_count == 0) validity = nullptr;
  return {validity, values};
}

}  // namespace

template <class T>
ColumnView<T> Inputs::primitive(std::size_t i, const char* format, const char* dtype) const {
  const InputSeries& s = at(i);
  if (s.format != format || s.dictionary) throw PluginError(dtype_error_text(dtype, s));
  ColumnView<T> v;
  v.chunks.reserve(s.chunks.size());
  for (const ArrowArray& a : s.chunks) {
    auto [validity, values] = primitive_buffers(a, s);
    if (a.length == 0) continue;
    v.chunks.push_back({static_cast<const T*>(values) + a.offset, validity, a.offset, a.length});
  }
  v.length = s.length;
  return v;
}

ColumnView<double> Inputs::float64(std::size_t i) const { return primitive<double>(i, "g", "Float64"); }
ColumnView<std::uint32_t> Inputs::uint32(std::size_t i) const { return primitive<std::uint32_t>(i, "I", "UInt32"); }

BoolColumnView Inputs::boolean(std::size_t i) const {
  const InputSeries& s = at(i);
  if (s.format != "b" || s.dictionary) throw PluginError(dtype_error_text("Boolean", s));
  BoolColumnView v;
  for (const ArrowArray& a : s.chunks) {
    auto [validity, values] = primitive_buffers(a, s);
    if (a.length == 0) continue;
    v.chunks.push_back({static_cast<const std::uint8_t*>(values), a.offset, validity, a.offset, a.length});
  }
  v.length = s.length;
  return v;
}

// ================================================================ outputs

namespace {

// Result columns are large and short-lived: the host releases one soon
// after the call that made it. Below the C library's largest dynamic mmap
// threshold (32 MiB on 64-bit glibc), an ordinary block is soon recycled from
// the heap that the last released column went back to, so its pages are
// already in place; a block that must come fresh from the system is zeroed
// page by page on first touch, which costs more than most kernels spend on
// their arithmetic. Blocks beyond that size come fresh from the system
// whatever we do, and are taken in whole huge pages (a few hundred times
// fewer faults). Nothing is kept between calls by this code either way.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFreshFromSystem = std::size_t{32} << 20;

}  // namespace

namespace {

// A block of at least `bytes` bytes, aligned to 64 (huge pages for blocks
// that come fresh from the system); `rounded` receives its size.
void* allocate_block(std::size_t bytes, std::size_t& rounded) {
  void* p = nullptr;
  if (bytes >= kFreshFromSystem) {
    rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < bytes) throw std::bad_alloc();
    p = std::aligned_alloc(kHugePage, rounded);
    if (p == nullptr) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
  }
  // Rounded up to whole cache lines; at least one, so no buffer is NULL.
  rounded = bytes == 0 ? 64 : (bytes + 63) / 64 * 64;
  if (rounded < bytes) throw std::bad_alloc();
  p = std::aligned_alloc(64, rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

Buffer::Buffer(std::size_t bytes) { p_ = allocate_block(bytes, bytes_); }

Buffer::~Buffer() {
  if (!block_) std::free(p_);
}

void Buffer::grow(std::size_t bytes) {
  if (bytes <= bytes_) return;
  Buffer bigger(bytes);
  if (p_ != nullptr) std::memcpy(bigger.p_, p_, bytes_);
  *this = std::move(bigger);
}

std::vector<Buffer> Buffer::carve(std::span<const std::size_t> bytes) {
  if (bytes.size() == 1) {  // nothing to share
    std::vector<Buffer> one;
    one.emplace_back(bytes[0]);
    return one;
  }
  // Each part starts on a cache line and holds at least one.
  std::vector<std::size_t> start(bytes.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t part = bytes[i] == 0 ? 64 : (bytes[i] + 63) / 64 * 64;
    if (part < bytes[i] || total > std::numeric_limits<std::size_t>::max() - part) throw std::bad_alloc();
    start[i] = total;
    total += part;
  }
  std::size_t rounded = 0;
  void* p = allocate_block(total, rounded);
  // Should the control block fail to allocate, the deleter frees p.
  const std::shared_ptr<void> block(p, [](void* q) { std::free(q); });
  std::vector<Buffer> parts(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    parts[i].p_ = static_cast<char*>(p) + start[i];
    parts[i].bytes_ = (i + 1 < bytes.size() ? start[i + 1] : rounded) - start[i];
    parts[i].block_ = block;
  }
  return parts;
}

void NullMask::reserve(std::int64_t capacity) {
  if (capacity <= capacity_) return;
  if (bits_) {
    const std::size_t old_bytes = bits_.bytes();
    bits_.grow(static_cast<std::size_t>((capacity + 7) / 8));
    std::memset(static_cast<std::uint8_t*>(bits_.data()) + old_bytes, 0xff, bits_.bytes() - old_bytes);
  }
  capacity_ = capacity;
}

void NullMask::set_null(std::int64_t row, std::int64_t capacity) {
  if (!bits_) {
    // First null: every row so far (and every later one until cleared) is valid.
    capacity_ = capacity > row ? capacity : row + 1;
    bits_ = Buffer(static_cast<std::size_t>((capacity_ + 7) / 8));
    std::memset(bits_.data(), 0xff, bits_.bytes());
  } else if (row >= capacity_) {
    reserve(row + 1 > capacity ? row + 1 : capacity);
  }
  auto* b = static_cast<std::uint8_t*>(bits_.data());
  b[row >> 3] &= static_cast<std::uint8_t>(~(1u << (row & 7)));
  ++nulls_;
}

template <class T>
void PrimitiveBuilder<T>::reserve(std::int64_t n) {
  if (n <= cap_) return;
  if (static_cast<std::uint64_t>(n) > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
  values_.grow(static_cast<std::size_t>(n) * sizeof(T));
  mask_.reserve(n);
  cap_ = n;
}

template class PrimitiveBuilder<double>;
template class PrimitiveBuilder<std::int32_t>;
template class PrimitiveBuilder<std::uint32_t>;
template class PrimitiveBuilder<std::int64_t>;
template class PrimitiveBuilder<std::uint64_t>;

std::size_t column_bytes(std::int64_t rows, std::size_t width) {
  if (rows < 0 || static_cast<std::uint64_t>(rows) > std::numeric_limits<std::size_t>::max() / width) throw std::bad_alloc();
  return static_cast<std::size_t>(rows) * width;
}

std::vector<PrimitiveBuilder<double>> float_fields(std::size_t k, std::int64_t rows) {
  const std::vector<std::size_t> bytes(k, column_bytes(rows, sizeof(double)));
  std::vector<Buffer> parts = Buffer::carve(bytes);
  std::vector<PrimitiveBuilder<double>> fields;
  fields.reserve(k);
  for (Buffer& b : parts) fields.emplace_back(std::move(b), rows);
  return fields;
}

BoolBuilder::BoolBuilder(std::int64_t capacity) { reserve(capacity < 64 ? 64 : capacity); }

void BoolBuilder::reserve(std::int64_t n) {
  if (n <= cap_) return;
  const std::size_t old = bits_.bytes();
  bits_.grow(static_cast<std::size_t>((n + 7) / 8));
  std::memset(static_cast<std::uint8_t*>(bits_.data()) + old, 0, bits_.bytes() - old);
  mask_.reserve(n);
  cap_ = n;
}

void BoolBuilder::push(bool v) {
  if (len_ == cap_) reserve(cap_ * 2);
  if (v) static_cast<std::uint8_t*>(bits_.data())[len_ >> 3] |= static_cast<std::uint8_t>(1u << (len_ & 7));
  ++len_;
}

void BoolBuilder::push_null() {
  if (len_ == cap_) reserve(cap_ * 2);
  mask_.set_null(len_, cap_);
  ++len_;
}

Column BoolBuilder::finish(std::string name) && { return plain_column(std::move(name), "b", len_, mask_, std::move(bits_)); }

ListBuilder::ListBuilder(std::int64_t capacity) : items_(capacity), offsets_(capacity + 1) { offsets_.push(0); }

void ListBuilder::push_offset() {
  offsets_.push(items_.len());
  ++len_;
}

void ListBuilder::push(std::span<const double> values) {
  for (double x : values) items_.push(x);
  push_offset();
}

void ListBuilder::push_null() {
  mask_.set_null(len_, offsets_.capacity());
  push_offset();
}

Column ListBuilder::finish(std::string name) && {
  Column offsets = std::move(offsets_).finish("");
  Column c = plain_column(std::move(name), "+L", len_, mask_, std::move(offsets.buffers[1]));
  c.children.push_back(std::move(items_).finish("item"));
  return c;
}

Column plain_column(std::string name, const char* format, std::int64_t length, NullMask& mask, Buffer&& data) {
  Column c;
  c.name = std::move(name);
  c.format = format;
  c.length = length;
  c.null_count = mask.nulls();
  c.buffers.push_back(mask.take());
  c.buffers.push_back(std::move(data));
  return c;
}

Column struct_column(std::string name, std::vector<Column> fields, std::int64_t length) {
  for (const Column& f : fields) {
    // Never broadcast: a field of one row repeated down a longer column
    // would put one bar's value on every bar.
    if (f.length != length) {
      throw PluginError("lengths don't match: expected struct fields to have given length. given = " +
                        std::to_string(length) + ", field length = " + std::to_string(f.length) + ".");
    }
  }
  Column c;
  c.name = std::move(name);
  c.format = "+s";
  c.length = length;
  c.buffers.emplace_back();  // no validity: struct rows are never null
  c.children = std::move(fields);
  return c;
}

Column field_of(std::string name, std::string format, std::vector<Column> children) {
  Column c;
  c.name = std::move(name);
  c.format = std::move(format);
  c.children = std::move(children);
  return c;
}

namespace {

// The children of an exported schema or array, built in order; when one
// fails, those already built are released again.
template <class T>
struct Children {
  std::vector<T> items;
  std::vector<T*> ptrs;

  template <class Cols, class Make>
  void build(Cols& cols, Make make) {
    items.resize(cols.size());
    ptrs.resize(cols.size());
    std::size_t made = 0;
    try {
      for (; made < cols.size(); ++made) {
        make(cols[made], items[made]);
        ptrs[made] = &items[made];
      }
    } catch (...) {
      for (std::size_t i = 0; i < made; ++i) items[i].release(&items[i]);
      throw;
    }
  }
  T** data() { return ptrs.empty() ? nullptr : ptrs.data(); }
};

// Release callback of a schema or array whose private data owns its children.
template <class Private, class T>
void release_owned(T* x) {
  auto* p = static_cast<Private*>(x->private_data);
  for (auto& c : p->children.items) {
    if (c.release != nullptr) c.release(&c);
  }
  delete p;
  x->release = nullptr;
}

struct SchemaPrivate {
  std::string format, name;
  Children<ArrowSchema> children;
};

// Fills `out` (which owns nothing yet) from the column's field.
void make_schema(const Column& c, ArrowSchema& out) {
  auto p = std::make_unique<SchemaPrivate>();
  p->format = c.format;
  p->name = c.name;
  p->children.build(c.children, make_schema);
  out = ArrowSchema{};
  out.format = p->format.c_str();
  out.name = p->name.c_str();
  out.flags = kArrowFlagNullable;
  out.n_children = static_cast<std::int64_t>(c.children.size());
  out.children = p->children.data();
  out.release = release_owned<SchemaPrivate, ArrowSchema>;
  out.private_data = p.release();
}

struct ArrayPrivate {
  std::vector<Buffer> buffers;
  std::vector<const void*> buffer_ptrs;
  Children<ArrowArray> children;
};

// Moves the column's buffers into a new array.
void make_array(Column& c, ArrowArray& out) {
  auto p = std::make_unique<ArrayPrivate>();
  p->buffer_ptrs.reserve(c.buffers.size());
  p->children.build(c.children, make_array);
  p->buffers = std::move(c.buffers);
  for (const Buffer& b : p->buffers) p->buffer_ptrs.push_back(b.data());
  out = ArrowArray{};
  out.length = c.length;
  out.null_count = c.null_count;
  out.n_buffers = static_cast<std::int64_t>(p->buffer_ptrs.size());
  out.n_children = static_cast<std::int64_t>(c.children.size());
  out.buffers = p->buffer_ptrs.empty() ? nullptr : p->buffer_ptrs.data();
  out.children = p->children.data();
  out.release = release_owned<ArrayPrivate, ArrowArray>;
  out.private_data = p.release();
}

struct SeriesPrivate {
  ArrowSchema schema{};
  ArrowArray array{};
  ArrowArray* arrays[1] = {&array};
};

// Frees the schema and the holders. The array is never released here: the
// host moved it out before calling this on its copy of the record.
void release_series(SeriesExport* s) {
  auto* p = static_cast<SeriesPrivate*>(s->private_data);
  if (p->schema.release != nullptr) p->schema.release(&p->schema);
  delete p;
  s->release = nullptr;
}

}  // namespace

void export_result_series(Column&& result, SeriesExport* slot) {
  if (slot == nullptr) throw Panic("missing result slot");
  auto p = std::make_unique<SeriesPrivate>();
  make_schema(result, p->schema);
  try {
    make_array(result, p->array);
  } catch (...) {
    p->schema.release(&p->schema);
    throw;
  }
  // The new record is written even when releasing the old one throws.
  std::exception_ptr failed;
  if (slot->release != nullptr) {
    try {
      slot->release(slot);
    } catch (...) {
      failed = std::current_exception();
    }
  }
  slot->field = &p->schema;
  slot->arrays = p->arrays;
  slot->len = 1;
  slot->release = release_series;
  slot->private_data = p.release();
  if (failed) std::rethrow_exception(failed);
}

void export_field(Column&& field, ArrowSchema* slot) {
  if (slot == nullptr) throw Panic("missing result slot");
  ArrowSchema made{};
  make_schema(field, made);
  if (slot->release != nullptr) slot->release(slot);
  *slot = made;
}

std::vector<InputField> read_input_fields(const ArrowSchema* fields, std::size_t n) {
  if (n > 0 && fields == nullptr) throw PluginError("unreadable input fields: no schema given");
  std::vector<InputField> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ArrowSchema& s = fields[i];
    if (s.release == nullptr || s.format == nullptr) {
      throw PluginError("unreadable input field " + std::to_string(i) + ": released schema or no format");
    }
    out.push_back({s.name != nullptr ? s.name : "", s.format});
  }
  return out;
}

Column field_from_first_input(const std::vector<InputField>& fields, const char* format) {
  if (fields.empty()) throw PluginError("the output field is named after the first input, but no input field was given");
  return field_of(fields[0].name, format);
}

// ================================================================ input lengths

namespace {

// The one row of a literal input of a type plugins read (Float64, UInt32,
// Boolean) repeated `rows` times, in place of its chunks. Inputs of other
// types stay as they are: taking them as a plugin input fails on the type.
void repeat_literal(InputSeries& s, std::int64_t rows) {
  const bool bits = s.format == "b";
  const std::size_t width = s.format == "g" ? 8 : s.format == "I" ? 4 : 0;
  if (s.dictionary || (!bits && width == 0)) return;
  const ArrowArray* one = nullptr;
  for (const ArrowArray& a : s.chunks)
    if (a.length == 1) one = &a;
  if (one == nullptr) return;
  const auto [validity, values] = primitive_buffers(*one, s);
  const bool valid = validity == nullptr || bit_is_set(validity, one->offset);
  const auto n = static_cast<std::size_t>(rows);
  if (!bits && n > std::numeric_limits<std::size_t>::max() / width) throw std::bad_alloc();
  const std::size_t bitmap_bytes = (n + 7) / 8;
  Column c;
  c.format = s.format;
  c.length = rows;
  c.null_count = valid ? 0 : rows;
  c.buffers.emplace_back();
  if (!valid) {
    c.buffers[0] = Buffer(bitmap_bytes);
    std::memset(c.buffers[0].data(), 0, bitmap_bytes);
  }
  Buffer data(bits ? bitmap_bytes : n * width);
  const auto* v = static_cast<const std::uint8_t*>(values);
  if (bits) {
    std::memset(data.data(), bit_is_set(v, one->offset) ? 0xff : 0, bitmap_bytes);
  } else if (width == 8) {
    double x;
    std::memcpy(&x, v + static_cast<std::size_t>(one->offset) * 8, 8);
    std::fill_n(static_cast<double*>(data.data()), n, x);
  } else {
    std::uint32_t x;
    std::memcpy(&x, v + static_cast<std::size_t>(one->offset) * 4, 4);
    std::fill_n(static_cast<std::uint32_t*>(data.data()), n, x);
  }
  c.buffers.push_back(std::move(data));
  ArrowArray repeated{};
  make_array(c, repeated);
  release_chunks(s.chunks);
  s.chunks.push_back(repeated);  // the vector kept its capacity: cannot throw
  s.length = rows;
}

}  // namespace

void Inputs::conform() {
  if (!count_.more && series_.size() > count_.min) throw PluginError(count_error());
  // The common length: the first that is not one row (one row when all are).
  std::int64_t rows = 1;
  for (const InputSeries& s : series_) {
    if (s.length != 1) {
      rows = s.length;
      break;
    }
  }
  bool differ = false;
  for (const InputSeries& s : series_) differ |= s.length != 1 && s.length != rows;
  if (differ) {
    std::string lengths;
    for (const InputSeries& s : series_) lengths += (lengths.empty() ? "" : ", ") + std::to_string(s.length);
    throw PluginError("plugin `" + plugin_ + "` got input columns of lengths " + lengths +
                      ": every input needs the same length, or length 1 for a literal repeated on every row");
  }
  if (rows == 1) return;
  for (InputSeries& s : series_)
    if (s.length == 1) repeat_literal(s, rows);
}

}  // namespace norvalis_py::plugins

// ================================================================ library exports

NORVALIS_PLUGIN_EXPORT std::uint32_t _polars_plugin_get_version() {
  // The first query marks verbose panic reports as wanted from now on; the
  // host always asks before its first call.
  norvalis_py::plugins::hook_installed.exchange(true, std::memory_order_relaxed);
  return 1;
}

NORVALIS_PLUGIN_EXPORT const char* _polars_plugin_get_last_error_message() {
  return norvalis_py::plugins::last_error.c_str();
}
