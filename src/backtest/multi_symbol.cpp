// Independent books: every symbol is its own account running the single-book
// simulation over its own rows; their curves are summed into portfolio rows.
#include "backtest/multi_symbol.hpp"

#include <algorithm>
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

std::vector<TimestampGroup> build_timestamp_groups(std::span<const int64_t> ts) {
  std::vector<TimestampGroup> groups;
  for (size_t b = 0; b < ts.size();) {
    size_t e = b + 1;
    while (e < ts.size() && ts[e] == ts[b]) ++e;
    groups.push_back({b, e, ts[b]});
    b = e;
  }
  return groups;
}

SymbolIndex index_symbols(std::span<const int64_t> ts, const Column& column, std::string_view name) {
  if (column.dtype().id != TypeId::String)
    throw BacktestError::invalid_dtype(std::string(name), "Utf8/String", column.dtype().name());
  const frame::StringView sym = column.str();
  validate_sorted_timestamp_symbol(ts, sym);

  const size_t n = ts.size();
  SymbolIndex idx;
  idx.row_symbol.assign(n, -1);
  // Sorted rows repeat one pattern of symbols from timestamp to timestamp,
  // so each row's id is first guessed from the symbol that followed the
  // previous row's symbol last time; only a miss pays for a hash lookup.
  std::unordered_map<std::string_view, int32_t> ids;
  std::vector<int32_t> successor;
  int32_t first_of_group = -1, prev = -1;
  for (size_t r = 0; r < n; ++r) {
    if (r > 0 && !(ts[r] == ts[r - 1])) prev = -1;
    if (!sym.is_valid(static_cast<int64_t>(r))) continue;
    const std::string_view s = sym.value(static_cast<int64_t>(r));
    int32_t id = prev < 0 ? first_of_group : successor[static_cast<size_t>(prev)];
    if (id < 0 || idx.names[static_cast<size_t>(id)] != s) {
      if (prev >= 0 && idx.names[static_cast<size_t>(prev)] == s) {
        id = prev;
      } else {
        const auto [it, added] = ids.try_emplace(s, static_cast<int32_t>(idx.names.size()));
        if (added) {
          idx.names.emplace_back(s);
          successor.push_back(-1);
        }
        id = it->second;
      }
    }
    if (prev < 0) first_of_group = id;
    else successor[static_cast<size_t>(prev)] = id;
    prev = id;
    idx.row_symbol[r] = id;
  }

  const size_t m = idx.names.size();
  std::vector<uint32_t> order(m);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return idx.names[a] < idx.names[b]; });
  idx.rank.resize(m);
  for (uint32_t k = 0; k < m; ++k) idx.rank[order[k]] = k;

  // Counting sort of the rows by symbol, stable.
  idx.start.assign(m + 1, 0);
  for (int32_t id : idx.row_symbol)
    if (id >= 0) ++idx.start[static_cast<size_t>(id) + 1];
  for (size_t s = 0; s < m; ++s) idx.start[s + 1] += idx.start[s];
  idx.rows.resize(idx.start[m]);
  idx.slot.assign(n, SymbolIndex::kNoSlot);
  std::vector<size_t> fill(idx.start.begin(), idx.start.end() - 1);
  for (size_t r = 0; r < n; ++r) {
    const int32_t id = idx.row_symbol[r];
    if (id < 0) continue;
    const size_t at = fill[static_cast<size_t>(id)]++;
    idx.rows[at] = r;
    idx.slot[r] = at;
  }
  return idx;
}

namespace {

// Sums of (equity, cash, position) over a fixed set of accounts, kept in a
// complete binary tree: changing one account costs O(log accounts) and the
// total is always the same fixed-shape sum of the current values (no
// running error from adding and subtracting).
class AccountSums {
 public:
  AccountSums(size_t accounts, double initial_cash) {
    while (leaves_ < accounts) leaves_ *= 2;
    e_.assign(2 * leaves_, 0.0);
    c_.assign(2 * leaves_, 0.0);
    p_.assign(2 * leaves_, 0.0);
    for (size_t i = 0; i < accounts; ++i) e_[leaves_ + i] = c_[leaves_ + i] = initial_cash;
    for (size_t k = leaves_ - 1; k >= 1; --k) pull(k);
  }
  void set(size_t account, double equity, double cash, double position) {
    size_t k = leaves_ + account;
    e_[k] = equity;
    c_[k] = cash;
    p_[k] = position;
    for (k >>= 1; k >= 1; k >>= 1) pull(k);
  }
  double equity() const { return e_[1]; }
  double cash() const { return c_[1]; }
  double position() const { return p_[1]; }

 private:
  void pull(size_t k) {
    e_[k] = e_[2 * k] + e_[2 * k + 1];
    c_[k] = c_[2 * k] + c_[2 * k + 1];
    p_[k] = p_[2 * k] + p_[2 * k + 1];
  }
  size_t leaves_ = 1;
  std::vector<double> e_, c_, p_;
};

}  // namespace

void aggregate_portfolio_equity(const SymbolIndex& idx, const Timestamps& times, double initial_cash,
                                MultiSymbolRun& run) {
  const std::span<const int64_t> ts = times.values();
  EquityColumns& eq = run.equity;
  run.portfolio_begin = eq.size();
  AccountSums sums(idx.size(), initial_cash);
  const auto set_from = [&](int32_t s, size_t slot) {
    sums.set(static_cast<size_t>(s), eq.equity[slot], eq.cash[slot], eq.position[slot]);
  };
  std::vector<std::pair<int32_t, size_t>> later;  // a symbol's last sample where it has several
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
      if (s == prev) {
        if (!later.empty() && later.back().first == s) later.back().second = idx.slot[r];
        else later.emplace_back(s, idx.slot[r]);
        continue;
      }
      set_from(s, idx.slot[r]);
      prev = s;
    }
    if (any) {
      eq.ts.push_back(to_unix_seconds(ts[b], times.unit));
      eq.equity.push_back(sums.equity());
      eq.cash.push_back(sums.cash());
      eq.position.push_back(sums.position());
      eq.close.push_back(0.0);
      for (const auto& [s, slot] : later) set_from(s, slot);
    }
    b = e;
  }
}

MultiSymbolRun run_independent_books_raw(const BacktestEngine& engine, const DataFrame& df) {
  const BacktestConfig& config = engine.config();
  const Column* sym_col = df.find(*config.symbol_col);
  if (!sym_col) throw BacktestError::missing_column(*config.symbol_col);
  const Column* ts_col = df.find(config.timestamp_col);
  if (!ts_col) throw BacktestError::missing_column(config.timestamp_col);
  Timestamps ts = BacktestEngine::extract_timestamps(*ts_col, config.timestamp_col);
  const SymbolIndex idx = index_symbols(ts.values(), *sym_col, *config.symbol_col);
  // Every column is read once for the whole frame; each book then gathers
  // its own rows, which the sort check leaves in time order.
  const BookInputs all = engine.load_book(df, std::move(ts));

  MultiSymbolRun run;
  run.num_symbols = idx.size();
  run.names = idx.names;
  EquityColumns& eq = run.equity;
  eq.resize(idx.rows.size());
  const std::span<const int64_t> all_times = all.timestamps.values();
  const frame::TimeUnit unit = all.timestamps.unit;
  const std::span<const double> all_closes = f64_values(all.closes), all_signals = f64_values(all.signals);
  std::vector<int64_t> times;
  std::vector<double> signals;
  std::vector<std::optional<double>> highs, lows;
  for (size_t s = 0; s < idx.size(); ++s) {
    const size_t at = idx.start[s], m = idx.count(s);
    times.resize(m);
    signals.resize(m);
    if (all.ohlc) {
      highs.resize(m);
      lows.resize(m);
    }
    for (size_t k = 0; k < m; ++k) {
      const size_t r = idx.rows[at + k];
      times[k] = all_times[r];
      eq.ts[at + k] = to_unix_seconds(all_times[r], unit);
      eq.close[at + k] = all_closes[r];
      signals[k] = all_signals[r];
      if (all.ohlc) {
        highs[k] = all.ohlc->highs[r];
        lows[k] = all.ohlc->lows[r];
      }
    }
    const BookSeries book{times, unit, std::span<const double>(eq.close).subspan(at, m),
                          all.ohlc ? std::span<const std::optional<double>>(highs) : std::span<const std::optional<double>>(),
                          all.ohlc ? std::span<const std::optional<double>>(lows) : std::span<const std::optional<double>>(),
                          signals};
    simulate_book(book, config, {eq.equity.data() + at, eq.cash.data() + at, eq.position.data() + at}, run.trades);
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
