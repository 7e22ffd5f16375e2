#include "core/indicators/window_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace norvalis::utils {

namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// "Key:   123 kB" from a /proc file, in bytes; kNone when absent.
std::uint64_t proc_kb(const char* path, const char* key) noexcept {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return kNone;
  const std::size_t klen = std::strlen(key);
  char line[256];
  std::uint64_t out = kNone;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kb = 0;
    if (std::strncmp(line, key, klen) == 0 && line[klen] == ':' && std::sscanf(line + klen + 1, "%llu", &kb) == 1) {
      out = static_cast<std::uint64_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return out;
}

// One unsigned number from a file; false for "max" (no limit) or no file.
bool read_u64(const char* path, std::uint64_t& out) noexcept {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  unsigned long long v = 0;
  const bool ok = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  out = v;
  return ok;
}

// What a resource limit leaves, given what is in use; kNone without a limit.
std::uint64_t limit_room(int resource, std::uint64_t used) noexcept {
  rlimit r{};
  if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY || used == kNone) return kNone;
  const std::uint64_t limit = r.rlim_cur;
  return limit > used ? limit - used : 0;
}

std::string text(std::uint64_t n) { return std::to_string(n); }

}  // namespace

std::uint64_t memory_headroom() noexcept {
  std::uint64_t avail = proc_kb("/proc/meminfo", "MemAvailable");
  if (avail == kNone) {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) avail = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }
  auto lower = [&avail](std::uint64_t room) {
    if (room < avail) avail = room;
  };
  std::uint64_t limit = 0, used = 0;
  if (read_u64("/sys/fs/cgroup/memory.max", limit) && read_u64("/sys/fs/cgroup/memory.current", used)) {
    lower(limit > used ? limit - used : 0);
  }
  // A process limit (ulimit -v, ulimit -d) makes the allocation fail long
  // before the system runs out; only the memory not yet mapped counts.
  lower(limit_room(RLIMIT_AS, proc_kb("/proc/self/status", "VmSize")));
  lower(limit_room(RLIMIT_DATA, proc_kb("/proc/self/status", "VmData")));
  return avail;
}

void refuse_window(std::uint64_t n) {
  throw WindowTooLarge("memory allocation failed: a window of " + text(n) + " values is too large to allocate");
}

void check_large_window(std::uint64_t n, std::uint64_t items, std::size_t item_bytes) {
  if (item_bytes != 0 && items > std::numeric_limits<std::uint64_t>::max() / item_bytes) refuse_window(n);
  const std::uint64_t bytes = items * item_bytes;
  if (bytes <= kUncheckedWindowBytes) return;
  const std::uint64_t headroom = memory_headroom();
  if (bytes > headroom) {
    throw WindowTooLarge("memory allocation failed: a window of " + text(n) + " values needs " + text(bytes) +
                         " bytes, more than the " + text(headroom) + " bytes available");
  }
  // No single allocation of the process can exceed what a size_t counts.
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) refuse_window(n);
}

}  // namespace norvalis::utils
