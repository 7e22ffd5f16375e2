// The graphical pieces of the tearsheet: the series behind the four charts,
// the inline SVG line chart and the monthly-returns heatmap.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "backtest/tearsheet.hpp"
#include "backtest/timestamp.hpp"
#include "core/numeric.hpp"

namespace norvalis::backtest::tearsheet {

namespace {

// The value for chart and drawdown points that have no number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sample mean and deviation (divisor w - 1) of each window of w returns,
// mapped through `f`. Fewer returns than w give no windows.
template <class F>
std::vector<double> rolling(std::span<const double> r, size_t w, F&& f) {
  std::vector<double> out;
  // Gives an empty series for a zero window or too few returns. Otherwise there are r.size()-w+1
  // windows; for example, 5 returns with w 3 give windows starting at 0, 1 and 2.
  if (w == 0 || r.size() < w) return out;
  out.reserve(r.size() - w + 1);
  const double n = static_cast<double>(w);
  // Each window is summed again from scratch, O(n·w), and any NaN return makes that window's mean
  // and deviation NaN.
  for (size_t k = 0; k + w <= r.size(); ++k) {
    double sum = 0.0;
    for (size_t i = k; i < k + w; ++i) sum += r[i];
    const double mean = sum / n;
    double sq = 0.0;
    for (size_t i = k; i < k + w; ++i) sq += (r[i] - mean) * (r[i] - mean);
    out.push_back(f(mean, std::sqrt(sq / (n - 1.0))));
  }
  return out;
}

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Colour strength grows with |r| and stops at 10%: r = 0.05 gives level 90 and alpha 0.35, and
// anything at or beyond ±10% gives level 180 and alpha 0.71.
std::string heat_cell(double r) {
  const double a = std::isnan(r) ? 0.0 : std::fmin(std::fabs(r), 0.1);
  const int level = numeric::saturating_cast<int>(a / 0.1 * 180.0);
  const double alpha = level / 255.0;
  const bool green = r >= 0;  // NaN and negatives are red
  std::string s = "<td style=\"background:";
  s += green ? "rgba(22,163,74," : "rgba(220,38,38,";
  s += fixed(alpha, 2);
  s += ")\">";
  s += std::isfinite(r) ? signed_percent(r, 2) : "\u2014";
  return s + "</td>";
}

}  // namespace

std::vector<double> drawdown_series(std::span<const double> equity) {
  std::vector<double> out;
  out.reserve(equity.size());
  // The peak starts at minus infinity, so the first non-NaN value becomes the peak. While the
  // running peak is zero or below, the drawdown is 0. Equity 100, 120, 90 gives 0, 0, 25.
  double peak = -std::numeric_limits<double>::infinity();
  for (double v : equity) {
    if (std::isnan(v)) {
      out.push_back(kNaN);
      continue;
    }
    if (v > peak) peak = v;
    out.push_back(peak > 0 ? (peak - v) / peak * 100.0 : 0.0);
  }
  return out;
}

std::vector<double> returns_from_equity(std::span<const double> e) {
  std::vector<double> out;
  if (e.size() < 2) return out;
  out.reserve(e.size() - 1);
  for (size_t i = 1; i < e.size(); ++i) {
    const double prev = e[i - 1];
    // A return is produced only where the previous equity is finite and not near zero, so skipped
    // steps shorten the series. A NaN e[i] still yields a NaN return.
    if (std::isfinite(prev) && std::fabs(prev) > kEps) out.push_back((e[i] - prev) / prev);
  }
  return out;
}

std::vector<double> rolling_sharpe_series(std::span<const double> returns, size_t window) {
  return rolling(returns, window, [](double mean, double sd) {
    // A window containing NaN gives NaN. A flat window gives 0 instead of dividing by a near-zero
    // deviation; otherwise mean/sd is annualized by √252.
    if (std::isnan(sd)) return kNaN;
    return sd > kEps ? mean / sd * kSqrt252 : 0.0;
  });
}

std::vector<double> rolling_vol_series(std::span<const double> returns, size_t window) {
  return rolling(returns, window, [](double, double sd) { return sd * kSqrt252; });
}

std::string line_chart_svg(std::span<const double> values, uint32_t width, uint32_t height, std::string_view colour,
                           std::string_view label) {
  std::vector<double> kept;
  kept.reserve(values.size());
  for (double v : values)
    if (std::isfinite(v)) kept.push_back(v);
  if (kept.empty()) return "<p>No " + std::string(label) + " data</p>";
  const auto [lo_it, hi_it] = std::minmax_element(kept.begin(), kept.end());
  const double lo = *lo_it, hi = *hi_it;
  // The floor on range stops a flat series from dividing by zero; all its points are then drawn at
  // the bottom edge, y = H - pad.
  const double range = std::fmax(hi - lo, 1e-12);
  const double W = width, H = height, pad = 8.0;
  // n is at least 2, so a single point sits at x = pad instead of dividing by zero. Points are
  // spaced by index, not by time, after non-finite values were dropped.
  const double n = static_cast<double>(std::max<size_t>(kept.size(), 2));

  std::string points;
  points.reserve(kept.size() * 12);
  for (size_t k = 0; k < kept.size(); ++k) {
    const double x = pad + (W - 2.0 * pad) * static_cast<double>(k) / (n - 1.0);
    const double y = pad + (1.0 - (kept[k] - lo) / range) * (H - 2.0 * pad);
    if (k) points += ' ';
    append_fixed(points, x, 1);
    points += ',';
    append_fixed(points, y, 1);
  }
  std::string s = "<svg viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                  "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" + html_escape(label) + "\">\n";
  s += "  <rect width=\"100%\" height=\"100%\" fill=\"#f9fafb\"/>\n";
  s += "  <polyline fill=\"none\" stroke=\"";
  s += colour;
  s += "\" stroke-width=\"2\" points=\"";
  s += points;
  s += "\"/>\n</svg>";
  return s;
}

std::string monthly_returns_heatmap_html(std::span<const double> e, std::span<const int64_t> t) {
  constexpr const char* kNoData = "<p>No equity/timestamp data</p>";
  // Each equity row is paired with the timestamp at the same index, so the lengths must match.
  if (e.size() != t.size() || e.empty()) return kNoData;

  using Key = std::pair<int64_t, unsigned>;  // (year, month 1-12)
  std::map<Key, double> month_end;
  std::vector<Key> order;
  for (size_t i = 0; i < e.size(); ++i) {
    if (!std::isfinite(e[i])) continue;
    auto civil = civil_from_unix(t[i]);
    // A timestamp outside years 1 to 9999 is filed under the current month.
    if (!civil) civil = civil_from_unix(now_utc().seconds);
    const Key key{civil->year, civil->month};
    // The first time a month is seen, it is recorded in `order`; later rows overwrite its value,
    // so each month keeps its last finite equity.
    const auto [it, inserted] = month_end.try_emplace(key, e[i]);
    if (inserted) order.push_back(key);
    else it->second = e[i];
  }
  if (order.empty()) return kNoData;

  std::map<int64_t, std::array<std::optional<double>, 12>> years;
  // The first month is measured from the input's first row; each later month is measured from the
  // previous month's end. Ends of 100, 110 and 99 give +10% and then -10%.
  double prev = e[0];
  for (const Key& key : order) {
    const double v = month_end[key];
    const double r = std::fabs(prev) > kEps ? (v - prev) / prev : 0.0;
    // Months are 1 to 12, so they index slots 0 to 11; months with no data stay empty and print
    // the dash.
    years[key.first][key.second - 1] = r;
    prev = v;
  }

  std::string s = "<table class=\"heatmap\"><thead><tr><th>Year</th>";
  for (const char* m : kMonths) {
    s += "<th>";
    s += m;
    s += "</th>";
  }
  s += "</tr></thead><tbody>";
  // std::map walks the years in ascending order, one table row each.
  for (const auto& [year, months] : years) {
    s += "<tr><th>" + std::to_string(year) + "</th>";
    for (const auto& r : months) s += r ? heat_cell(*r) : "<td>\u2014</td>";
    s += "</tr>";
  }
  return s + "</tbody></table>";
}

}  // namespace norvalis::backtest::tearsheet
