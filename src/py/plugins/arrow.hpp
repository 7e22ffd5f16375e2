// The records that cross the boundary between Polars and the plugin exports:
// the Arrow C data interface (schema and array, as the Arrow project
// documents them) and Polars' series record (one schema, one array per chunk).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  std::int64_t flags;
  std::int64_t n_children;
  ArrowSchema** children;
  ArrowSchema* dictionary;
  void (*release)(ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  std::int64_t length;
  std::int64_t null_count;
  std::int64_t offset;
  std::int64_t n_buffers;
  std::int64_t n_children;
  const void** buffers;
  ArrowArray** children;
  ArrowArray* dictionary;
  void (*release)(ArrowArray*);
  void* private_data;
};

struct SeriesExport {
  ArrowSchema* field;
  ArrowArray** arrays;
  std::size_t len;
  void (*release)(SeriesExport*);
  void* private_data;
};

struct CallerContext {
  std::uint64_t bitflags;
};

}  // extern "C"

static_assert(sizeof(ArrowSchema) == 72 && sizeof(ArrowArray) == 80 && sizeof(SeriesExport) == 40);

namespace norvalis_py::plugins {
inline constexpr std::int64_t kArrowFlagNullable = 2;
}
