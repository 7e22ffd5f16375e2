// Geometric chart patterns of a (high, low) stream: bull flags (a sharp
// three-bar pole, then a shallow counter-trend consolidation, reported at
// the breakout above the pole) and head-and-shoulders tops and bottoms (five
// alternating swing points, reported when the bar's midpoint crosses the
// neckline evaluated at x = the bar count). Swing points come from an
// embedded MarketStructure; sizes are measured in the scanner's own ATR.
//
// With (high, low) input every stored close is the bar's midpoint, so only
// bullish poles arise and every flag is a bull flag.
//
// Memory stays bounded: nothing reads a bar more than 63 bars old (pending
// poles expire 60 bars after their end), so the bars live in a ring of 64;
// completed poles and detected head-and-shoulders are forgotten once no
// later bar can meet them again. The results are those of keeping
// everything.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/indicators/market_structure.hpp"

namespace norvalis::indicators::geometric_patterns {

using market_structure::MarketStructureState;
using market_structure::SwingPoint;

struct GeometricPatternConfig {
  double min_pole_atr = 1.0;               // least summed range of a pole, in ATRs
  double max_flag_retracement_pct = 61.8;  // deepest retracement of a flag, % of the pole
  std::uint64_t min_flag_bars = 4;         // bars after the pole before it can become a flag
  double shoulder_tolerance = 0.02;        // shoulder difference relative to the head price
  double min_hs_height_atr = 1.5;          // least head height over the neckline, in ATRs
  double min_hs_score = 60.0;              // least score (0 … 100) of a tracked pattern
  std::uint64_t min_hs_span_bars = 10;     // least left-to-right shoulder distance
  double max_neckline_angle_deg = 30.0;    // neckline angle at which its score term is 0
  std::uint64_t atr_period = 14;           // below 1 counts as 1
  std::uint32_t time_symmetry_weight_pct = 50;  // 0 gives the time term its full 20 points
};

struct FlagPattern {
  std::uint64_t pole_start_bar, pole_end_bar, flag_start_bar;
  std::uint64_t flag_end_bar;  // the bar count at the breakout
  double pole_length;
  double pole_length_atr;
  double retracement_pct;  // deepest retracement before the breakout bar
  double breakout_price;   // the breakout bar's midpoint
  std::uint32_t id;
  std::uint32_t against_count, with_count, flag_bars;
  bool is_bull;
  bool breakout_confirmed;
};

struct HsPattern {
  std::uint64_t breakout_bar;  // the bar count at the breakout
  double breakout_price;       // the breakout bar's midpoint
  std::uint64_t left_shoulder_bar, head_bar, right_shoulder_bar, left_trough_bar, right_trough_bar;
  double neckline_slope;
  double height, height_atr, score, shoulder_symmetry, time_symmetry;
  std::uint32_t id;
  bool is_bearish;  // a top
  bool breakout_confirmed;
};

struct GeometricNext {
  MarketStructureState market_structure;
  std::optional<FlagPattern> flag;
  std::optional<HsPattern> hs;
};

struct ThreeBarMove {
  std::uint64_t start, end;
  bool is_bull;
  double strength;
};

struct HsScore {
  double score, shoulder_symmetry, time_symmetry;
};

class GeometricPatternScanner {
 public:
  explicit GeometricPatternScanner(std::uint64_t swing_strength) : GeometricPatternScanner(swing_strength, {}) {}
  GeometricPatternScanner(std::uint64_t swing_strength, const GeometricPatternConfig& config);

  GeometricNext next(double high, double low);

  // The move over bars a, a + 1, a + 2 when all three are held and it
  // qualifies as a pole.
  std::optional<ThreeBarMove> evaluate_three_bar_move(std::uint64_t a) const;
  HsScore compute_hs_score(std::uint64_t ls_bar, std::uint64_t head_bar, std::uint64_t rs_bar, double ls, double rs,
                           double head, double slope, double height) const;

  // Items held besides the bar ring (pivots, poles, flags, patterns and the
  // remembered keys): what stays bounded over any stream.
  std::size_t held_items() const;
  double atr() const { return atr_; }

 private:
  struct Pole {
    std::uint64_t start, end;
    bool is_bull;
  };
  struct ActiveFlag {
    std::uint64_t pole_start, pole_end, flag_start;
    double pole_high, pole_low, pole_length, extreme;
    std::uint32_t against_count, with_count;
    bool is_bull;
  };
  struct ActiveHs {
    std::uint64_t ls_bar, head_bar, rs_bar, lt_bar, rt_bar;
    double slope, intercept, height, height_atr, score, shoulder_symmetry, time_symmetry;
    std::uint32_t id;
    bool is_bearish;
    std::uint64_t last_checked;
  };
  struct Triple {
    std::uint64_t ls, head, rs;
  };
  struct Ranked {
    Pole pole;
    double strength;
  };

  static constexpr std::uint64_t kBars = 64;
  bool held(std::uint64_t bar) const { return bar < bar_count_ && bar + kBars >= bar_count_; }
  double high_at(std::uint64_t bar) const { return highs_[bar % kBars]; }
  double low_at(std::uint64_t bar) const { return lows_[bar % kBars]; }

  void queue_pole();
  void promote_pending_poles();
  std::optional<ActiveFlag> validate(const Pole& pole) const;
  std::optional<FlagPattern> update_flags(double high, double low, double mid);
  void detect_hs();
  std::optional<HsPattern> update_hs(double mid);
  bool completed(std::uint64_t start, std::uint64_t end) const;

  GeometricPatternConfig config_;
  market_structure::MarketStructure structure_;
  std::array<double, kBars> highs_{}, lows_{}, mids_{};
  market_structure::SwingPivots pivots_;
  std::vector<Pole> pending_;
  std::vector<ActiveFlag> flags_;
  std::vector<ActiveHs> active_hs_;
  std::vector<Pole> completed_;  // (start, end) of poles whose flag completed
  std::vector<Triple> detected_;
  std::vector<Ranked> ranked_;  // scratch of the promotion step
  std::uint64_t bar_count_ = 0;
  double atr_ = 1.0;
  std::uint32_t next_id_ = 1;
};

}  // namespace norvalis::indicators::geometric_patterns
