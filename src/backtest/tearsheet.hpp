// The HTML tearsheet of a backtest report: one self-contained UTF-8 page
// (inline style sheet, inline SVG charts, no scripts, no external resources).
// Rendering never fails; unreadable inputs become placeholder texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backtest/engine.hpp"
#include "frame/frame.hpp"

namespace norvalis::backtest {

struct TearsheetOptions {
  std::string title = "Norvalis Backtest Report";
  std::optional<uint64_t> seed;  // shown as the "Seed" row when present
  std::vector<std::pair<std::string, std::string>> run_metadata;
  size_t rolling_window = 20;  // effective window: at least 2
  uint32_t chart_width = 720;
  uint32_t chart_height = 220;

  static TearsheetOptions defaults() { return {}; }
};

namespace tearsheet {

inline constexpr double kEps = 2.220446049250313e-16;
inline constexpr double kSqrt252 = 15.874507866387544;

// ---- value formats ----------------------------------------------------------
// Fixed-point with `decimals` digits, correctly rounded, "-" whenever the sign
// bit is set ("-0.00").
std::string fixed(double v, int decimals);
void append_fixed(std::string& out, double v, int decimals);
// As fixed, but "—" for NaN and infinities (every table cell holding a double).
std::string fixed_or_dash(double v, int decimals);
std::string percent(double v, int decimals);         // "—" when not finite
std::string signed_percent(double v, int decimals);  // "+0.00%" for zero

// ---- shared routines ----------------------------------------------------------
std::string html_escape(std::string_view text);
// "%Y-%m-%d %H:%M" in UTC; "open" when absent, "—" outside years 1 to 9999.
std::string format_ts(std::optional<int64_t> seconds);
std::string table_from_pairs(std::span<const std::pair<std::string, std::string>> pairs);
std::string stats_kv_html(const std::unordered_map<std::string, double>& stats);

// Civil UTC date and time of whole Unix seconds; nullopt outside years 1 to 9999.
struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
};
std::optional<CivilTime> civil_from_unix(int64_t seconds);

// ---- column readers -----------------------------------------------------------
// Exact data type required (no cast); a missing or mistyped column reads as
// empty. Nulls read as NaN (Float64) or 0 (integers).
std::vector<double> extract_f64_column(const frame::DataFrame& df, std::string_view name);
std::vector<int64_t> extract_i64_column(const frame::DataFrame& df, std::string_view name);
std::vector<int8_t> extract_i8_column(const frame::DataFrame& df, std::string_view name);
std::vector<uint32_t> extract_u32_column(const frame::DataFrame& df, std::string_view name);
// Int64 with its nulls kept.
std::vector<std::optional<int64_t>> extract_opt_i64_column(const frame::DataFrame& df, std::string_view name);

// ---- charts and heatmap -------------------------------------------------------
// Percent below the running peak; NaN where the equity is NaN.
std::vector<double> drawdown_series(std::span<const double> equity);
std::vector<double> returns_from_equity(std::span<const double> equity);
std::vector<double> rolling_sharpe_series(std::span<const double> returns, size_t window);
std::vector<double> rolling_vol_series(std::span<const double> returns, size_t window);
std::string line_chart_svg(std::span<const double> values, uint32_t width, uint32_t height, std::string_view colour,
                           std::string_view label);
std::string monthly_returns_heatmap_html(std::span<const double> equity, std::span<const int64_t> ts);

// ---- the page -----------------------------------------------------------------
std::string render_tearsheet_html(const BacktestReport& report, const TearsheetOptions& options);

}  // namespace tearsheet
}  // namespace norvalis::backtest
