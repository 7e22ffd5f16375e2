// Minimum and maximum that pass over a NaN operand (a NaN never wins; NaN
// only when both are NaN), written inline: the library calls for them are
// not inlined and these sit in per-bar loops.
#pragma once

namespace norvalis::indicators {

inline double max_skip_nan(double a, double b) { return (b > a || a != a) ? b : a; }
inline double min_skip_nan(double a, double b) { return (b < a || a != a) ? b : a; }

}  // namespace norvalis::indicators
