// The tearsheet page: value formats, escaping, timestamps, the column readers
// and the assembly of tables and cards. Charts and heatmap live in
// tearsheet_charts.cpp.
#include "backtest/tearsheet.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "backtest/timestamp.hpp"

namespace norvalis::backtest::tearsheet {

namespace {

// The placeholder text for any value that is absent, not finite or outside the representable
// years.
constexpr const char* kDash = "\u2014";

// Writes exactly two decimal digits, so callers pass values below 100: 7 becomes "07" and 12 stays
// "12".
void append_2(std::string& s, unsigned v) {
  s += static_cast<char>('0' + v / 10);
  s += static_cast<char>('0' + v % 10);
}

// Pads the year with leading zeros to four digits, so year 33 gives "0033". With iso the layout is
// YYYY-MM-DDTHH:MM:SSZ; otherwise it is YYYY-MM-DD HH:MM, for table cells.
std::string date_text(const CivilTime& c, bool iso) {
  std::string s = std::to_string(c.year);
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  s += '-';
  append_2(s, c.month);
  s += '-';
  append_2(s, c.day);
  s += iso ? 'T' : ' ';
  append_2(s, c.hour);
  s += ':';
  append_2(s, c.minute);
  if (iso) {
    s += ':';
    append_2(s, c.second);
    s += 'Z';
  }
  return s;
}

// Returns null unless the column exists with exactly this type id, so callers treat a mistyped
// column like a missing one.
const frame::Column* typed(const frame::DataFrame& df, std::string_view name, frame::TypeId id) {
  const frame::Column* c = df.find(name);
  return c && c->dtype().id == id ? c : nullptr;
}

// Copies every row of the view and writes null_value for null rows, so the output length always
// equals the view's size.
template <class T, class View>
std::vector<T> read_all(const View& v, T null_value) {
  std::vector<T> out(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out[static_cast<size_t>(i)] = v.is_valid(i) ? T(v.value(i)) : null_value;
  return out;
}

// Table cell texts of the blotter, one element of a possibly short column.
template <class T>
T at_or(const std::vector<T>& xs, size_t i, T fallback) {
  // A missing or mistyped column reads as empty, so any row index past its end takes the fallback
  // instead of reading out of bounds.
  return i < xs.size() ? xs[i] : fallback;
}

// The account's own rows of a column read from the equity frame: where the
// frame has a String "symbol" column (a multi-symbol result), only the rows
// whose symbol is null (the portfolio rows); the per-symbol rows are each
// one book's view and would splice several curves into one line. The same
// rows the metrics read.
template <class T>
void keep_portfolio_rows(const frame::DataFrame& equity_frame, std::vector<T>& values) {
  const frame::Column* sym = typed(equity_frame, "symbol", frame::TypeId::String);
  // Leaves values untouched when there is no String symbol column or its length differs, for
  // instance when the value column itself was missing and read as empty.
  if (!sym || values.size() != static_cast<size_t>(sym->size())) return;
  // Compacts in place while keeping row order: out never passes i, so each kept value moves to the
  // same slot or an earlier one.
  size_t out = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (!sym->is_valid(static_cast<int64_t>(i))) values[out++] = values[i];
  values.resize(out);
}

// Each rule becomes one indented line inside the page's style element, written in array order.
const char* const kStyle[] = {
    "body { font-family: system-ui, -apple-system, Segoe UI, Roboto, sans-serif; margin: 24px; color: #111; "
    "background: #fafafa; }",
    "h1 { font-size: 1.5rem; margin-bottom: 0.25rem; }",
    ".subtitle { color: #555; margin-bottom: 1.5rem; font-size: 0.9rem; }",
    ".grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(280px, 1fr)); gap: 16px; }",
    ".card { background: #fff; border: 1px solid #e5e7eb; border-radius: 8px; padding: 16px; }",
    ".card h2 { font-size: 1rem; margin: 0 0 12px; color: #374151; }",
    "table { width: 100%; border-collapse: collapse; font-size: 0.875rem; }",
    "th, td { text-align: left; padding: 6px 8px; border-bottom: 1px solid #f3f4f6; }",
    "th { color: #6b7280; font-weight: 600; }",
    "svg { max-width: 100%; height: auto; }",
    ".footer { margin-top: 24px; font-size: 0.75rem; color: #9ca3af; }",
    ".scroll-x { overflow-x: auto; }",
    ".heatmap { border-collapse: collapse; font-size: 0.75rem; }",
    ".heatmap th, .heatmap td { text-align: center; padding: 4px 8px; border: 1px solid #f3f4f6; }",
    ".heatmap th { color: #6b7280; }",
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Counts show zero decimals and ratios two. Rates, drawdown and returns are fractions that percent
// multiplies by 100, so 0.125 shows as 12.50%.
std::string metrics_table(const PerformanceMetrics& m) {
  const Pairs rows = {
      {"Trades", fixed_or_dash(m.num_trades, 0)},
      {"Win rate", percent(m.win_rate, 2)},
      {"Profit factor", fixed_or_dash(m.profit_factor, 2)},
      {"Max drawdown", percent(m.max_drawdown_pct, 2)},
      {"CAGR", percent(m.cagr, 2)},
      {"Sharpe", fixed_or_dash(m.sharpe_ratio, 2)},
      {"Sortino", fixed_or_dash(m.sortino_ratio, 2)},
      {"Total return", percent(m.total_return, 2)},
      {"Final equity", fixed_or_dash(m.final_equity, 2)},
      {"Avg trade PnL", fixed_or_dash(m.avg_trade_pnl, 2)},
  };
  return table_from_pairs(rows);
}

// Shared by the summary and blotter cards when the trades frame has no rows.
constexpr const char* kNoTrades = "<p>No trades recorded</p>";

std::string trade_summary(const frame::DataFrame& trades) {
  if (trades.height() == 0) return kNoTrades;
  // A missing or mistyped pnl_net column reads as empty. Winning, losing and the sum are then zero
  // while Closed trades still shows the frame height, and best and worst keep their infinite
  // starting values, which print as the dash.
  const std::vector<double> pnl = extract_f64_column(trades, "pnl_net");
  uint64_t winning = 0, losing = 0;
  double sum = 0.0;
  // Opposite infinities, so the first non-NaN PnL replaces both.
  double best = -std::numeric_limits<double>::infinity(), worst = std::numeric_limits<double>::infinity();
  for (double p : pnl) {
    sum += p;
    if (p > 0) ++winning;
    // A null PnL reads as NaN and fails both comparisons, so it counts as neither winning nor
    // losing. It still turns the sum into NaN, which prints as the dash.
    if (p <= 0) ++losing;
    if (!std::isnan(p)) {
      best = std::fmax(best, p);
      worst = std::fmin(worst, p);
    }
  }
  const Pairs rows = {
      {"Closed trades", std::to_string(trades.height())},
      {"Winning", std::to_string(winning)},
      {"Losing", std::to_string(losing)},
      {"Net PnL (sum)", fixed_or_dash(sum, 2)},
      {"Best trade", fixed_or_dash(best, 2)},
      {"Worst trade", fixed_or_dash(worst, 2)},
  };
  return table_from_pairs(rows);
}

std::string trade_blotter(const frame::DataFrame& trades) {
  if (trades.height() == 0) return kNoTrades;
  // Each column is read on its own. A missing one leaves its cells at the fallbacks: id 0, side
  // long, entry and exit "open", and prices, quantity and PnL the dash.
  const auto id = extract_u32_column(trades, "trade_id");
  const auto side = extract_i8_column(trades, "side");
  // Entry times read nulls as 0, the epoch, while exit times keep their nulls so that an open
  // position prints "open".
  const auto entry_raw = extract_i64_column(trades, "entry_ts");
  const auto exit_ts = extract_opt_i64_column(trades, "exit_ts");
  const auto entry_px = extract_f64_column(trades, "entry_price");
  const auto exit_px = extract_f64_column(trades, "exit_price");
  const auto qty = extract_f64_column(trades, "quantity");
  const auto pnl = extract_f64_column(trades, "pnl_net");
  // The trades of a multi-symbol run carry their symbol: without it their
  // rows (whose ids restart for every symbol) cannot be told apart. Cell
  // texts, escaped; none for trades without a String "symbol" column.
  std::vector<std::string> symbols;
  // The length check keeps symbols[i] in range for every row that the loop below writes.
  if (const frame::Column* c = typed(trades, "symbol", frame::TypeId::String); c && c->size() == trades.height()) {
    const frame::StringView v = c->str();
    symbols.reserve(static_cast<size_t>(v.size()));
    for (int64_t r = 0; r < v.size(); ++r) symbols.push_back(v.is_valid(r) ? html_escape(v.value(r)) : kDash);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string s = "<table><thead><tr><th>#</th>";
  if (!symbols.empty()) s += "<th>Symbol</th>";
  s += "<th>Side</th><th>Entry</th><th>Exit</th><th>Entry px</th><th>Exit px</th><th>Qty</th><th>PnL (net)</th>"
       "</tr></thead><tbody>";
  // Wraps already formatted or escaped text in a cell; it does no escaping itself.
  const auto cell = [&s](const std::string& text) {
    s += "<td>";
    s += text;
    s += "</td>";
  };
  for (size_t i = 0; i < static_cast<size_t>(trades.height()); ++i) {
    s += "<tr>";
    cell(std::to_string(at_or<uint32_t>(id, i, 0)));
    if (!symbols.empty()) cell(symbols[i]);
    // Any negative side prints "short". Zero and positive values, including the fallback 0, print
    // "long".
    cell(at_or<int8_t>(side, i, 0) < 0 ? "short" : "long");
    cell(format_ts(i < entry_raw.size() ? std::optional<int64_t>(entry_raw[i]) : std::nullopt));
    cell(format_ts(at_or<std::optional<int64_t>>(exit_ts, i, std::nullopt)));
    // Prices and quantity show four decimals and PnL two; NaN from nulls or short columns becomes
    // the dash.
    cell(fixed_or_dash(at_or(entry_px, i, nan), 4));
    cell(fixed_or_dash(at_or(exit_px, i, nan), 4));
    cell(fixed_or_dash(at_or(qty, i, nan), 4));
    cell(fixed_or_dash(at_or(pnl, i, nan), 2));
    s += "</tr>";
  }
  return s + "</tbody></table>";
}

std::string benchmark_section(const std::optional<BenchmarkMetrics>& b) {
  // Without a benchmark the section is an empty string, so the page line for it holds only
  // indentation.
  if (!b) return {};
  const Pairs rows = {
      {"Alpha (annualized)", signed_percent(b->alpha, 2)},
      {"Beta", fixed_or_dash(b->beta, 3)},
      {"Strategy cumulative return", percent(b->cumulative_return, 2)},
      {"Benchmark cumulative return", percent(b->benchmark_cumulative_return, 2)},
      {"Excess cumulative return", signed_percent(b->excess_cumulative_return, 2)},
  };
  return "<div class=\"card\" style=\"margin-top:16px\"><h2>Benchmark-Relative</h2>" + table_from_pairs(rows) +
         "</div>";
}

std::string run_metadata(const TearsheetOptions& o) {
  Pairs rows;
  // Room for the title, generation time and seed rows ahead of the caller's pairs.
  rows.reserve(o.run_metadata.size() + 3);
  rows.emplace_back("Title", o.title);
  // Read through the installed clock, so a fixed test clock makes this row reproducible. A time
  // outside years 1 to 9999 shows the dash.
  const UtcTimestamp now = now_utc();
  const auto civil = civil_from_unix(now.seconds);
  rows.emplace_back("Generated at (UTC)", civil ? date_text(*civil, true) : kDash);
  if (o.seed) rows.emplace_back("Seed", std::to_string(*o.seed));
  // Caller pairs follow the built-in rows in their given order; table_from_pairs escapes them like
  // every other row.
  rows.insert(rows.end(), o.run_metadata.begin(), o.run_metadata.end());
  return table_from_pairs(rows);
}

}  // namespace

// ---- value formats ----------------------------------------------------------

void append_fixed(std::string& out, double v, int decimals) {
  // Enough for the widest double (309 integer digits) and any decimals used.
  char buf[400];
  char* p = buf;
  // The sign bit shows also where the rounded value is zero ("-0.00").
  if (std::signbit(v) && !std::isnan(v)) {
    *p++ = '-';
    // The minus is written by hand and only the magnitude is formatted, so to_chars never adds a
    // sign of its own. For example, -0.001 with two decimals gives "-0.00".
    v = -v;
  }
  // With chars_format::fixed and a precision, to_chars writes exactly `decimals` digits after the
  // point, correctly rounded; r.ptr marks the end of the text.
  const auto r = std::to_chars(p, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

std::string fixed(double v, int decimals) {
  std::string s;
  append_fixed(s, v, decimals);
  return s;
}

// NaN and both infinities render as the dash, so no table cell shows "inf" or "nan".
std::string fixed_or_dash(double v, int decimals) { return std::isfinite(v) ? fixed(v, decimals) : kDash; }

std::string percent(double v, int decimals) {
  // Finiteness is tested after scaling, so a finite fraction that overflows to infinity when
  // multiplied by 100 also shows the dash.
  const double p = v * 100.0;
  return std::isfinite(p) ? fixed(p, decimals) + "%" : kDash;
}

std::string signed_percent(double v, int decimals) {
  const double p = v * 100.0;
  if (!std::isfinite(p)) return kDash;
  // Zero and positive values get an explicit "+". Negative zero gets no plus here and prints
  // "-0.00%", because append_fixed writes the minus itself.
  return (std::signbit(p) ? "" : "+") + fixed(p, decimals) + "%";
}

// ---- shared routines ----------------------------------------------------------

std::string html_escape(std::string_view text) {
  // Replaces &, <, > and " with entities; every other byte, including UTF-8 sequences, is copied
  // unchanged.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<CivilTime> civil_from_unix(int64_t seconds) {
  // The range check comes first and keeps every later step within years 1 to 9999.
  if (seconds < UtcTimestamp::kMinSeconds || seconds > UtcTimestamp::kMaxSeconds) return std::nullopt;
  int64_t days = seconds / 86400;
  // Division truncates toward zero, so negative seconds are floored by hand: -1 gives days -1 and
  // sod 86399, which is 23:59:59 on the day before the epoch.
  int64_t sod = seconds % 86400;
  if (sod < 0) {
    sod += 86400;
    days -= 1;
  }
  // Days since 1970-01-01 to the proleptic Gregorian calendar, in 400-year eras.
  const int64_t z = days + 719468;
  // Moves the day origin to a 1 March (719468 days before the Unix epoch) so each leap day falls
  // at the end of a counted year. era floors z by 146097-day 400-year cycles, and the subtraction
  // makes negative z round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // yoe is the year within the era, from 0 to 399; the subtractions and addition correct plain
  // 365-day division for leap days at the 4-, 100- and 400-year marks.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0, and (153*mp+2)/5 is the day of the year on which month mp
  // starts.
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // Seconds 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year
  // 369+1600+1 = 1970. January and February belong to the next civil year because the counted year
  // begins in March.
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return CivilTime{year,
                   month,
                   day,
                   static_cast<unsigned>(sod / 3600),
                   static_cast<unsigned>(sod % 3600 / 60),
                   static_cast<unsigned>(sod % 60)};
}

std::string format_ts(std::optional<int64_t> seconds) {
  // A missing time means the position has not closed, so it reads "open" rather than the dash.
  if (!seconds) return "open";
  const auto civil = civil_from_unix(*seconds);
  return civil ? date_text(*civil, false) : kDash;
}

// Escapes both labels and values, so callers pass raw text.
std::string table_from_pairs(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string s = "<table><tbody>";
  for (const auto& [label, value] : pairs) {
    s += "<tr><th>";
    s += html_escape(label);
    s += "</th><td>";
    s += html_escape(value);
    s += "</td></tr>";
  }
  return s + "</tbody></table>";
}

std::string stats_kv_html(const std::unordered_map<std::string, double>& stats) {
  if (stats.empty()) return "<p>No run stats</p>";
  Pairs rows;
  rows.reserve(stats.size());
  for (const auto& [k, v] : stats) rows.emplace_back(k, fixed_or_dash(v, 4));
  // An unordered_map iterates in no fixed order, so rows are sorted by key in byte order to give a
  // stable table.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return table_from_pairs(rows);
}

// ---- column readers -----------------------------------------------------------

std::vector<double> extract_f64_column(const frame::DataFrame& df, std::string_view name) {
  const frame::Column* c = typed(df, name, frame::TypeId::Float64);
  // Nulls become NaN, which keeps them apart from a real 0.0 and makes them print as the dash.
  return c ? read_all<double>(c->f64(), std::numeric_limits<double>::quiet_NaN()) : std::vector<double>{};
}

std::vector<int64_t> extract_i64_column(const frame::DataFrame& df, std::string_view name) {
  const frame::Column* c = typed(df, name, frame::TypeId::Int64);
  // Nulls become 0 here; use extract_opt_i64_column where a null must stay visible.
  return c ? read_all<int64_t>(c->i64(), 0) : std::vector<int64_t>{};
}

std::vector<int8_t> extract_i8_column(const frame::DataFrame& df, std::string_view name) {
  const frame::Column* c = typed(df, name, frame::TypeId::Int8);
  return c ? read_all<int8_t>(c->physical<int8_t>(), 0) : std::vector<int8_t>{};
}

std::vector<uint32_t> extract_u32_column(const frame::DataFrame& df, std::string_view name) {
  const frame::Column* c = typed(df, name, frame::TypeId::UInt32);
  return c ? read_all<uint32_t>(c->u32(), 0) : std::vector<uint32_t>{};
}

std::vector<std::optional<int64_t>> extract_opt_i64_column(const frame::DataFrame& df, std::string_view name) {
  const frame::Column* c = typed(df, name, frame::TypeId::Int64);
  if (!c) return {};
  const auto v = c->i64();
  std::vector<std::optional<int64_t>> out(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out[static_cast<size_t>(i)] = v.get(i);
  return out;
}

// ---- the page -----------------------------------------------------------------

std::string render_tearsheet_html(const BacktestReport& report, const TearsheetOptions& o) {
  const BacktestResult& r = report.result;
  // Both columns are filtered with the same symbol mask, so when both are present at full length
  // they stay aligned row for row. The heatmap shows its no-data text if their lengths differ.
  std::vector<double> equity = extract_f64_column(r.equity_curve, "equity");
  std::vector<int64_t> ts = extract_i64_column(r.equity_curve, "ts");
  keep_portfolio_rows(r.equity_curve, equity);
  keep_portfolio_rows(r.equity_curve, ts);

  // Every chart and the heatmap derive from the filtered equity, which holds only the portfolio
  // rows.
  const std::vector<double> drawdown = drawdown_series(equity);
  const std::vector<double> returns = returns_from_equity(equity);
  const std::string equity_chart = line_chart_svg(equity, o.chart_width, o.chart_height, "#2563eb", "Equity");
  const std::string drawdown_chart = line_chart_svg(drawdown, o.chart_width, o.chart_height, "#dc2626", "Drawdown %");
  // A window of 1 would make the sample deviation divide by w - 1 = 0, so anything below 2 is
  // raised to 2.
  const size_t w = std::max<size_t>(o.rolling_window, 2);
  const std::string wt = std::to_string(w);
  const std::string sharpe_chart = line_chart_svg(rolling_sharpe_series(returns, w), o.chart_width, o.chart_height,
                                                  "#7c3aed", "Rolling Sharpe (" + wt + "-bar)");
  const std::string vol_chart = line_chart_svg(rolling_vol_series(returns, w), o.chart_width, o.chart_height,
                                               "#ea580c", "Rolling Vol (" + wt + "-bar, annualized)");
  const std::string metrics = metrics_table(report.metrics);
  const std::string summary = trade_summary(r.trades);
  const std::string stats = stats_kv_html(r.stats);
  const std::string blotter = trade_blotter(r.trades);
  const std::string heatmap = monthly_returns_heatmap_html(equity, ts);
  const std::string benchmark = benchmark_section(report.metrics.benchmark);
  const std::string meta = run_metadata(o);
  const std::string title = html_escape(o.title);

  std::string p;
  // A size guess that assumes each of the four charts is about as large as the equity chart.
  p.reserve(8192 + equity_chart.size() * 4 + blotter.size() + heatmap.size());
  // Writes the indent, then each part in order, then a newline. The parts are views into strings
  // that outlive every call.
  const auto line = [&p](std::string_view indent, std::initializer_list<std::string_view> parts) {
    p += indent;
    for (std::string_view s : parts) p += s;
    p += '\n';
  };
  line("", {"<!DOCTYPE html>"});
  line("", {"<html lang=\"en\">"});
  line("", {"<head>"});
  line("", {"<meta charset=\"utf-8\"/>"});
  line("", {"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>"});
  // The title is escaped once above and used in both the title element and the heading.
  line("", {"<title>", title, "</title>"});
  line("", {"<style>"});
  for (const char* rule : kStyle) line("  ", {rule});
  line("", {"</style>"});
  line("", {"</head>"});
  line("", {"<body>"});
  line("  ", {"<h1>", title, "</h1>"});
  line("  ", {"<p class=\"subtitle\">Generated by Norvalis backtest engine</p>"});
  constexpr std::string_view card = "<div class=\"card\"><h2>";
  constexpr std::string_view wide_card = "<div class=\"card\" style=\"margin-top:16px\"><h2>";
  constexpr std::string_view grid_gap = "<div class=\"grid\" style=\"margin-top:16px\">";
  line("  ", {"<div class=\"grid\">"});
  line("    ", {card, "Performance Metrics</h2>", metrics, "</div>"});
  line("    ", {card, "Run Stats</h2>", stats, "</div>"});
  line("    ", {card, "Run Metadata</h2>", meta, "</div>"});
  line("  ", {"</div>"});
  line("  ", {grid_gap});
  line("    ", {card, "Equity Curve</h2>", equity_chart, "</div>"});
  line("    ", {card, "Drawdown</h2>", drawdown_chart, "</div>"});
  line("  ", {"</div>"});
  line("  ", {grid_gap});
  line("    ", {card, "Rolling Sharpe</h2>", sharpe_chart, "</div>"});
  line("    ", {card, "Rolling Volatility</h2>", vol_chart, "</div>"});
  line("  ", {"</div>"});
  line("  ", {wide_card, "Monthly Returns</h2><div class=\"scroll-x\">", heatmap, "</div></div>"});
  line("  ", {benchmark});
  line("  ", {wide_card, "Trade Summary</h2>", summary, "</div>"});
  line("  ", {wide_card, "Trade Blotter</h2><div class=\"scroll-x\">", blotter, "</div></div>"});
  line("  ", {"<p class=\"footer\">Norvalis \u00b7 batch/streaming parity backtest \u00b7 not investment advice</p>"});
  line("", {"</body>"});
  // The closing tag is the only line written without a trailing newline.
  p += "</html>";
  return p;
}

}  // namespace norvalis::backtest::tearsheet
