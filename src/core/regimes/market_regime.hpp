// The regime label shared by every regime model and its callers, the fixed
// integer numberings the callers write into columns, and the one-hot regime
// features.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

namespace norvalis::regimes {

class MarketRegime {
 public:
  enum class Tag : std::uint8_t { Bull = 0, Bear = 1, HighVolatility = 2, LowVolatility = 3, State = 4 };

  static constexpr MarketRegime Bull() { return MarketRegime(Tag::Bull, 0); }
  static constexpr MarketRegime Bear() { return MarketRegime(Tag::Bear, 0); }
  static constexpr MarketRegime HighVolatility() { return MarketRegime(Tag::HighVolatility, 0); }
  static constexpr MarketRegime LowVolatility() { return MarketRegime(Tag::LowVolatility, 0); }
  static constexpr MarketRegime State(std::uint8_t k) { return MarketRegime(Tag::State, k); }

  constexpr Tag tag() const { return tag_; }
  // Only meaningful for `State`.
  constexpr std::uint8_t payload() const { return payload_; }

  friend constexpr bool operator==(MarketRegime a, MarketRegime b) {
    return a.tag_ == b.tag_ && (a.tag_ != Tag::State || a.payload_ == b.payload_);
  }

 private:
  constexpr MarketRegime(Tag t, std::uint8_t p) : tag_(t), payload_(t == Tag::State ? p : 0) {}
  Tag tag_;
  std::uint8_t payload_;
};

static_assert(sizeof(MarketRegime) == 2);

// The integer numberings of the labels, one per family of callers, so that
// every caller agrees.
enum class RegimeNumbering {
  Threshold,  // plugins regimes_tar, regimes_ms_garch, regimes_ensemble (also its inputs)
  Clusterer,  // class BullBearHmm and plugin volatility_clusterer
  TwoState,   // plugins regimes_hmm_gas, regimes_hsmm
  BullBear,   // plugin hmm_bull_bear
  FeatureId,  // input id of the Python function regime_to_features
};

namespace detail {
struct NumberingRow {
  // Codes of Bull, Bear, HighVolatility, LowVolatility.
  std::array<std::uint32_t, 4> fixed;
  // State k gets state_base + k when state_offset, else state_base.
  std::uint32_t state_base;
  bool state_offset;
};

constexpr NumberingRow numbering_row(RegimeNumbering n) {
  switch (n) {
    case RegimeNumbering::Threshold: return {{2, 3, 1, 0}, 4, true};
    case RegimeNumbering::Clusterer: return {{1, 2, 3, 0}, 4, true};
    case RegimeNumbering::TwoState: return {{2, 2, 1, 0}, 2, false};
    case RegimeNumbering::BullBear: return {{1, 2, 0, 0}, 0, false};
    case RegimeNumbering::FeatureId: break;
  }
  return {{0, 1, 2, 3}, 4, true};
}
}  // namespace detail

constexpr std::uint32_t regime_number(MarketRegime r, RegimeNumbering n) {
  const detail::NumberingRow row = detail::numbering_row(n);
  if (r.tag() == MarketRegime::Tag::State)
    return row.state_offset ? row.state_base + r.payload() : row.state_base;
  return row.fixed[static_cast<std::uint8_t>(r.tag())];
}

// Labels of numbered model states. Bull/bear models: 0 Bull, 1 Bear;
// volatility models: 0 LowVolatility, 1 HighVolatility; any other state k
// is `State` with payload k truncated to 8 bits.
constexpr MarketRegime bull_bear_state(std::uint64_t k) {
  return k == 0 ? MarketRegime::Bull() : k == 1 ? MarketRegime::Bear() : MarketRegime::State(static_cast<std::uint8_t>(k));
}
constexpr MarketRegime low_high_state(std::uint64_t k) {
  return k == 0   ? MarketRegime::LowVolatility()
         : k == 1 ? MarketRegime::HighVolatility()
                  : MarketRegime::State(static_cast<std::uint8_t>(k));
}

// Reads a label back from a numbering in which every label has its own code
// (Threshold, Clusterer, FeatureId); codes of 4 and above are `State` with
// payload (code - 4) truncated to 8 bits. The other numberings lose
// information and cannot be read back: std::invalid_argument.
MarketRegime regime_from_number(std::uint64_t code, RegimeNumbering n);

}  // namespace norvalis::regimes

template <>
struct std::hash<norvalis::regimes::MarketRegime> {
  std::size_t operator()(norvalis::regimes::MarketRegime r) const noexcept {
    const auto tag = static_cast<std::size_t>(r.tag());
    return (tag << 8) | r.payload();
  }
};

namespace norvalis::features::regime {

// One-hot vector of five slots: Bull 0, Bear 1, HighVolatility 2,
// LowVolatility 3, State k -> slot k when k < 4 (sharing the fixed labels'
// slots), else slot 4. The label comes back unchanged beside it.
std::pair<std::array<double, 5>, regimes::MarketRegime> regime_to_features(regimes::MarketRegime r);

}  // namespace norvalis::features::regime
