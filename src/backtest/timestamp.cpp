#include "backtest/timestamp.hpp"

#include <atomic>
#include <chrono>

namespace norvalis::backtest {

namespace {

UtcTimestamp system_now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return *UtcTimestamp::from_count(ns, frame::TimeUnit::Nanoseconds);
}

std::atomic<ClockFn> g_clock{&system_now};

}  // namespace

std::optional<UtcTimestamp> UtcTimestamp::from_count(int64_t count, frame::TimeUnit unit) {
  int64_t per_second = 1;
  switch (unit) {
    case frame::TimeUnit::Seconds: per_second = 1; break;
    case frame::TimeUnit::Milliseconds: per_second = 1000; break;
    case frame::TimeUnit::Microseconds: per_second = 1000000; break;
    case frame::TimeUnit::Nanoseconds: per_second = 1000000000; break;
  }
  int64_t s = count / per_second;
  int64_t rem = count % per_second;
  if (rem < 0) {  // floor division
    s -= 1;
    rem += per_second;
  }
  if (s < kMinSeconds || s > kMaxSeconds) return std::nullopt;
  return UtcTimestamp{s, static_cast<uint32_t>(rem * (1000000000 / per_second))};
}

UtcTimestamp now_utc() { return g_clock.load()(); }

ClockFn set_clock(ClockFn fn) { return g_clock.exchange(fn ? fn : &system_now); }

}  // namespace norvalis::backtest
