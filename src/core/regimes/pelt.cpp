#include "core/regimes/pelt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"

namespace norvalis::regimes::pelt {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// A candidate segment start with the running sums of the finite values from
// it up to the current position, and its cost there. Adding one value per
// step gives the same sums, bit for bit, as summing the segment afresh from
// its start. The count is exact in a double. `beaten_from` is the first end
// from which a later start is known to do strictly better.
struct Candidate {
  std::uint64_t start;
  double f_start;
  double sum = 0.0, sum_sq = 0.0, count = 0.0, cost = 0.0;
  std::uint64_t beaten_from = kNever;
};

}  // namespace

std::vector<std::uint64_t> PELT::detect(std::span<const double> x) const {
  const std::uint64_t t_len = x.size(), m = min_dist_;
  // T < 2m without overflowing 2m.
  if (m > t_len / 2) return {};
  const double beta = penalty_;
  std::vector<double> f(t_len + 1, 0.0);
  std::vector<std::uint64_t> prev(t_len + 1, 0);
  f[0] = -beta;
  // Candidate 0 always stays first, once; the starts stay ascending.
  std::vector<Candidate> cands{Candidate{0, f[0]}};
  for (std::uint64_t t = 1; t <= t_len; ++t) {
    const double v = x[t - 1];
    const bool finite = std::isfinite(v);
    const double v2 = v * v;
    // Without a candidate at least m positions back (or one below the
    // largest double) the position keeps the largest double and points back
    // to 0.
    double best = std::numeric_limits<double>::max();
    std::uint64_t arg = 0;
    for (Candidate& c : cands) {
      if (finite) {
        c.sum += v;
        c.sum_sq += v2;
        c.count += 1.0;
      }
      // L * max(sum_sq / L - (sum / L)^2, 0) over the L finite values; for
      // none, 0/0 gives NaN, which the maximum replaces by 0.
      const double l = c.count, mean = c.sum / l;
      c.cost = l * numeric::fmax_inline(c.sum_sq / l - mean * mean, 0.0);
      if (t - c.start >= m) {
        const double total = c.f_start + c.cost + beta;
        if (total < best) {
          best = total;
          arg = c.start;
        }
      }
    }
    f[t] = best;
    prev[t] = arg;
    // Pruning. A start s with F[s] + C(s, t) > F[t] can never beat t as the
    // last change point of an end u, since C(s, u) >= C(s, t) + C(t, u).
    // But t itself is admissible only from u = t + m on: until then s may
    // still be the best start, so it is dropped only when t takes over.
    // Candidate 0 always stays first.
    const std::uint64_t takes_over = t + std::max<std::uint64_t>(m, 1);
    std::size_t w = 1;
    for (std::size_t k = 1; k < cands.size(); ++k) {
      Candidate& c = cands[k];
      if (c.beaten_from == kNever && !(c.f_start + c.cost <= best)) c.beaten_from = takes_over;
      if (c.beaten_from > t + 1) cands[w++] = c;
    }
    cands.resize(w);
    cands.push_back(Candidate{t, best});
  }
  std::vector<std::uint64_t> out;
  for (std::uint64_t b = prev[t_len]; b != 0; b = prev[b]) out.push_back(b);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace norvalis::regimes::pelt
