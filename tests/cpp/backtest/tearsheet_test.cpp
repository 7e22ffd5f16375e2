/*
 * Tests the HTML tearsheet from its smallest pieces up to whole pages: number, percent and
 * timestamp formatting, HTML escaping, typed column readers, SVG line charts, derived series, the
 * monthly returns heatmap, and full pages rendered from a BacktestReport. Page tests create a
 * FixedClock first so the generated-at cell is stable, and build reports with report_of. Most
 * checks compare exact strings, so any change to markup, spacing, row order or rounding fails
 * here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "backtest/tearsheet.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace norvalis::backtest::tearsheet;
using helpers::NaN;
using norvalis::frame::DataFrame;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// Counts non-overlapping matches: each search resumes just past the previous match, so "aa" in
// "aaaa" counts 2.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
  return n;
}

// The points attribute of a chart.
std::string points_of(const std::string& svg) {
  // Skips the 8 characters of points=" and returns everything up to the next quote, which assumes
  // the markup holds a polyline.
  const size_t a = svg.find("points=\"") + 8;
  return svg.substr(a, svg.find('"', a) - a);
}

UtcTimestamp fixed_now() { return UtcTimestamp{1769850300, 0}; }  // 2026-01-31T09:05:00Z

// Swaps the fixed clock in when constructed and keeps the function it replaced, which the
// destructor puts back, so the fixed time holds only for the enclosing scope.
struct FixedClock {
  ClockFn previous = set_clock(&fixed_now);
  ~FixedClock() { set_clock(previous); }
};

// Every value becomes a non-null optional, giving an Int64 "ts" column and a Float64 "equity"
// column. The trade frame is built from no trades and no symbol names, so pages render "No trades
// recorded". Metrics and stats keep their defaults.
BacktestReport report_of(std::vector<double> equity, std::vector<int64_t> ts) {
  std::vector<std::optional<double>> e(equity.begin(), equity.end());
  std::vector<std::optional<int64_t>> t(ts.begin(), ts.end());
  BacktestReport r;
  r.result.equity_curve = DataFrame({helpers::i64("ts", t), helpers::f64("equity", e)});
  r.result.trades = trades_to_df({}, nullptr);
  return r;
}

}  // namespace

TEST(TearsheetFormats, NumbersPercentsAndPlaceholders) {
  struct Case {
    std::string got, want;
  };
  // fixed rounds ties that are exact in binary to even digits (0.375 gives 0.38), keeps a minus
  // sign on zero and on values that round to zero, and never switches to exponent form. percent
  // scales by 100. signed_percent writes + for zero and positive values. Non-finite input gives
  // the em dash.
  const Case cases[] = {
      {fixed(12.0, 0), "12"},
      {fixed(0.125, 2), "0.12"},  // exact tie rounds to even
      {fixed(0.375, 2), "0.38"},
      {fixed(-0.0, 2), "-0.00"},
      {fixed(-0.001, 2), "-0.00"},
      {fixed(1.25, 3), "1.250"},
      {fixed(100000.0, 4), "100000.0000"},
      {fixed(1e20, 1), "100000000000000000000.0"},
      {percent(0.5, 2), "50.00%"},
      {signed_percent(0.0, 2), "+0.00%"},
      {signed_percent(-0.031, 2), "-3.10%"},
      {signed_percent(0.0125, 2), "+1.25%"},
      {fixed_or_dash(NaN, 2), "\u2014"},
      {fixed_or_dash(-kInf, 2), "\u2014"},
      {percent(kInf, 2), "\u2014"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TearsheetFormats, EscapeTimestampsAndTables) {
  // The single quote is left alone, and an existing entity is escaped again, so &amp; becomes
  // &amp;amp;.
  EXPECT_EQ(html_escape("R&D <\"x\"> it's &amp;"), "R&amp;D &lt;&quot;x&quot;&gt; it's &amp;amp;");
  // Seconds are floored rather than rounded toward zero, so -1 lands on 23:59 of the previous day.
  // An empty optional reads "open", and any value outside the kMinSeconds..kMaxSeconds range reads
  // as the dash.
  const std::pair<std::optional<int64_t>, std::string> ts[] = {
      {std::nullopt, "open"},
      {0, "1970-01-01 00:00"},
      {1709647659, "2024-03-05 14:07"},  // seconds are dropped
      {-1, "1969-12-31 23:59"},
      {951782400, "2000-02-29 00:00"},
      {UtcTimestamp::kMinSeconds, "0001-01-01 00:00"},
      {UtcTimestamp::kMaxSeconds, "9999-12-31 23:59"},
      {UtcTimestamp::kMaxSeconds + 1, "\u2014"},
      {std::numeric_limits<int64_t>::min(), "\u2014"},
  };
  for (const auto& [in, want] : ts) EXPECT_EQ(format_ts(in), want);

  const std::vector<std::pair<std::string, std::string>> pairs = {{"a<b", "1"}, {"k", "\"v\""}};
  // Keys and values are both escaped, and rows keep the order of the input pairs.
  EXPECT_EQ(table_from_pairs(pairs),
            "<table><tbody><tr><th>a&lt;b</th><td>1</td></tr><tr><th>k</th><td>&quot;v&quot;</td></tr></tbody></table>");
  EXPECT_EQ(table_from_pairs({}), "<table><tbody></tbody></table>");
  EXPECT_EQ(stats_kv_html({}), "<p>No run stats</p>");
  // Rows come out in key order rather than input order. Every value gets four decimals, integers
  // included (12 reads 12.0000), and NaN reads as the dash.
  const std::string stats = stats_kv_html({{"num_trades", 12}, {"initial_cash", 100000}, {"final_equity", NaN}});
  EXPECT_EQ(stats,
            "<table><tbody><tr><th>final_equity</th><td>\u2014</td></tr><tr><th>initial_cash</th><td>100000.0000</td>"
            "</tr><tr><th>num_trades</th><td>12.0000</td></tr></tbody></table>");
}

TEST(TearsheetFormats, ColumnReadersNeedTheExactType) {
  // Nulls read as NaN from a Float64 column, as 0 from a plain Int64 read, and as nullopt from the
  // optional Int64 read. A missing name or any other column type gives an empty vector.
  const DataFrame df({helpers::f64("x", {1.0, std::nullopt}), helpers::i64("t", {5, std::nullopt})});
  const auto x = extract_f64_column(df, "x");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_TRUE(std::isnan(x[1]));
  EXPECT_EQ(extract_i64_column(df, "t"), (std::vector<int64_t>{5, 0}));
  EXPECT_EQ(extract_opt_i64_column(df, "t"), (std::vector<std::optional<int64_t>>{5, std::nullopt}));
  EXPECT_TRUE(extract_f64_column(df, "t").empty());  // no casting
  EXPECT_TRUE(extract_i64_column(df, "missing").empty());
  EXPECT_TRUE(extract_u32_column(df, "t").empty());
  EXPECT_TRUE(extract_opt_i64_column(df, "x").empty());
}

TEST(TearsheetCharts, PointsGeometryAndNoData) {
  const std::vector<double> rising = {1, 2, 3};
  // Padding is 8 on each side, x steps evenly and y maps the minimum to height-8 and the maximum
  // to 8. For {1,2,3} at 720x220 the x step is (720-16)/2 = 352, and the middle y is 212 - 0.5*204
  // = 110.
  EXPECT_EQ(points_of(line_chart_svg(rising, 720, 220, "#2563eb", "Equity")), "8.0,212.0 360.0,110.0 712.0,8.0");
  // With a zero value range every point sits on the bottom line, and a single point sits at the
  // left edge.
  EXPECT_EQ(points_of(line_chart_svg(std::vector<double>{5}, 720, 220, "#000", "x")), "8.0,212.0");
  EXPECT_EQ(points_of(line_chart_svg(std::vector<double>{4, 4, 4}, 720, 220, "#000", "x")),
            "8.0,212.0 360.0,212.0 712.0,212.0");
  // Non-finite values are dropped and the line joins their neighbours.
  EXPECT_EQ(points_of(line_chart_svg(std::vector<double>{1, NaN, kInf, 3}, 100, 50, "#000", "x")),
            "8.0,42.0 92.0,8.0");
  // With no finite values the chart becomes a paragraph naming the label.
  EXPECT_EQ(line_chart_svg(std::vector<double>{NaN}, 720, 220, "#000", "Drawdown %"), "<p>No Drawdown % data</p>");
  // The label is escaped into aria-label, the viewBox takes the width and height, and the stroke
  // takes the given colour.
  EXPECT_EQ(line_chart_svg(rising, 720, 220, "#2563eb", "a\"b"),
            "<svg viewBox=\"0 0 720 220\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"a&quot;b\">\n"
            "  <rect width=\"100%\" height=\"100%\" fill=\"#f9fafb\"/>\n"
            "  <polyline fill=\"none\" stroke=\"#2563eb\" stroke-width=\"2\" points=\"8.0,212.0 360.0,110.0 "
            "712.0,8.0\"/>\n</svg>");
}

TEST(TearsheetCharts, DrawdownReturnsAndRollingWindows) {
  const std::vector<double> eq = {100, 120, NaN, 90, 0, 50};
  // The drawdown is the percent below the running peak. The peak reaches 120, so 90 gives 25 and 0
  // gives 100. The NaN stays NaN and leaves the peak unchanged.
  const auto dd = drawdown_series(eq);
  ASSERT_EQ(dd.size(), 6u);
  EXPECT_EQ(dd[0], 0.0);
  EXPECT_EQ(dd[1], 0.0);
  EXPECT_TRUE(std::isnan(dd[2]));
  EXPECT_DOUBLE_EQ(dd[3], 25.0);
  EXPECT_DOUBLE_EQ(dd[4], 100.0);
  // Without a positive peak every value is 0 rather than a division by a non-positive peak.
  EXPECT_EQ(drawdown_series(std::vector<double>{-5, -3}), (std::vector<double>{0, 0}));  // no positive peak

  // Into the NaN: NaN; out of the NaN and out of 0: skipped.
  const auto r = returns_from_equity(eq);
  // Trace: 100 to 120 gives 0.2, 120 to NaN gives NaN, NaN to 90 is skipped, 90 to 0 gives -1, and
  // 0 to 50 is skipped, which leaves 3 returns.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_DOUBLE_EQ(r[0], 0.2);
  EXPECT_TRUE(std::isnan(r[1]));
  EXPECT_DOUBLE_EQ(r[2], -1.0);

  std::vector<double> ret(24);
  for (size_t i = 0; i < ret.size(); ++i) ret[i] = (i % 2 ? 0.01 : -0.005);
  // With 24 returns and a window of 20 there are 24 - 20 + 1 = 5 full windows. With 19 returns
  // there are none.
  EXPECT_EQ(rolling_sharpe_series(ret, 20).size(), 5u);
  EXPECT_EQ(rolling_vol_series(std::span(ret).first(19), 20).size(), 0u);
  const auto vol = rolling_vol_series(std::vector<double>{0.01, 0.03}, 2);
  // The mean of {0.01, 0.03} is 0.02 and the deviations are ±0.01, so the sample variance is
  // 0.0002/(2-1). It is then annualised by kSqrt252.
  EXPECT_NEAR(vol[0], std::sqrt(0.0002) * kSqrt252, 1e-12);
  const auto sharpe = rolling_sharpe_series(std::vector<double>{0.01, 0.03, 0.02, 0.02, NaN}, 2);
  // Five returns with a window of 2 give 4 windows. {0.02, 0.02} has zero spread and scores 0, and
  // the window holding the NaN gives NaN.
  ASSERT_EQ(sharpe.size(), 4u);
  EXPECT_NEAR(sharpe[0], 0.02 / std::sqrt(0.0002) * kSqrt252, 1e-9);
  EXPECT_EQ(sharpe[2], 0.0);  // flat window
  EXPECT_TRUE(std::isnan(sharpe[3]));
}

TEST(TearsheetCharts, MonthlyHeatmapChainsMonthsInFirstSeenOrder) {
  constexpr int64_t jan1 = 1704067200, jan31 = 1706659200, feb29 = 1709164800, apr1 = 1711929600;
  constexpr int64_t dec31_2024 = 1735603200, jan2025 = 1735776000;
  // Each month takes its last equity and returns against the previous month's last equity, and the
  // first month against the first equity. Trace: Jan 110/100 is +10%, Feb ends on 99 so 99/110 is
  // -10%, Mar has no row, Apr 103.95/99 is +5%, Dec 98/103.95 is -5.72%, and next Jan 108.8/98 is
  // +11.02%.
  const std::string h = monthly_returns_heatmap_html(std::vector<double>{100, 110, NaN, 99, 103.95, 98, 108.8},
                                                     std::vector<int64_t>{jan1, jan31, feb29, feb29, apr1, dec31_2024, jan2025});
  const std::string head =
      "<table class=\"heatmap\"><thead><tr><th>Year</th><th>Jan</th><th>Feb</th><th>Mar</th><th>Apr</th><th>May</th>"
      "<th>Jun</th><th>Jul</th><th>Aug</th><th>Sep</th><th>Oct</th><th>Nov</th><th>Dec</th></tr></thead><tbody>";
  const std::string dash = "<td>\u2014</td>";
  // Gains are green and losses red. The alpha grows with the size of the return but stops growing:
  // +10% and +21% both give 0.71, while +5% gives 0.35.
  std::string want = head + "<tr><th>2024</th>" + "<td style=\"background:rgba(22,163,74,0.71)\">+10.00%</td>" +
                     "<td style=\"background:rgba(220,38,38,0.71)\">-10.00%</td>" + dash +
                     "<td style=\"background:rgba(22,163,74,0.35)\">+5.00%</td>";
  for (int m = 5; m <= 11; ++m) want += dash;
  want += "<td style=\"background:rgba(220,38,38,0.40)\">-5.72%</td></tr><tr><th>2025</th>";
  want += "<td style=\"background:rgba(22,163,74,0.71)\">+11.02%</td>";
  for (int m = 2; m <= 12; ++m) want += dash;
  want += "</tr></tbody></table>";
  EXPECT_EQ(h, want);

  const std::string none = "<p>No equity/timestamp data</p>";
  // Empty input, lengths that differ, or no finite equity all give the same placeholder.
  EXPECT_EQ(monthly_returns_heatmap_html({}, {}), none);
  EXPECT_EQ(monthly_returns_heatmap_html(std::vector<double>{1}, {}), none);
  EXPECT_EQ(monthly_returns_heatmap_html(std::vector<double>{NaN}, std::vector<int64_t>{0}), none);
  // Rows out of order: the last row of a month wins and months chain in the
  // order they first appear (February, then January).
  constexpr int64_t feb1 = 1706745600;
  const std::string shuffled =
      monthly_returns_heatmap_html(std::vector<double>{100, 110, 121}, std::vector<int64_t>{feb1, jan1, feb1 + 86400});
  EXPECT_NE(shuffled.find("<tr><th>2024</th><td style=\"background:rgba(220,38,38,0.64)\">-9.09%</td>"
                          "<td style=\"background:rgba(22,163,74,0.71)\">+21.00%</td>" + dash),
            std::string::npos);
  // A timestamp without a representable date counts in the current month.
  {
    FixedClock clock;
    // The unrepresentable row comes first, so the clock's month opens the chain at 100/100 (+0%),
    // and the epoch month follows at 110/100 (+10%).
    const std::string now_row = monthly_returns_heatmap_html(
        std::vector<double>{100, 110}, std::vector<int64_t>{std::numeric_limits<int64_t>::max(), 0});
    EXPECT_NE(now_row.find("<tr><th>1970</th><td style=\"background:rgba(22,163,74,0.71)\">+10.00%</td>"),
              std::string::npos);
    EXPECT_NE(now_row.find("<tr><th>2026</th><td style=\"background:rgba(22,163,74,0.00)\">+0.00%</td>"),
              std::string::npos);
  }
  // A first equity of 0 makes the first return 0 (green, alpha 0.00).
  EXPECT_NE(monthly_returns_heatmap_html(std::vector<double>{0, 5}, std::vector<int64_t>{0, 1})
                .find("<td style=\"background:rgba(22,163,74,0.00)\">+0.00%</td>"),
            std::string::npos);
}

TEST(TearsheetPage, DefaultPageStructure) {
  FixedClock clock;
  // An empty report exercises every placeholder: the charts, the heatmap, trades and stats.
  const std::string p = render_tearsheet_html(report_of({}, {}), TearsheetOptions::defaults());
  EXPECT_EQ(p.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n", 0), 0u);
  // The page ends exactly at </html> with no trailing newline.
  EXPECT_EQ(p.substr(p.size() - 7), "</html>");
  EXPECT_NE(p.find("<title>Norvalis Backtest Report</title>\n<style>\n  body { font-family: system-ui, "
                   "-apple-system, Segoe UI, Roboto, sans-serif; margin: 24px; color: #111; background: #fafafa; }\n"),
            std::string::npos);
  EXPECT_NE(p.find("  .heatmap th { color: #6b7280; }\n</style>\n</head>\n<body>\n  <h1>Norvalis Backtest Report</h1>\n"),
            std::string::npos);
  EXPECT_NE(p.find("<tr><th>Title</th><td>Norvalis Backtest Report</td></tr><tr><th>Generated at (UTC)</th>"
                   "<td>2026-01-31T09:05:00Z</td></tr></tbody>"),
            std::string::npos);
  // The Seed row appears only when the options carry a seed.
  EXPECT_EQ(count(p, "Seed"), 0u);
  for (const char* label : {"Equity", "Drawdown %", "Rolling Sharpe (20-bar)", "Rolling Vol (20-bar, annualized)"})
    EXPECT_NE(p.find(std::string("<p>No ") + label + " data</p>"), std::string::npos) << label;
  // The blank indented line stands where the Benchmark-Relative card goes when there is no
  // benchmark.
  EXPECT_NE(p.find("<div class=\"scroll-x\"><p>No equity/timestamp data</p></div></div>\n  \n  <div class=\"card\" "
                   "style=\"margin-top:16px\"><h2>Trade Summary</h2><p>No trades recorded</p></div>\n"),
            std::string::npos);
  EXPECT_NE(p.find("<h2>Trade Blotter</h2><div class=\"scroll-x\"><p>No trades recorded</p></div></div>\n  <p "
                   "class=\"footer\">Norvalis \u00b7 batch/streaming parity backtest \u00b7 not investment advice</p>\n"
                   "</body>\n</html>"),
            std::string::npos);
  EXPECT_NE(p.find("<h2>Run Stats</h2><p>No run stats</p></div>"), std::string::npos);
  EXPECT_EQ(count(p, "<script"), 0u);
  EXPECT_EQ(count(p, "\n"), 46u);  // 47 lines when no chart spans several
}

TEST(TearsheetPage, CallerTextIsEscapedEverywhere) {
  FixedClock clock;
  TearsheetOptions o;
  o.title = "R&D <b>\"it's\"</b>";
  o.seed = 42;
  o.run_metadata = {{"k<1>", "v&"}, {"a", "b"}};
  // A window of 1 is labelled as 2 bars in both rolling charts.
  o.rolling_window = 1;
  // Four finite points one day apart, so every chart and the heatmap render with data.
  BacktestReport r = report_of({100, 101, 103, 102}, {0, 86400, 2 * 86400, 3 * 86400});
  r.result.stats = {{"x<y", 1.0}};
  const std::string p = render_tearsheet_html(r, o);
  const std::string esc = "R&amp;D &lt;b&gt;&quot;it's&quot;&lt;/b&gt;";
  EXPECT_NE(p.find("<title>" + esc + "</title>"), std::string::npos);
  EXPECT_NE(p.find("<h1>" + esc + "</h1>"), std::string::npos);
  EXPECT_NE(p.find("<tr><th>Title</th><td>" + esc + "</td></tr><tr><th>Generated at (UTC)</th><td>2026-01-31T09:05:00Z"
                   "</td></tr><tr><th>Seed</th><td>42</td></tr><tr><th>k&lt;1&gt;</th><td>v&amp;</td></tr>"
                   "<tr><th>a</th><td>b</td></tr></tbody>"),
            std::string::npos);
  EXPECT_NE(p.find("<th>x&lt;y</th><td>1.0000</td>"), std::string::npos);
  // The only <b> in the title is the escaped one, so no raw tag appears.
  EXPECT_EQ(count(p, "<b>"), 0u);
  EXPECT_NE(p.find("aria-label=\"Rolling Sharpe (2-bar)\""), std::string::npos);
  EXPECT_NE(p.find("aria-label=\"Rolling Vol (2-bar, annualized)\""), std::string::npos);
}

TEST(TearsheetPage, MetricsTradesAndBenchmark) {
  FixedClock clock;
  BacktestReport r = report_of({100, 110}, {0, 86400});
  r.metrics.num_trades = 3;
  r.metrics.win_rate = 0.5;
  r.metrics.profit_factor = NaN;
  r.metrics.final_equity = 110;
  // Builds a trade whose exit timestamp is set only when one is given, so the trade without one
  // stays open.
  const auto trade = [](uint32_t id, int8_t side, int64_t entry, std::optional<int64_t> exit, double entry_px,
                         double exit_px, double qty, double pnl) {
    Trade t;
    t.trade_id = id;
    t.side = side;
    t.entry_ts = {entry, 0};
    if (exit) t.exit_ts = UtcTimestamp{*exit, 0};
    t.entry_price = entry_px;
    t.exit_price = exit_px;
    t.quantity = qty;
    t.pnl_net = pnl;
    return t;
  };
  const std::vector<Trade> trades = {trade(1, -1, 1709647620, 1709651220, 10.5, 9.25, 2, 2.5),
                                     trade(2, 1, 0, std::nullopt, 9.0, 9.5, 1, 0.0),
                                     trade(3, 0, 86400, 172800, 9.0, 8.0, 1, -1.0)};
  TradeColumns columns;
  for (const Trade& t : trades) columns.push(t);
  r.result.trades = trades_to_df(std::move(columns), nullptr);
  std::string p = render_tearsheet_html(r, {});
  // A NaN profit factor reads as the dash, and the win rate is shown as a percent.
  EXPECT_NE(p.find("<tr><th>Trades</th><td>3</td></tr><tr><th>Win rate</th><td>50.00%</td></tr><tr><th>Profit "
                   "factor</th><td>\u2014</td></tr>"),
            std::string::npos);
  EXPECT_NE(p.find("<tr><th>Final equity</th><td>110.00</td></tr>"), std::string::npos);
  // Trade 2 with a PnL of 0 counts as losing, so there are 1 winner and 2 losers. The net PnL is
  // 2.5 + 0 - 1 = 1.5. The open trade is still counted among the closed trades.
  EXPECT_NE(p.find("<tr><th>Closed trades</th><td>3</td></tr><tr><th>Winning</th><td>1</td></tr><tr><th>Losing</th>"
                   "<td>2</td></tr><tr><th>Net PnL (sum)</th><td>1.50</td></tr><tr><th>Best trade</th><td>2.50</td></tr>"
                   "<tr><th>Worst trade</th><td>-1.00</td></tr>"),
            std::string::npos);
  // A side of -1 reads short, while 1 and 0 both read long. Prices and quantity get four decimals
  // and PnL two.
  EXPECT_NE(p.find("<tbody><tr><td>1</td><td>short</td><td>2024-03-05 14:07</td><td>2024-03-05 15:07</td>"
                   "<td>10.5000</td><td>9.2500</td><td>2.0000</td><td>2.50</td></tr>"
                   "<tr><td>2</td><td>long</td><td>1970-01-01 00:00</td><td>open</td><td>9.0000</td><td>9.5000</td>"
                   "<td>1.0000</td><td>0.00</td></tr><tr><td>3</td><td>long</td>"),
            std::string::npos);
  // With no benchmark metrics the card is left out entirely.
  EXPECT_EQ(count(p, "Benchmark-Relative"), 0u);

  // The five values fill alpha, beta, strategy, benchmark and excess cumulative return in that
  // order. Alpha and excess are signed percents, and beta gets three decimals.
  r.metrics.benchmark = BenchmarkMetrics{0.0, 1.25, 0.1, 0.05, 0.05};
  p = render_tearsheet_html(r, {});
  EXPECT_NE(p.find("</div></div>\n  <div class=\"card\" style=\"margin-top:16px\"><h2>Benchmark-Relative</h2><table><tbody>"
                   "<tr><th>Alpha (annualized)</th><td>+0.00%</td></tr><tr><th>Beta</th><td>1.250</td></tr>"
                   "<tr><th>Strategy cumulative return</th><td>10.00%</td></tr><tr><th>Benchmark cumulative return"
                   "</th><td>5.00%</td></tr><tr><th>Excess cumulative return</th><td>+5.00%</td></tr></tbody></table>"
                   "</div>\n  <div class=\"card\" style=\"margin-top:16px\"><h2>Trade Summary</h2>"),
            std::string::npos);

  // Without an Int64 entry_ts every Entry cell reads "open"; missing prices read "—".
  r.result.trades = DataFrame({helpers::f64("pnl_net", {1.0})});
  p = render_tearsheet_html(r, {});
  // With no trade_id or side column the row reads 0 and long.
  EXPECT_NE(p.find("<tr><td>0</td><td>long</td><td>open</td><td>open</td><td>\u2014</td><td>\u2014</td><td>\u2014</td>"
                   "<td>1.00</td></tr>"),
            std::string::npos);
}

TEST(TearsheetPage, BlotterNamesTheSymbolOfEachTrade) {
  FixedClock clock;
  BacktestReport r = report_of({100, 110}, {0, 86400});
  TradeColumns columns;
  for (uint32_t id : {1u, 1u, 2u}) {
    Trade t;
    t.trade_id = id;
    t.side = 1;
    // Ids 1 and 2 enter one and two days after the epoch, which is why both id-1 rows share
    // row_tail.
    t.entry_ts = {86400 * int64_t(id), 0};
    t.entry_price = 10;
    t.exit_price = 11;
    t.quantity = 1;
    t.pnl_net = 1;
    columns.push(t);
  }
  // Symbols are indices into the names given to trades_to_df, so rows map to names[1], names[0],
  // names[1]. TradeColumns(columns) copies the columns so they can be reused below.
  columns.symbol = {1, 0, 1};
  const std::vector<std::string> names = {"A&B", "<x\"y\">"};
  const std::string single_header =
      "<thead><tr><th>#</th><th>Side</th><th>Entry</th><th>Exit</th><th>Entry px</th><th>Exit px</th><th>Qty</th>"
      "<th>PnL (net)</th></tr></thead>";
  const std::string row_tail = "<td>long</td><td>1970-01-02 00:00</td><td>open</td><td>10.0000</td><td>11.0000</td>"
                               "<td>1.0000</td><td>1.00</td></tr>";

  // One book: no Symbol column.
  r.result.trades = trades_to_df(TradeColumns(columns), nullptr);
  std::string p = render_tearsheet_html(r, {});
  EXPECT_NE(p.find(single_header + "<tbody><tr><td>1</td>" + row_tail), std::string::npos);
  EXPECT_EQ(count(p, "Symbol"), 0u);

  // Several symbols: a Symbol cell after the number, escaped, rows in the
  // frame's order (ids repeat across symbols).
  r.result.trades = trades_to_df(TradeColumns(columns), &names);
  p = render_tearsheet_html(r, {});
  EXPECT_NE(p.find("<thead><tr><th>#</th><th>Symbol</th><th>Side</th><th>Entry</th>"), std::string::npos);
  // The symbol cell follows the number and is escaped, and row order follows the frame, not the
  // id.
  EXPECT_NE(p.find("<tbody><tr><td>1</td><td>&lt;x&quot;y&quot;&gt;</td>" + row_tail + "<tr><td>1</td><td>A&amp;B</td>" +
                   row_tail + "<tr><td>2</td><td>&lt;x&quot;y&quot;&gt;</td><td>long</td>"),
            std::string::npos);

  // A null symbol shows the placeholder; a symbol column that is not text is
  // not a symbol.
  r.result.trades = DataFrame({helpers::f64("pnl_net", {1.0, 2.0}), helpers::nstr("symbol", {"A", std::nullopt})});
  p = render_tearsheet_html(r, {});
  EXPECT_NE(p.find("<tr><td>0</td><td>A</td><td>long</td>"), std::string::npos);
  EXPECT_NE(p.find("<tr><td>0</td><td>\u2014</td><td>long</td>"), std::string::npos);
  // An Int64 symbol column is not read as symbols, so no Symbol header appears.
  r.result.trades = DataFrame({helpers::f64("pnl_net", {1.0}), helpers::i64("symbol", {7})});
  EXPECT_EQ(count(render_tearsheet_html(r, {}), "Symbol"), 0u);
}
