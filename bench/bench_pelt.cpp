// PELT change-point search on 100,000 points.
//
// Baseline, measured in the same run: std::sort of a copy of the same
// series (an O(T log T) pass over the same data); the table shows the
// search's time and its ratio to that sort.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_timing.hpp"
#include "core/regimes/pelt.hpp"

using namespace norvalis::regimes;
using bench::best_seconds;

namespace {

// Piecewise-constant levels (segments of 200 to 2,000 points, or none) plus
// unit noise.
std::vector<double> series(std::size_t t_len, bool changes, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_int_distribution<int> seg_len(200, 2000);
  std::vector<double> out;
  out.reserve(t_len);
  while (out.size() < t_len) {
    const double level = changes ? 5.0 * z(rng) : 0.0;
    for (int i = seg_len(rng); i > 0 && out.size() < t_len; --i) out.push_back(level + z(rng));
  }
  return out;
}

}  // namespace

int main() {
  const std::size_t t_len = 100000;
  const double penalty = 2.0 * std::log(static_cast<double>(t_len));  // BIC-like, unit noise
  std::printf("%-34s %12s %12s %10s %8s\n", "case (T = 100000)", "sort [ms]", "pelt [ms]", "ratio", "points");
  for (bool changes : {true, false}) {
    const auto x = series(t_len, changes, 7);
    const double t_sort = best_seconds(10, [&] {
      std::vector<double> copy = x;
      std::sort(copy.begin(), copy.end());
    });
    std::size_t found = 0;
    const double t_pelt = best_seconds(3, [&] { found = PELT(penalty, 10).detect(x).size(); });
    std::printf("%-34s %12.3f %12.3f %10.1f %8zu\n", changes ? "level shifts every 200-2000 points" : "noise only",
                t_sort * 1e3, t_pelt * 1e3, t_pelt / t_sort, found);
  }
  return 0;
}
