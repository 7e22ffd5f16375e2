// The one error type of the portfolio subsystem: covariance estimators,
// projection, optimisers and hierarchical risk parity all report it, and the
// Python layer raises its display text as ValueError.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace norvalis::portfolio {

class PortfolioError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    Empty,                       // text: the input's name
    NonFinite,                   // text: the input's name
    TooFewObservations,
    NonSquareCovariance,         // a: rows, b: columns
    InvalidHalflife,             // value: the halflife
    InvalidSingleAssetVariance,
    IllConditioned,              // value: the condition number
    DegenerateCovariance,        // text: the detail
    NonFiniteSolution,
    MeanLengthMismatch,          // a: mean length, b: covariance size
    MinVarianceUnnormalizable,
    MaxSharpeUnnormalizable,
    NonPositiveMarginalRisk,
    RiskParityNotConverged,
    DegenerateHrpWeights,
    BoundsLengthMismatch,        // a: bounds length, b: number of assets
    InvertedBounds,
    UpperBoundsBelowBudget,
    LowerBoundsAboveBudget,
    ProjectionFailed,
    MaxSharpeUnbounded,
    MaxSharpeNoPositiveReturn,
    NegativeVariance,            // a: the asset
    NotSemidefinite,             // value: the smallest eigenvalue
  };

  // The fields a kind carries (see the comments above); the others stay
  // empty or 0.
  struct Fields {
    std::string text;
    std::uint64_t a, b;
    double value;
  };

  explicit PortfolioError(Kind kind) : PortfolioError(kind, Fields{{}, 0, 0, 0.0}) {}
  PortfolioError(Kind kind, std::string text) : PortfolioError(kind, Fields{std::move(text), 0, 0, 0.0}) {}
  PortfolioError(Kind kind, std::uint64_t a, std::uint64_t b) : PortfolioError(kind, Fields{{}, a, b, 0.0}) {}
  PortfolioError(Kind kind, double value) : PortfolioError(kind, Fields{{}, 0, 0, value}) {}

  Kind kind() const { return kind_; }
  const Fields& fields() const { return fields_; }
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }

 private:
  PortfolioError(Kind kind, Fields fields);
  Kind kind_;
  Fields fields_;
  std::string display_;
};

// A condition number's or an eigenvalue's text: three digits after the point and an exponent
// without plus sign or leading zeros (1.5e13 -> "1.500e13", 2e-5 ->
// "2.000e-5"); "inf" and "NaN" for the non-finite values.
std::string scientific3(double v);

}  // namespace norvalis::portfolio
