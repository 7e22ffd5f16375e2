// Harmonic (Fibonacci-ratio) swing patterns of a (high, low) stream: the
// four-point AB=CD and alternate AB=CD, the five-point 5-0 and the XABCD
// family (Gartley, Bat, Butterfly, Crab, Alternate Bat). Swing points come
// from an embedded MarketStructure; pattern size is measured in the
// scanner's own ATR. Each bar looks at the newest pivots only and reports
// the patterns completed on it (at most one per detector, in the order 5-0,
// XABCD, AB=CD); a pattern (kind, X, A, C, D) is reported once.
//
// Memory stays bounded: at most 64 pivots, and a reported key is forgotten
// once its D is older than the newest pivot (no later pattern can end there).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/indicators/market_structure.hpp"

namespace norvalis::indicators::harmonic {

using market_structure::SwingPoint;

struct HarmonicConfig {
  double ratio_tolerance = 0.10;  // relative tolerance on every ratio; ≤ 0 disables every kind
  double min_score = 0.5;         // least score (0 … 1)
  double min_size_atr = 0.0;      // least height (highest − lowest point) in ATRs
  std::uint64_t atr_period = 14;  // below 1 counts as 1
  bool detect_abcd = true;
  bool detect_alternate_abcd = true;
  bool detect_5_0 = true;
  bool detect_xabcd = true;
};

enum class PatternKind : std::uint8_t { Abcd, AlternateAbcd, FiveZero, Gartley, Bat, Butterfly, Crab, AlternateBat };

// "abcd", "alternate_abcd", "5-0", "gartley", "bat", "butterfly", "crab", "alternate_bat".
const char* kind_name(PatternKind kind);

struct HarmonicPattern {
  std::optional<std::uint64_t> x_bar;  // absent for the AB=CD kinds
  std::optional<double> x_price;
  std::uint64_t a_bar;
  double a_price;
  std::uint64_t b_bar;
  double b_price;
  std::uint64_t c_bar;
  double c_price;
  std::uint64_t d_bar;
  double d_price;
  double score;                   // 0 … 1
  std::optional<double> xa_ext;   // |A − B|/|X − A|: 5-0 and XABCD kinds
  double bc_ab, cd_ab, cd_bc;
  std::optional<double> d_xa;     // |A − D|/|X − A|: XABCD kinds
  double prz_low, prz_high;       // potential reversal zone
  double size_atr;
  std::uint32_t id;
  bool is_bull;                   // D is a swing low
  PatternKind kind;
};

class HarmonicPatternScanner {
 public:
  // A strength whose window cannot be held throws std::length_error.
  HarmonicPatternScanner(std::uint64_t swing_strength, const HarmonicConfig& config);

  // The patterns completed on this bar (usually none).
  std::vector<HarmonicPattern> next(double high, double low);

  // Pivots and remembered keys: what stays bounded over any stream.
  std::size_t held_items() const { return pivots_.points().size() + reported_.size(); }
  double atr() const { return atr_; }

 private:
  struct Key {
    PatternKind kind;
    std::uint64_t x, a, c, d;
    bool operator==(const Key&) const = default;
  };

  // The newest k pivots when a detector may look at them (switched on,
  // enough pivots, a positive tolerance, bars increasing, no flat leg).
  const SwingPoint* newest(std::size_t k, bool enabled) const;
  // The common tests; on success the key is remembered and the id taken.
  bool accept(HarmonicPattern& p, const SwingPoint* points, std::size_t count);
  std::optional<HarmonicPattern> detect_5_0();
  std::optional<HarmonicPattern> detect_xabcd();
  std::optional<HarmonicPattern> detect_abcd();

  market_structure::MarketStructure structure_;
  HarmonicConfig config_;
  market_structure::SwingPivots pivots_;
  std::vector<Key> reported_;
  std::uint64_t bar_count_ = 0;
  std::optional<double> prev_mid_;
  double atr_ = 1.0;
  std::uint32_t next_id_ = 1;
};

// One scanner over every bar in order; the patterns in completion order.
std::vector<HarmonicPattern> harmonic_patterns_batch(const std::vector<std::pair<double, double>>& bars,
                                                     std::uint64_t swing_strength, const HarmonicConfig& config);

}  // namespace norvalis::indicators::harmonic
