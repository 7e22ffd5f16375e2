// Stopping long loops on request.
//
// A loop whose length comes from a caller's parameter counts its work (one
// unit is about one multiply-add) against the calling thread's allowance;
// every kEvery units, a few milliseconds of work, it asks the thread's stop
// check. Only an entry from Python installs a check (it runs the pending
// signal handlers and says whether one raised, so Ctrl-C stops the loop with
// KeyboardInterrupt). Everywhere else, plugins above all, which run without
// the interpreter, there is no check: the allowance is endless and a tick is
// a subtraction and a branch that is never taken.
//
// A stopped loop throws Interrupted, which unwinds to the entry that
// installed the check; it is not a std::exception, so no handler for those
// on the way swallows it. An object must not be left half-changed by it:
// * at the start of a call, before anything changes, `spend(work)` counts
//   the whole call and may stop there (for calls whose work is bounded by
//   the object's memory, so one call never runs long);
// * a call that can run long on an object that outlives it goes through
//   `transact`, which, when a check may come during the call, takes the
//   object's checkpoint first (the little that one call changes, never a
//   copy of the object) and rolls the object back to it if the call stops;
// * constructors and functions, whose objects are dropped when they stop,
//   tick freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/parameter_error.hpp"

namespace norvalis::interrupt {

struct Interrupted {};

// A type whose calls go through transact says so, and says how to undo one
// call:
//   static constexpr bool kStoppable = true;
//   Undo checkpoint() const noexcept;    // what one call may change
//   void rollback(const Undo&) noexcept; // back to the checkpoint
// The checkpoint must cost next to nothing beside the call (a few values,
// the counters of a ring, which of two buffers is current), or every call
// of a large object would pay for a copy of it. The Python layer installs
// the stop check around the calls of such a type, and around no others (so
// they cost nothing more; calls through `spend` alone are bounded, and
// Python checks for signals between them).
template <class T>
concept Stoppable = requires(T& obj, const T& kept) {
  requires T::kStoppable;
  { obj.rollback(kept.checkpoint()) } noexcept;
};

// Units between two checks.
inline constexpr std::int64_t kEvery = std::int64_t{1} << 22;
inline constexpr std::int64_t kEndless = std::numeric_limits<std::int64_t>::max();

// True when the call must stop (the reason is left for the caller that
// installed the check, such as a pending Python exception).
using Check = bool (*)();

struct Budget {
  std::int64_t left = kEndless;  // units until the next check
  Check check = nullptr;
  // The objects a stopped call leaves behind are thrown away (a batch
  // function's fresh indicator, an object under construction): no copies.
  bool disposable = false;
};

inline constinit thread_local Budget t_budget{};

// Installs a check for the scope of one entry, restoring what was there
// (entries nest when Python code runs inside one).
class Scope {
 public:
  Scope(Check check, bool disposable) : budget_(&t_budget), saved_(*budget_) {
    *budget_ = {kEvery, check, disposable};
  }
  ~Scope() { *budget_ = saved_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Budget* budget_;  // one thread-local lookup for both ends
  Budget saved_;
};

// Counts a loop's work against the thread's allowance (or against nothing).
class Ticker {
 public:
  Ticker() : budget_(&t_budget) {}
  // Counts nothing and never stops.
  static Ticker off() { return Ticker(nullptr); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // True when a stop of the running call rolls its object back to the
  // checkpoint transact took (a check may come, and the object outlives the
  // call): a call that keeps something for rollback() keeps it only then.
  bool rolls_back() const { return budget_->check && !budget_->disposable; }

  void operator()(std::uint64_t work) {
    budget_->left -= work < static_cast<std::uint64_t>(kEvery) ? static_cast<std::int64_t>(work) : kEvery;
    if (budget_->left < 0) [[unlikely]] refill();
  }

 private:
  explicit Ticker(std::nullptr_t) : budget_(&none_) {}
  [[gnu::noinline, gnu::cold]] void refill() {
    const Check check = budget_->check;
    budget_->left = check ? kEvery : kEndless;
    if (check && check()) throw Interrupted{};
  }

  Budget none_{};
  Budget* budget_;
};

// Calls smaller than this are not counted by `spend` (no thread-local
// access): the walk that makes many of them counts each call.
inline constexpr std::uint64_t kSmallCall = 4096;

// Counts `work` that a call is about to do, and may stop it there: call it
// before the call changes anything.
inline void spend(std::uint64_t work) {
  if (work < kSmallCall) return;
  Ticker tick;
  tick(work);
}

// Runs body(obj, tick) for a call of about `work` units that changes `obj`
// as it goes. When a check may come during the call, `obj` is rolled back
// to its checkpoint if the call does not complete; otherwise the body runs
// as it is, with no check at all when `obj` outlives the call.
template <class T, class Body>
auto transact(T& obj, std::uint64_t work, Body&& body) {
  static_assert(Stoppable<T>, "a type whose calls go through transact must say kStoppable and give its checkpoint");
  const Budget& b = t_budget;
  Ticker tick;
  if (!b.check || b.disposable) return body(obj, tick);
  if (work < static_cast<std::uint64_t>(b.left)) {
    Scope quiet(nullptr, false);
    return body(obj, tick);
  }
  const auto undo = obj.checkpoint();
  try {
    return body(obj, tick);
  } catch (...) {
    obj.rollback(undo);
    throw;
  }
}

// A parameter that would make a single call's work exceed any use is refused
// before anything is done (ValueError in Python), naming the parameter and
// the largest value accepted.
class ParameterTooLarge : public ParameterRefused {
 public:
  ParameterTooLarge(const char* name, std::uint64_t limit, std::uint64_t value)
      : ParameterRefused(std::string(name) + " must be at most " + std::to_string(limit) + ", got " +
                         std::to_string(value)) {}
};

inline void at_most(const char* name, std::uint64_t value, std::uint64_t limit) {
  if (value > limit) throw ParameterTooLarge(name, limit, value);
}

// The farthest a forecast reaches, in bars: a century of one-minute bars of
// a six-and-a-half-hour session, far beyond any use of a forecast, while a
// call stays within minutes.
inline constexpr std::uint64_t kMaxForecastBars = 10'000'000;

}  // namespace norvalis::interrupt
