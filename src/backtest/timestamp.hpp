// UTC instants of the backtest and the one place the wall clock is read.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "frame/dtype.hpp"

namespace norvalis::backtest {

// An instant on the UTC time line: whole seconds since 1970-01-01T00:00:00Z
// (rounded down) plus the nanosecond within that second.
struct UtcTimestamp {
  int64_t seconds = 0;
  uint32_t nanos = 0;

  // Representable range: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
  static constexpr int64_t kMinSeconds = -62135596800;
  static constexpr int64_t kMaxSeconds = 253402300799;

  // A count of `unit` since the epoch; nullopt when out of range.
  static std::optional<UtcTimestamp> from_count(int64_t count, frame::TimeUnit unit);
  static std::optional<UtcTimestamp> from_seconds(int64_t s) { return from_count(s, frame::TimeUnit::Seconds); }

  // Whole Unix seconds, rounded towards the past.
  int64_t unix_seconds() const { return seconds; }

  auto operator<=>(const UtcTimestamp&) const = default;
};

// The current UTC time, read through the installed clock function.
UtcTimestamp now_utc();

// Installs the clock function read by now_utc (nullptr: the system clock)
// and returns the previous one. Tests install a fixed clock.
using ClockFn = UtcTimestamp (*)();
ClockFn set_clock(ClockFn fn);

}  // namespace norvalis::backtest
