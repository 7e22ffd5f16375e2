/*
 * Implements the time-unit helpers and the clock declared in the header. A process-wide atomic
 * function pointer holds the clock. now_utc calls whatever function it currently holds, and
 * set_clock swaps in a new one in a single atomic exchange, falling back to the system clock on
 * null. set_clock returns the previous function so a caller, such as a test with a fixed clock,
 * can put it back afterwards.
 */
#include "backtest/timestamp.hpp"

#include <atomic>
#include <chrono>

namespace norvalis::backtest {

namespace {

UtcTimestamp system_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Nanoseconds since the epoch for any current system time lie well inside the representable
  // years, so the optional is dereferenced without a check.
  return *UtcTimestamp::from_count(ns, frame::TimeUnit::Nanoseconds);
}

std::atomic<ClockFn> g_clock{&system_now};

}  // namespace

std::optional<UtcTimestamp> UtcTimestamp::from_count(int64_t count, frame::TimeUnit unit) {
  switch (unit) {
    case frame::TimeUnit::Seconds: return from_ticks<1>(count);
    case frame::TimeUnit::Milliseconds: return from_ticks<1000>(count);
    case frame::TimeUnit::Microseconds: return from_ticks<1000000>(count);
    case frame::TimeUnit::Nanoseconds: return from_ticks<1000000000>(count);
  }
  // Reached only for a value outside the four enumerators.
  return std::nullopt;
}

const char* unit_name(frame::TimeUnit unit) {
  switch (unit) {
    case frame::TimeUnit::Seconds: return "seconds";
    case frame::TimeUnit::Milliseconds: return "milliseconds";
    case frame::TimeUnit::Microseconds: return "microseconds";
    case frame::TimeUnit::Nanoseconds: return "nanoseconds";
  }
  return "?";
}

UtcTimestamp now_utc() { return g_clock.load()(); }

// The exchange returns the function it replaced, so save and restore need no separate load.
ClockFn set_clock(ClockFn fn) { return g_clock.exchange(fn ? fn : &system_now); }

}  // namespace norvalis::backtest
