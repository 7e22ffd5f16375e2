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

  // A count of `PerSecond` ticks since the epoch; nullopt when out of range.
  // The divisor is a constant so that column loops convert without a
  // hardware division per row.
  template <int64_t PerSecond>
  static std::optional<UtcTimestamp> from_ticks(int64_t count) {
    int64_t s = count / PerSecond;
    int64_t rem = count % PerSecond;
    if (rem < 0) {  // floor division
      s -= 1;
      rem += PerSecond;
    }
    if (s < kMinSeconds || s > kMaxSeconds) return std::nullopt;
    return UtcTimestamp{s, static_cast<uint32_t>(rem * (1000000000 / PerSecond))};
  }
  // A count of `unit` since the epoch; nullopt when out of range.
  static std::optional<UtcTimestamp> from_count(int64_t count, frame::TimeUnit unit);
  static std::optional<UtcTimestamp> from_seconds(int64_t s) { return from_ticks<1>(s); }

  // Whole Unix seconds, rounded towards the past.
  int64_t unix_seconds() const { return seconds; }

  auto operator<=>(const UtcTimestamp&) const = default;
};

// Ticks of a unit per second.
constexpr int64_t ticks_per_second(frame::TimeUnit unit) {
  switch (unit) {
    case frame::TimeUnit::Seconds: return 1;
    case frame::TimeUnit::Milliseconds: return 1000;
    case frame::TimeUnit::Microseconds: return 1000000;
    case frame::TimeUnit::Nanoseconds: return 1000000000;
  }
  return 1;
}

// The instant of a count already known to be in range.
inline UtcTimestamp instant(int64_t ticks, frame::TimeUnit unit) {
  const int64_t per = ticks_per_second(unit);
  int64_t s = ticks / per, rem = ticks % per;
  if (rem < 0) {
    s -= 1;
    rem += per;
  }
  return UtcTimestamp{s, static_cast<uint32_t>(rem * (1000000000 / per))};
}

// Whole Unix seconds (rounded down) of a count; each case divides by a
// constant.
inline int64_t to_unix_seconds(int64_t ticks, frame::TimeUnit unit) {
  const auto floor_div = [](int64_t x, int64_t per) { return x / per - ((x % per) < 0 ? 1 : 0); };
  switch (unit) {
    case frame::TimeUnit::Seconds: return ticks;
    case frame::TimeUnit::Milliseconds: return floor_div(ticks, 1000);
    case frame::TimeUnit::Microseconds: return floor_div(ticks, 1000000);
    case frame::TimeUnit::Nanoseconds: return floor_div(ticks, 1000000000);
  }
  return ticks;
}

// Lower-case name of a time unit ("milliseconds"), for messages.
const char* unit_name(frame::TimeUnit unit);

// The current UTC time, read through the installed clock function.
UtcTimestamp now_utc();

// Installs the clock function read by now_utc (nullptr: the system clock)
// and returns the previous one. Tests install a fixed clock.
using ClockFn = UtcTimestamp (*)();
ClockFn set_clock(ClockFn fn);

}  // namespace norvalis::backtest
