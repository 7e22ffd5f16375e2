#include "backtest/portfolio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "backtest/stops.hpp"

namespace norvalis::backtest {

namespace portfolio {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();  // 2^-52
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The position of one symbol in the shared account.
struct SymbolBook {
  bool exists = false;  // created flat the first time a rebalance visits the symbol
  double quantity = 0.0;
  double entry_price = 0.0;  // entry fill (slippage in, commission not)
  UtcTimestamp entry_ts;
  uint32_t trade_id = 0;
  std::optional<double> trailing_stop;
};

// Everything the account keeps across timestamps. Symbols are ids of the
// index; per-timestamp maps are arrays indexed by id, read only for the
// symbols of the current timestamp.
class SharedAccount {
 public:
  SharedAccount(const SymbolIndex& idx, const SharedCapitalRows& rows, const BacktestConfig& config)
      : idx_(idx), rows_(rows), config_(config), stops_(stops::StopSettings::from(config)), slots_(idx) {
    const size_t m = idx.size();
    books_.resize(m);
    close_.assign(m, kNaN);
    target_.assign(m, 0.0);
    raw_.assign(m, 0.0);
    last_finite_close_.assign(m, kNaN);
    exposure_.assign(m, 0.0);
    exposure_stamp_.assign(m, kNever);
    snapshot_.assign(m, 0.0);
    in_snapshot_.assign(m, false);
    cash_ = config.cost_model.initial_cash;
    s_ = config.cost_model.slippage_bps / 10000.0;
    c_ = config.cost_model.commission_bps / 10000.0;
  }

  MultiSymbolRun run() {
    MultiSymbolRun out;
    out.num_symbols = idx_.size();
    out.names = idx_.names;
    out.equity = EquityColumns(idx_.symbol_rows() + idx_.timestamps);
    EquityColumns& eq = out.equity;
    for (size_t s = 0; s < idx_.size(); ++s) eq.symbol_runs.push_back({idx_.names[s], idx_.count(s)});
    out.portfolio_begin = idx_.symbol_rows();
    trades_ = &out.trades;

    const auto& ts = rows_.timestamps;
    if (rows_.closes.size() != ts.size() || idx_.row_symbol.size() != ts.size())
      throw BacktestError::invariant("shared-capital inputs differ in length");
    uint64_t k = 0;
    for (size_t b = 0; b < ts.size();) {
      size_t e = b + 1;
      while (e < ts.size() && ts[e] == ts[b]) ++e;
      if (collect_group(b, e)) {
        step(k, ts[b], out);
        ++k;
      }
      b = e;
    }
    close_at_end();
    // By entry time, then symbol (byte order), then trade id.
    const TradeColumns& t = out.trades;
    std::vector<size_t> order(t.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      if (t.entry_ts[a] != t.entry_ts[b]) return t.entry_ts[a] < t.entry_ts[b];
      if (t.symbol[a] != t.symbol[b]) return idx_.rank[t.symbol[a]] < idx_.rank[t.symbol[b]];
      return t.trade_id[a] < t.trade_id[b];
    });
    out.trades = t.permuted(order);
    return out;
  }

 private:
  static constexpr uint64_t kNever = UINT64_MAX;

  // The group's rows that belong to a symbol, and its distinct symbols in
  // ascending byte order (rows of one symbol are adjacent). False when the
  // timestamp holds no symbol row at all.
  bool collect_group(size_t b, size_t e) {
    group_rows_.clear();
    symbols_.clear();
    for (size_t r = b; r < e; ++r) {
      const int32_t s = idx_.row_symbol[r];
      if (s < 0) continue;
      group_rows_.push_back(r);
      if (symbols_.empty() || symbols_.back() != static_cast<uint32_t>(s)) symbols_.push_back(static_cast<uint32_t>(s));
    }
    return !group_rows_.empty();
  }

  // The row's exposure: 0.0 where it is not finite.
  double exposure_of(size_t r) const {
    const double x = r < rows_.exposures.size() ? rows_.exposures[r] : 0.0;
    return std::isfinite(x) ? x : 0.0;
  }

  // Delayed exposures, closes, targets and raw signals of the timestamp.
  void read_group(uint64_t k) {
    const bool next_bar = config_.execution_delay == ExecutionDelay::NextBar;
    delayed_.resize(group_rows_.size());
    if (next_bar) {
      // The previous distinct timestamp of the whole frame: a symbol without
      // a row there enters with 0.0.
      for (size_t j = 0; j < group_rows_.size(); ++j) {
        const auto s = static_cast<size_t>(idx_.row_symbol[group_rows_[j]]);
        delayed_[j] = (k > 0 && exposure_stamp_[s] == k - 1) ? exposure_[s] : 0.0;
      }
    }
    for (size_t r : group_rows_) {  // later rows of a symbol overwrite earlier ones
      const auto s = static_cast<size_t>(idx_.row_symbol[r]);
      exposure_[s] = exposure_of(r);
      exposure_stamp_[s] = k;
    }
    for (size_t j = 0; j < group_rows_.size(); ++j) {
      const size_t r = group_rows_[j];
      const auto s = static_cast<size_t>(idx_.row_symbol[r]);
      if (!next_bar) delayed_[j] = exposure_[s];
      const double p = rows_.closes[r];
      close_[s] = p;
      if (std::isfinite(p)) last_finite_close_[s] = p;
      raw_[s] = delayed_[j];
      target_[s] = std::isfinite(delayed_[j]) ? delayed_[j] : 0.0;
    }
  }

  void step(uint64_t k, int64_t ticks, MultiSymbolRun& out) {
    EquityColumns& eq = out.equity;
    const UtcTimestamp t = instant(ticks, rows_.unit);
    const int64_t seconds = t.unix_seconds();
    read_group(k);
    if (stops_.any()) {
      for (size_t r : group_rows_) {
        const auto s = static_cast<size_t>(idx_.row_symbol[r]);
        SymbolBook& book = books_[s];
        const double p = rows_.closes[r];
        if (!std::isfinite(p) || book.quantity == 0.0) continue;
        const stops::Bar bar{r < rows_.ranges.size() ? rows_.ranges[r] : stops::Range{}, p};
        if (auto hit = stops::evaluate_stops(stops_, bar, book.quantity > 0.0, book.trailing_stop, book.entry_price))
          close_position(s, hit->exit_price, t);
      }
    }
    const double before = mark_to_market();
    const uint32_t fills = fills_;
    if (should_rebalance(k, before)) {
      out.rebalance_steps.push_back(k);
      rebalance(before, t);
    }
    // Without a fill nothing the valuation reads has changed.
    const double equity = fills_ == fills ? before : mark_to_market();

    // A symbol's own row shows its bar's close as it came, and values the
    // position as the portfolio row does: at its last usable close, also
    // where this bar has none.
    for (size_t r : group_rows_) {
      const auto s = static_cast<size_t>(idx_.row_symbol[r]);
      const size_t slot = slots_.take(idx_.row_symbol[r]);
      const double q = books_[s].quantity;
      eq.ts[slot] = seconds;
      eq.close[slot] = rows_.closes[r];
      eq.cash[slot] = cash_;
      eq.position[slot] = q;
      eq.equity[slot] = q != 0.0 ? cash_ + q * mark_price(s) : cash_;
    }
    double position = 0.0;
    for (uint32_t s : held_) position += books_[s].quantity;
    const size_t row = out.portfolio_begin + k;
    eq.ts[row] = seconds;
    eq.equity[row] = equity;
    eq.cash[row] = cash_;
    eq.position[row] = position;
    eq.close[row] = 0.0;
  }

  // The close a held position is valued at: the last finite close it had,
  // which is its bar's close when that is a number. A bar without a usable
  // price values the position as a missing bar does: one NaN close must not
  // turn the whole account, and every figure read from it, into NaN. A
  // position only opens at a finite close, so a held symbol always has one.
  double mark_price(size_t s) const { return last_finite_close_[s]; }

  double mark_to_market() const {
    double equity = cash_;
    for (uint32_t s : held_) equity += books_[s].quantity * mark_price(s);
    return equity;
  }

  // ---- rebalance decision -----------------------------------------------------

  void count_active() {
    n_active_ = 0;
    s_active_ = 0.0;
    for (uint32_t s : symbols_)
      if (target_[s] != 0.0) {
        ++n_active_;
        s_active_ += std::fabs(target_[s]);
      }
  }

  // A symbol whose bar has no usable close can neither be traded nor
  // weighed here: like a symbol without a bar, its current weight is 0.0 (as
  // is its hypothetical one), so it neither triggers nor blocks the decision.
  double current_weight(uint32_t s, double equity) const {
    return books_[s].exists && std::isfinite(close_[s]) ? close_[s] * books_[s].quantity / equity : 0.0;
  }

  double hypothetical(uint32_t s, double equity) const {
    if (symbols_.empty()) return 0.0;
    return hypothetical_target_weight(config_.portfolio_allocator, config_.signal_type, target_[s], n_active_,
                                      s_active_, close_[s], equity);
  }

  // Books of symbols without a bar here: their close counts as 0.0 and they
  // have no target, so each compares 0.0 * quantity / equity with 0.0.
  std::optional<double> outside_books_difference(double equity) const {
    size_t inside = 0;
    for (uint32_t s : symbols_) inside += books_[s].exists ? 1 : 0;
    if (book_count_ == inside) return std::nullopt;
    return std::fabs(0.0 / equity);
  }

  bool should_rebalance(uint64_t k, double equity) {
    if (!config_.rebalance_policy) return true;
    const auto& rule = config_.rebalance_policy->rule;
    if (const auto* cal = std::get_if<RebalancePolicy::Calendar>(&rule)) {
      const uint64_t n = std::max<uint64_t>(cal->every_n_bars, 1);
      return k % n == 0;
    }
    if (const auto* drift = std::get_if<RebalancePolicy::Drift>(&rule)) {
      if (equity <= 0.0) return false;
      count_active();
      for (uint32_t s : symbols_)
        if (std::fabs(current_weight(s, equity) - hypothetical(s, equity)) > drift->threshold) return true;
      const auto outside = outside_books_difference(equity);
      return outside && *outside > drift->threshold;
    }
    if (std::holds_alternative<RebalancePolicy::Signal>(rule)) {
      if (!has_snapshot_ || snapshot_ids_.size() != symbols_.size()) return true;
      for (uint32_t s : symbols_)
        if (raw_[s] != (in_snapshot_[s] ? snapshot_[s] : 0.0)) return true;
      return false;
    }
    const auto& turnover = std::get<RebalancePolicy::Turnover>(rule);
    if (equity <= 0.0) return true;
    count_active();
    double sum = 0.0;
    for (uint32_t s : symbols_) sum += std::fabs(hypothetical(s, equity) - current_weight(s, equity));
    if (const auto outside = outside_books_difference(equity)) sum += *outside;
    return sum >= turnover.min_turnover;
  }

  // ---- trading -------------------------------------------------------------------

  void take_snapshot() {
    for (uint32_t s : snapshot_ids_) in_snapshot_[s] = false;
    snapshot_ids_.assign(symbols_.begin(), symbols_.end());
    for (uint32_t s : symbols_) {
      in_snapshot_[s] = true;
      snapshot_[s] = raw_[s];
    }
    has_snapshot_ = true;
  }

  void rebalance(double equity, UtcTimestamp t) {
    // Only the signal policy reads the snapshot.
    if (config_.rebalance_policy && std::holds_alternative<RebalancePolicy::Signal>(config_.rebalance_policy->rule))
      take_snapshot();
    // Entry candidates: non-zero targets of missing or flat books.
    size_t n = 0;
    double total = 0.0;
    for (uint32_t s : symbols_)
      if (target_[s] != 0.0 && books_[s].quantity == 0.0) {
        ++n;
        total += std::fabs(target_[s]);
      }
    const bool spread = n > 0 && total > kEps;
    // Entries need a real account and a real price: a NaN equity or
    // quantity must never reach the cash.
    const bool can_enter = std::isfinite(equity) && equity > 0.0;
    for (uint32_t s : symbols_) {
      const double p = close_[s];
      if (!std::isfinite(p)) continue;
      SymbolBook& book = books_[s];
      if (!book.exists) {
        book.exists = true;
        ++book_count_;
      }
      const double target = target_[s];
      if (target == 0.0) {
        if (book.quantity != 0.0) close_position(s, p, t);
        continue;
      }
      if (book.quantity != 0.0 && (target > 0.0) != (book.quantity > 0.0)) close_position(s, p, t);
      if (book.quantity != 0.0) continue;  // an open position is never resized
      if (!can_enter || !(p > 0.0)) continue;
      const double w = std::fabs(target);
      double q = 0.0;
      switch (config_.signal_type) {
        case SignalType::Weight: q = equity * w / p; break;
        case SignalType::TargetPct:
          q = spread ? equity * (w / total) / p : equity / static_cast<double>(std::max<size_t>(n, 1)) / p;
          break;
        case SignalType::Shares: {
          const double allocation = (config_.portfolio_allocator == PortfolioAllocator::SignalWeighted && spread)
                                        ? equity * w / total
                                        : equity / static_cast<double>(std::max<size_t>(n, 1));
          q = std::fmin(w, allocation / p);
          break;
        }
      }
      if (!(std::isfinite(q) && q > 0.0)) continue;
      open_position(s, target > 0.0 ? 1 : -1, q, p, t);
    }
  }

  void open_position(uint32_t s, int side, double q, double p, UtcTimestamp t) {
    const double f = p * (1.0 + side * s_);
    const double notional = q * f;
    const double commission = notional * c_;
    cash_ = side > 0 ? cash_ - (notional + commission) : cash_ + (notional - commission);
    ++fills_;
    SymbolBook& book = books_[s];
    book.trailing_stop.reset();
    if (config_.trailing_stop_pct)
      book.trailing_stop = side > 0 ? f * (1.0 - *config_.trailing_stop_pct) : f * (1.0 + *config_.trailing_stop_pct);
    book.trade_id = ++trade_counter_;
    book.quantity = side * q;
    book.entry_price = f;
    book.entry_ts = t;
    held_.insert(std::lower_bound(held_.begin(), held_.end(), s,
                                  [&](uint32_t a, uint32_t b) { return idx_.rank[a] < idx_.rank[b]; }),
                 s);
  }

  void record(const Trade& tr, uint32_t s) {
    trades_->push(tr);
    trades_->symbol.push_back(s);
  }

  Trade trade_of(uint32_t s) const {
    const SymbolBook& book = books_[s];
    Trade tr;
    tr.trade_id = book.trade_id;
    tr.side = book.quantity > 0.0 ? 1 : -1;
    tr.entry_ts = book.entry_ts;
    tr.entry_price = tr.entry_fill_price = book.entry_price;
    tr.quantity = std::fabs(book.quantity);
    return tr;
  }

  void close_position(uint32_t s, double p, UtcTimestamp t) {
    SymbolBook& book = books_[s];
    const bool is_long = book.quantity > 0.0;
    const double q = std::fabs(book.quantity);
    const double x = is_long ? p * (1.0 - s_) : p * (1.0 + s_);
    const double notional = q * x;
    const double commission = notional * c_;
    cash_ = is_long ? cash_ + (notional - commission) : cash_ - (notional + commission);
    ++fills_;
    Trade tr = trade_of(s);
    tr.exit_ts = t;
    tr.exit_price = p;
    tr.exit_fill_price = x;
    tr.pnl_net = is_long ? q * (x - book.entry_price) - commission : q * (book.entry_price - x) - commission;
    record(tr, s);
    book.quantity = 0.0;
    book.entry_price = 0.0;
    book.entry_ts = {};
    book.trailing_stop.reset();
    held_.erase(std::find(held_.begin(), held_.end(), s));
  }

  // Positions still open after the last timestamp become trades marked at
  // their last price, without costs; cash and curve stay as they are.
  void close_at_end() {
    for (uint32_t s : held_) {
      const SymbolBook& book = books_[s];
      const double p = mark_price(s);
      Trade tr = trade_of(s);
      tr.exit_price = p;
      const double q = std::fabs(book.quantity);
      tr.pnl_net = book.quantity > 0.0 ? q * (p - book.entry_price) : q * (book.entry_price - p);
      record(tr, s);
    }
  }

  const SymbolIndex& idx_;
  const SharedCapitalRows& rows_;
  const BacktestConfig& config_;
  const stops::StopSettings stops_;
  SymbolSlots slots_;  // each symbol row's place in the curve
  double s_ = 0.0, c_ = 0.0;
  double cash_ = 0.0;
  uint32_t fills_ = 0;  // opens and closes so far (wraps; only compared)
  uint32_t trade_counter_ = 0;
  TradeColumns* trades_ = nullptr;

  std::vector<SymbolBook> books_;
  size_t book_count_ = 0;
  std::vector<uint32_t> held_;  // ids with a non-zero quantity, ascending byte order

  // Per-timestamp values by id, valid for the symbols of the current group.
  std::vector<double> close_, target_, raw_;
  std::vector<double> last_finite_close_;

  // Exposures of the latest timestamp each symbol had rows at.
  std::vector<double> exposure_;
  std::vector<uint64_t> exposure_stamp_;

  // The raw signals at the last rebalance.
  bool has_snapshot_ = false;
  std::vector<double> snapshot_;
  std::vector<bool> in_snapshot_;
  std::vector<uint32_t> snapshot_ids_;

  size_t n_active_ = 0;
  double s_active_ = 0.0;

  std::vector<size_t> group_rows_;
  std::vector<uint32_t> symbols_;
  std::vector<double> delayed_;
};

}  // namespace

double hypothetical_target_weight(PortfolioAllocator allocator, SignalType type, double w, size_t n_active,
                                  double s_active, double close, double equity) {
  if (!(std::isfinite(close) && close > 0.0) || equity <= 0.0 || w == 0.0) return 0.0;
  const double sign = w > 0.0 ? 1.0 : -1.0;
  const double n = static_cast<double>(std::max<size_t>(n_active, 1));
  const double a = std::fabs(w);
  switch (type) {
    case SignalType::Weight: return sign * a;
    case SignalType::TargetPct: return s_active > kEps ? sign * a / s_active : sign / n;
    case SignalType::Shares: {
      const double allocation =
          (allocator == PortfolioAllocator::SignalWeighted && s_active > kEps) ? equity * a / s_active : equity / n;
      return sign * std::fmin(allocation / close, a) * close / equity;
    }
  }
  return 0.0;
}

MultiSymbolRun simulate_shared_capital(const SymbolIndex& index, const SharedCapitalRows& rows,
                                       const BacktestConfig& config) {
  return SharedAccount(index, rows, config).run();
}

}  // namespace portfolio

namespace {

template <class F>
auto frame_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

}  // namespace

MultiSymbolRun simulate_shared_capital_frame(const BacktestConfig& config, const frame::DataFrame& df) {
  if (!config.symbol_col) throw BacktestError::invalid_input("symbol_col required for multi-symbol backtest");
  const frame::Column& ts_col = frame_call([&]() -> const frame::Column& { return df.column(config.timestamp_col); });
  const Timestamps ts = BacktestEngine::extract_timestamps(ts_col, config.timestamp_col);
  const frame::Column& sym_col = frame_call([&]() -> const frame::Column& { return df.column(*config.symbol_col); });
  const SymbolIndex idx = index_symbols(ts.values(), sym_col, *config.symbol_col, &ts, config.timestamp_col);

  // A null close is a missing price, as in a single book.
  const frame::Column closes = read_closes(df, config.close_col);
  const BacktestEngine engine(config);
  const std::optional<BarRanges> ranges = engine.load_ohlc_columns(df);
  // Non-finite exposures are read as 0.0 by the simulation.
  const frame::Column exposures = engine.effective_signals(df);

  const portfolio::SharedCapitalRows rows{
      ts.values(), ts.unit, f64_values(closes), f64_values(exposures),
      ranges ? std::span<const stops::Range>(*ranges) : std::span<const stops::Range>()};
  return portfolio::simulate_shared_capital(idx, rows, config);
}

BacktestResult run_shared_capital_multi_symbol(const BacktestConfig& config, frame::DataFrame df) {
  MultiSymbolRun run = simulate_shared_capital_frame(config, df);
  BacktestResult result = assemble_multi_symbol_result(std::move(run), config.cost_model.initial_cash);
  result.stats["portfolio_mode"] = 1.0;
  return result;
}

}  // namespace norvalis::backtest
