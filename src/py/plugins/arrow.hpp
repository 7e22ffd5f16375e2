// The records that cross the boundary between Polars and the plugin exports:
// the Arrow C data interface (schema and array, as the Arrow project
// documents them) and Polars' series record (one schema, one array per chunk).
#pragma once

#include <cstddef>
#include <cstdint>

// The Arrow C data interface structures are the frame layer's (one
// definition under the standard guard).
#include "frame/arrow_c.hpp"

extern "C" {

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
