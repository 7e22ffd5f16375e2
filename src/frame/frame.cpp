/*
 * Runs eager row operations on a DataFrame and records them lazily on a LazyFrame. Filtering and
 * sorting both come down to building a vector of row indices and calling DataFrame::take. take
 * gathers every column with the same indices and rebuilds the frame, which repeats the height and
 * duplicate-name checks. LazyFrame methods copy the frame and append a closure; nothing runs until
 * collect applies the steps in order to a copy of the source.
 */
#include "frame/frame.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace norvalis::frame {

// An empty vector gives height 0. Every column must match the first column's height, and each name
// is checked against all earlier ones, so duplicates are found in quadratic time.
DataFrame::DataFrame(std::vector<Column> columns) : columns_(std::move(columns)) {
  height_ = columns_.empty() ? 0 : columns_[0].size();
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].size() != height_)
      throw FrameError(FrameError::Kind::ShapeMismatch,
                       "could not create a new DataFrame: height of column \"" + columns_[i].name() + "\" (" +
                           std::to_string(columns_[i].size()) + ") does not match height of column \"" +
                           columns_[0].name() + "\" (" + std::to_string(height_) + ")");
    for (size_t j = 0; j < i; ++j)
      if (columns_[j].name() == columns_[i].name())
        throw FrameError(FrameError::Kind::Duplicate,
                         "column with name '" + columns_[i].name() + "' has more than one occurrence");
  }
}

std::vector<std::string> DataFrame::names() const {
  std::vector<std::string> out;
  for (const Column& c : columns_) out.push_back(c.name());
  return out;
}

const Column* DataFrame::find(std::string_view name) const {
  for (const Column& c : columns_)
    if (c.name() == name) return &c;
  return nullptr;
}

const Column& DataFrame::column(std::string_view name) const {
  if (const Column* c = find(name)) return *c;
  std::string valid;
  // Lists every column in the error text: columns a and b give ["a", "b"].
  for (size_t i = 0; i < columns_.size(); ++i) valid += (i ? ", \"" : "\"") + columns_[i].name() + "\"";
  throw FrameError(FrameError::Kind::ColumnNotFound,
                   "unable to find column \"" + std::string(name) + "\"; valid columns: [" + valid + "]");
}

// Applies one index list to every column, so rows stay aligned across columns.
DataFrame DataFrame::take(std::span<const int64_t> rows) const {
  std::vector<Column> out;
  out.reserve(columns_.size());
  for (const Column& c : columns_) out.push_back(frame::take(c, rows));
  return DataFrame(std::move(out));
}

namespace {

template <class Keep>
DataFrame filter_rows(const DataFrame& df, Keep&& keep) {
  // Indices are collected in increasing order, so filters keep the original row order.
  std::vector<int64_t> rows;
  for (int64_t i = 0; i < df.height(); ++i)
    if (keep(i)) rows.push_back(i);
  return df.take(rows);
}

// Raw 64-bit values of integer and temporal columns, for range filters.
bool read_i64_like(const Column& c, int64_t i, int64_t& out) {
  // A null row returns false, which callers treat as failing the test. UInt64 is left out because
  // its values can exceed int64_t; the narrower unsigned types widen without loss.
  if (!c.is_valid(i)) return false;
  switch (c.dtype().id) {
    case TypeId::Int8: out = c.physical<int8_t>().value(i); return true;
    case TypeId::Int16: out = c.physical<int16_t>().value(i); return true;
    case TypeId::Int32: case TypeId::Date: out = c.physical<int32_t>().value(i); return true;
    case TypeId::Int64: case TypeId::Datetime: case TypeId::Duration: case TypeId::Time:
      out = c.physical<int64_t>().value(i); return true;
    case TypeId::UInt8: out = c.physical<uint8_t>().value(i); return true;
    case TypeId::UInt16: out = c.physical<uint16_t>().value(i); return true;
    case TypeId::UInt32: out = c.physical<uint32_t>().value(i); return true;
    default: return false;
  }
}

// Accepts exactly the types that read_i64_like handles, so a column passing this check never hits
// its default case.
bool is_i64_like(const DataType& t) {
  return (t.is_integer() && t.id != TypeId::UInt64) || t.id == TypeId::Date || t.id == TypeId::Datetime ||
         t.id == TypeId::Duration || t.id == TypeId::Time;
}

}  // namespace

DataFrame filter_eq(const DataFrame& df, std::string_view column, std::string_view value) {
  const Column& c = df.column(column);
  // Only String columns can be compared with a string value, and null rows never match.
  if (c.dtype().id != TypeId::String)
    throw FrameError(FrameError::Kind::InvalidOperation,
                     "cannot compare string with numeric type (" + c.dtype().name() + ")");
  const StringView v = c.str();
  return filter_rows(df, [&](int64_t i) { return v.is_valid(i) && v.value(i) == value; });
}

DataFrame filter_between(const DataFrame& df, std::string_view column, int64_t lo, int64_t hi) {
  const Column& c = df.column(column);
  if (!is_i64_like(c.dtype()))
    throw FrameError(FrameError::Kind::InvalidOperation,
                     "cannot filter column \"" + c.name() + "\" of type " + c.dtype().name() +
                         " by an integer range");
  // Both bounds are inclusive and null rows are dropped; if lo > hi, no row is kept.
  return filter_rows(df, [&](int64_t i) {
    int64_t x;
    return read_i64_like(c, i, x) && x >= lo && x <= hi;
  });
}

DataFrame sort_by(const DataFrame& df, std::string_view column) {
  const Column& c = df.column(column);
  std::vector<int64_t> rows(static_cast<size_t>(df.height()));
  std::iota(rows.begin(), rows.end(), int64_t{0});
  // Wraps a less-than so that nulls sort before every valid value and compare equal to each other.
  // Only two valid rows reach less, and the stable sort keeps the original order among equal keys.
  const auto nulls_first = [&](auto&& less) {
    return [&, less](int64_t a, int64_t b) {
      const bool va = c.is_valid(a), vb = c.is_valid(b);
      if (va != vb) return !va;
      return va && less(a, b);
    };
  };
  const TypeId id = c.dtype().id;
  if (id == TypeId::String) {
    const StringView v = c.str();
    std::stable_sort(rows.begin(), rows.end(), nulls_first([&](int64_t a, int64_t b) { return v.value(a) < v.value(b); }));
  } else if (id == TypeId::Boolean) {
    const BoolView v = c.boolean();
    std::stable_sort(rows.begin(), rows.end(), nulls_first([&](int64_t a, int64_t b) { return v.value(a) < v.value(b); }));
  } else if (id == TypeId::UInt64) {
    const auto v = c.physical<uint64_t>();
    std::stable_sort(rows.begin(), rows.end(), nulls_first([&](int64_t a, int64_t b) { return v.value(a) < v.value(b); }));
  } else if (c.dtype().is_float()) {
    // Total order: NaN after every number, NaNs equal among themselves.
    std::vector<double> keys(static_cast<size_t>(df.height()));
    // Keys are read for every row, nulls included, but nulls_first never compares a null row's
    // key.
    for (int64_t i = 0; i < df.height(); ++i)
      keys[i] = id == TypeId::Float32 ? static_cast<double>(c.physical<float>().value(i)) : c.physical<double>().value(i);
    const auto key = [&](int64_t i) { return keys[i]; };
    std::stable_sort(rows.begin(), rows.end(), nulls_first([&](int64_t a, int64_t b) {
      const double x = key(a), y = key(b);
      // NaN is never less than anything, and every number is less than NaN, so [2, NaN, 1] sorts
      // to [1, 2, NaN].
      if (std::isnan(x)) return false;
      return std::isnan(y) || x < y;
    }));
  } else if (is_i64_like(c.dtype())) {
    std::stable_sort(rows.begin(), rows.end(), nulls_first([&](int64_t a, int64_t b) {
      int64_t x = 0, y = 0;
      // Both rows are valid here, so these reads always succeed.
      read_i64_like(c, a, x);
      read_i64_like(c, b, y);
      return x < y;
    }));
  } else {
    // Types such as Struct, Categorical or Binary fail instead of being sorted.
    throw FrameError(FrameError::Kind::InvalidOperation, "cannot sort by a column of type " + c.dtype().name());
  }
  return df.take(rows);
}

// Adds the step to a copy, leaving this frame's plan unchanged, so one LazyFrame can branch into
// several plans.
LazyFrame LazyFrame::with(Step step) const {
  LazyFrame out = *this;
  out.steps_.push_back(std::move(step));
  return out;
}

LazyFrame LazyFrame::filter_eq(std::string column, std::string value) const {
  // The strings are moved into the closure so the step owns them after the caller's arguments are
  // gone.
  return with([column = std::move(column), value = std::move(value)](const DataFrame& df) {
    return frame::filter_eq(df, column, value);
  });
}

LazyFrame LazyFrame::filter_between(std::string column, int64_t lo, int64_t hi) const {
  return with([column = std::move(column), lo, hi](const DataFrame& df) {
    return frame::filter_between(df, column, lo, hi);
  });
}

LazyFrame LazyFrame::sort_by(std::string column) const {
  return with([column = std::move(column)](const DataFrame& df) { return frame::sort_by(df, column); });
}

// Starts from a copy of the source, so collect can run more than once. Errors such as a missing
// column surface only here, when the step that needs it runs.
DataFrame LazyFrame::collect() const {
  DataFrame df = *source_;
  for (const Step& s : steps_) df = s(df);
  return df;
}

}  // namespace norvalis::frame
