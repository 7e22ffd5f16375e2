// What every plugin export shares: failure reporting through the calling
// thread's last-error text, the import of Polars' input series (zero-copy,
// every record released exactly once on every path), typed column views, the
// output builders and the export of the result. The plugin template in
// plugin.hpp strings these together; plugins with unusual shapes can call
// them directly from a `compute` function of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "py/plugins/arrow.hpp"

// Every symbol the host looks up: C linkage, visible from the shared object.
#define NORVALIS_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace norvalis_py::plugins {

// ---------------------------------------------------------------- failures

// A failure whose text becomes the last error as it is (keyword-record and
// data-type errors, and the plugin's own messages).
class PluginError : public std::exception {
 public:
  explicit PluginError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }

 private:
  std::string text_;
};

// A broken contract (a malformed input record, a missing input): the last
// error becomes "PANIC"; the message is only printed when POLARS_VERBOSE=1.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Stores `text` as the calling thread's last error; a text holding a NUL byte
// cannot be handed to C and becomes "PANIC".
void record_plugin_error(std::string_view text) noexcept;
// Stores "PANIC" and prints the report to stderr: always before the first
// version query, afterwards only when POLARS_VERBOSE is exactly "1".
void record_plugin_panic(std::string_view plugin, std::string_view message) noexcept;
// Maps the exception being handled (call only inside a catch block) to the
// last error: PluginError and a refused window -> its text, std::bad_alloc
// -> an allocation message, anything else -> "PANIC".
void record_current_exception(std::string_view plugin) noexcept;

// Whether the processor (and the system) supports fused multiply-add
// instructions: row loops are compiled for both cases.
bool cpu_has_fma() noexcept;

// Refuses windows that cannot be allocated before an indicator tries to
// (a ring of `n` items holding `item_bytes` each): a size that cannot be
// represented, or that exceeds the memory still available to the process,
// is a PluginError ("memory allocation failed: ..."). Zero-filling a window
// larger than memory would get the whole host process killed. The check is
// the core's (core/indicators/window_memory.hpp), which every ring also runs
// when built; a core refusing its own window leaves the same text.
void check_window(std::uint64_t n, std::size_t item_bytes = sizeof(double));

// ---------------------------------------------------------------- inputs

// Polars' display name of an Arrow type ("Float64", "Int64", "List(String)").
std::string dtype_name(const ArrowSchema& schema);

// One imported input: its name and type, and its chunks, moved out of the
// host's record (we own them until the call ends).
struct InputSeries {
  std::string name;
  std::string format;
  // Dictionary-encoded (Categorical, Enum): the format is only the codes'
  // type, so such a column never passes for a plain column of that type.
  bool dictionary = false;
  std::string dtype;  // display name, for error texts
  std::vector<ArrowArray> chunks;
  std::int64_t length = 0;
};

// How many input columns a plugin takes: exactly `min`, or with `more`
// `min` or more (the extra columns playing the last one's role).
struct InputCount {
  std::size_t min = 1;
  bool more = false;
};

// One contiguous chunk of a primitive column, offset already applied.
// `validity` is null when the chunk has no nulls.
template <class T>
struct ChunkView {
  const T* values = nullptr;
  const std::uint8_t* validity = nullptr;
  std::int64_t validity_bit = 0;  // bit index of the first row in `validity`
  std::int64_t length = 0;
};

inline bool bit_is_set(const std::uint8_t* bits, std::int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

template <class T>
struct ColumnView {
  std::vector<ChunkView<T>> chunks;
  std::int64_t length = 0;

  // f(value, valid) for every row in order; a null row passes T{}.
  template <class F>
  void for_each(F&& f) const {
    for (const ChunkView<T>& c : chunks) {
      for (std::int64_t i = 0; i < c.length; ++i) {
        const bool valid = c.validity == nullptr || bit_is_set(c.validity, c.validity_bit + i);
        f(valid ? c.values[i] : T{}, valid);
      }
    }
  }
};

// Boolean columns are bit-packed: `values` holds bits, starting at `value_bit`.
struct BoolChunkView {
  const std::uint8_t* values = nullptr;
  std::int64_t value_bit = 0;
  const std::uint8_t* validity = nullptr;
  std::int64_t validity_bit = 0;
  std::int64_t length = 0;
};

struct BoolColumnView {
  std::vector<BoolChunkView> chunks;
  std::int64_t length = 0;

  template <class F>
  void for_each(F&& f) const {
    for (const BoolChunkView& c : chunks) {
      for (std::int64_t i = 0; i < c.length; ++i) {
        const bool valid = c.validity == nullptr || bit_is_set(c.validity, c.validity_bit + i);
        f(valid && bit_is_set(c.values, c.value_bit + i), valid);
      }
    }
  }
};

// The call's input series. Construction imports all `n` records in order and
// releases each record once it is read; the chunk arrays are released when
// this object goes. A record that cannot be imported throws Panic, after every
// record (the ones after it included) has been released. `plugin` and
// `count` (the plugin's name and how many columns it takes) only word the
// errors below.
class Inputs {
 public:
  Inputs(const SeriesExport* records, std::size_t n, std::string_view plugin = "", InputCount count = {});
  ~Inputs();
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  // Gives every input the same length, once the keyword record is read and
  // before any input is: more columns than the plugin takes are refused, an
  // input of one row is a literal, repeated to the others' length (as
  // Polars broadcasts), and any other difference in length is refused. Both
  // refusals are PluginErrors naming the plugin and the counts or lengths;
  // no plugin ever cuts its inputs to the shortest one.
  void conform();

  std::size_t size() const { return series_.size(); }
  // Input i, or a PluginError naming the plugin's column count when fewer
  // inputs were passed.
  const InputSeries& at(std::size_t i) const;
  // Input i viewed with its exact type (no cast): Panic when missing,
  // PluginError with the data-type text when of another type.
  ColumnView<double> float64(std::size_t i) const;
  ColumnView<std::uint32_t> uint32(std::size_t i) const;
  BoolColumnView boolean(std::size_t i) const;

 private:
  template <class T>
  ColumnView<T> primitive(std::size_t i, const char* format, const char* dtype) const;
  std::string count_error() const;
  std::vector<InputSeries> series_;
  std::string plugin_;
  InputCount count_;
};

// "invalid series dtype: expected `Float64`, got `Int64` for series with name `x`"
std::string dtype_error_text(std::string_view expected, const InputSeries& s);

// ---------------------------------------------------------------- outputs

// A heap block aligned for any Arrow consumer (64 bytes), freed with the
// owning column or exported array; or one part of a block shared by several
// buffers (carve), freed with the last of them.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t bytes);
  Buffer(Buffer&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), bytes_(std::exchange(o.bytes_, 0)), block_(std::move(o.block_)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(bytes_, o.bytes_);
    std::swap(block_, o.block_);
    return *this;
  }
  ~Buffer();
  void* data() const { return p_; }
  std::size_t bytes() const { return bytes_; }
  explicit operator bool() const { return p_ != nullptr; }
  void grow(std::size_t bytes);  // keeps the contents (a carved part moves to a block of its own)

  // One buffer per entry of `bytes`, all parts of one allocation. The
  // columns of one result are released together: as one block they go back
  // to the heap as one free range, which the C library keeps for the next
  // call, where columns freed one by one can together pass its trim
  // threshold and hand their pages back, to be faulted in and zeroed again.
  static std::vector<Buffer> carve(std::span<const std::size_t> bytes);

 private:
  void* p_ = nullptr;
  std::size_t bytes_ = 0;
  std::shared_ptr<void> block_;  // set for a carved part: owns the whole block
};

// An owned Arrow array with its field: what a compute export returns. A
// column without buffers also serves as a bare field (field exports).
struct Column {
  std::string name;
  std::string format;  // Arrow format: "g" Float64, "i" Int32, "I" UInt32, "L" UInt64, "b" Boolean, "+s" struct, "+L" list
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  std::vector<Buffer> buffers;  // in Arrow order; an empty Buffer is exported as NULL
  std::vector<Column> children;
};

// Validity bitmap that only exists once a null was written: a column
// without nulls never pays for it and is exported without one.
class NullMask {
 public:
  void set_null(std::int64_t row, std::int64_t capacity);
  void reserve(std::int64_t capacity);  // keeps earlier bits; new bits valid
  std::int64_t nulls() const { return nulls_; }
  Buffer take() { return std::move(bits_); }

 private:
  Buffer bits_;
  std::int64_t nulls_ = 0;
  std::int64_t capacity_ = 0;
};

// A column of a validity bitmap (taken from `mask`; none without nulls) and
// one data buffer.
Column plain_column(std::string name, const char* format, std::int64_t length, NullMask& mask, Buffer&& data);

template <class T>
constexpr const char* arrow_format();
template <>
constexpr const char* arrow_format<double>() { return "g"; }
template <>
constexpr const char* arrow_format<std::int32_t>() { return "i"; }
template <>
constexpr const char* arrow_format<std::uint32_t>() { return "I"; }
template <>
constexpr const char* arrow_format<std::int64_t>() { return "l"; }
template <>
constexpr const char* arrow_format<std::uint64_t>() { return "L"; }

// Builds one primitive column row by row. Reserve the row count up front
// when it is known; pushing past it grows the buffers.
template <class T>
class PrimitiveBuilder {
 public:
  explicit PrimitiveBuilder(std::int64_t capacity = 0) { reserve(capacity < 16 ? 16 : capacity); }
  // Rows written into `values` (a carved part of at least `capacity` rows).
  PrimitiveBuilder(Buffer&& values, std::int64_t capacity) : values_(std::move(values)) { reserve(capacity); }
  void push(T v) {
    if (len_ == cap_) reserve(cap_ * 2);
    data()[len_++] = v;
  }
  void push_null() {
    if (len_ == cap_) reserve(cap_ * 2);
    mask_.set_null(len_, cap_);
    data()[len_++] = T{};
  }
  // Direct access for kernels that know the row count: write rows [0, n) and
  // call set_len(n).
  T* data() { return static_cast<T*>(values_.data()); }
  NullMask& mask() { return mask_; }
  std::int64_t capacity() const { return cap_; }
  void set_len(std::int64_t n) { len_ = n; }
  std::int64_t len() const { return len_; }

  Column finish(std::string name) && { return plain_column(std::move(name), arrow_format<T>(), len_, mask_, std::move(values_)); }

 private:
  void reserve(std::int64_t n);
  Buffer values_;
  NullMask mask_;
  std::int64_t len_ = 0;
  std::int64_t cap_ = 0;
};

extern template class PrimitiveBuilder<double>;
extern template class PrimitiveBuilder<std::int32_t>;
extern template class PrimitiveBuilder<std::uint32_t>;
extern template class PrimitiveBuilder<std::int64_t>;
extern template class PrimitiveBuilder<std::uint64_t>;

// The bytes of `rows` values of `width` bytes (std::bad_alloc beyond size_t).
std::size_t column_bytes(std::int64_t rows, std::size_t width);

// `k` Float64 columns of `rows` rows, their values carved from one block
// (see Buffer::carve): the fields of one struct result.
std::vector<PrimitiveBuilder<double>> float_fields(std::size_t k, std::int64_t rows);

class BoolBuilder {
 public:
  explicit BoolBuilder(std::int64_t capacity = 0);
  void push(bool v);
  void push_null();
  Column finish(std::string name) &&;

 private:
  void reserve(std::int64_t n);
  Buffer bits_;
  NullMask mask_;
  std::int64_t len_ = 0;
  std::int64_t cap_ = 0;
};

// A List(Float64) column built one list at a time.
class ListBuilder {
 public:
  explicit ListBuilder(std::int64_t capacity = 0);
  void push(std::span<const double> values);
  void push_null();
  Column finish(std::string name) &&;

 private:
  void push_offset();
  PrimitiveBuilder<double> items_;
  PrimitiveBuilder<std::int64_t> offsets_;
  NullMask mask_;
  std::int64_t len_ = 0;
};

// A struct column (rows never null) from field columns of the given length;
// a field of another length is refused with a PluginError.
Column struct_column(std::string name, std::vector<Column> fields, std::int64_t length);

// A bare field for field exports: name and format, children for structs.
Column field_of(std::string name, std::string format, std::vector<Column> children = {});

// Exports the result into the slot: builds the new record, then releases
// what the slot held and writes the record (the last act, so a failure
// before it leaves the slot as it was).
void export_result_series(Column&& result, SeriesExport* slot);
// Same for a field export's answer.
void export_field(Column&& field, ArrowSchema* slot);

// The input fields a field export receives, read without being released.
// Throws PluginError when a schema cannot be read.
struct InputField {
  std::string name;
  std::string format;
};
std::vector<InputField> read_input_fields(const ArrowSchema* fields, std::size_t n);
// The usual answer: the first input field's name with the given format.
Column field_from_first_input(const std::vector<InputField>& fields, const char* format);

// The canonical quiet NaN every NaN row is written as.
inline constexpr std::uint64_t kCanonicalNaNBits = 0x7ff8000000000000ULL;

}  // namespace norvalis_py::plugins
