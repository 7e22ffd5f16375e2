// The candlestick pattern types.
//
// Every pattern except the two hikkakes is the shared frame (frame.hpp) plus
// one row of the table below and one rule function (in the family's .cpp).
// Adding a pattern: add its row here and define `rules::<TYPE>` next to its
// family; the type, its definition and its registry entry follow from the
// row. The hikkakes keep a setup between bars and write their own `next`.
//
// Each type is built without arguments and fed with
// next(open, high, low, close), returning the bar's code as a double.
#pragma once

#include <cstdint>

#include "core/indicators/patterns/frame.hpp"

// X(TYPE, plugin suffix, first signal bar T, history length N, codes,
//   settings in order...)
#define NORVALIS_CANDLE_FRAME_PATTERNS(X)                                                                    \
  X(CDL2CROWS, 2crows, 13, 3, kBearish, BODY_LONG)                                                           \
  X(CDL3BLACKCROWS, 3blackcrows, 14, 4, kBearish, SHADOW_VERY_SHORT)                                         \
  X(CDL3INSIDE, 3inside, 13, 3, kEither, BODY_LONG, BODY_SHORT)                                              \
  X(CDL3LINESTRIKE, 3linestrike, 9, 4, kEither, NEAR)                                                        \
  X(CDL3OUTSIDE, 3outside, 3, 3, kEither)                                                                    \
  X(CDL3STARSINSOUTH, 3starsinsouth, 13, 3, kBullish, BODY_LONG, SHADOW_LONG, BODY_SHORT, SHADOW_VERY_SHORT) \
  X(CDL3WHITESOLDIERS, 3whitesoldiers, 13, 4, kBullish, NEAR, FAR, BODY_SHORT, SHADOW_VERY_SHORT)            \
  X(CDLABANDONEDBABY, abandonedbaby, 13, 3, kEither, BODY_DOJI, BODY_LONG, BODY_SHORT)                       \
  X(CDLADVANCEBLOCK, advanceblock, 13, 3, kBearish, FAR, NEAR, SHADOW_LONG, SHADOW_SHORT, BODY_LONG)         \
  X(CDLBELTHOLD, belthold, 11, 1, kEither, BODY_LONG, SHADOW_VERY_SHORT)                                     \
  X(CDLBREAKAWAY, breakaway, 15, 5, kEither, BODY_LONG)                                                      \
  X(CDLCLOSINGMARUBOZU, closingmarubozu, 11, 1, kEither, BODY_LONG, SHADOW_VERY_SHORT)                       \
  X(CDLCONCEALBABYSWALL, concealbabyswall, 14, 4, kBullish, SHADOW_VERY_SHORT)                               \
  X(CDLCOUNTERATTACK, counterattack, 12, 2, kEither, EQUAL, BODY_LONG)                                       \
  X(CDLDARKCLOUDCOVER, darkcloudcover, 12, 2, kBearish, BODY_LONG)                                           \
  X(CDLDOJI, doji, 11, 1, kBullish, BODY_DOJI)                                                               \
  X(CDLDOJISTAR, dojistar, 12, 2, kEither, BODY_LONG, BODY_DOJI)                                             \
  X(CDLDRAGONFLYDOJI, dragonflydoji, 11, 1, kBullish, BODY_DOJI, SHADOW_VERY_SHORT)                          \
  X(CDLENGULFING, engulfing, 2, 2, kEither)                                                                  \
  X(CDLEVENINGDOJISTAR, eveningdojistar, 13, 3, kBearish, BODY_DOJI, BODY_LONG, BODY_SHORT)                  \
  X(CDLEVENINGSTAR, eveningstar, 13, 3, kBearish, BODY_LONG, BODY_SHORT)                                     \
  X(CDLGAPSIDESIDEWHITE, gapsidesidewhite, 8, 3, kEither, NEAR, EQUAL)                                       \
  X(CDLGRAVESTONEDOJI, gravestonedoji, 11, 1, kBullish, BODY_DOJI, SHADOW_VERY_SHORT)                        \
  X(CDLHAMMER, hammer, 12, 2, kBullish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT, NEAR)                    \
  X(CDLHANGINGMAN, hangingman, 12, 2, kBearish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT, NEAR)            \
  X(CDLHARAMI, harami, 12, 2, kEither, BODY_LONG, BODY_SHORT)                                                \
  X(CDLHARAMICROSS, haramicross, 12, 2, kEither, BODY_LONG, BODY_DOJI)                                       \
  X(CDLHIGHWAVE, highwave, 11, 1, kEither, BODY_SHORT, SHADOW_VERY_LONG)                                     \
  X(CDLHOMINGPIGEON, homingpigeon, 12, 2, kBullish, BODY_LONG, BODY_SHORT)                                   \
  X(CDLIDENTICAL3CROWS, identical3crows, 13, 3, kBearish, SHADOW_VERY_SHORT, EQUAL)                          \
  X(CDLINNECK, inneck, 12, 2, kBearish, EQUAL, BODY_LONG)                                                    \
  X(CDLINVERTEDHAMMER, invertedhammer, 12, 2, kBullish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT)          \
  X(CDLKICKING, kicking, 12, 2, kEither, SHADOW_VERY_SHORT, BODY_LONG)                                       \
  X(CDLKICKINGBYLENGTH, kickingbylength, 12, 2, kEither, SHADOW_VERY_SHORT, BODY_LONG)                       \
  X(CDLLADDERBOTTOM, ladderbottom, 15, 5, kBullish, SHADOW_VERY_SHORT)                                       \
  X(CDLLONGLEGGEDDOJI, longleggeddoji, 11, 1, kBullish, BODY_DOJI, SHADOW_LONG)                              \
  X(CDLLONGLINE, longline, 11, 1, kEither, BODY_LONG, SHADOW_SHORT)                                          \
  X(CDLMARUBOZU, marubozu, 11, 1, kEither, BODY_LONG, SHADOW_VERY_SHORT)                                     \
  X(CDLMATCHINGLOW, matchinglow, 7, 2, kBullish, EQUAL)                                                      \
  X(CDLMATHOLD, mathold, 15, 5, kBullish, BODY_LONG, BODY_SHORT)                                             \
  X(CDLMORNINGDOJISTAR, morningdojistar, 13, 3, kBullish, BODY_DOJI, BODY_LONG, BODY_SHORT)                  \
  X(CDLMORNINGSTAR, morningstar, 13, 3, kBullish, BODY_LONG, BODY_SHORT)                                     \
  X(CDLONNECK, onneck, 12, 2, kBearish, EQUAL, BODY_LONG)                                                    \
  X(CDLPIERCING, piercing, 12, 2, kBullish, BODY_LONG)                                                       \
  X(CDLRICKSHAWMAN, rickshawman, 11, 1, kBullish, BODY_DOJI, SHADOW_LONG, NEAR)                              \
  X(CDLRISEFALL3METHODS, risefall3methods, 15, 5, kEither, BODY_LONG, BODY_SHORT)                            \
  X(CDLSEPARATINGLINES, separatinglines, 12, 2, kEither, SHADOW_VERY_SHORT, BODY_LONG, EQUAL)                \
  X(CDLSHOOTINGSTAR, shootingstar, 12, 2, kBearish, BODY_SHORT, SHADOW_LONG, SHADOW_VERY_SHORT)              \
  X(CDLSHORTLINE, shortline, 11, 1, kEither, BODY_SHORT, SHADOW_SHORT)                                       \
  X(CDLSPINNINGTOP, spinningtop, 11, 1, kEither, BODY_SHORT)                                                 \
  X(CDLSTALLEDPATTERN, stalledpattern, 13, 3, kBearish, BODY_LONG, BODY_SHORT, SHADOW_VERY_SHORT, NEAR)      \
  X(CDLSTICKSANDWICH, sticksandwich, 8, 3, kBullish, EQUAL)                                                  \
  X(CDLTAKURI, takuri, 11, 1, kBullish, BODY_DOJI, SHADOW_VERY_SHORT, SHADOW_VERY_LONG)                      \
  X(CDLTASUKIGAP, tasukigap, 8, 3, kEither, NEAR)                                                            \
  X(CDLTHRUSTING, thrusting, 12, 2, kBearish, EQUAL, BODY_LONG)                                              \
  X(CDLTRISTAR, tristar, 13, 3, kEither, BODY_DOJI)                                                          \
  X(CDLUNIQUE3RIVER, unique3river, 13, 3, kBullish, BODY_LONG, BODY_SHORT)                                   \
  X(CDLUPSIDEGAP2CROWS, upsidegap2crows, 13, 3, kBearish, BODY_LONG, BODY_SHORT)                             \
  X(CDLXSIDEGAP3METHODS, xsidegap3methods, 3, 3, kEither)

// The patterns that carry a pending setup between bars and define their own
// `next`; same columns.
#define NORVALIS_CANDLE_SETUP_PATTERNS(X)                                                          \
  X(CDLHIKKAKE, hikkake, 6, 3, kEither | kConfirmed)                                                \
  X(CDLHIKKAKEMOD, hikkakemod, 11, 4, kConfirmed, NEAR)

// Every pattern. The second column completes the column plugin's name,
// "cdl_" followed by the type's name without CDL, in lower case.
#define NORVALIS_CANDLE_PATTERNS(X) NORVALIS_CANDLE_FRAME_PATTERNS(X) NORVALIS_CANDLE_SETUP_PATTERNS(X)

namespace norvalis::indicators::patterns {

// The per-bar rules, one per frame pattern (defined by family in the .cpp
// files of this folder, each from the rule written once for one bar and for
// the column kernels' lanes).
namespace rules {
#define NORVALIS_DECLARE_RULE(TYPE, ...) double TYPE(const CandleFrame& f);
NORVALIS_CANDLE_FRAME_PATTERNS(NORVALIS_DECLARE_RULE)
#undef NORVALIS_DECLARE_RULE
}  // namespace rules

// The column kernel of every pattern (columns.hpp), defined next to its rule.
namespace column_kernels {
#define NORVALIS_DECLARE_KERNEL(TYPE, ...) bool TYPE(CandleBlock& block, std::size_t n, double* codes, bool exact);
NORVALIS_CANDLE_PATTERNS(NORVALIS_DECLARE_KERNEL)
#undef NORVALIS_DECLARE_KERNEL
}  // namespace column_kernels

namespace defs {
using enum CandleSetting;
#define NORVALIS_PATTERN_DEF(RULE, TYPE, SUFFIX, T, N, CODES, ...)                                               \
  inline constexpr PatternDef TYPE{#TYPE, "cdl_" #SUFFIX, T, N, PatternCodes(CODES), SettingList{__VA_ARGS__}, \
                                   RULE, &column_kernels::TYPE};
#define NORVALIS_FRAME_DEF(TYPE, ...) NORVALIS_PATTERN_DEF(&rules::TYPE, TYPE, __VA_ARGS__)
#define NORVALIS_SETUP_DEF(TYPE, ...) NORVALIS_PATTERN_DEF(nullptr, TYPE, __VA_ARGS__)
NORVALIS_CANDLE_FRAME_PATTERNS(NORVALIS_FRAME_DEF)
NORVALIS_CANDLE_SETUP_PATTERNS(NORVALIS_SETUP_DEF)
#undef NORVALIS_SETUP_DEF
#undef NORVALIS_FRAME_DEF
#undef NORVALIS_PATTERN_DEF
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
