/*
 * Builds the bare field descriptions of results, rebuilds nested struct columns from the walker's
 * flat leaf columns, and copies label or Float64 columns into vectors, filling nulls with a fixed
 * value.
 */
#include "py/plugins/custom_frame.hpp"

namespace norvalis_py::plugins::frame {

Column field_column(const Field& f, std::string_view name) {
  std::vector<Column> children;
  children.reserve(f.children.size());
  // Only the top field takes the caller's name; each child keeps its own.
  for (const Field& c : f.children) children.push_back(field_column(c, c.name));
  return field_of(std::string(name), std::string(f.format), std::move(children));
}

namespace detail {

Column assemble(const Field& f, std::vector<Column>& leaves, std::size_t& next, std::int64_t rows) {
  // Any non-struct format, a "+L" list included, uses up exactly one leaf. A leaf past the end
  // makes at() throw.
  if (f.format != "+s") {
    Column c = std::move(leaves.at(next++));
    c.name = std::string(f.name);
    return c;
  }
  std::vector<Column> children;
  children.reserve(f.children.size());
  // Children use up leaves depth first, the same order flatten uses.
  for (const Field& c : f.children) children.push_back(assemble(c, leaves, next, rows));
  return struct_column(std::string(f.name), std::move(children), rows);
}

}  // namespace detail

std::vector<std::uint32_t> collect_regime_labels(const ColumnView<std::uint32_t>& labels) {
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(labels.length));
  // A null becomes state 0, the same as a real label 0.
  labels.for_each([&](std::uint32_t v, bool valid) { out.push_back(valid ? v : 0u); });
  return out;
}

std::vector<double> collect_f64(const ColumnView<double>& values) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(values.length));
  values.for_each([&](double v, bool valid) { out.push_back(valid ? v : std::numeric_limits<double>::quiet_NaN()); });
  return out;
}

}  // namespace norvalis_py::plugins::frame
