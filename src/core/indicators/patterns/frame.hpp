// The frame shared by every candlestick pattern.
//
// A pattern is fed one bar (open, high, low, close) at a time and answers, for
// that bar, whether the pattern completes on it:
//   100.0  bullish (or, for patterns without a direction, found)
//  -100.0  bearish
//     0.0  nothing
// and +-200.0 only for a confirmed hikkake.
//
// The frame holds what every pattern keeps: the last N candles (oldest
// first), one rolling average per candle setting the pattern reads, and the
// number of bars fed. Per bar it counts the bar, adds the candle to the
// history and updates every average, in that order; a pattern then returns
// 0.0 until its first signal bar T (counted from 1) and afterwards tests its
// rule. History and averages advance during warm-up too.
//
// Candles with a NaN price: such a candle is ignored. It returns 0.0 and
// leaves the pattern exactly as it was (bar counter, history and averages),
// so feeding it is the same as skipping it. This matches the column plugins,
// which never feed a row with a null or NaN price, and keeps one bad tick from
// poisoning a setting's running sum for the rest of the stream. Infinite
// prices are fed like any other.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "core/indicators/patterns/candle_settings.hpp"

namespace norvalis::indicators::patterns {

// The settings a pattern reads, in the order it keeps their averages.
struct SettingList {
  static constexpr std::size_t kMax = 5;
  std::array<CandleSetting, kMax> items{};
  std::uint8_t count = 0;

  constexpr SettingList() = default;
  constexpr SettingList(std::initializer_list<CandleSetting> l) {
    if (l.size() > kMax) throw std::logic_error("too many candle settings");
    for (CandleSetting s : l) items[count++] = s;
  }
  constexpr std::span<const CandleSetting> view() const { return {items.data(), count}; }
};

class CandleFrame {
 public:
  // What a rule gives for this frame: the code of one bar.
  using Code = double;

  CandleFrame(std::uint64_t history, std::span<const CandleSetting> settings)
      : history_(history), limit_(static_cast<std::uint32_t>(history)) {
    if (settings.size() > SettingList::kMax) throw std::logic_error("too many candle settings");
    slot_.fill(kNoSlot);
    for (CandleSetting s : settings) {
      slot_[static_cast<std::size_t>(s)] = count_;
      averages_[count_++].emplace(s);
    }
  }

  // Counts the bar, records the candle and updates the averages. Returns
  // false, changing nothing, when any price is NaN.
  bool push(double open, double high, double low, double close) {
    if (!record(open, high, low, close)) return false;
    for (std::uint8_t i = 0; i < count_; ++i) averages_[i]->update(history_.from_newest(0));
    return true;
  }
  // The same for a frame built with the settings L (in that order), whose
  // averages are then updated with their period and range known to the
  // compiler.
  template <SettingList L>
  bool push_fixed(double open, double high, double low, double close) {
    if (!record(open, high, low, close)) return false;
    const Candle& c = history_.from_newest(0);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (averages_[I]->template update_fixed<L.items[I]>(c), ...);
    }(std::make_index_sequence<L.count>{});
    return true;
  }

  // Bars fed so far, the current one included.
  std::uint64_t bars() const { return bars_; }

  // The candle `back` bars before the current one (0: the current candle).
  // Patterns read only candles they keep; the ring's mask keeps even a wrong
  // index inside its storage.
  const Candle& candle(std::uint64_t back) const { return history_.from_newest(back); }

  // The average of setting `s` as of candle `back`.
  double avg(CandleSetting s, std::uint64_t back) const { return average_of(s).average(back); }

  const RollingCandleAvg& average_of(CandleSetting s) const {
    const std::uint8_t i = slot_[static_cast<std::size_t>(s)];
    if (i == kNoSlot) throw std::logic_error("pattern reads a candle setting it does not keep");
    return *averages_[i];
  }

  const CandleRing<Candle>& history() const { return history_; }
  std::uint64_t history_limit() const { return limit_; }
  std::size_t average_count() const { return count_; }

 private:
  static constexpr std::uint8_t kNoSlot = 0xff;

  bool record(double open, double high, double low, double close) {
    if (std::isnan(open) || std::isnan(high) || std::isnan(low) || std::isnan(close)) return false;
    ++bars_;
    history_.push_oldest_first(Candle{open, high, low, close}, limit_);
    return true;
  }

  CandleRing<Candle> history_;
  std::uint32_t limit_;
  std::uint8_t count_ = 0;
  std::array<std::uint8_t, kCandleSettingCount> slot_{};
  // Inline, in the order the pattern lists its settings.
  std::array<std::optional<RollingCandleAvg>, SettingList::kMax> averages_{};
  std::uint64_t bars_ = 0;
};

// Nonzero codes a pattern can give (for the registry and its users).
enum PatternCodes : std::uint8_t {
  kBullish = 1,    // 100.0
  kBearish = 2,    // -100.0
  kConfirmed = 4,  // +-200.0
  kEither = kBullish | kBearish,
};

// The rules are written once for one bar (this frame: comparisons give bool)
// and for lanes of several bars (columns.hpp: comparisons give lane masks,
// and && and || evaluate both sides, so that a rule compiles without
// branches). They never branch on a price: they combine conditions with &&,
// || and ! and choose codes with pick.
inline double pick(bool m, double a, double b) { return m ? a : b; }

// Rules and their helpers are always inlined. The column kernels compile them
// for SSE2 and for AVX2 lanes; a value of lanes passed to a function compiled
// for the other instruction set would not be passed where that function
// looks for it, so none may stay a call (failing to inline is an error).
#define NORVALIS_RULE [[gnu::always_inline]] inline

// `a` where ok and first hold, `b` where ok holds and first does not, 0.0
// elsewhere. For one bar, first decides only when ok holds: a choice made on
// every bar would be a branch mispredicted on every other bar.
inline double split_code(bool ok, bool first, double a, double b) { return ok ? (first ? a : b) : 0.0; }
template <class M>
NORVALIS_RULE auto split_code(const M& ok, const M& first, double a, double b) {
  return pick(ok && first, a, pick(ok && !first, b, 0.0));
}

// The column evaluation of a pattern works through blocks of bars
// (columns.hpp). A kernel writes the codes of the `n` new bars of a block to
// `codes`; its fast form gives up (returns false, changing nothing) on a
// non-finite price or measure, its exact form always succeeds.
struct CandleBlock;
using CandleKernel = bool (*)(CandleBlock& block, std::size_t n, double* codes, bool exact);

// Everything that tells one frame pattern from another: its history length,
// its settings, its first signal bar and its rule, which sees the frame after
// the current bar has been added and returns the bar's code; and its column
// kernel, the same rule over whole columns.
struct PatternDef {
  const char* name;    // "CDLHAMMER"
  const char* plugin;  // "cdl_hammer"
  std::uint64_t first_signal;
  std::uint64_t history;
  PatternCodes codes;
  SettingList settings;
  double (*rule)(const CandleFrame&);
  CandleKernel columns;
};

template <const PatternDef& D>
class CandlePattern {
  static_assert(D.first_signal >= D.history, "every compared candle must exist once the pattern can signal");

 public:
  CandlePattern() : frame_(D.history, D.settings.view()) {}

  double next(double open, double high, double low, double close) {
    if (!frame_.template push_fixed<D.settings>(open, high, low, close)) return 0.0;
    if (frame_.bars() < D.first_signal) return 0.0;
    return D.rule(frame_);
  }

  const CandleFrame& frame() const { return frame_; }
  static constexpr const PatternDef& def() { return D; }

 private:
  CandleFrame frame_;
};

}  // namespace norvalis::indicators::patterns
