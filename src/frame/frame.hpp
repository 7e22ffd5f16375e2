// Eager frames (named columns of one height) and a small lazy query: the
// filters and the sort a backtest needs, applied on collect.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/column.hpp"

namespace norvalis::frame {

class DataFrame {
 public:
  DataFrame() = default;
  // Frame assembly: names must be distinct and lengths equal (FrameError).
  explicit DataFrame(std::vector<Column> columns);

  int64_t height() const { return height_; }
  size_t width() const { return columns_.size(); }
  const std::vector<Column>& columns() const { return columns_; }
  std::vector<std::string> names() const;
  // nullptr when there is no column of that name.
  const Column* find(std::string_view name) const;
  // Throws FrameError (ColumnNotFound) naming the column.
  const Column& column(std::string_view name) const;

  // Rows by index, in the given order (indices are bounds-checked).
  DataFrame take(std::span<const int64_t> rows) const;

 private:
  std::vector<Column> columns_;
  int64_t height_ = 0;
};

// Rows whose String column equals the literal; nulls never match.
DataFrame filter_eq(const DataFrame& df, std::string_view column, std::string_view value);
// Rows whose integer or Datetime column lies in [lo, hi] (raw stored values);
// nulls never match.
DataFrame filter_between(const DataFrame& df, std::string_view column, int64_t lo, int64_t hi);
// Stable ascending sort by one column; nulls first, NaN after every number.
DataFrame sort_by(const DataFrame& df, std::string_view column);

// A frame plus a list of steps run in order on collect. Copying is cheap:
// the source frame is shared, not copied.
class LazyFrame {
 public:
  LazyFrame() : source_(std::make_shared<const DataFrame>()) {}
  explicit LazyFrame(DataFrame df) : source_(std::make_shared<const DataFrame>(std::move(df))) {}

  LazyFrame filter_eq(std::string column, std::string value) const;
  LazyFrame filter_between(std::string column, int64_t lo, int64_t hi) const;
  LazyFrame sort_by(std::string column) const;
  // Runs the steps; a failing step throws its FrameError.
  DataFrame collect() const;

 private:
  using Step = std::function<DataFrame(const DataFrame&)>;
  LazyFrame with(Step step) const;

  std::shared_ptr<const DataFrame> source_;
  std::vector<Step> steps_;
};

}  // namespace norvalis::frame
