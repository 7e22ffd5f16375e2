// Independent books: every symbol is its own account running the single-book
// simulation over its own rows; their curves are summed into portfolio rows.
#include "backtest/multi_symbol.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <unordered_map>

namespace norvalis::backtest {

using frame::Column;
using frame::DataFrame;
using frame::TypeId;

void validate_sorted_timestamp_symbol(std::span<const int64_t> ts, const frame::StringView& symbols) {
  if (ts.size() != static_cast<size_t>(symbols.size())) throw BacktestError::invalid_input("column length mismatch");
  const auto text = [&](size_t i) { return symbols.is_valid(static_cast<int64_t>(i)) ? symbols.value(static_cast<int64_t>(i)) : std::string_view(); };
  for (size_t i = 1; i < ts.size(); ++i) {
    if (ts[i] < ts[i - 1]) throw BacktestError::unsorted();
    if (ts[i] == ts[i - 1] && text(i) < text(i - 1)) throw BacktestError::unsorted();
  }
}

namespace {

// Equality of two short texts without a library call per row.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char *x = a.data(), *y = b.data();
  size_t n = a.size();
  for (; n >= 8; n -= 8, x += 8, y += 8) {
    uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return false;
  }
  for (; n > 0; --n)
    if (*x++ != *y++) return false;
  return true;
}

}  // namespace

SymbolIndex index_symbols(std::span<const int64_t> ts, const Column& column, std::string_view name,
                          const Timestamps* times, std::string_view times_name) {
  if (column.dtype().id != TypeId::String)
    throw BacktestError::invalid_dtype(std::string(name), "Utf8/String", column.dtype().name());
  const frame::StringView sym = column.str();
  const size_t n = ts.size();
  if (n != static_cast<size_t>(sym.size())) throw BacktestError::invalid_input("column length mismatch");

  SymbolIndex idx;
  idx.row_symbol = ColumnBuffer<int32_t>(n);
  // Sorted rows repeat one pattern of symbols from timestamp to timestamp,
  // so each row's id is first guessed from the symbol that followed the
  // previous row's symbol last time; only a miss pays for a hash lookup.
  std::unordered_map<std::string_view, int32_t> ids;
  std::vector<std::string_view> seen;  // by id: the text as first met in the column
  std::vector<int32_t> successor;
  std::vector<size_t> counts;
  int32_t first_of_group = -1, prev = -1;
  bool group_has_symbol = false;
  for (size_t r = 0; r < n; ++r) {
    if (r == 0 || ts[r] != ts[r - 1]) {
      prev = -1;
      group_has_symbol = false;
    }
    idx.row_symbol[r] = -1;
    if (!sym.is_valid(static_cast<int64_t>(r))) continue;
    if (!group_has_symbol) ++idx.timestamps;
    group_has_symbol = true;
    const std::string_view s = sym.value(static_cast<int64_t>(r));
    int32_t id = prev < 0 ? first_of_group : successor[static_cast<size_t>(prev)];
    if (id < 0 || !same_text(seen[static_cast<size_t>(id)], s)) {
      if (prev >= 0 && same_text(seen[static_cast<size_t>(prev)], s)) {
        id = prev;
      } else {
        const auto [it, added] = ids.try_emplace(s, static_cast<int32_t>(seen.size()));
        if (added) {
          seen.push_back(s);
          successor.push_back(-1);
          counts.push_back(0);
        }
        id = it->second;
      }
    }
    if (prev < 0) first_of_group = id;
    else successor[static_cast<size_t>(prev)] = id;
    prev = id;
    idx.row_symbol[r] = id;
    ++counts[static_cast<size_t>(id)];
  }

  const size_t m = seen.size();
  idx.names.assign(seen.begin(), seen.end());
  std::vector<uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return seen[a] < seen[b]; });
  idx.rank.resize(m);
  for (uint32_t k = 0; k < m; ++k) idx.rank[order[k]] = k;
  idx.start.assign(m + 1, 0);
  for (size_t s = 0; s < m; ++s) idx.start[s + 1] = idx.start[s] + counts[s];

  // The sort check on ranks: a null reads as the empty string, which is
  // the smallest symbol (rank 0) when it occurs at all.
  const int64_t null_key = m > 0 && seen[order[0]].empty() ? 0 : -1;
  const auto key = [&](size_t r) -> int64_t {
    const int32_t id = idx.row_symbol[r];
    return id < 0 ? null_key : idx.rank[static_cast<size_t>(id)];
  };
  for (size_t r = 1; r < n; ++r) {
    if (ts[r] > ts[r - 1] || (ts[r] == ts[r - 1] && key(r) >= key(r - 1))) continue;
    if (times) refuse_null_time(*times, r, times_name);
    throw BacktestError::unsorted();
  }
  return idx;
}

namespace {

// Sums of (equity, cash, position) over a fixed set of accounts, kept in a
// complete binary tree: the total is always the same fixed-shape sum of the
// current values (no running error from adding and subtracting), and a
// timestamp that changes a few accounts costs a few paths, not a full sum.
class AccountSums {
 public:
  AccountSums(size_t accounts, double initial_cash) {
    while (leaves_ < accounts) {
      leaves_ *= 2;
      ++depth_;
    }
    node_.assign(2 * leaves_, Sum{});
    for (size_t i = 0; i < accounts; ++i) node_[leaves_ + i] = Sum{initial_cash, initial_cash, 0.0};
    rebuild();
  }
  // Changes one account; the totals follow at the next commit.
  void set(size_t account, double equity, double cash, double position) {
    node_[leaves_ + account] = Sum{equity, cash, position};
    dirty_.push_back(account);
  }
  void commit() {
    if (dirty_.size() * depth_ >= leaves_) {
      rebuild();
    } else {
      for (size_t account : dirty_)
        for (size_t k = (leaves_ + account) >> 1; k >= 1; k >>= 1) pull(k);
    }
    dirty_.clear();
  }
  double equity() const { return node_[1].equity; }
  double cash() const { return node_[1].cash; }
  double position() const { return node_[1].position; }

 private:
  struct Sum {
    double equity = 0.0, cash = 0.0, position = 0.0;
  };
  void pull(size_t k) {
    const Sum& a = node_[2 * k];
    const Sum& b = node_[2 * k + 1];
    node_[k] = Sum{a.equity + b.equity, a.cash + b.cash, a.position + b.position};
  }
  void rebuild() {
    for (size_t k = leaves_ - 1; k >= 1; --k) pull(k);
  }
  size_t leaves_ = 1, depth_ = 0;
  std::vector<Sum> node_;
  std::vector<size_t> dirty_;
};

}  // namespace

void aggregate_portfolio_equity(const SymbolIndex& idx, const Timestamps& times, double initial_cash,
                                MultiSymbolRun& run) {
  const std::span<const int64_t> ts = times.values();
  EquityColumns& eq = run.equity;
  size_t out = run.portfolio_begin;
  if (eq.size() != out + idx.timestamps) throw BacktestError::invariant("no room for the portfolio rows");
  AccountSums sums(idx.size(), initial_cash);
  const auto set_from = [&](int32_t s, size_t slot) {
    sums.set(static_cast<size_t>(s), eq.equity[slot], eq.cash[slot], eq.position[slot]);
  };
  std::vector<std::pair<int32_t, size_t>> later;  // a symbol's last sample where it has several
  SymbolSlots slots(idx);
  for (size_t b = 0; b < ts.size();) {
    size_t e = b + 1;
    while (e < ts.size() && ts[e] == ts[b]) ++e;
    // Rows of one symbol are adjacent within a timestamp (sorted input).
    bool any = false;
    int32_t prev = -1;
    later.clear();
    for (size_t r = b; r < e; ++r) {
      const int32_t s = idx.row_symbol[r];
      if (s < 0) continue;
      any = true;
      const size_t slot = slots.take(s);
      if (s == prev) {
        if (!later.empty() && later.back().first == s) later.back().second = slot;
        else later.emplace_back(s, slot);
        continue;
      }
      set_from(s, slot);
      prev = s;
    }
    if (any) {
      sums.commit();
      eq.ts[out] = to_unix_seconds(ts[b], times.unit);
      eq.equity[out] = sums.equity();
      eq.cash[out] = sums.cash();
      eq.position[out] = sums.position();
      eq.close[out] = 0.0;
      ++out;
      for (const auto& [s, slot] : later) set_from(s, slot);
      sums.commit();
    }
    b = e;
  }
}

namespace {

// A bar without a usable close (NaN or infinite) changes nothing in its
// book, but its own row would value the position at that close. It is
// valued at the book's last usable close instead, as a missing bar is: one
// missing price must not blank out the portfolio from there on, and the
// symbols' rows keep adding up to the portfolio rows. (Before any usable
// close a book is flat: its equity is its cash.)
void carry_unpriced_equity(EquityColumns& eq, size_t begin, size_t count) {
  double last_close = std::numeric_limits<double>::quiet_NaN();
  for (size_t k = begin; k < begin + count; ++k) {
    if (std::isfinite(eq.close[k])) {
      last_close = eq.close[k];
      continue;
    }
    eq.equity[k] = eq.position[k] != 0.0 ? eq.cash[k] + eq.position[k] * last_close : eq.cash[k];
  }
}

}  // namespace

MultiSymbolRun run_independent_books_raw(const BacktestEngine& engine, const DataFrame& df) {
  const BacktestConfig& config = engine.config();
  const Column* sym_col = df.find(*config.symbol_col);
  if (!sym_col) throw BacktestError::missing_column(*config.symbol_col);
  const Column* ts_col = df.find(config.timestamp_col);
  if (!ts_col) throw BacktestError::missing_column(config.timestamp_col);
  Timestamps ts = BacktestEngine::extract_timestamps(*ts_col, config.timestamp_col);
  const SymbolIndex idx = index_symbols(ts.values(), *sym_col, *config.symbol_col, &ts, config.timestamp_col);
  // Every column is read once for the whole frame; each book then gathers
  // its own rows, which the sort check leaves in time order.
  const BookInputs all = engine.load_book(df, std::move(ts));

  MultiSymbolRun run;
  run.num_symbols = idx.size();
  run.names = idx.names;
  run.equity = EquityColumns(idx.symbol_rows() + idx.timestamps);
  run.portfolio_begin = idx.symbol_rows();
  EquityColumns& eq = run.equity;
  // One pass puts every row's inputs at its place in symbol order; each book
  // then runs over its own contiguous slice.
  const std::span<const int64_t> all_times = all.timestamps.values();
  const frame::TimeUnit unit = all.timestamps.unit;
  const std::span<const double> all_closes = f64_values(all.closes), all_signals = f64_values(all.signals);
  ColumnBuffer<double> signals(idx.symbol_rows());
  BarRanges ranges(all.ranges ? idx.symbol_rows() : 0);
  SymbolSlots slots(idx);
  for (size_t r = 0; r < all_times.size(); ++r) {
    const int32_t s = idx.row_symbol[r];
    if (s < 0) continue;
    const size_t at = slots.take(s);
    eq.ts[at] = to_unix_seconds(all_times[r], unit);
    eq.close[at] = all_closes[r];
    signals[at] = all_signals[r];
    if (all.ranges) ranges[at] = (*all.ranges)[r];
  }
  for (size_t s = 0; s < idx.size(); ++s) {
    const size_t at = idx.start[s], m = idx.count(s);
    const auto slice = [&](const auto& v) { return std::span(v.begin() + at, m); };
    // Times in whole seconds: the books' trades show no finer time.
    const BookSeries book{slice(eq.ts), frame::TimeUnit::Seconds, slice(eq.close),
                          all.ranges ? std::span<const stops::Range>(slice(ranges)) : std::span<const stops::Range>(),
                          slice(signals)};
    simulate_book(book, config, {eq.equity.data() + at, eq.cash.data() + at, eq.position.data() + at}, run.trades);
    carry_unpriced_equity(eq, at, m);
    run.trades.symbol.resize(run.trades.size(), static_cast<uint32_t>(s));
    eq.symbol_runs.push_back({idx.names[s], m});
  }
  aggregate_portfolio_equity(idx, all.timestamps, config.cost_model.initial_cash, run);
  return run;
}

BacktestResult assemble_multi_symbol_result(MultiSymbolRun&& run, double initial_cash) {
  BacktestResult result;
  result.stats = book_stats(initial_cash, run.trades.size(), run.portfolio_equity());
  result.stats["num_symbols"] = static_cast<double>(run.num_symbols);
  result.trades = trades_to_df(std::move(run.trades), &run.names);
  result.equity_curve = equity_to_df(std::move(run.equity), true);
  return result;
}

BacktestResult run_independent_books(const BacktestEngine& engine, const DataFrame& df) {
  MultiSymbolRun run = run_independent_books_raw(engine, df);
  const double cash = engine.config().cost_model.initial_cash * static_cast<double>(run.num_symbols);
  return assemble_multi_symbol_result(std::move(run), cash);
}

}  // namespace norvalis::backtest
