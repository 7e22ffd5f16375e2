// A value or an error, for the fallible regime-model operations (fitting,
// decoding, validation, diagnostics). Exceptions stay reserved for misuse that
// no documented caller can reach; ordinary failures are values the caller
// formats behind its own context text.
#pragma once

#include <stdexcept>
#include <utility>
#include <variant>

namespace norvalis::regimes {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  // By value, so that `f().value()` never leaves a dangling reference.
  T value() && { return std::move(checked_value()); }
  const E& error() const {
    if (ok()) throw std::logic_error("result holds a value, not an error");
    return std::get<1>(v_);
  }

 private:
  T& checked_value() {
    if (!ok()) throw std::logic_error("result holds an error, not a value");
    return std::get<0>(v_);
  }
  std::variant<T, E> v_;
};

}  // namespace norvalis::regimes
