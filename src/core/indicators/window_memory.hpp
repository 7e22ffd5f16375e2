// Refusing windows that cannot be had, before anything is allocated.
//
// Every window an indicator reserves up front (a ring of n values, a table
// of n weights) is checked here: a size that cannot be represented, or that
// needs more bytes than the process can still take, throws WindowTooLarge
// naming the window. The Python layer raises it as MemoryError with its text,
// the plugin layer stores its text as the call's error. Zero-filling a window
// larger than the memory left would otherwise get the whole process killed,
// or take gigabytes before anything fails.
//
// Only large windows ask the system (one comparison otherwise), so building
// an indicator costs the same as before for every ordinary size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace norvalis::utils {

// A window that does not fit. A length_error, so code that treats any
// impossible size alike keeps doing so; what() is the whole message,
// "memory allocation failed: a window of N values ...".
class WindowTooLarge : public std::length_error {
 public:
  using std::length_error::length_error;
};

// Windows up to this many bytes are never checked against the system.
inline constexpr std::uint64_t kUncheckedWindowBytes = std::uint64_t{64} << 20;

// Bytes this process can still take: the smallest of what the system
// reports as available, the container's memory limit and the process's own
// address-space and data limits, each less what is already in use. The
// largest number when none can be read (nothing is refused then).
std::uint64_t memory_headroom() noexcept;

// Throws WindowTooLarge: "... a window of n values is too large to allocate".
[[noreturn]] void refuse_window(std::uint64_t n);

// The check for `items` values of `item_bytes` each, reserved for a window
// of n values (n is what the message names).
void check_large_window(std::uint64_t n, std::uint64_t items, std::size_t item_bytes);

inline void check_window(std::uint64_t n, std::uint64_t items, std::size_t item_bytes) {
  if (items <= kUncheckedWindowBytes / item_bytes) return;
  check_large_window(n, items, item_bytes);
}

}  // namespace norvalis::utils
