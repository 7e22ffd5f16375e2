// Market structure: confirmed swing highs and lows of a (high, low) stream,
// counts of higher highs and lower lows, a trend bias and the structure
// flip reported when a trend fails. Both chart-pattern scanners embed one.
//
// With swing strength s (0 counts as 1) a bar is a swing high when no bar of
// the 2·s + 1 bars centred on it has a strictly higher high (equal highs do
// not disqualify; a NaN high never is a swing), confirmed s bars later, and
// recorded only at least 2·s bars after the last recorded swing high. Swing
// lows mirror this. Bar indices count from 0 (the first bar fed); the
// state's bar_index counts bars fed, this one included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/indicators/ring_buffer.hpp"
#include "core/indicators/windows.hpp"

namespace norvalis::indicators::market_structure {

struct SwingPoint {
  std::uint64_t bar;
  double price;  // the pivot bar's high (swing high) or low (swing low)
  bool is_high;
};

// A failed trend: a lower high ending a bullish structure (is_bearish) or a
// higher low ending a bearish one, at the swing that caused it.
struct FlipEvent {
  bool is_bearish;
  double price;
  std::uint64_t bar;
  // Higher highs (bearish flip) or lower lows (bullish flip) counted before.
  std::uint32_t structure_strength;
};

enum class StructureBias : std::uint8_t { Bullish, Bearish, Neutral };

struct MarketStructureState {
  StructureBias bias;
  std::optional<SwingPoint> last_swing_high;
  std::optional<SwingPoint> last_swing_low;
  std::optional<FlipEvent> current_flip;  // only on the bar of the flip
  std::uint64_t swing_depth_used;         // the effective strength s
  std::uint64_t bar_index;                // bars fed so far, this one included
};

class MarketStructure {
 public:
  // A strength whose window cannot be held throws std::length_error.
  explicit MarketStructure(std::uint64_t swing_strength);
  MarketStructureState next(double high, double low);
  std::uint64_t strength() const { return s_; }

 private:
  std::optional<FlipEvent> update_structure(const SwingPoint& p);

  std::uint64_t s_;
  std::uint64_t window_;       // 2·s + 1
  std::uint64_t min_spacing_;  // 2·s
  utils::RingBuffer<double> highs_, lows_;
  windows::RollingRange high_range_, low_range_;
  std::uint64_t bar_count_ = 0;
  std::optional<SwingPoint> last_high_, last_low_;
  std::uint32_t higher_highs_ = 0, lower_lows_ = 0;
  StructureBias bias_ = StructureBias::Neutral;
};

// The alternating list of swing points the pattern scanners read. Each
// swing the tracker records is offered once (the high, then the low): one of
// the other kind than the newest entry is appended, one of the same kind
// replaces the newest entry when at least as extreme (a higher high, a lower
// low) and is dropped otherwise. Past `cap` entries the `trim` oldest go.
// Bars never decrease along the list.
class SwingPivots {
 public:
  SwingPivots(std::size_t cap, std::size_t trim) : cap_(cap), trim_(trim) { points_.reserve(cap + 1); }
  void offer(const MarketStructureState& state) {
    offer(state.last_swing_high, last_high_);
    offer(state.last_swing_low, last_low_);
  }
  const std::vector<SwingPoint>& points() const { return points_; }

 private:
  void offer(const std::optional<SwingPoint>& p, std::optional<std::uint64_t>& last_offered);

  std::size_t cap_, trim_;
  std::vector<SwingPoint> points_;
  std::optional<std::uint64_t> last_high_, last_low_;
};

}  // namespace norvalis::indicators::market_structure
