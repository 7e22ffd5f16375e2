#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/indicators/bar_builders.hpp"

using namespace norvalis::indicators;

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

using renko::RenkoBrick;

// The same prices with NaN and infinities scattered in.
std::vector<double> with_gaps(const std::vector<double>& xs) {
  std::vector<double> out{NaN};
  for (double x : xs) {
    out.push_back(x);
    out.push_back(out.size() % 3 == 0 ? Inf : (out.size() % 3 == 1 ? -Inf : NaN));
  }
  return out;
}
}  // namespace

// Bricks completed by each price, in order.
TEST(Renko, BricksPerPrice) {
  struct Step {
    double price;
    std::vector<RenkoBrick> bricks;
  };
  const std::vector<Step> steps = {
      {10, {}},
      {10.5, {}},                               // less than one box from the anchor
      {11, {{10, 11, 1}}},                      // exactly one box: the first brick
      {11, {}},                                 // touching the last brick's high
      {12.5, {{11, 12, 1}, {12, 13, 1}}},       // beyond the high: a whole brick past the price
      {11.9, {{12, 11, -1}}},                   // a reversal starts at the last up brick's open
      {10.9, {{11, 10, -1}}},
      {10.0, {}},                               // touching the low
      {7.5, {{10, 9, -1}, {9, 8, -1}, {8, 7, -1}}},
  };
  renko::RenkoBuilder b(1.0);
  for (const Step& s : steps) EXPECT_EQ(b.next(s.price), s.bricks) << "price " << s.price;
  EXPECT_EQ(b.high(), 8.0);
  EXPECT_EQ(b.low(), 7.0);
}

TEST(Renko, FirstRunDownThenUp) {
  // The first run needs the price to reach each brick's close.
  EXPECT_EQ(renko::renko_batch(std::vector<double>{10, 7.5, 9.5}, 1.0),
            (std::vector<RenkoBrick>{{10, 9, -1}, {9, 8, -1}, {9, 10, 1}}));
  EXPECT_EQ(renko::renko_batch(std::vector<double>{10, 12.999}, 1.0),
            (std::vector<RenkoBrick>{{10, 11, 1}, {11, 12, 1}}));
}

TEST(Renko, UnusableSizesGiveNothing) {
  const std::vector<double> prices{10, 11, 12, 9, 15};
  for (double box : {0.0, -1.0, NaN, Inf}) EXPECT_TRUE(renko::renko_batch(prices, box).empty()) << box;
  EXPECT_TRUE(renko::renko_atr_batch(prices, 2.0, 0.0).empty());
  EXPECT_EQ(renko::renko_atr_batch(prices, 0.5, 2.0), renko::renko_batch(prices, 1.0));
}

TEST(Renko, NonFiniteSkipped) {
  const std::vector<double> prices{10, 11, 12.5, 11.9, 10.9, 14};
  EXPECT_EQ(renko::renko_batch(with_gaps(prices), 1.0), renko::renko_batch(prices, 1.0));
}

// A box too small for a move is refused before any brick of it is emitted,
// at once: below the prices' resolution (it never moves the price), beyond
// it by a run that stops progressing (the spacing of doubles doubles at 128),
// or by more bricks for one price than the cap. A price that does not move
// needs no brick, whatever the box.
TEST(Renko, BoxTooSmallForAMove) {
  const auto start = std::chrono::steady_clock::now();
  const double ulp = std::ldexp(1.0, -46);  // spacing of doubles in [64, 128)
  const double cap = static_cast<double>(renko::kMaxBricksPerPrice);
  const std::vector<std::pair<std::vector<double>, double>> cases{
      {{100, 101, 99, 250, 1}, 1e-300},
      {{1, 2}, 1e-300},
      {{128.0 - 100 * ulp, 200.0, 300.0}, 0.75 * ulp},
      {{0.0, cap / 4 + 0.25}, 0.25},
      {{100.0, 101.0}, 1e-9},
  };
  for (const auto& [prices, box] : cases) EXPECT_THROW(renko::renko_batch(prices, box), renko::BoxTooSmall) << box;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(renko::renko_batch(std::vector<double>{5.0, 5.0, 5.0}, 1e-300).empty());
  try {
    renko::renko_batch(std::vector<double>{1.0, 2.0}, 1e-12);
    ADD_FAILURE();
  } catch (const renko::BoxTooSmall& e) {
    EXPECT_STREQ(e.what(),
                 "renko: box size 1e-12 cannot divide the price range from 1.0 to 2.0 (one price would complete "
                 "more than 4194304 bricks)");
  }
  // The builder is left as it was: the refused move emitted nothing.
  renko::RenkoBuilder b(1e-9);
  EXPECT_TRUE(b.next(100.0).empty());
  EXPECT_THROW(b.next(101.0), renko::BoxTooSmall);
  EXPECT_FALSE(b.has_bricks());
  EXPECT_TRUE(b.next(100.0).empty());
}

TEST(Kagi, LinesAndThickness) {
  using L = kagi::KagiLine;
  // 10 -> 12 up, 12 -> 9 down, 9 -> 13 up (thick: above the peak 12), then a
  // reversal below the trough 9 starts a thin line that is still open.
  const std::vector<double> prices{10, 11, 12, 10.5, 9, 11, 13, 8};
  const std::vector<L> want{{10, 12, 1, 0}, {12, 9, -1, 0}, {9, 13, 1, 1}};
  EXPECT_EQ(kagi::kagi_batch(prices, 1.0), want);
  EXPECT_EQ(kagi::kagi_batch(with_gaps(prices), 1.0), want);
  EXPECT_EQ(kagi::kagi_atr_batch(prices, 0.5, 2.0), want);
  // A thin line confirmed by a further reversal.
  std::vector<double> more = prices;
  more.push_back(10);
  EXPECT_EQ(kagi::kagi_batch(more, 1.0).back(), (L{13, 8, -1, -1}));
}

TEST(Kagi, NothingWithoutAFinishedLine) {
  EXPECT_TRUE(kagi::kagi_batch(std::vector<double>{10, 10.5, 9.6, 10.2}, 1.0).empty());
  EXPECT_TRUE(kagi::kagi_batch(std::vector<double>{10, 12}, 1.0).empty());  // the line in progress
  for (double x : {0.0, -1.0, NaN}) EXPECT_TRUE(kagi::kagi_batch(std::vector<double>{1, 5, 1, 5}, x).empty());
}

TEST(PointFigure, Columns) {
  using C = point_figure::PointFigureColumn;
  const std::vector<double> prices{3.5, 5.2, 6.1, 3.0, 2.4, 5.9};
  const std::vector<C> want{{6, 3, 3, 1}, {5, 2, 3, -1}};
  EXPECT_EQ(point_figure::point_figure_batch(prices, 3, 1.0), want);
  EXPECT_EQ(point_figure::point_figure_batch(with_gaps(prices), 3, 1.0), want);
  EXPECT_EQ(point_figure::point_figure_atr_batch(prices, 3, 0.5, 2.0), want);
  // Boxes count high - low: a column over boxes 3, 4, 5 has 2.
  EXPECT_EQ(point_figure::point_figure_batch(std::vector<double>{3, 5, 1}, 3, 1.0), (std::vector<C>{{5, 3, 2, 1}}));
  // Reversal 0 acts as 1.
  EXPECT_EQ(point_figure::point_figure_batch(std::vector<double>{1, 3, 2}, 0, 1.0),
            point_figure::point_figure_batch(std::vector<double>{1, 3, 2}, 1, 1.0));
  EXPECT_EQ(point_figure::point_figure_batch(std::vector<double>{1, 3, 2}, 0, 1.0), (std::vector<C>{{3, 1, 2, 1}}));
  for (double box : {0.0, -1.0, NaN}) {
    EXPECT_TRUE(point_figure::point_figure_batch(prices, 3, box).empty()) << box;
  }
}

// A size too small for the prices is one error naming the builder, the size
// and the price range, for every builder whose records it would corrupt: a
// point-and-figure box below the prices' resolution (indexes beyond 2^53
// that once saturated to a column of 4294967295 boxes or to none), a
// column of more boxes than its count holds, a kagi reversal that no longer
// changes the prices it is added to (a price equal to the extreme reversed
// the line), and ATR sizes whose product underflows to 0.
TEST(BarSizes, TooSmallForThePricesIsRefused) {
  const std::vector<std::pair<std::function<void()>, const char*>> cases{
      {[] { point_figure::point_figure_batch(std::vector<double>{1, 2, -1, 1}, 3, 1e-300); },
       "point_figure: box size 1e-300 cannot divide the price range from 1.0 to 2.0 (it is below the prices' "
       "resolution there)"},
      {[] { point_figure::point_figure_batch(std::vector<double>{1, 2, 1}, 3, 1e-12); },
       "point_figure: box size 1e-12 cannot divide the price range from 1.0 to 2.0 (a column would span more than "
       "4294967295 boxes)"},
      {[] { point_figure::point_figure_atr_batch(std::vector<double>{1, 2, 1}, 3, 1e-200, 1e-200); },
       "point_figure: box size 5e-324 cannot divide the price range from 1.0 to 2.0 (it is below the prices' "
       "resolution there)"},
      {[] { kagi::kagi_batch(std::vector<double>{100, 100, 100}, 1e-300); },
       "kagi: reversal 1e-300 cannot divide the price range from 100.0 to 100.0 (it is below the prices' "
       "resolution there)"},
      {[] { kagi::kagi_batch(std::vector<double>{1, 3, 1e20, 2}, 1.0); },
       "kagi: reversal 1.0 cannot divide the price range from 1.0 to 1e+20 (it is below the prices' resolution "
       "there)"},
      {[] { renko::renko_atr_batch(std::vector<double>{1, 2}, 1e-200, 1e-200); },
       "renko: box size 5e-324 cannot divide the price range from 1.0 to 2.0 (it is below the prices' resolution "
       "there)"},
  };
  for (const auto& [run, text] : cases) {
    try {
      run();
      ADD_FAILURE() << text;
    } catch (const bar_sizes::SizeTooSmall& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

// Sizes that are small but still divide the prices: prices that never move
// need no point-and-figure box; a column of 10^9 boxes is counted exactly;
// range bars compare a difference of prices with their size, so the
// smallest positive size completes a bar on every move.
TEST(BarSizes, SmallSizesThatDivideThePrices) {
  EXPECT_TRUE(point_figure::point_figure_batch(std::vector<double>{5, 5, 5}, 3, 1e-300).empty());
  const auto cols = point_figure::point_figure_batch(std::vector<double>{1, 2, 1}, 3, 1e-9);
  ASSERT_EQ(cols.size(), 1u);
  const double top = std::floor(2 / 1e-9), bottom = std::floor(1 / 1e-9);
  EXPECT_EQ(cols[0], (point_figure::PointFigureColumn{1e-9 * top, 1e-9 * bottom,
                                                      static_cast<std::uint32_t>(top - bottom), 1}));
  using B = range_bars::RangeBar;
  const std::vector<B> want{{1, 2, 1, 2}, {2, 3, 2, 3}};
  EXPECT_EQ(range_bars::range_bars_batch(std::vector<double>{1, 1, 2, 2, 3}, 5e-324), want);
  EXPECT_EQ(range_bars::range_bars_atr_batch(std::vector<double>{1, 1, 2, 2, 3}, 1e-200, 1e-200), want);
}

TEST(RangeBars, Bars) {
  using B = range_bars::RangeBar;
  EXPECT_EQ(range_bars::range_bars_batch(std::vector<double>{1, 1.5, 2, 2.2}, 1.0), (std::vector<B>{{1, 2, 1, 2}}));
  const std::vector<double> prices{1, 2, 3, 2.5, 1.9};
  const std::vector<B> want{{1, 2, 1, 2}, {2, 3, 2, 3}, {3, 3, 1.9, 1.9}};
  EXPECT_EQ(range_bars::range_bars_batch(prices, 1.0), want);
  EXPECT_EQ(range_bars::range_bars_batch(with_gaps(prices), 1.0), want);
  EXPECT_EQ(range_bars::range_bars_atr_batch(prices, 4.0, 0.25), want);
  for (double s : {0.0, -2.0, NaN}) EXPECT_TRUE(range_bars::range_bars_batch(prices, s).empty()) << s;
}
