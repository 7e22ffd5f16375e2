// The streaming contract shared by every core indicator.
//
// An indicator is a plain value: built by its constructor, fed one sample at a
// time through `next`, and dropped by its owner. A sample is one float or a
// fixed group of two to four floats (passed as separate arguments); the output
// type is fixed per indicator. There is no reset: build a new value instead.
#pragma once

#include <concepts>

namespace norvalis::traits {

template <class T, class... In>
concept Next = requires(T t, In... in) { t.next(in...); };

template <class T, class... In>
  requires Next<T, In...>
using NextOutput = decltype(std::declval<T&>().next(std::declval<In>()...));

}  // namespace norvalis::traits
