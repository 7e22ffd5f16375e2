// Sorting floats that may hold NaN. A comparator that treats NaN as equal to
// everything is not a strict weak order (undefined behaviour in std::sort);
// these put NaN after every number instead, -inf and +inf included, in both
// directions, so that NaN always ends up last as the worst value.
#pragma once

#include <algorithm>
#include <cmath>

namespace norvalis::numeric {

// a before b in ascending order with NaN last.
inline bool nan_last_less(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// a before b in descending order with NaN last (after -inf).
inline bool nan_last_greater(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a > b); }

// Stable ascending sort of a range of doubles, NaN last.
template <class It>
void stable_sort_nan_last(It first, It last) {
  std::stable_sort(first, last, nan_last_less);
}

// Stable sort of items by a double key, ascending or descending, NaN last.
template <class It, class Key>
void stable_sort_by_key_nan_last(It first, It last, Key key, bool descending = false) {
  std::stable_sort(first, last, [&](const auto& a, const auto& b) {
    return descending ? nan_last_greater(key(a), key(b)) : nan_last_less(key(a), key(b));
  });
}

}  // namespace norvalis::numeric
