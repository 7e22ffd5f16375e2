/*
 * Tests the rolling window indicators on short hand-worked series, on NaN inputs and at period 0.
 * run1 builds each indicator from a period alone and feeds it one series.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "classic_test_util.hpp"
#include "core/indicators/incremental/rolling.hpp"

using namespace norvalis::indicators::incremental;
using namespace norvalis::test;

namespace {
template <class Ind>
std::vector<double> run1(std::uint64_t n, const std::vector<double>& xs) {
  Ind ind(n);
  return feed(ind, xs);
}
}  // namespace

TEST(ClassicRolling, WindowExamples) {
  const std::vector<double> xs = {1, 5, 2, 4};
  expect_seq(run1<MAX>(3, xs), {NaN, NaN, 5, 5}, "max");
  expect_seq(run1<MIN>(3, xs), {NaN, NaN, 1, 2}, "min");
  // Index outputs count from the first input ever fed. For example, the 5 is input 1 in both
  // windows.
  expect_seq(run1<MAXINDEX>(3, xs), {NaN, NaN, 1, 1}, "maxindex");
  expect_seq(run1<MININDEX>(3, xs), {NaN, NaN, 0, 2}, "minindex");
  expect_seq(run1<MAXINDEX>(3, {2, 2, 2, 2}), {NaN, NaN, 0, 1}, "ties go to the oldest");
  expect_seq(run1<SUM>(2, {1, 2, 3}), {NaN, 3, 5}, "sum");
  // Midpoint is (max+min)/2: (5+1)/2=3, then (5+2)/2=3.5.
  expect_seq(run1<MIDPOINT>(3, xs), {NaN, NaN, 3, 3.5}, "midpoint");
  MIDPRICE mp(1);
  expect_seq(feed(mp, std::vector<double>{4, 6}, std::vector<double>{2, 1}), {3, 3.5}, "midprice");
}

TEST(ClassicRolling, NaNHandling) {
  // NaN inputs are passed over, and a window holding only NaN reports max's starting -inf.
  expect_seq(run1<MAX>(3, {1, NaN, 3, NaN, NaN, NaN}), {NaN, NaN, 3, 3, 3, -INFINITY});
  expect_seq(run1<MIN>(2, {NaN, NaN, 2}), {NaN, INFINITY, 2});
  expect_seq(run1<MAXINDEX>(2, {NaN, NaN, 1}), {NaN, 0, 2}, "all-NaN window reports the oldest");
  // At index 3, the window (3, 4) no longer holds the NaN, so the sum is 7.
  expect_seq(run1<SUM>(2, {1, NaN, 3, 4, 5}), {NaN, NaN, NaN, 7, 9}, "the sum recovers once the NaN has left");
  expect_seq(run1<MIDPOINT>(2, {NaN, NaN, 4}), {NaN, NaN, 4}, "all-NaN window: -inf + inf");
}

TEST(ClassicRolling, PeriodZeroIsAOneValueWindow) {
  const std::vector<double> xs = {3, -1, 7};
  expect_seq(run1<MAX>(0, xs), xs);
  expect_seq(run1<MIN>(0, xs), xs);
  expect_seq(run1<SUM>(0, xs), xs);
  expect_seq(run1<MIDPOINT>(0, xs), xs);
  expect_seq(run1<MAXINDEX>(0, xs), {0, 1, 2}, "the newest input's own number");
  // A period this large throws std::length_error at construction.
  EXPECT_THROW(MAX{std::numeric_limits<std::uint64_t>::max()}, std::length_error);
}
