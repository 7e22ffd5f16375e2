// Fixed-capacity ring behind every windowed indicator.
//
// Capacity is the smallest power of two strictly greater than the requested
// length (16 for a length of 0), so every slot is `counter & mask`. The head
// and tail counters are never reduced modulo the capacity: they only grow
// (push_back / pop_front) or shrink (push_front / pop_back) and may wrap
// around 2^64 harmlessly.
//
// Construction checks the window against the memory available
// (window_memory.hpp): a ring that cannot be had throws WindowTooLarge naming
// the requested length, before anything is allocated. The storage itself
// grows as items arrive, doubling up to the capacity (a huge window costs
// nothing until it fills); it always holds more slots than items, so the
// slots of a full window of n items are those of the whole capacity, and
// nothing allocates once the ring has held n items.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/indicators/window_memory.hpp"

namespace norvalis::utils {

// Capacity for a ring that must hold n items. Throws WindowTooLarge (a
// std::length_error) when the power of two would not fit in 64 bits, rather
// than silently giving a tiny ring.
inline std::uint64_t ring_capacity_for(std::uint64_t n) {
  if (n == 0) return 16;
  if (n >= (std::uint64_t{1} << 63)) refuse_window(n);
  return std::bit_ceil(n + 1);
}

// The check a ring of n items of `item_bytes` each goes through when built.
inline void check_ring_window(std::uint64_t n, std::size_t item_bytes) {
  check_window(n, ring_capacity_for(n), item_bytes);
}

template <class T>
class RingBuffer {
 public:
  RingBuffer() : RingBuffer(with_capacity(0)) {}

  static RingBuffer with_capacity(std::uint64_t n) { return RingBuffer(n, ring_capacity_for(n)); }

  // Takes the items of v; item i goes to slot i, so len = v.size() at once.
  static RingBuffer from(std::vector<T> v) {
    const std::uint64_t m = v.size();
    RingBuffer r(m, ring_capacity_for(m));
    r.reserve_all();
    for (std::uint64_t i = 0; i < m; ++i) r.storage_[i] = std::move(v[i]);
    r.tail_ = m;
    r.len_ = m;
    return r;
  }

  void push_back(const T& x) {
    if (len_ + 1 >= storage_.size() && mask_ + 1 < capacity_) [[unlikely]] grow();
    storage_[tail_ & mask_] = x;
    ++tail_;
    ++len_;
  }
  std::optional<T> pop_front() {
    if (len_ == 0) return std::nullopt;
    T v = storage_[head_ & mask_];
    ++head_;
    --len_;
    return v;
  }
  void push_front(const T& x) {
    if (len_ + 1 >= storage_.size() && mask_ + 1 < capacity_) [[unlikely]] grow();
    --head_;
    storage_[head_ & mask_] = x;
    ++len_;
  }
  std::optional<T> pop_back() {
    if (len_ == 0) return std::nullopt;
    --tail_;
    --len_;
    return storage_[tail_ & mask_];
  }

  std::optional<T> front() const {
    if (len_ == 0) return std::nullopt;
    return storage_[head_ & mask_];
  }
  std::optional<T> back() const {
    if (len_ == 0) return std::nullopt;
    return storage_[(tail_ - 1) & mask_];
  }
  std::optional<T> get(std::uint64_t i) const {
    if (i >= len_) return std::nullopt;
    return storage_[(head_ + i) & mask_];
  }
  // Item i from the front; reading past the contents is a caller bug and is
  // reported by exception rather than by reading a stale slot.
  const T& index(std::uint64_t i) const {
    if (i >= len_) throw std::out_of_range("index out of bounds");
    return storage_[(head_ + i) & mask_];
  }
  T& index_mut(std::uint64_t i) {
    if (i >= len_) throw std::out_of_range("index out of bounds");
    return storage_[(head_ + i) & mask_];
  }
  // Unchecked read for hot loops whose bounds are already established.
  const T& at_unchecked(std::uint64_t i) const { return storage_[(head_ + i) & mask_]; }

  // Raw slots for hot loops over a full window: counter c is slot c & mask().
  // rotate(k) records k pushes each followed by a pop (the caller wrote the
  // k new slots from tail() on): the length stays as it was.
  T* slots() { return storage_.data(); }
  std::uint64_t mask() const { return mask_; }
  void rotate(std::uint64_t k) {
    head_ += k;
    tail_ += k;
  }
  void clear() {
    head_ = tail_;
    len_ = 0;
  }

  // The ring's counters, to go back to: restore(mark) undoes the pushes and
  // pops made since, as long as the pushes wrote only slots that were free
  // at the mark. One push_newest_first or push_oldest_first (with the pop
  // it makes) is such a change: a push writes the free slot beside its end,
  // a pop leaves its item in its slot, and growing the storage moves every
  // item by its counter. Nothing is copied either way.
  struct Mark {
    std::uint64_t head, tail, len;
  };
  Mark mark() const { return {head_, tail_, len_}; }
  void restore(const Mark& m) {
    head_ = m.head;
    tail_ = m.tail;
    len_ = m.len;
  }

  std::uint64_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t head() const { return head_; }
  std::uint64_t tail() const { return tail_; }

  // Oldest-first window of n: item 0 is the oldest, the back is the newest.
  void push_oldest_first(const T& x, std::uint64_t n) {
    push_back(x);
    if (len_ > n) pop_front();
  }
  // Newest-first window of n: item 0 is the newest, item k is k bars ago.
  void push_newest_first(const T& x, std::uint64_t n) {
    push_front(x);
    if (len_ > n) pop_back();
  }

  class Iter {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    Iter() = default;
    Iter(const RingBuffer* r, std::uint64_t pos) : r_(r), pos_(pos) {}
    const T& operator*() const { return r_->at_unchecked(pos_); }
    Iter& operator++() {
      ++pos_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++pos_;
      return t;
    }
    bool operator==(const Iter& o) const { return pos_ == o.pos_; }

   private:
    const RingBuffer* r_ = nullptr;
    std::uint64_t pos_ = 0;
  };
  Iter begin() const { return Iter(this, 0); }
  Iter end() const { return Iter(this, len_); }
  Iter iter() const { return begin(); }

  std::vector<T> to_vec() const {
    std::vector<T> v;
    v.reserve(len_);
    for (std::uint64_t i = 0; i < len_; ++i) v.push_back(at_unchecked(i));
    return v;
  }

 private:
  // The window is checked whole; the storage starts with at most kFirstSlots.
  static constexpr std::uint64_t kFirstSlots = 16;
  RingBuffer(std::uint64_t n, std::uint64_t capacity)
      : storage_((check_window(n, capacity, sizeof(T)), capacity < kFirstSlots ? capacity : kFirstSlots)),
        mask_(storage_.size() - 1),
        capacity_(capacity) {}

  void reserve_all() {
    while (mask_ + 1 < capacity_) grow();
  }
  // Twice the slots: every item moves to its counter's slot in the larger
  // storage, so the counters stay as they are.
  void grow() {
    const std::uint64_t size = (mask_ + 1) * 2, mask = size - 1;
    std::vector<T> bigger(size);
    for (std::uint64_t i = 0; i < len_; ++i) bigger[(head_ + i) & mask] = std::move(storage_[(head_ + i) & mask_]);
    storage_ = std::move(bigger);
    mask_ = mask;
  }

  std::vector<T> storage_;
  std::uint64_t mask_ = 0;
  std::uint64_t capacity_ = 0;
  std::uint64_t tail_ = 0;
  std::uint64_t head_ = 0;
  std::uint64_t len_ = 0;
};

}  // namespace norvalis::utils
