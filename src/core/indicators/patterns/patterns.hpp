// The candlestick pattern types.
//
// Every pattern except the two hikkakes is the shared frame (frame.hpp) plus
// one row of the table below and one rule function (in the family's .cpp).
// Adding a pattern: add its row here, define `rules::<TYPE>` next to its
// family, and the registry picks it up.
//
// Each type is built without arguments and fed with
// next(open, high, low, close), returning the bar's code as a double.
#pragma once

#include <cstdint>

#include "core/indicators/patterns/frame.hpp"

// X(TYPE, first signal bar T, history length N, codes, settings in order...)
#define NORVALIS_CANDLE_FRAME_PATTERNS(X)                                                         \
  X(CDL2CROWS, 13, 3, kBearish, BODY_LONG)                                                        \
  X(CDL3LINESTRIKE, 9, 4, kEither, NEAR)                                                          \
  X(CDLBELTHOLD, 11, 1, kEither, BODY_LONG, SHADOW_VERY_SHORT)                                    \
  X(CDLCLOSINGMARUBOZU, 11, 1, kEither, BODY_LONG, SHADOW_VERY_SHORT)                             \
  X(CDLCOUNTERATTACK, 12, 2, kEither, EQUAL, BODY_LONG)                                           \
  X(CDLDARKCLOUDCOVER, 12, 2, kBearish, BODY_LONG)                                                \
  X(CDLDOJI, 11, 1, kBullish, BODY_DOJI)                                                          \
  X(CDLDOJISTAR, 12, 2, kEither, BODY_LONG, BODY_DOJI)                                            \
  X(CDLDRAGONFLYDOJI, 11, 1, kBullish, BODY_DOJI, SHADOW_VERY_SHORT)                              \
  X(CDLENGULFING, 2, 2, kEither)                                                                  \
  X(CDLGRAVESTONEDOJI, 11, 1, kBullish, BODY_DOJI, SHADOW_VERY_SHORT)                             \
  X(CDLHAMMER, 12, 2, kBullish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT, NEAR)                 \
  X(CDLHANGINGMAN, 12, 2, kBearish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT, NEAR)             \
  X(CDLHARAMI, 12, 2, kEither, BODY_LONG, BODY_SHORT)                                             \
  X(CDLHARAMICROSS, 12, 2, kEither, BODY_LONG, BODY_DOJI)                                         \
  X(CDLHIGHWAVE, 11, 1, kEither, BODY_SHORT, SHADOW_VERY_LONG)                                    \
  X(CDLHOMINGPIGEON, 12, 2, kBullish, BODY_LONG, BODY_SHORT)                                      \
  X(CDLINNECK, 12, 2, kBearish, EQUAL, BODY_LONG)                                                 \
  X(CDLINVERTEDHAMMER, 12, 2, kBullish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT)               \
  X(CDLKICKING, 12, 2, kEither, SHADOW_VERY_SHORT, BODY_LONG)                                     \
  X(CDLKICKINGBYLENGTH, 12, 2, kEither, SHADOW_VERY_SHORT, BODY_LONG)                             \
  X(CDLLONGLEGGEDDOJI, 11, 1, kBullish, BODY_DOJI, SHADOW_LONG)                                   \
  X(CDLLONGLINE, 11, 1, kEither, BODY_LONG, SHADOW_SHORT)                                         \
  X(CDLMARUBOZU, 11, 1, kEither, BODY_LONG, SHADOW_VERY_SHORT)                                    \
  X(CDLMATCHINGLOW, 7, 2, kBullish, EQUAL)                                                        \
  X(CDLONNECK, 12, 2, kBearish, EQUAL, BODY_LONG)                                                 \
  X(CDLPIERCING, 12, 2, kBullish, BODY_LONG)                                                      \
  X(CDLRICKSHAWMAN, 11, 1, kBullish, BODY_DOJI, SHADOW_LONG, NEAR)                                \
  X(CDLSEPARATINGLINES, 12, 2, kEither, SHADOW_VERY_SHORT, BODY_LONG, EQUAL)                      \
  X(CDLSHOOTINGSTAR, 12, 2, kBearish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT)                 \
  X(CDLSHORTLINE, 11, 1, kEither, BODY_SHORT, SHADOW_SHORT)                                       \
  X(CDLSPINNINGTOP, 11, 1, kEither, BODY_SHORT)                                                   \
  X(CDLSTICKSANDWICH, 8, 3, kBullish, EQUAL)                                                      \
  X(CDLTAKURI, 11, 1, kBullish, BODY_DOJI, SHADOW_VERY_SHORT, SHADOW_VERY_LONG)                   \
  X(CDLTHRUSTING, 12, 2, kBearish, EQUAL, BODY_LONG)

namespace norvalis::indicators::patterns {

// The per-bar rules, one per frame pattern (defined by family in the .cpp
// files of this folder).
namespace rules {
#define NORVALIS_DECLARE_RULE(TYPE, ...) double TYPE(const CandleFrame& f);
NORVALIS_CANDLE_FRAME_PATTERNS(NORVALIS_DECLARE_RULE)
#undef NORVALIS_DECLARE_RULE
}  // namespace rules

namespace defs {
using enum CandleSetting;
#define NORVALIS_DEFINE_PATTERN(TYPE, T, N, CODES, ...) \
  inline constexpr PatternDef TYPE{#TYPE, T, N, CODES, SettingList{__VA_ARGS__}, &rules::TYPE};
NORVALIS_CANDLE_FRAME_PATTERNS(NORVALIS_DEFINE_PATTERN)
#undef NORVALIS_DEFINE_PATTERN
}  // namespace defs

#define NORVALIS_ALIAS_PATTERN(TYPE, ...) using TYPE = CandlePattern<defs::TYPE>;
NORVALIS_CANDLE_FRAME_PATTERNS(NORVALIS_ALIAS_PATTERN)
#undef NORVALIS_ALIAS_PATTERN

// The state a hikkake carries between bars: an inside-bar setup waiting for
// its confirmation.
struct HikkakeSetup {
  bool pending = false;
  std::uint64_t bars_since_setup = 0;
  double inside_high = 0.0;
  double inside_low = 0.0;
  std::int32_t direction = 0;  // 100 bullish, -100 bearish, 0 before the first setup
};

namespace defs {
inline constexpr PatternDef CDLHIKKAKE{"CDLHIKKAKE", 6, 3, PatternCodes(kEither | kConfirmed), {}, nullptr};
inline constexpr PatternDef CDLHIKKAKEMOD{"CDLHIKKAKEMOD", 11, 4, kConfirmed, {CandleSetting::NEAR}, nullptr};
}  // namespace defs

// The frame plus a pending setup; each hikkake supplies its own `next`.
template <const PatternDef& D>
class SetupPattern {
 public:
  static constexpr const PatternDef& def() { return D; }
  const CandleFrame& frame() const { return frame_; }
  const HikkakeSetup& setup() const { return setup_; }

 protected:
  SetupPattern() : frame_(D.history, D.settings.view()) {}
  CandleFrame frame_;
  HikkakeSetup setup_;
};

// Inside bar (c1 inside c2) and a breakout bar c0. Reports the setup from the
// 6th bar on with +-100 and a close beyond the inside bar within three bars
// with +-200.
class CDLHIKKAKE : public SetupPattern<defs::CDLHIKKAKE> {
 public:
  double next(double open, double high, double low, double close);
};

// Two nested inside bars with the middle one closing near its extreme, then a
// breakout; from the 11th bar on. Only a confirmation is reported (+-200),
// on the setup bar or within the three bars after it.
class CDLHIKKAKEMOD : public SetupPattern<defs::CDLHIKKAKEMOD> {
 public:
  double next(double open, double high, double low, double close);
};

}  // namespace norvalis::indicators::patterns

// The doji lives with the incremental indicators as well.
namespace norvalis::indicators::incremental {
using patterns::CDLDOJI;
}  // namespace norvalis::indicators::incremental
