// Storage for the large per-bar output columns of a run.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "frame/column.hpp"

namespace norvalis::backtest {

// n values of T, left uninitialised for the writer (copies share them). Large buffers ask the
// system for transparent huge pages (as NumPy does for its large arrays):
// a fresh column then costs a few page faults instead of one per 4 KiB.
// The buffer becomes a frame column without a copy.
template <class T>
class ColumnBuffer {
 public:
  ColumnBuffer() = default;
  explicit ColumnBuffer(size_t n);
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return n_; }
  T& operator[](size_t i) { return data_.get()[i]; }
  const T& operator[](size_t i) const { return data_.get()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + n_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + n_; }
  const T& back() const { return data_.get()[n_ - 1]; }
  std::span<const T> values() const { return {data(), n_}; }
  // Hands the values over to a column without nulls; the buffer is empty
  // afterwards.
  frame::Column finish(std::string name, frame::DataType dtype);

 private:
  std::shared_ptr<T> data_;
  size_t n_ = 0;
};

extern template class ColumnBuffer<double>;
extern template class ColumnBuffer<int64_t>;
extern template class ColumnBuffer<int32_t>;
extern template class ColumnBuffer<uint64_t>;

}  // namespace norvalis::backtest
