// Price-only bar constructions that ignore time: renko bricks, kagi lines,
// point-and-figure columns and range bars.
//
// Each has a batch function over a list of prices returning the completed
// bar records in order, and an `_atr` form whose size is atr * multiplier.
// Non-finite prices are skipped as if absent; a size that is <= 0 or NaN
// gives an empty result; a bar still in progress at the end is not returned.
// A renko box, point-and-figure box or kagi reversal too small for the
// prices it must divide throws bar_sizes::SizeTooSmall (range bars compare
// a difference of prices with their size, which any positive size serves).
// Renko also streams through RenkoBuilder, which its batch function drives.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvalis::indicators {

namespace bar_sizes {

// A size too small for the prices it must divide: below the prices'
// resolution (adding it to a price leaves the price unchanged, so a box
// index, a run of boxes or a reversal test no longer measures anything), or
// cutting a move into more boxes than the builder can count. The text names
// the builder, the size and the price range, with the reason in brackets:
// "renko: box size 1e-300 cannot divide the price range from 1.0 to 2.0
// (it is below the prices' resolution there)".
class SizeTooSmall : public std::invalid_argument {
 public:
  // `size_name` as the caller knows the size ("box size", "reversal");
  // `from` and `to` in either order.
  SizeTooSmall(const char* builder, const char* size_name, double size, double from, double to,
               const std::string& reason);
};

// The reason text of a size below the prices' resolution, and the name of
// a box's size.
inline constexpr const char* kBelowResolution = "it is below the prices' resolution there";
inline constexpr const char* kBoxSize = "box size";

// The one resolution check of the builders: `size` must change the price
// of [lo, hi] farthest from 0 when added to it (the spacing of doubles is
// widest there); else SizeTooSmall. Renko and point and figure check where
// the size must divide a move (prices that never move need no box, however
// small); kagi checks every price, as each comparison adds the reversal.
void check_resolution(const char* builder, const char* size_name, double size, double lo, double hi);

// atr·multiplier, the size of the `_atr` forms; a product of two positive
// factors that underflows to 0 is the smallest positive double, so that it
// is refused as too small rather than taken for a size of 0.
double atr_size(double atr, double multiplier);

}  // namespace bar_sizes

namespace renko {

struct RenkoBrick {
  double open;
  double close;
  std::int8_t direction;  // +1 up brick, -1 down brick

  friend bool operator==(const RenkoBrick&, const RenkoBrick&) = default;
};

// The most bricks one price may complete. A box far below the price range
// (1e-9 on prices near 100) would otherwise emit billions of bricks for a
// single move.
inline constexpr std::uint64_t kMaxBricksPerPrice = std::uint64_t{1} << 22;

// A box too small for a move: one price would complete more than
// kMaxBricksPerPrice bricks, or the box is below the prices' resolution
// there (adding it no longer moves the price, so no run of bricks could
// reach the price). RenkoBuilder walks a move before emitting any brick of
// it, so nothing is emitted and its state is unchanged when this is thrown.
using BoxTooSmall = bar_sizes::SizeTooSmall;

class RenkoBuilder {
 public:
  explicit RenkoBuilder(double box_size) : box_size_(box_size) {}

  // The bricks completed by `price` (often none).
  std::vector<RenkoBrick> next(double price);
  // The same, appended to `out` (no allocation when none is completed).
  void next_into(double price, std::vector<RenkoBrick>& out);

  double box_size() const { return box_size_; }
  double anchor() const { return anchor_; }
  double low() const { return low_; }
  double high() const { return high_; }
  bool started() const { return started_; }
  bool has_bricks() const { return has_bricks_; }

 private:
  double box_size_;
  double anchor_ = 0.0;  // the first finite price
  double low_ = 0.0;     // range of the last brick
  double high_ = 0.0;
  bool started_ = false;
  bool has_bricks_ = false;
};

std::vector<RenkoBrick> renko_batch(std::span<const double> prices, double box_size);
std::vector<RenkoBrick> renko_atr_batch(std::span<const double> prices, double atr, double multiplier);

}  // namespace renko

namespace kagi {

struct KagiLine {
  double open;   // start price of the line
  double close;  // its extreme when it ended
  std::int8_t direction;  // +1 up line, -1 down line
  std::int8_t thickness;  // +1 thick, -1 thin, 0 not yet decided

  friend bool operator==(const KagiLine&, const KagiLine&) = default;
};

// A reversal below the prices' resolution (price ± reversal is the price,
// so a price equal to the extreme would reverse the line) throws
// bar_sizes::SizeTooSmall, even on prices that never move.
std::vector<KagiLine> kagi_batch(std::span<const double> prices, double reversal);
std::vector<KagiLine> kagi_atr_batch(std::span<const double> prices, double atr, double multiplier);

}  // namespace kagi

namespace point_figure {

struct PointFigureColumn {
  double top;           // box_size * highest box index
  double bottom;        // box_size * lowest box index
  std::uint32_t boxes;  // highest - lowest box index
  std::int8_t direction;  // +1 X column, -1 O column

  friend bool operator==(const PointFigureColumn&, const PointFigureColumn&) = default;
};

// A reversal of 0 acts as 1. A box below the prices' resolution (box
// indexes beyond 2^53 no longer tell boxes apart), or a column of more than
// 2^32 − 1 boxes, throws bar_sizes::SizeTooSmall.
std::vector<PointFigureColumn> point_figure_batch(std::span<const double> prices, std::uint32_t reversal,
                                                  double box_size);
std::vector<PointFigureColumn> point_figure_atr_batch(std::span<const double> prices, std::uint32_t reversal,
                                                      double atr, double multiplier);

}  // namespace point_figure

namespace range_bars {

struct RangeBar {
  double open;
  double high;
  double low;
  double close;

  friend bool operator==(const RangeBar&, const RangeBar&) = default;
};

std::vector<RangeBar> range_bars_batch(std::span<const double> prices, double range_size);
std::vector<RangeBar> range_bars_atr_batch(std::span<const double> prices, double atr, double multiplier);

}  // namespace range_bars

}  // namespace norvalis::indicators
