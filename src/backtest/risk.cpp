/*
 * Adjusts a target position through the configured risk overlays in a fixed order:
 * volatility-target scaling, inverse-volatility sizing, position limits, then pre-trade checks,
 * each skipped once the target is zero. Both volatility overlays read the trailing annualized
 * volatility of the closes up to the current bar. validate rejects scaling bounds that are NaN or
 * inverted.
 */
#include "backtest/risk.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "backtest/config.hpp"
#include "backtest/error.hpp"

namespace norvalis::backtest {

namespace risk {

std::optional<double> trailing_annualized_vol(std::span<const double> closes, size_t i, uint64_t lookback,
                                              double bars_per_year) {
  // The window is the lookback + 1 closes closes[i - lookback .. i]; e.g. lookback 3 at i = 5 uses
  // closes 2 to 5 and up to three returns.
  if (lookback < 2 || i < lookback || i >= closes.size()) return std::nullopt;
  const size_t start = i - static_cast<size_t>(lookback);
  const auto usable = [](double x) { return std::isfinite(x) && x > 0.0; };
  // Two passes over the window (mean, then squared deviations) keep the
  // sums plain and left to right without storing the returns.
  double sum = 0.0;
  size_t m = 0;
  for (size_t k = start + 1; k <= i; ++k)
    if (usable(closes[k - 1]) && usable(closes[k])) {
      sum += std::log(closes[k] / closes[k - 1]);
      ++m;
    }
  // Skipped pairs can leave fewer than two returns, too few for a sample variance.
  if (m < 2) return std::nullopt;
  const double mean = sum / static_cast<double>(m);
  double ss = 0.0;
  for (size_t k = start + 1; k <= i; ++k)
    if (usable(closes[k - 1]) && usable(closes[k])) {
      const double d = std::log(closes[k] / closes[k - 1]) - mean;
      ss += d * d;
    }
  // Sample variance, with divisor m - 1.
  const double var = ss / static_cast<double>(m - 1);
  const double sigma = std::sqrt(var);
  // A zero sigma would make target / sigma infinite in bounded_scale, so none is returned instead.
  if (var == 0.0 || !std::isfinite(sigma)) return std::nullopt;
  return std::sqrt(bars_per_year) * sigma;
}

}  // namespace risk

namespace {

double sign_of(double x) {
  // NaN propagates, so a NaN target stays NaN until apply's final check sets it to 0; zero counts
  // as negative, though apply calls this only on nonzero targets.
  if (std::isnan(x)) return x;
  return x > 0.0 ? 1.0 : -1.0;
}

// target / sigma bounded to [min, max]; a NaN ratio stays NaN.
double bounded_scale(const VolScaling& b, double sigma) {
  double scale = b.target_annual_vol / sigma;
  if (scale < b.min_scale) scale = b.min_scale;
  if (scale > b.max_scale) scale = b.max_scale;
  return scale;
}

// Shortest text that reads back as x (std::to_string would show 1e-9 as
// 0.000000 and make a reversed pair look equal).
std::string shortest(double x) {
  char buf[32];
  // to_chars without a format writes the shortest form that round-trips; 32 chars hold any double.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr);
}

void validate_scaling(const std::optional<VolScaling>& b, const char* block) {
  if (!b) return;
  if (std::isnan(b->min_scale) || std::isnan(b->max_scale) || b->min_scale > b->max_scale)
    throw BacktestError::invalid_input(std::string("risk_model ") + block + ": min_scale (" +
                                       shortest(b->min_scale) + ") must not exceed max_scale (" +
                                       shortest(b->max_scale) + ") and neither may be NaN");
}

}  // namespace

void RiskModel::validate() const {
  validate_scaling(vol_target, "vol_target");
  validate_scaling(inverse_vol, "inverse_vol");
}

double RiskModel::apply(std::span<const double> closes, size_t i, double x, double p, double equity) const {
  const bool price_ok = std::isfinite(p) && p > 0.0;
  // Volatility targeting multiplies the target; with no estimate it is left as is.
  if (vol_target && x != 0.0) {
    if (auto sigma = risk::trailing_annualized_vol(closes, i, vol_target->lookback, vol_target->bars_per_year))
      x *= bounded_scale(*vol_target, *sigma);
  }
  if (inverse_vol && price_ok && x != 0.0) {
    const double sign = sign_of(x);
    // Inverse volatility replaces the size: the bounded scale times equity, in units at price p,
    // keeping the side. E.g. scale 0.5, equity 10000 and p 100 give 50 units.
    if (auto sigma = risk::trailing_annualized_vol(closes, i, inverse_vol->lookback, inverse_vol->bars_per_year))
      x = sign * bounded_scale(*inverse_vol, *sigma) * equity / p;
  }
  if (position_limit && x != 0.0) {
    if (position_limit->max_abs_exposure && std::fabs(x) > *position_limit->max_abs_exposure)
      x = sign_of(x) * *position_limit->max_abs_exposure;
    const auto& lev = position_limit->max_leverage;
    // Leverage is notional over equity; over the limit the size is cut to exactly equity * lev /
    // p.
    if (lev && price_ok && equity > 0.0 && p * std::fabs(x) / equity > *lev) x = sign_of(x) * equity * *lev / p;
  }
  if (pre_trade && x != 0.0) {
    bool breach = false;
    if (pre_trade->max_notional && price_ok && p * std::fabs(x) > *pre_trade->max_notional) {
      x = sign_of(x) * *pre_trade->max_notional / p;
      breach = true;
    }
    const auto& lev = pre_trade->max_leverage;
    // With veto_on_breach a breach of either limit zeroes the target; otherwise both limits cap
    // it, the leverage cap after the notional cap.
    if (lev && price_ok && equity > 0.0 && p * std::fabs(x) / equity > *lev)
      x = pre_trade->veto_on_breach ? 0.0 : sign_of(x) * equity * *lev / p;
    else if (breach && pre_trade->veto_on_breach)
      x = 0.0;
  }
  // Any non-finite result becomes no position.
  return std::isfinite(x) ? x : 0.0;
}

}  // namespace norvalis::backtest
