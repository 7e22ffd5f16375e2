// EM fitting cost per iteration of the hidden Markov model on 1,000 and
// 10,000 observations, 2 and 3 states, with and without the shape search.
//
// Baseline, measured in the same run: one scaled forward pass of the same
// model over the same data; the table shows each fit's time per iteration
// and its ratio to that pass. Fits use tol = 0 so that every one runs its
// full iteration count.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_timing.hpp"
#include "core/regimes/gaussian_hmm.hpp"

using namespace norvalis::regimes;
using bench::best_seconds;

namespace {

std::vector<double> regime_series(std::size_t t_len, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  const double sds[3] = {0.5, 1.0, 2.0};
  std::vector<double> out;
  out.reserve(t_len);
  int regime = 0;
  for (std::size_t t = 0; t < t_len; ++t) {
    if (uniform() >= 0.98) regime = (regime + 1) % 3;
    double u1;
    do u1 = uniform();
    while (u1 <= 0.0);
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * uniform());
    out.push_back(sds[regime] * z);
  }
  return out;
}

}  // namespace

int main() {
  std::printf("%-32s %14s %14s %10s\n", "case", "forward [ms]", "per iter [ms]", "ratio");
  struct Case {
    const char* name;
    std::uint64_t n, iters;
    bool shapes;
  };
  const Case cases[] = {{"2 states", 2, 20, false},
                        {"3 states", 3, 20, false},
                        {"2 states, shape search", 2, 5, true},
                        {"3 states, shape search", 3, 5, true}};
  volatile double sink = 0.0;
  for (std::size_t t_len : {1000u, 10000u}) {
    const auto x = regime_series(t_len, 42);
    for (const Case& c : cases) {
      const GaussianHmmFitConfig cfg{c.n, c.iters, 0.0, c.shapes, c.shapes};
      GaussianHmmFitResult fit;
      const double t_fit = best_seconds(3, [&] { fit = gaussian_hmm::fit_em(x, cfg).value(); });
      const double t_fwd =
          best_seconds(20, [&] { sink = sink + gaussian_hmm::scaled_forward(fit.params, x).value().second; });
      const double per_iter = t_fit / static_cast<double>(fit.iterations);
      char name[64];
      std::snprintf(name, sizeof name, "T = %zu, %s", t_len, c.name);
      std::printf("%-32s %14.3f %14.3f %10.1f\n", name, t_fwd * 1e3, per_iter * 1e3, per_iter / t_fwd);
    }
  }
  return 0;
}
