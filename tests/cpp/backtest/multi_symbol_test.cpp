/*
 * Checks the multi-symbol backtest in two parts. The first is the timestamp-then-symbol sort
 * check. The second is the IndependentBooks mode, in which every non-null symbol runs as its own
 * single-symbol book with its own initial cash, and the engine appends one portfolio row per
 * timestamp that sums the books. The helpers read result frames back as plain vectors; portfolio()
 * keeps only the null-symbol rows, which come after all per-symbol rows. Each test rebuilds its
 * expected values on its own, either from single-book runs over the same rows or from hand-traced
 * cash and positions.
 */
#include <gtest/gtest.h>

#include <map>

#include "backtest/multi_symbol.hpp"
#include "helpers.hpp"

using namespace norvalis::backtest;
using namespace helpers;
using norvalis::frame::Column;
using norvalis::frame::DataFrame;
using norvalis::frame::LazyFrame;

namespace {

using Row = SymbolRow;

// Same costs and delay that symbol_costs gives, with each symbol kept in a separate account.
BacktestConfig books(double cash, double commission, double slippage, ExecutionDelay delay = ExecutionDelay::SameBar) {
  return symbol_costs(cash, commission, slippage, delay, PortfolioMode::IndependentBooks);
}

// Reads every slot through value() without checking validity, so it suits columns the test expects
// to be filled.
std::vector<double> column(const DataFrame& df, const char* name) {
  std::vector<double> out;
  const auto v = df.column(name).f64();
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.value(i));
  return out;
}

// Null symbols become nullopt, which is how portfolio rows are told apart from per-symbol rows.
std::vector<std::optional<std::string>> symbols(const DataFrame& df) {
  std::vector<std::optional<std::string>> out;
  const auto v = df.column("symbol").str();
  for (int64_t i = 0; i < v.size(); ++i) out.push_back(v.is_valid(i) ? std::optional<std::string>(v.value(i)) : std::nullopt);
  return out;
}

// The portfolio rows (null symbol) of one value column.
std::vector<double> portfolio(const DataFrame& equity, const char* name) {
  const auto sym = symbols(equity);
  const auto v = column(equity, name);
  std::vector<double> out;
  for (size_t i = 0; i < v.size(); ++i)
    if (!sym[i]) out.push_back(v[i]);
  return out;
}

// The sort check on strings and the engine's on symbol ranks agree.
void check_order(std::vector<int64_t> ts, std::vector<std::optional<std::string>> sym, bool sorted) {
  // Both checks must accept, or both must reject with Kind::Unsorted; no input may split them.
  const Column c = nstr("s", sym);
  if (sorted) {
    EXPECT_NO_THROW(validate_sorted_timestamp_symbol(ts, c.str()));
    EXPECT_NO_THROW(index_symbols(ts, c, "s"));
  } else {
    EXPECT_EQ(error_of([&] { validate_sorted_timestamp_symbol(ts, c.str()); }).kind(), BacktestError::Kind::Unsorted);
    EXPECT_EQ(error_of([&] { index_symbols(ts, c, "s"); }).kind(), BacktestError::Kind::Unsorted);
  }
}

}  // namespace

TEST(MultiSymbol, SortCheckByTimestampThenSymbolBytes) {
  using S = std::optional<std::string>;
  check_order({1, 1}, {"B", "A"}, false);
  check_order({1, 1}, {"A", "A"}, true);  // duplicates pass
  check_order({2, 1}, {"A", "B"}, false);
  check_order({1, 1}, {S(), "A"}, true);  // a null reads as the empty string: first
  check_order({1, 1}, {"A", S()}, false);
  check_order({1, 1, 1}, {S(), "", S()}, true);  // a null equals the empty string
  check_order({1, 1, 2, 2}, {"B", "C", "A", "C"}, true);
  check_order({1, 1}, {"A", "AB"}, true);  // a proper prefix sorts first
  check_order({1, 1}, {"a", "B"}, false);  // bytes, not letters
  // Compared as raw bytes: the first byte of the two-byte string is above 'z', so this order
  // holds.
  check_order({1, 1}, {"z", "\xc3\xa9"}, true);
  check_order({}, {}, true);
  const Column c = nstr("s", {"A"});
  EXPECT_EQ(error_of([&] { validate_sorted_timestamp_symbol(std::vector<int64_t>{1, 2}, c.str()); }).display(),
            "Invalid input: column length mismatch");
  // Through a run, before any simulation.
  const DataFrame df = symbol_frame({{1, "B", 1, 0}, {1, "A", 1, 0}});
  // The engine also refuses an unsorted frame inside run, not only when the check is called
  // directly.
  EXPECT_EQ(error_of([&] { BacktestEngine(books(1, 0, 0)).run(LazyFrame(df)); }).kind(), BacktestError::Kind::Unsorted);
  // The symbol column must hold strings; an Int64 one fails with a dtype message naming the
  // column.
  EXPECT_EQ(error_of([&] { BacktestEngine(books(1, 0, 0)).run(LazyFrame(DataFrame({i64("timestamp", {1}), i64("sym", {1}),
                                                                                   f64("close", {1}), f64("signal", {0})})));
            }).display(),
            "invalid dtype for column 'sym': expected Utf8/String, got Int64");
}

TEST(IndependentBooks, EachSymbolIsItsOwnBookAndThePortfolioSumsThem) {
  // Two symbols at four shared timestamps; B starts with a negative signal.
  const std::vector<Row> rows = {{0, "A", 10, 1}, {0, "B", 20, -2}, {1, "A", 11, 1}, {1, "B", 19, -2},
                                 {2, "A", 12, 0}, {2, "B", 18, 0},  {3, "A", 11, 3}, {3, "B", 21, 1}};
  const BacktestConfig c = books(1000, 5, 2);
  const BacktestResult r = BacktestEngine(c).run(LazyFrame(symbol_frame(rows)));
  // Initial cash is counted per book, so two symbols double the configured 1000.
  EXPECT_EQ(r.stats.at("initial_cash"), 2000.0);
  EXPECT_EQ(r.stats.at("num_symbols"), 2.0);
  EXPECT_EQ(r.stats.size(), 6u);
  // Each symbol's rows are exactly its own single-book run.
  BacktestConfig single = c;
  // Without a symbol column the same config runs one single book, which gives the reference
  // curves.
  single.symbol_col.reset();
  const auto a = BacktestEngine(single).run(bars({10, 11, 12, 11}, {1, 1, 0, 3}));
  const auto b = BacktestEngine(single).run(bars({20, 19, 18, 21}, {-2, -2, 0, 1}));
  const auto eq = column(r.equity_curve, "equity");
  const auto ea = column(a.equity_curve, "equity"), eb = column(b.equity_curve, "equity");
  // The curve lists all of A's rows, then all of B's, each block in time order.
  EXPECT_EQ(std::vector<double>(eq.begin(), eq.begin() + 4), ea);
  EXPECT_EQ(std::vector<double>(eq.begin() + 4, eq.begin() + 8), eb);
  // The last four rows have a null symbol: one portfolio row per timestamp.
  const auto pe = portfolio(r.equity_curve, "equity");
  ASSERT_EQ(pe.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(pe[k], ea[k] + eb[k]);
  // Portfolio rows carry no price; their close is 0.
  EXPECT_EQ(portfolio(r.equity_curve, "close"), std::vector<double>(4, 0.0));
  EXPECT_EQ(r.stats.at("final_equity"), pe.back());
  EXPECT_EQ(symbols(r.equity_curve),
            (std::vector<std::optional<std::string>>{"A", "A", "A", "A", "B", "B", "B", "B", {}, {}, {}, {}}));
  // Trades carry their symbol; ids restart at 1 for every book.
  const auto v = r.trades.column("trade_id").u32();
  const auto ts = symbols(r.trades);
  // Four trades, two per book, with A's listed before B's.
  ASSERT_EQ(r.trades.height(), 4);
  EXPECT_EQ(ts, (std::vector<std::optional<std::string>>{"A", "A", "B", "B"}));
  EXPECT_EQ(std::vector<uint32_t>({v.value(0), v.value(1), v.value(2), v.value(3)}),
            (std::vector<uint32_t>{1, 2, 1, 2}));

  // One symbol: the portfolio rows repeat the symbol's.
  const BacktestResult one = BacktestEngine(c).run(LazyFrame(symbol_frame({{0, "A", 10, 1}, {1, "A", 11, 1}})));
  // With one symbol the curve is A's two rows followed by two portfolio rows equal to them.
  EXPECT_EQ(column(one.equity_curve, "equity"), (std::vector<double>{ea[0], ea[1], ea[0], ea[1]}));
  EXPECT_EQ(one.stats.at("initial_cash"), 1000.0);
  EXPECT_EQ(one.stats.at("num_symbols"), 1.0);
}

TEST(IndependentBooks, AMissingBarKeepsTheSymbolsLastSample) {
  // B has no row at t=1 and t=3; C starts at t=2. Before its first row a
  // book counts as its initial cash; after it, as its latest sample.
  const std::vector<Row> rows = {{0, "A", 10, 0}, {0, "B", 10, 10}, {1, "A", 10, 0}, {2, "A", 10, 0},
                                 {2, "B", 12, 10}, {2, "C", 5, 0},  {3, "A", 10, 0}, {3, "C", 5, 0}};
  const BacktestResult r = BacktestEngine(books(1000, 0, 0)).run(LazyFrame(symbol_frame(rows)));
  // Traced: at t=0 A holds 1000, B buys 10 at 10 (equity 1000) and C, not yet started, counts
  // 1000, giving 3000. At t=1 B is absent and keeps 1000. At t=2 B's close of 12 adds 10 x 2,
  // giving 3020, and t=3 carries it.
  EXPECT_EQ(portfolio(r.equity_curve, "equity"), (std::vector<double>{3000, 3000, 3020, 3020}));
  // Only B spent cash: 3000 - 10 x 10 = 2900, carried unchanged through its gaps.
  EXPECT_EQ(portfolio(r.equity_curve, "cash"), (std::vector<double>{2900, 2900, 2900, 2900}));
  EXPECT_EQ(portfolio(r.equity_curve, "position"), (std::vector<double>{10, 10, 10, 10}));
  EXPECT_EQ(r.stats.at("final_equity"), 3020.0);
  EXPECT_EQ(r.stats.at("initial_cash"), 3000.0);
  EXPECT_EQ(r.metrics().max_drawdown_pct, 0.0);  // the gaps draw nothing down

  // Duplicate (t, A) rows both reach A's book; the portfolio takes A's first
  // sample at t, then carries its last one.
  const std::vector<Row> dup = {{0, "A", 10, 0}, {0, "B", 10, 0}, {1, "A", 10, 5}, {1, "A", 10, 0},
                                {1, "B", 10, 0}, {2, "B", 10, 0}};
  const BacktestResult d = BacktestEngine(books(1000, 0, 0)).run(LazyFrame(symbol_frame(dup)));
  // Rows are A(t0, t1, t1), then B(t0, t1, t2), then the portfolio: 0 at t0, A's first t=1 sample
  // of 5 at t1, and A's last sample of 0 at t2.
  EXPECT_EQ(column(d.equity_curve, "position"), (std::vector<double>{0, 5, 0, 0, 0, 0, 0, 5, 0}));
}

TEST(IndependentBooks, ANullSymbolIsNoAccount) {
  using S = std::optional<std::string>;
  // The null-symbol rows carry a nonzero signal, yet open no book and trade nothing.
  const std::vector<Row> rows = {{0, S(), 10, 5}, {0, "A", 10, 1}, {1, S(), 10, 5}, {1, "A", 11, 0}, {2, S(), 10, 5}};
  const BacktestResult r = BacktestEngine(books(1000, 0, 0)).run(LazyFrame(symbol_frame(rows)));
  EXPECT_EQ(r.stats.at("num_symbols"), 1.0);
  EXPECT_EQ(r.stats.at("initial_cash"), 1000.0);
  EXPECT_EQ(r.equity_curve.height(), 4);  // A's two rows, two portfolio rows
  EXPECT_EQ(r.trades.height(), 1);
  EXPECT_EQ(symbols(r.trades), (std::vector<std::optional<std::string>>{"A"}));
}

TEST(IndependentBooks, RandomRunsWithGapsAddUp) {
  uint64_t state = 11;
  // Seeded linear congruential generator; the top 53 bits divided by 2^53 give a double in [0, 1).
  const auto uniform = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  const std::vector<std::string> names = {"AAA", "B", "BA", "C", "ZZ"};
  // A presence of 1.0 puts every symbol at every timestamp; 0.7 drops roughly 30% of rows, leaving
  // gaps.
  for (const double presence : {1.0, 0.7}) {
    std::vector<Row> rows;
    std::map<std::string, std::vector<Row>> own;
    std::vector<double> price(names.size(), 100.0);
    for (int64_t t = 0; t < 80; ++t)
      for (size_t s = 0; s < names.size(); ++s) {
        // Price and signal are drawn before the skip, so a dropped row still advances its symbol's
        // random walk and the generator's state.
        price[s] *= 1 + (uniform() - 0.5) * 0.04;
        const double sig = std::vector<double>{-3, 0, 0, 2, 5}[static_cast<size_t>(uniform() * 5)];
        if (uniform() >= presence) continue;
        rows.push_back({t * 60, names[s], price[s], sig});
        own[names[s]].push_back(rows.back());
      }
    // NextBar delay with commission and slippage, so costs and delayed fills both cross the gaps.
    const BacktestConfig c = books(10000, 6, 3, ExecutionDelay::NextBar);
    const BacktestResult r = BacktestEngine(c).run(LazyFrame(symbol_frame(rows)));
    const auto sym = symbols(r.equity_curve);
    const auto eq = column(r.equity_curve, "equity");
    const auto ts = r.equity_curve.column("ts").i64();

    // Per-symbol rows equal a single book over the symbol's rows; the
    // portfolio row at t sums every symbol's latest sample up to t.
    BacktestConfig single = c;
    single.symbol_col.reset();
    std::map<std::string, std::vector<std::pair<int64_t, double>>> curves;
    // Walks the equity curve. The per-symbol blocks follow the order of names, which is already
    // byte-sorted, and the portfolio rows begin where this index ends.
    size_t at = 0;
    for (const std::string& name : names) {
      std::vector<std::optional<double>> closes, signals;
      std::vector<std::optional<int64_t>> times;
      for (const Row& row : own[name]) {
        closes.push_back(row.close);
        signals.push_back(row.signal);
        times.push_back(row.t);
      }
      const auto alone = BacktestEngine(single).run(
          LazyFrame(DataFrame({i64("timestamp", times), f64("close", closes), f64("signal", signals)})));
      const auto want = column(alone.equity_curve, "equity");
      for (size_t k = 0; k < want.size(); ++k, ++at) {
        ASSERT_EQ(sym[at], name);
        EXPECT_EQ(eq[at], want[k]);
        // Keeps each symbol's (timestamp, equity) samples for the portfolio sums below.
        curves[name].emplace_back(*times[k], want[k]);
      }
    }
    double expected_final = 0;
    for (size_t row = at; row < eq.size(); ++row) {
      ASSERT_FALSE(sym[row]);
      double sum = 0;
      for (const std::string& name : names) {
        // A symbol with no sample at or before this timestamp counts as its initial cash.
        double last = 10000;
        for (const auto& [t, e] : curves[name])
          if (t <= ts.value(static_cast<int64_t>(row))) last = e;
        sum += last;
      }
      EXPECT_NEAR(eq[row], sum, 1e-9 * sum);
      expected_final = sum;
    }
    EXPECT_NEAR(r.stats.at("final_equity"), expected_final, 1e-9 * expected_final);

    // Money adds up over all books: pnl = final - initial + entry commissions.
    double pnl = 0, entry_commissions = 0;
    const auto p = column(r.trades, "pnl_net"), q = column(r.trades, "quantity"), f = column(r.trades, "entry_fill_price");
    for (size_t k = 0; k < p.size(); ++k) {
      pnl += p[k];
      // A commission of 6 is applied as 0.0006 of each entry's fill value.
      entry_commissions += q[k] * f[k] * 0.0006;
    }
    EXPECT_GT(p.size(), 20u);
    // Five books of 10000 start at 50000. The identity holds only if pnl_net leaves out the entry
    // commission that the final equity has already paid.
    EXPECT_NEAR(pnl, r.stats.at("final_equity") - 50000 + entry_commissions, 1e-6);
  }
}
