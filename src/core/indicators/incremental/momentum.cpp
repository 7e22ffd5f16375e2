/*
 * Out-of-line constructors and steps for the MACD family and MAVP. The public MACD constructor
 * orders the two periods so the shorter gets the fast factor 2/(p+1), then delegates to the
 * protected constructor that MACDFIX also uses with fixed factors. MACDEXT either hands every
 * input to an inner MACD or chains its fast, slow and signal streams. MAVP keeps the last
 * maxperiod values and averages the newest k.
 */
#include "core/indicators/incremental/momentum.hpp"

#include <algorithm>

#include "core/numeric.hpp"

namespace norvalis::indicators::incremental {

// For example (26, 12, 9) gives p = 12, q = 26, a fast factor of 2/13 and a slow one of 2/27.
MACD::MACD(std::uint64_t fastperiod, std::uint64_t slowperiod, std::uint64_t signalperiod)
    : MACD(std::min(fastperiod, slowperiod), std::max(fastperiod, slowperiod), signalperiod,
           2.0 / (static_cast<double>(std::min(fastperiod, slowperiod)) + 1.0),
           2.0 / (static_cast<double>(std::max(fastperiod, slowperiod)) + 1.0)) {}

MACD::MACD(std::uint64_t p, std::uint64_t q, std::uint64_t signalperiod, double fast_k, double slow_k)
    : p_(p),
      q_(q),
      signal_n_(signalperiod),
      fast_k_(fast_k),
      slow_k_(slow_k),
      signal_k_(2.0 / (static_cast<double>(signalperiod) + 1.0)),
      lookback_(signalperiod + q - 2) {}

MACDEXT::MACDEXT(std::uint64_t fastperiod, std::uint8_t fastmatype, std::uint64_t slowperiod, std::uint8_t slowmatype,
                 std::uint64_t signalperiod, std::uint8_t signalmatype)
    : fast_(fastperiod, fastmatype), slow_(slowperiod, slowmatype), signal_(signalperiod, signalmatype) {
  // Kind 1 for all three: the seeded MACD takes over and the three streams are never stepped.
  if (fastmatype == 1 && slowmatype == 1 && signalmatype == 1) macd_.emplace(fastperiod, slowperiod, signalperiod);
}

MacdOut MACDEXT::next(double x) {
  if (macd_) return macd_->next(x);
  const double f = fast_.next(x);
  const double s = slow_.next(x);
  // While either average is warming, the triple is all NaN and the signal stream is not fed.
  if (std::isnan(f) || std::isnan(s)) return {};
  const double m = f - s;
  const double g = signal_.next(m);
  if (std::isnan(g)) return {};
  return {m, g, m - g};
}

double MAVP::next(double value, double period) {
  values_.push_oldest_first(value, max_);
  // minperiod > maxperiod leaves no usable period at all.
  if (max_ == 0 || values_.len() < max_ || min_ > max_) return kNaN;
  const std::uint64_t r = numeric::saturating_cast<std::uint64_t>(std::round(period));
  // Example: with minperiod 2 and maxperiod 5, a period of 7.4 rounds to 7 and k becomes 5.
  const std::uint64_t k = r < min_ ? min_ : std::min(r, max_);
  // Reached only with minperiod 0 and a period rounding to 0.
  if (k == 0) return kNaN;
  // Summed oldest to newest from -0.0, so a window of negative zeros keeps its sign.
  double sum = -0.0;
  // The window is full here, so this sums the newest k values, indices max - k through max - 1.
  for (std::uint64_t i = values_.len() - k; i < values_.len(); ++i) sum += values_.at_unchecked(i);
  return sum / static_cast<double>(k);
}

}  // namespace norvalis::indicators::incremental
