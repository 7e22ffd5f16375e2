/*
 * Turns the column buffers a backtest fills into frames, and back into records. Trades and equity
 * samples are held as parallel columns (TradeColumns, EquityColumns). trades_to_df and
 * equity_to_df check that every column has the same length, hand the buffers over to frame
 * columns, add nullable exit columns and an optional symbol column, and build the frame through
 * assemble. The equity curve's symbol column is built from run lengths in one pass over shared
 * buffers. book_stats derives the summary map from the initial cash and the equity samples.
 */
#include "backtest/result.hpp"

#include <cstring>
#include <memory>
#include <limits>

#include "backtest/error.hpp"

namespace norvalis::backtest {

namespace {

using frame::Column;
using frame::DataType;
using frame::TypeId;

// Every frame of this file is built here, so a FrameError from the frame constructor reaches
// callers as a BacktestError of the polars kind.
frame::DataFrame assemble(std::vector<Column> cols) {
  try {
    return frame::DataFrame(std::move(cols));
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

// Owned buffers of a String column built in one go.
template <class Offset>
struct SymbolStore {
  // n + 1 offsets: row i spans chars [offsets[i], offsets[i + 1]).
  std::vector<Offset> offsets;
  std::vector<char> chars;
  // Bit i (least significant first within each byte) marks row i as non-null; left empty when no
  // row is null.
  std::vector<uint8_t> validity;
};

// The "symbol" column of a curve: each run's symbol repeated over its rows,
// then nulls. Built with a few allocations, whatever the number of rows;
// 32-bit offsets where the characters allow them.
template <class Offset>
Column symbol_column_with(const std::vector<EquityColumns::Run>& runs, size_t n, size_t chars, size_t named) {
  // The shared_ptr is handed to the Column, so the buffers the ColumnStorage points into live as
  // long as the column does.
  auto store = std::make_shared<SymbolStore<Offset>>();
  store->offsets.resize(n + 1);
  store->chars.resize(chars + 1);  // a valid pointer even when empty
  Offset* off = store->offsets.data();
  char* out = store->chars.data();
  Offset at = 0;
  size_t row = 0;
  off[0] = 0;
  for (const auto& r : runs) {
    const size_t len = r.symbol.size();
    // Each row of a run gets its own copy of the symbol; e.g. runs {"AAPL", 3} and {"MSFT", 2}
    // write 20 chars and offsets 0, 4, 8, 12, 16, 20.
    for (size_t k = 0; k < r.rows; ++k) {
      if (len) std::memcpy(out + at, r.symbol.data(), len);
      at += static_cast<Offset>(len);
      off[++row] = at;
    }
  }
  // Rows past the last run get zero-length strings (equal offsets); they are marked null below.
  for (; row < n; ++row) off[row + 1] = at;
  frame::ColumnStorage st;
  st.length = static_cast<int64_t>(n);
  st.values = store->offsets.data();
  st.chars = store->chars.data();
  st.layout = sizeof(Offset) == 4 ? frame::StringLayout::Offsets32 : frame::StringLayout::Offsets64;
  // Example: n = 10 and named = 7 give 2 bytes, byte 0 = 0x7F (rows 0 to 6) and byte 1 = 0, with
  // null_count 3. When every row has a symbol no bitmap is built.
  if (named < n) {
    store->validity.assign((n + 7) / 8, 0);
    for (size_t i = 0; i < named; ++i) store->validity[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    st.validity = store->validity.data();
    st.null_count = static_cast<int64_t>(n - named);
  } else {
    st.null_count = 0;
  }
  return Column("symbol", DataType::of(TypeId::String), std::move(st), std::move(store));
}

Column symbol_column(const std::vector<EquityColumns::Run>& runs, size_t n) {
  size_t chars = 0, named = 0;
  for (const auto& r : runs) {
    chars += r.symbol.size() * r.rows;
    named += r.rows;
  }
  // Checked before any buffer is written: symbol_column_with writes one offset per named row into
  // n + 1 slots.
  if (named > n) throw BacktestError::invariant("symbol runs longer than the equity curve");
  // The total character count is the last offset, so 32-bit offsets suffice up to INT32_MAX;
  // beyond that 64-bit offsets are used.
  if (chars <= static_cast<size_t>(INT32_MAX)) return symbol_column_with<int32_t>(runs, n, chars, named);
  return symbol_column_with<int64_t>(runs, n, chars, named);
}

const DataType f64 = DataType::of(TypeId::Float64);
const DataType i64 = DataType::of(TypeId::Int64);

}  // namespace

// Finds row i's symbol by walking the runs and summing their lengths, so the cost grows with the
// number of runs; rows past the last run keep a null symbol. i must be below size().
EquityPoint EquityColumns::at(size_t i) const {
  EquityPoint p{UtcTimestamp{ts[i], 0}, equity[i], cash[i], position[i], close[i], std::nullopt};
  size_t start = 0;
  for (const Run& r : symbol_runs) {
    if (i < start + r.rows) {
      p.symbol = r.symbol;
      break;
    }
    start += r.rows;
  }
  return p;
}

// Open trades (no exit_ts) are stored with closed = 0, a default timestamp and NaN exit prices, so
// every column keeps one entry per trade; the symbol vector is not touched.
void TradeColumns::push(const Trade& t) {
  trade_id.push_back(t.trade_id);
  side.push_back(t.side);
  entry_ts.push_back(t.entry_ts);
  entry_price.push_back(t.entry_price);
  entry_fill_price.push_back(t.entry_fill_price);
  closed.push_back(t.exit_ts ? 1 : 0);
  exit_ts.push_back(t.exit_ts.value_or(UtcTimestamp{}));
  exit_price.push_back(t.exit_price.value_or(std::numeric_limits<double>::quiet_NaN()));
  exit_fill_price.push_back(t.exit_fill_price.value_or(std::numeric_limits<double>::quiet_NaN()));
  quantity.push_back(t.quantity);
  pnl_net.push_back(t.pnl_net);
}

Trade TradeColumns::at(size_t i, const std::vector<std::string>* names) const {
  Trade t;
  t.trade_id = trade_id[i];
  t.side = side[i];
  t.entry_ts = entry_ts[i];
  t.entry_price = entry_price[i];
  t.entry_fill_price = entry_fill_price[i];
  // Only closed trades get back an exit time and exit fill; exit_price is copied either way, so an
  // open trade's stored price (NaN when pushed without one) comes back.
  if (closed[i]) {
    t.exit_ts = exit_ts[i];
    t.exit_fill_price = exit_fill_price[i];
  }
  t.exit_price = exit_price[i];
  t.quantity = quantity[i];
  t.pnl_net = pnl_net[i];
  // The symbol is looked up only when its index is in range, so kNoSymbol or a missing symbol
  // vector leaves it unset.
  if (names && i < symbol.size() && symbol[i] < names->size()) t.symbol = (*names)[symbol[i]];
  return t;
}

// Every entry of order must be a valid row index; entries may repeat or leave rows out, and the
// result has order.size() rows. The symbol column is carried only when it exists.
TradeColumns TradeColumns::permuted(std::span<const size_t> order) const {
  TradeColumns out;
  const auto take = [&](auto& dst, const auto& src) {
    dst.resize(order.size());
    for (size_t k = 0; k < order.size(); ++k) dst[k] = src[order[k]];
  };
  take(out.trade_id, trade_id);
  take(out.side, side);
  take(out.entry_ts, entry_ts);
  take(out.entry_price, entry_price);
  take(out.entry_fill_price, entry_fill_price);
  take(out.closed, closed);
  take(out.exit_ts, exit_ts);
  take(out.exit_price, exit_price);
  take(out.exit_fill_price, exit_fill_price);
  take(out.quantity, quantity);
  take(out.pnl_net, pnl_net);
  if (!symbol.empty()) take(out.symbol, symbol);
  return out;
}

frame::DataFrame trades_to_df(TradeColumns&& t, const std::vector<std::string>* names) {
  const size_t n = t.size();
  // n comes from trade_id; every other column must match it before any buffer is moved out.
  for (size_t len : {t.side.size(), t.entry_ts.size(), t.entry_price.size(), t.entry_fill_price.size(), t.closed.size(),
                     t.exit_ts.size(), t.exit_price.size(), t.exit_fill_price.size(), t.quantity.size(),
                     t.pnl_net.size()})
    if (len != n) throw BacktestError::invariant("trade columns differ in length");
  // Symbols are checked only when names are given, and an empty symbol vector is allowed: every
  // row then gets a null symbol.
  if (names && !t.symbol.empty() && t.symbol.size() != n)
    throw BacktestError::invariant("trade symbols differ in length");
  std::vector<int64_t> entry(n);
  for (size_t i = 0; i < n; ++i) entry[i] = t.entry_ts[i].unix_seconds();
  // Exit time and exit fill are nullable: open rows get nulls here, while exit_price keeps its
  // NaN.
  frame::PrimitiveBuilder<int64_t> exit(static_cast<int64_t>(n));
  frame::PrimitiveBuilder<double> exit_fill(static_cast<int64_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (t.closed[i]) {
      exit.push(t.exit_ts[i].unix_seconds());
      exit_fill.push(t.exit_fill_price[i]);
    } else {
      exit.push_null();
      exit_fill.push_null();
    }
  }
  std::vector<Column> cols;
  cols.push_back(frame::PrimitiveBuilder<uint32_t>::from_vector("trade_id", DataType::of(TypeId::UInt32), std::move(t.trade_id)));
  cols.push_back(frame::PrimitiveBuilder<int8_t>::from_vector("side", DataType::of(TypeId::Int8), std::move(t.side)));
  cols.push_back(frame::PrimitiveBuilder<int64_t>::from_vector("entry_ts", i64, std::move(entry)));
  cols.push_back(frame::PrimitiveBuilder<double>::from_vector("entry_price", f64, std::move(t.entry_price)));
  cols.push_back(frame::PrimitiveBuilder<double>::from_vector("entry_fill_price", f64, std::move(t.entry_fill_price)));
  cols.push_back(exit.finish("exit_ts", i64));
  cols.push_back(frame::PrimitiveBuilder<double>::from_vector("exit_price", f64, std::move(t.exit_price)));
  cols.push_back(exit_fill.finish("exit_fill_price", f64));
  cols.push_back(frame::PrimitiveBuilder<double>::from_vector("quantity", f64, std::move(t.quantity)));
  cols.push_back(frame::PrimitiveBuilder<double>::from_vector("pnl_net", f64, std::move(t.pnl_net)));
  if (names) {
    frame::StringBuilder b(static_cast<int64_t>(n));
    for (size_t i = 0; i < n; ++i) {
      // A row without an id, or with an id not in names (kNoSymbol included), becomes null.
      const uint32_t id = i < t.symbol.size() ? t.symbol[i] : TradeColumns::kNoSymbol;
      if (id < names->size()) b.push(std::string_view((*names)[id]));
      else b.push_null();
    }
    cols.push_back(b.finish("symbol"));
  }
  return assemble(std::move(cols));
}

// Each column keeps its data and only gets the frame's column name.
frame::DataFrame book_equity_df(const Column& ts, const Column& equity, const Column& cash, const Column& position,
                                const Column& close) {
  return assemble({ts.renamed("ts"), equity.renamed("equity"), cash.renamed("cash"), position.renamed("position"),
                   close.renamed("close")});
}

frame::DataFrame equity_to_df(EquityColumns&& ps, bool include_symbol) {
  const size_t n = ps.size();
  // n is the equity length; the other four value buffers must match it.
  if (ps.ts.size() != n || ps.cash.size() != n || ps.position.size() != n || ps.close.size() != n)
    throw BacktestError::invariant("equity columns differ in length");
  std::vector<Column> cols = {ps.ts.finish("ts", i64), ps.equity.finish("equity", f64), ps.cash.finish("cash", f64),
                              ps.position.finish("position", f64), ps.close.finish("close", f64)};
  if (include_symbol) cols.push_back(symbol_column(ps.symbol_runs, n));
  return assemble(std::move(cols));
}

std::unordered_map<std::string, double> book_stats(double initial, size_t num_trades, std::span<const double> equity) {
  // Example: initial 1000 and a last sample of 1100 give total_return 0.1 and net_pnl 100; with no
  // samples both are 0.
  const double final_equity = equity.empty() ? initial : equity.back();
  return {
      {"initial_cash", initial},
      {"final_equity", final_equity},
      {"total_return", (final_equity - initial) / initial},
      {"num_trades", static_cast<double>(num_trades)},
      {"net_pnl", final_equity - initial},
  };
}

}  // namespace norvalis::backtest
