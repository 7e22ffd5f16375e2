/*
 * Tracks swing pivots in a sliding window of 2·s + 1 highs and lows. On each bar the middle bar is
 * tested against the window's extreme. A confirmed pivot goes to update_structure, which counts
 * higher highs or lower lows, sets the bias and reports a flip. SwingPivots separately condenses
 * successive states into an alternating list.
 */
#include "core/indicators/market_structure.hpp"

#include <limits>

namespace norvalis::indicators::market_structure {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();

std::uint32_t saturating_increment(std::uint32_t c) {
  return c == std::numeric_limits<std::uint32_t>::max() ? c : c + 1;
}

std::uint64_t effective_strength(std::uint64_t s) { return s == 0 ? 1 : s; }
}  // namespace

// The rings and ranges below are sized by window_, so this relies on s_ and window_ being declared
// before them.
MarketStructure::MarketStructure(std::uint64_t swing_strength)
    : s_(effective_strength(swing_strength)),
      window_(windows::checked_add(windows::checked_mul(2, s_), 1)),
      min_spacing_(2 * s_),
      highs_(windows::window_ring(window_, 3)),
      lows_(windows::window_ring(window_, 3)),
      high_range_(window_, kInf, -kInf),
      low_range_(window_, kInf, -kInf) {}

MarketStructureState MarketStructure::next(double high, double low) {
  highs_.push_oldest_first(high, window_);
  lows_.push_oldest_first(low, window_);
  high_range_.push(high);
  low_range_.push(low);
  const std::uint64_t n = ++bar_count_;
  std::optional<FlipEvent> flip;
  if (highs_.len() == window_) {
    // The window holds n ≥ 2·s + 1 bars, so the middle bar n − s − 1 ≥ 0.
    const std::uint64_t bar = n - s_ - 1;
    // The middle value is a pivot when nothing in the window beats it: the
    // window's extreme (NaN passed over) is the value itself.
    const double mid_high = highs_.at_unchecked(s_);
    // For example, with s = 2 the fifth bar (n = 5) fills the window with bars 0 … 4, and bar 2 is
    // tested. mid_high == mid_high is false only for NaN.
    if (mid_high == mid_high && !(high_range_.range().hi > mid_high)) {
      if (auto f = update_structure({bar, mid_high, true})) flip = f;
    }
    const double mid_low = lows_.at_unchecked(s_);
    if (mid_low == mid_low && !(low_range_.range().lo < mid_low)) {
      if (auto f = update_structure({bar, mid_low, false})) flip = f;
    }
  }
  return {bias_, last_high_, last_low_, flip, s_, n};
}

std::optional<FlipEvent> MarketStructure::update_structure(const SwingPoint& p) {
  std::optional<SwingPoint>& last = p.is_high ? last_high_ : last_low_;
  if (!last) {
    last = p;
    return std::nullopt;
  }
  // A swing on or before the recorded bar gets gap 0 and is refused, since min_spacing_ is at
  // least 2.
  const std::uint64_t gap = p.bar > last->bar ? p.bar - last->bar : 0;
  if (gap < min_spacing_) return std::nullopt;
  // "Beyond" is higher for highs and lower for lows; the mirror image of
  // the swing-high rules serves swing lows.
  const bool beyond = p.is_high ? p.price > last->price : p.price < last->price;
  const bool short_of = p.is_high ? p.price < last->price : p.price > last->price;
  std::uint32_t& same = p.is_high ? higher_highs_ : lower_lows_;
  std::uint32_t& other = p.is_high ? lower_lows_ : higher_highs_;
  const StructureBias with = p.is_high ? StructureBias::Bullish : StructureBias::Bearish;
  const StructureBias against = p.is_high ? StructureBias::Bearish : StructureBias::Bullish;
  // Equal prices are neither beyond nor short of the last swing, so they change nothing. For
  // example, recorded highs 10, 12, 14 give two higher highs and a Bullish bias. A later high of
  // 13 then flips the bias to Bearish with strength 2, keeps 14 as the recorded high and sets the
  // lower-low count to 1.
  if (beyond) {
    same = saturating_increment(same);
    if (same >= 2) bias_ = with;
    last = p;
  } else if (short_of) {
    if (bias_ == with && same >= 2) {
      const FlipEvent f{p.is_high, p.price, p.bar, same};
      bias_ = against;
      other = 1;
      return f;
    }
    last = p;
  }
  return std::nullopt;
}

void SwingPivots::offer(const std::optional<SwingPoint>& p, std::optional<std::uint64_t>& last_offered) {
  // The state repeats the last swing on every bar, so a bar already offered is skipped.
  if (!p || last_offered == p->bar) return;
  last_offered = p->bar;
  if (points_.empty() || points_.back().is_high != p->is_high) {
    points_.push_back(*p);
  } else {
    SwingPoint& last = points_.back();
    const bool extreme = p->is_high ? p->price >= last.price : p->price <= last.price;
    if (!extreme) return;
    last = *p;
  }
  if (points_.size() > cap_) points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(trim_));
}

}  // namespace norvalis::indicators::market_structure
