/*
 * Each bar updates the scanner's ATR from midpoints, feeds MarketStructure and the pivot list, and
 * forgets remembered keys whose D is older than the newest pivot. It then runs the 5-0, XABCD and
 * AB=CD detectors on the newest pivots. Each detector takes its points from newest(), which checks
 * the switch, the tolerance, increasing bars and nonzero legs. It then tests the ratio ranges,
 * scores the fit and fills a pattern from skeleton(). accept() applies the score and size
 * thresholds, skips repeated keys and assigns ids, so the order of the detector calls is also the
 * id order within a bar.
 */
#include "core/indicators/harmonic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/indicators/skip_nan.hpp"

namespace norvalis::indicators::harmonic {

namespace {

constexpr std::size_t kMaxPivots = 64;
constexpr std::size_t kPivotTrim = 16;
// This marks the missing X in the key of AB=CD patterns.
constexpr std::uint64_t kNoX = std::numeric_limits<std::uint64_t>::max();

// Each row gives ranges for AB/XA and CD/BC, the ideal AB/XA used by the B term, and the ideal
// AD/XA used by the D term and the reversal-zone target.
struct XabcdRow {
  PatternKind kind;
  double ab_xa_min, ab_xa_max, ab_xa_ideal;
  double cd_bc_min, cd_bc_max;
  double ad_xa_ideal;
};

// Tried in this order; on equal scores the earlier row stays.
constexpr XabcdRow kXabcd[] = {
    {PatternKind::Gartley, 0.618, 0.618, 0.618, 1.13, 1.618, 0.786},
    {PatternKind::Bat, 0.382, 0.618, 0.5, 1.618, 2.618, 0.886},
    {PatternKind::Butterfly, 0.786, 0.786, 0.786, 1.618, 2.618, 1.27},
    {PatternKind::Crab, 0.382, 0.618, 0.5, 2.618, 3.618, 1.618},
    {PatternKind::AlternateBat, 0.236, 0.382, 0.382, 1.618, 3.618, 1.13},
};

// (1 − tol)·lo ≤ r ≤ (1 + tol)·hi.
bool within(double r, double lo, double hi, double tol) { return (1.0 - tol) * lo <= r && r <= (1.0 + tol) * hi; }

double clamp01(double v) {
  if (v < 0.0) v = 0.0;
  if (v > 1.0) v = 1.0;
  return v;
}

}  // namespace

const char* kind_name(PatternKind kind) {
  static constexpr const char* kNames[] = {"abcd",      "alternate_abcd", "5-0",  "gartley",
                                           "bat",       "butterfly",      "crab", "alternate_bat"};
  // The names are indexed by the enum's value, so their order must follow PatternKind.
  return kNames[static_cast<std::size_t>(kind)];
}

HarmonicPatternScanner::HarmonicPatternScanner(std::uint64_t swing_strength, const HarmonicConfig& config)
    : structure_(swing_strength), config_(config), pivots_(kMaxPivots, kPivotTrim) {}

std::vector<HarmonicPattern> HarmonicPatternScanner::next(double high, double low) {
  const std::uint64_t n = ++bar_count_;
  const double mid = (high + low) * 0.5;
  // On the first bar the previous midpoint is the bar's own, so the true range is high − low.
  const double p = prev_mid_ ? *prev_mid_ : mid;
  const double tr = max_skip_nan(max_skip_nan(high - low, std::fabs(high - p)), std::fabs(low - p));
  const std::uint64_t per = config_.atr_period < 1 ? 1 : config_.atr_period;
  const double perf = static_cast<double>(per);
  // The first `per` bars take a running mean and later bars use Wilder smoothing; with period 14,
  // bar 2 gives (tr + atr)/2 and bar 15 gives tr/14 + 13/14·atr.
  if (n > per) {
    atr_ = tr / perf + (1.0 - 1.0 / perf) * atr_;
  } else {
    atr_ = (tr + static_cast<double>(n - 1) * atr_) / static_cast<double>(n);
  }
  // The floor keeps size_atr finite on flat input.
  atr_ = atr_ > 1e-8 ? atr_ : 1e-8;
  prev_mid_ = mid;

  const market_structure::MarketStructureState state = structure_.next(high, low);
  pivots_.offer(state);
  std::vector<HarmonicPattern> out;
  const std::vector<SwingPoint>& pivots = pivots_.points();
  if (pivots.empty()) return out;
  // Every pattern ends at the newest pivot, whose bar never decreases.
  const std::uint64_t newest = pivots.back().bar;
  // Patterns end only at the newest pivot, so keys with an older D can never match again.
  std::erase_if(reported_, [&](const Key& k) { return k.d < newest; });
  if (auto f = detect_5_0()) out.push_back(*f);
  if (auto x = detect_xabcd()) out.push_back(*x);
  if (auto a = detect_abcd()) out.push_back(*a);
  return out;
}

bool HarmonicPatternScanner::accept(HarmonicPattern& p, const SwingPoint* points, std::size_t count) {
  // The negated test also rejects a NaN score.
  if (!(p.score >= config_.min_score)) return false;
  double lo = points[0].price, hi = points[0].price;
  for (std::size_t i = 1; i < count; ++i) {
    lo = points[i].price < lo ? points[i].price : lo;
    hi = points[i].price > hi ? points[i].price : hi;
  }
  // Size is the full price span of every point, measured in ATRs.
  p.size_atr = (hi - lo) / atr_;
  if (!(p.size_atr >= config_.min_size_atr)) return false;
  // B is left out of the key, so a pattern differing only in B counts as already reported.
  const Key key{p.kind, p.x_bar ? *p.x_bar : kNoX, p.a_bar, p.c_bar, p.d_bar};
  if (std::find(reported_.begin(), reported_.end(), key) != reported_.end()) return false;
  reported_.push_back(key);
  p.id = next_id_;
  // Once ids reach the largest uint32 value they stop increasing, so later patterns repeat that
  // id.
  if (next_id_ != std::numeric_limits<std::uint32_t>::max()) ++next_id_;
  return true;
}

namespace {
// Structural tests shared by every detector: bars strictly increasing and
// every leg nonzero.
bool well_formed(const SwingPoint* pts, std::size_t count) {
  for (std::size_t i = 1; i < count; ++i) {
    // Both tests are negated so that NaN bars or prices also fail.
    if (!(pts[i].bar > pts[i - 1].bar)) return false;
    if (!(pts[i].price - pts[i - 1].price != 0.0)) return false;
  }
  return true;
}

HarmonicPattern skeleton(const SwingPoint* abcd) {
  HarmonicPattern p{};
  p.a_bar = abcd[0].bar;
  p.a_price = abcd[0].price;
  p.b_bar = abcd[1].bar;
  p.b_price = abcd[1].price;
  p.c_bar = abcd[2].bar;
  p.c_price = abcd[2].price;
  p.d_bar = abcd[3].bar;
  p.d_price = abcd[3].price;
  // The pattern is bullish when D is a swing low.
  p.is_bull = !abcd[3].is_high;
  return p;
}
}  // namespace

const SwingPoint* HarmonicPatternScanner::newest(std::size_t k, bool enabled) const {
  const std::vector<SwingPoint>& all = pivots_.points();
  // A tolerance of 0 or less, or NaN, disables every detector.
  if (!enabled || all.size() < k || !(config_.ratio_tolerance > 0.0)) return nullptr;
  const SwingPoint* pts = all.data() + all.size() - k;
  return well_formed(pts, k) ? pts : nullptr;
}

std::optional<HarmonicPattern> HarmonicPatternScanner::detect_5_0() {
  const double tol = config_.ratio_tolerance;
  const SwingPoint* pts = newest(5, config_.detect_5_0);
  if (!pts) return std::nullopt;
  const double X = pts[0].price, A = pts[1].price, B = pts[2].price, C = pts[3].price, D = pts[4].price;
  const double xa = std::fabs(X - A), ab = std::fabs(A - B), bc = std::fabs(B - C), cd = std::fabs(C - D);
  // Because well_formed() rejects flat legs, these divisions are by nonzero values.
  const double ab_xa = ab / xa, bc_ab = bc / ab;
  // Example with tol 0.1: AB/XA must lie in [1.017, 1.7798].
  if (!within(ab_xa, 1.13, 1.618, tol) || !within(bc_ab, 1.618, 2.24, tol)) return std::nullopt;
  const double r = cd / bc;
  // This term peaks at CD/BC = 0.5; r = 0.52 gives 0.6, and r = 0.55 gives 0, which rejects the
  // pattern.
  double d_term = 1.0 - std::fabs(2.0 * r - 1.0) / tol;
  d_term = d_term > 0.0 ? d_term : 0.0;
  if (!(d_term > 0.0)) return std::nullopt;
  const double s = cd / ab;
  // CD/AB near 1 scores highest, with a band 1.5 times the tolerance wide.
  const double ab_term = clamp01(1.0 - std::fabs(s - 1.0) / (1.5 * tol));
  HarmonicPattern p = skeleton(pts + 1);
  p.kind = PatternKind::FiveZero;
  p.x_bar = pts[0].bar;
  p.x_price = X;
  p.score = 0.5 * (d_term < 1.0 ? d_term : 1.0) + 0.5 * ab_term;
  p.xa_ext = ab_xa;
  p.bc_ab = bc_ab;
  p.cd_ab = s;
  p.cd_bc = r;
  const double sigma = pts[4].is_high ? 1.0 : -1.0;
  // The zone lies between C moved half of BC and C moved all of AB, both in D's direction.
  const double z1 = C + sigma * 0.5 * std::fabs(B - C), z2 = C + sigma * std::fabs(A - B);
  p.prz_low = z1 < z2 ? z1 : z2;
  p.prz_high = z1 < z2 ? z2 : z1;
  if (!accept(p, pts, 5)) return std::nullopt;
  return p;
}

std::optional<HarmonicPattern> HarmonicPatternScanner::detect_xabcd() {
  const double tol = config_.ratio_tolerance;
  const SwingPoint* pts = newest(5, config_.detect_xabcd);
  if (!pts) return std::nullopt;
  const double X = pts[0].price, A = pts[1].price, B = pts[2].price, C = pts[3].price, D = pts[4].price;
  const double xa = std::fabs(X - A), ab = std::fabs(A - B), bc = std::fabs(B - C), cd = std::fabs(C - D),
               ad = std::fabs(A - D);
  const double ab_xa = ab / xa, bc_ab = bc / ab, cd_bc = cd / bc, ad_xa = ad / xa;
  // Every XABCD row requires BC/AB in 0.382 to 0.886.
  if (!within(bc_ab, 0.382, 0.886, tol)) return std::nullopt;
  const XabcdRow* best = nullptr;
  double best_score = 0.0;
  for (const XabcdRow& row : kXabcd) {
    if (!within(ab_xa, row.ab_xa_min, row.ab_xa_max, tol) || !within(cd_bc, row.cd_bc_min, row.cd_bc_max, tol))
      continue;
    // Example: AD/XA 0.80 against Gartley's 0.786 gives 1 − 0.0178/0.1 ≈ 0.82.
    double d_term = 1.0 - std::fabs(ad_xa / row.ad_xa_ideal - 1.0) / tol;
    d_term = d_term > 0.0 ? d_term : 0.0;
    if (!(d_term > 0.0)) continue;
    const double b_term = clamp01(1.0 - std::fabs(ab_xa / row.ab_xa_ideal - 1.0) / (2.0 * tol));
    const double score = 0.6 * (d_term < 1.0 ? d_term : 1.0) + 0.4 * b_term;
    // A strict > keeps the earlier row on equal scores.
    if (!best || score > best_score) {
      best = &row;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  HarmonicPattern p = skeleton(pts + 1);
  p.kind = best->kind;
  p.x_bar = pts[0].bar;
  p.x_price = X;
  p.score = best_score;
  p.xa_ext = ab_xa;
  p.d_xa = ad_xa;
  p.bc_ab = bc_ab;
  p.cd_ab = cd / ab;
  p.cd_bc = cd_bc;
  const double sigma = pts[4].is_high ? 1.0 : -1.0;
  // The reversal zone is the ideal AD/XA projected from A, widened by tol × XA on each side.
  const double target = A + sigma * best->ad_xa_ideal * xa;
  p.prz_low = target - tol * xa;
  p.prz_high = target + tol * xa;
  if (!accept(p, pts, 5)) return std::nullopt;
  return p;
}

std::optional<HarmonicPattern> HarmonicPatternScanner::detect_abcd() {
  const double tol = config_.ratio_tolerance;
  // The points are fetched if either AB=CD kind is enabled; the checks below choose between them.
  const SwingPoint* pts = newest(4, config_.detect_abcd || config_.detect_alternate_abcd);
  if (!pts) return std::nullopt;
  const double A = pts[0].price, B = pts[1].price, C = pts[2].price, D = pts[3].price;
  const double ab = std::fabs(A - B), bc = std::fabs(B - C), cd = std::fabs(C - D);
  const double bc_ab = bc / ab;
  if (!within(bc_ab, 0.382, 0.886, tol)) return std::nullopt;
  const double r = cd / ab;
  PatternKind kind;
  double ideal;
  // Plain AB=CD takes priority whenever CD/AB lies within tol of 1.
  if (config_.detect_abcd && 1.0 - std::fabs(r - 1.0) / tol > 0.0) {
    kind = PatternKind::Abcd;
    ideal = 1.0;
  } else if (config_.detect_alternate_abcd) {
    // The nearer of 1.27 and 1.618 is chosen, with ties going to 1.27; for example, r = 1.4 picks
    // 1.27.
    ideal = std::fabs(r - 1.27) <= std::fabs(r - 1.618) ? 1.27 : 1.618;
    if (!(1.0 - std::fabs(r / ideal - 1.0) / tol > 0.0)) return std::nullopt;
    kind = PatternKind::AlternateAbcd;
  } else {
    return std::nullopt;
  }
  HarmonicPattern p = skeleton(pts);
  p.kind = kind;
  p.score = clamp01(1.0 - std::fabs(r / ideal - 1.0) / tol);
  p.bc_ab = bc_ab;
  p.cd_ab = r;
  p.cd_bc = cd / bc;
  const double sigma = pts[3].is_high ? 1.0 : -1.0;
  // The target is C moved ideal × AB toward D's side, with a zone of ±tol × AB.
  const double target = C + sigma * ideal * ab;
  p.prz_low = target - tol * ab;
  p.prz_high = target + tol * ab;
  if (!accept(p, pts, 4)) return std::nullopt;
  return p;
}

std::vector<HarmonicPattern> harmonic_patterns_batch(const std::vector<std::pair<double, double>>& bars,
                                                     std::uint64_t swing_strength, const HarmonicConfig& config) {
  HarmonicPatternScanner scanner(swing_strength, config);
  std::vector<HarmonicPattern> out;
  // Each bar's patterns are appended in the scanner's order for that bar.
  for (const auto& [high, low] : bars) {
    for (HarmonicPattern& p : scanner.next(high, low)) out.push_back(p);
  }
  return out;
}

}  // namespace norvalis::indicators::harmonic
