/*
 * Scans high/low bars for bull flags and head-and-shoulders patterns. Each next call stores the
 * bar in circular arrays, updates a smoothed true range and feeds the market-structure tracker,
 * whose swing points go to a bounded pivot list. It then runs, in this order: queue the strongest
 * recent three-bar pole, promote at most one pending pole to an active flag, advance the active
 * flags, find new head-and-shoulders among runs of five pivots, and advance those waiting for a
 * neckline break. Breakouts of flags and head-and-shoulders are reported through GeometricNext, at
 * most one of each per bar.
 */
#include "core/indicators/geometric_patterns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/indicators/dsp.hpp"
#include "core/indicators/skip_nan.hpp"

namespace norvalis::indicators::geometric_patterns {

namespace {

constexpr std::size_t kMaxPivots = 80;
constexpr std::size_t kPivotTrim = 20;
// Pending poles, and the head-and-shoulders awaiting a breakout, last this
// many bars after their end (right shoulder).
constexpr std::int64_t kExpiry = 60;

// Bar differences are taken signed, so an order the scanner never produces
// cannot wrap into a huge distance.
std::int64_t bars_between(std::uint64_t from, std::uint64_t to) {
  // From bar 10 to bar 7 the result is −3, not a wrapped unsigned value.
  return static_cast<std::int64_t>(to) - static_cast<std::int64_t>(from);
}

// Returns the value before the increment, and stops at the maximum instead of wrapping; it is used
// both for ids and for counts.
std::uint32_t bump(std::uint32_t& c) {
  const std::uint32_t v = c;
  if (c != std::numeric_limits<std::uint32_t>::max()) ++c;
  return v;
}

// Negative counts become 0, and counts above the uint32 range stay at its maximum.
std::uint32_t count_u32(std::int64_t v) {
  if (v <= 0) return 0;
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(v);
}

}  // namespace

GeometricPatternScanner::GeometricPatternScanner(std::uint64_t swing_strength, const GeometricPatternConfig& config)
    : config_(config), structure_(swing_strength), pivots_(kMaxPivots, kPivotTrim) {}

GeometricNext GeometricPatternScanner::next(double high, double low) {
  const std::uint64_t n = ++bar_count_;
  const double mid = (high + low) * 0.5;
  // The previous bar's midpoint, read before this bar overwrites its slot; the first bar uses its
  // own midpoint.
  const double m0 = n == 1 ? mid : mids_[(n - 2) % kBars];
  highs_[(n - 1) % kBars] = high;
  lows_[(n - 1) % kBars] = low;
  mids_[(n - 1) % kBars] = mid;

  // A true range measured against the previous midpoint instead of a close.
  const double tr = max_skip_nan(max_skip_nan(high - low, std::fabs(high - m0)), std::fabs(low - m0));
  const std::uint64_t p = config_.atr_period < 1 ? 1 : config_.atr_period;
  const double pf = static_cast<double>(p);
  // With p = 3 the first three bars take a plain running mean, and from bar 4 on the update is
  // tr/3 + (2/3)·atr.
  if (n > p) {
    atr_ = tr / pf + (1.0 - 1.0 / pf) * atr_;
  } else if (n == 1) {
    atr_ = tr;
  } else {
    atr_ = (tr + atr_ * static_cast<double>(n - 1)) / static_cast<double>(n);
  }
  // The floor keeps the later divisions by atr_ finite.
  atr_ = atr_ > 1e-8 ? atr_ : 1e-8;

  // Pivots must be offered before the pole and head-and-shoulders steps, which read them on this
  // same bar.
  GeometricNext out{structure_.next(high, low), std::nullopt, std::nullopt};
  pivots_.offer(out.market_structure);
  queue_pole();
  promote_pending_poles();
  out.flag = update_flags(high, low, mid);
  detect_hs();
  out.hs = update_hs(mid);
  return out;
}

std::optional<ThreeBarMove> GeometricPatternScanner::evaluate_three_bar_move(std::uint64_t a) const {
  // The guard keeps a + 2 from wrapping, and both end bars must still be held.
  if (a > std::numeric_limits<std::uint64_t>::max() - 2 || !held(a) || !held(a + 2)) return std::nullopt;
  double strength = 0.0;
  // Strength is the sum of the three bars' ranges; with ranges 2, 3 and 1 and an ATR of 1.5,
  // min_pole_atr = 4 needs 6, so the move passes.
  for (std::uint64_t i = a; i <= a + 2; ++i) strength += high_at(i) - low_at(i);
  if (!(strength >= config_.min_pole_atr * atr_)) return std::nullopt;
  // Only rising moves qualify, so is_bull is always true here.
  if (!(high_at(a + 2) > high_at(a))) return std::nullopt;
  return ThreeBarMove{a, a + 2, true, strength};
}

bool GeometricPatternScanner::completed(std::uint64_t start, std::uint64_t end) const {
  return std::any_of(completed_.begin(), completed_.end(),
                     [&](const Pole& c) { return c.start == start && c.end == end; });
}

// The strongest qualifying move over the last twelve bars joins the pending
// poles (the earliest start wins a tie).
void GeometricPatternScanner::queue_pole() {
  const std::uint64_t n = bar_count_;
  if (n < 3) return;
  std::optional<ThreeBarMove> best;
  // Starts from at most 12 bars back, up to the latest start whose third bar is the current one.
  for (std::uint64_t a = n > 12 ? n - 12 : 0; a <= n - 3; ++a) {
    const auto m = evaluate_three_bar_move(a);
    if (m && (!best || m->strength > best->strength)) best = m;
  }
  // A move that already finished a flag, or that is already pending, is not queued again.
  if (!best || completed(best->start, best->end)) return;
  for (const Pole& q : pending_) {
    if (q.start == best->start && q.end == best->end) return;
  }
  pending_.push_back({best->start, best->end, best->is_bull});
}

std::optional<GeometricPatternScanner::ActiveFlag> GeometricPatternScanner::validate(const Pole& pole) const {
  if (!pole.is_bull) return std::nullopt;
  const std::uint64_t n = bar_count_, s = pole.start, e = pole.end;
  if (!held(s) || e < s) return std::nullopt;
  const double pole_high = high_at(e), pole_low = low_at(s);
  // A zero or NaN pole height is rejected, since the retracement divides by it.
  if (!(pole_high - pole_low != 0.0)) return std::nullopt;
  const std::int64_t after = bars_between(e, n - 1);
  // At least min_flag_bars bars must follow the pole's end, up to and including the current bar.
  if (after <= 0 || static_cast<std::uint64_t>(after) < config_.min_flag_bars) return std::nullopt;
  double extreme = low_at(e + 1);
  for (std::uint64_t i = e + 2; i < n; ++i) extreme = min_skip_nan(extreme, low_at(i));
  const double length = std::fabs(pole_high - pole_low);
  // With pole low 100, pole high 110 and lowest flag low 105, the retracement is 50%.
  if (!((pole_high - extreme) / length * 100.0 <= config_.max_flag_retracement_pct)) return std::nullopt;
  std::uint32_t against = 0, with = 0;
  // Lower highs count against the pole, higher lows with it; a flag needs at least as many lower
  // highs.
  for (std::uint64_t i = e + 2; i < n; ++i) {
    if (high_at(i) < high_at(i - 1)) bump(against);
    if (low_at(i) > low_at(i - 1)) bump(with);
  }
  if (against < with) return std::nullopt;
  // The flag starts on the bar after the pole.
  return ActiveFlag{s, e, e + 1, pole_high, pole_low, length, extreme, against, with, true};
}

void GeometricPatternScanner::promote_pending_poles() {
  const std::uint64_t n = bar_count_;
  // A member vector is reused so that the ranking does not allocate every bar.
  std::vector<Ranked>& ranked = ranked_;
  ranked.clear();
  for (const Pole& q : pending_) {
    const auto m = evaluate_three_bar_move(q.start);
    ranked.push_back({q, m ? m->strength : 0.0});
  }
  // Strongest first, equal strengths in list order: a stable insertion sort
  // (the list is short and a library stable sort would allocate every bar).
  for (std::size_t i = 1; i < ranked.size(); ++i) {
    const Ranked r = ranked[i];
    std::size_t j = i;
    for (; j > 0 && ranked[j - 1].strength < r.strength; --j) ranked[j] = ranked[j - 1];
    ranked[j] = r;
  }
  // Pending is rebuilt from the ranking, so it stays ordered strongest first.
  pending_.clear();
  bool promoted = false;
  for (const Ranked& r : ranked) {
    const Pole& q = r.pole;
    if (completed(q.start, q.end)) continue;
    // At most one pole is promoted per bar; the promoted pole leaves the pending list, and the
    // others stay.
    if (!promoted) {
      const bool active = std::any_of(flags_.begin(), flags_.end(), [&](const ActiveFlag& f) {
        return f.pole_start == q.start && f.pole_end == q.end;
      });
      if (!active) {
        if (auto f = validate(q)) {
          flags_.push_back(*f);
          promoted = true;
          continue;
        }
      }
    }
    pending_.push_back(q);
  }
  // A pole that ends at bar 100 is dropped at bar 161, since 61 > 60.
  const auto expired = [&](const Pole& q) { return bars_between(q.end, n) > kExpiry; };
  std::erase_if(pending_, expired);
  // A completed pole matters only while an equal pole can still be pending
  // or queued, which the same expiry bounds.
  std::erase_if(completed_, expired);
}

std::optional<FlagPattern> GeometricPatternScanner::update_flags(double high, double low, double mid) {
  const std::uint64_t n = bar_count_;
  std::optional<FlagPattern> done;
  std::size_t kept = 0;  // flags_[0, kept) stay, in order
  for (ActiveFlag f : flags_) {
    // Several flags may break on the same bar; done keeps only the last of them, but every one of
    // them is retired.
    if (high > f.pole_high || mid > f.pole_high) {
      done = FlagPattern{f.pole_start,
                         f.pole_end,
                         f.flag_start,
                         n,
                         f.pole_length,
                         f.pole_length / atr_,
                         (f.pole_high - f.extreme) / f.pole_length * 100.0,
                         mid,
                         bump(next_id_),
                         f.against_count,
                         f.with_count,
                         count_u32(bars_between(f.flag_start, n)),
                         f.is_bull,
                         true};
      // Recorded so that queue_pole will not queue the same pole again.
      completed_.push_back({f.pole_start, f.pole_end, f.is_bull});
      continue;
    }
    f.extreme = min_skip_nan(f.extreme, low);
    // Flags that retrace too deep, or whose lower highs fall behind higher lows, are dropped
    // without any report.
    if ((f.pole_high - f.extreme) / f.pole_length * 100.0 > config_.max_flag_retracement_pct) continue;
    if (n > f.flag_start) {
      if (high_at(n - 1) < high_at(n - 2)) bump(f.against_count);
      if (low_at(n - 1) > low_at(n - 2)) bump(f.with_count);
      if (f.against_count < f.with_count) continue;
    }
    // f is a copy, so its updated extreme and counts must be written back. The vector is compacted
    // in place, keeping order.
    flags_[kept++] = f;
  }
  flags_.resize(kept);
  return done;
}

HsScore GeometricPatternScanner::compute_hs_score(std::uint64_t ls_bar, std::uint64_t head_bar, std::uint64_t rs_bar,
                                                  double ls, double rs, double head, double slope,
                                                  double height) const {
  const GeometricPatternConfig& c = config_;
  // The floor on the head's size avoids dividing by zero at a price of 0.
  const double head_mag = std::fabs(head) > 1e-8 ? std::fabs(head) : 1e-8;
  const double rel = std::fabs(ls - rs) / head_mag;
  // A tolerance of 0 admits only equal shoulders: they are fully symmetric.
  double shoulder = c.shoulder_tolerance == 0.0 ? (rel == 0.0 ? 1.0 : 0.0) : 1.0 - rel / c.shoulder_tolerance;
  shoulder = shoulder > 0.0 ? shoulder : 0.0;
  const std::int64_t dl = bars_between(ls_bar, head_bar), dr = bars_between(head_bar, rs_bar);
  double time = 0.0;
  if (dl > 0 && dr > 0) {
    const double l = static_cast<double>(dl), r = static_cast<double>(dr);
    // The shorter side over the longer: 10 and 15 bars give 0.667.
    time = (l < r ? l : r) / (l > r ? l : r);
  }
  const double w = static_cast<double>(c.time_symmetry_weight_pct);
  // The four terms weigh up to 30 (shoulders), 20 (time), 20 (neckline angle) and 30 (height). A
  // time weight of 0 grants the full 20.
  const double time_term = c.time_symmetry_weight_pct == 0 ? 20.0 : time * (w / 100.0) * 20.0;
  // The neckline slope is in price per bar, so a slope of 1 reads as 45°.
  const double angle = std::fabs(std::atan(slope)) * 180.0 / dsp::kPi;
  double angle_term = 0.0;
  if (angle <= c.max_neckline_angle_deg) {
    angle_term = c.max_neckline_angle_deg == 0.0 ? 20.0 : 20.0 * (1.0 - angle / c.max_neckline_angle_deg);
  }
  double height_term = 30.0;
  if (c.min_hs_height_atr != 0.0) {
    // A height exactly at the minimum scores the full 30, and larger heights are capped there.
    const double h = height / atr_ / c.min_hs_height_atr * 30.0;
    height_term = h < 30.0 ? h : 30.0;
  }
  const double total = 30.0 * shoulder + time_term + angle_term + height_term;
  return {total < 100.0 ? total : 100.0, shoulder, time};
}

void GeometricPatternScanner::detect_hs() {
  const std::vector<SwingPoint>& pivots = pivots_.points();
  if (pivots.size() < 5) return;
  // Pivot bars never decrease along the list, so a window can never again
  // start before its oldest entry.
  const std::uint64_t oldest = pivots.front().bar;
  std::erase_if(detected_, [&](const Triple& t) { return t.ls < oldest; });
  const GeometricPatternConfig& c = config_;
  for (std::size_t i = 0; i + 5 <= pivots.size(); ++i) {
    const SwingPoint* p = &pivots[i];
    // Five alternating pivots: high, low, high, low, high for a top, and the mirror of that for a
    // bottom.
    const bool top = p[0].is_high && !p[1].is_high && p[2].is_high && !p[3].is_high && p[4].is_high;
    const bool bottom = !p[0].is_high && p[1].is_high && !p[2].is_high && p[3].is_high && !p[4].is_high;
    if (!top && !bottom) continue;
    const std::int64_t span = bars_between(p[0].bar, p[4].bar);
    if (span < 0 || static_cast<std::uint64_t>(span) < c.min_hs_span_bars) continue;
    // Triples already found are skipped, so a pattern is reported once while its pivots stay in
    // the list.
    if (std::any_of(detected_.begin(), detected_.end(), [&](const Triple& t) {
          return t.ls == p[0].bar && t.head == p[2].bar && t.rs == p[4].bar;
        }))
      continue;
    const double ls = p[0].price, head = p[2].price, rs = p[4].price;
    const bool shape = top ? head > ls && rs < head : head < ls && rs > head;
    if (!shape) continue;
    const double head_mag = std::fabs(head) > 1e-8 ? std::fabs(head) : 1e-8;
    if (!(std::fabs(ls - rs) / head_mag <= c.shoulder_tolerance)) continue;
    const std::int64_t run = bars_between(p[1].bar, p[3].bar);
    if (run == 0) continue;
    // The neckline runs through the two middle pivots and is evaluated at the head's bar to
    // measure the height.
    const double slope = (p[3].price - p[1].price) / static_cast<double>(run);
    const double intercept = p[1].price - slope * static_cast<double>(p[1].bar);
    const double neck = slope * static_cast<double>(p[2].bar) + intercept;
    const double height = top ? head - neck : neck - head;
    if (!(height >= c.min_hs_height_atr * atr_)) continue;
    const HsScore sc = compute_hs_score(p[0].bar, p[2].bar, p[4].bar, ls, rs, head, slope, height);
    if (!(sc.score >= c.min_hs_score)) continue;
    detected_.push_back({p[0].bar, p[2].bar, p[4].bar});
    // last_checked is set to the current bar, so update_hs first tests the pattern on the next
    // bar.
    active_hs_.push_back({p[0].bar, p[2].bar, p[4].bar, p[1].bar, p[3].bar, slope, intercept, height,
                          height / atr_, sc.score, sc.shoulder_symmetry, sc.time_symmetry, bump(next_id_), top,
                          bar_count_});
  }
}

std::optional<HsPattern> GeometricPatternScanner::update_hs(double mid) {
  const std::uint64_t n = bar_count_;
  std::optional<HsPattern> done;
  std::size_t kept = 0;  // active_hs_[0, kept) stay, in order
  for (ActiveHs h : active_hs_) {
    // A pattern found on this bar is kept without being tested.
    if (n <= h.last_checked) {
      active_hs_[kept++] = h;
      continue;
    }
    h.last_checked = n;
    const double neck = h.slope * static_cast<double>(n) + h.intercept;
    // A top breaks when the midpoint closes below the neckline, and a bottom when it closes above
    // it; several breaks on one bar leave only the last in done.
    if (h.is_bearish ? mid < neck : mid > neck) {
      done = HsPattern{n,         mid,     h.ls_bar,     h.head_bar, h.rs_bar, h.lt_bar, h.rt_bar,
                       h.slope,   h.height, h.height_atr, h.score,   h.shoulder_symmetry, h.time_symmetry,
                       h.id,      h.is_bearish, true};
      continue;
    }
    // Unbroken patterns expire 60 bars after the right shoulder.
    if (bars_between(h.rs_bar, n) > kExpiry) continue;
    active_hs_[kept++] = h;
  }
  active_hs_.resize(kept);
  return done;
}

std::size_t GeometricPatternScanner::held_items() const {
  return pivots_.points().size() + pending_.size() + flags_.size() + active_hs_.size() + completed_.size() + detected_.size();
}

}  // namespace norvalis::indicators::geometric_patterns
