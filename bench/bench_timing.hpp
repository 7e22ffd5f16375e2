// Timing helper shared by the C++ benchmarks: the best of several runs.
#pragma once

#include <chrono>

namespace bench {

// Smallest wall time in seconds of `reps` calls of f.
template <class F>
double best_seconds(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace bench
