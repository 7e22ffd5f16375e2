/*
 * Gives ColumnBuffer its memory and turns a filled buffer into a frame column without copying.
 * Requests under 4 MiB use malloc; larger ones are rounded up to whole 2 MiB pages, aligned to 2
 * MiB and, on Linux, advised for huge pages. Either way the shared_ptr frees with std::free, and
 * finish passes that same ownership on to the column.
 */
#include "backtest/buffer.hpp"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace norvalis::backtest {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{4} << 20;  // smaller buffers use plain pages

void* allocate(size_t bytes) {
  // A zero size is taken as one byte, since malloc(0) may return null and would then read as
  // failure.
  if (bytes == 0) bytes = 1;
  if (bytes < kHugeFrom) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  // aligned_alloc needs a size that is a multiple of the alignment: 5 MiB becomes 6 MiB.
  const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
  return p;
}

}  // namespace

template <class T>
ColumnBuffer<T>::ColumnBuffer(size_t n) : n_(n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  data_ = std::shared_ptr<T>(static_cast<T*>(allocate(n * sizeof(T))), [](T* p) { std::free(p); });
}

template <class T>
frame::Column ColumnBuffer<T>::finish(std::string name, frame::DataType dtype) {
  if (frame::fixed_width(dtype.id) != static_cast<int>(sizeof(T)))
    throw frame::FrameError(frame::FrameError::Kind::InvalidOperation, "buffer width does not match " + dtype.name());
  frame::ColumnStorage st;
  st.length = static_cast<int64_t>(n_);
  st.null_count = 0;
  st.values = data_.get();
  frame::Column c(std::move(name), std::move(dtype), std::move(st), std::shared_ptr<const void>(std::move(data_)));
  n_ = 0;
  return c;
}

template class ColumnBuffer<double>;
template class ColumnBuffer<int64_t>;
template class ColumnBuffer<int32_t>;
template class ColumnBuffer<uint64_t>;

}  // namespace norvalis::backtest
