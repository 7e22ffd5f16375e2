#include "backtest/result.hpp"

#include <type_traits>

#include "backtest/error.hpp"

namespace norvalis::backtest {

namespace {

using frame::Column;
using frame::DataType;
using frame::TypeId;

// One column per record field, filled in one pass over the records.
template <class T, class Record, class Get>
Column column_of(const char* name, DataType dtype, std::span<const Record> rs, Get&& get) {
  if constexpr (std::is_same_v<decltype(get(rs[0])), std::optional<T>>) {
    frame::PrimitiveBuilder<T> b(static_cast<int64_t>(rs.size()));
    for (const Record& r : rs) b.push(get(r));
    return b.finish(name, std::move(dtype));
  } else {
    std::vector<T> values(rs.size());
    for (size_t i = 0; i < rs.size(); ++i) values[i] = static_cast<T>(get(rs[i]));
    return frame::PrimitiveBuilder<T>::from_vector(name, std::move(dtype), std::move(values));
  }
}

template <class Record>
Column symbol_column(std::span<const Record> rs) {
  frame::StringBuilder b(static_cast<int64_t>(rs.size()));
  for (const Record& r : rs) {
    if (r.symbol) b.push(std::string_view(*r.symbol));
    else b.push_null();
  }
  return b.finish("symbol");
}

template <class Record>
frame::DataFrame assemble(std::vector<Column> cols, std::span<const Record> rs, bool include_symbol) {
  if (include_symbol) cols.push_back(symbol_column(rs));
  try {
    return frame::DataFrame(std::move(cols));
  } catch (const frame::FrameError& e) {
    throw BacktestError::polars(e.what());
  }
}

const DataType f64 = DataType::of(TypeId::Float64);
const DataType i64 = DataType::of(TypeId::Int64);

}  // namespace

frame::DataFrame trades_to_df(std::span<const Trade> ts, bool include_symbol) {
  using OptI = std::optional<int64_t>;
  std::vector<Column> cols;
  cols.push_back(column_of<uint32_t>("trade_id", DataType::of(TypeId::UInt32), ts, [](const Trade& t) { return t.trade_id; }));
  cols.push_back(column_of<int8_t>("side", DataType::of(TypeId::Int8), ts, [](const Trade& t) { return t.side; }));
  cols.push_back(column_of<int64_t>("entry_ts", i64, ts, [](const Trade& t) { return t.entry_ts.unix_seconds(); }));
  cols.push_back(column_of<double>("entry_price", f64, ts, [](const Trade& t) { return t.entry_price; }));
  cols.push_back(column_of<double>("entry_fill_price", f64, ts, [](const Trade& t) { return t.entry_fill_price; }));
  cols.push_back(column_of<int64_t>("exit_ts", i64, ts, [](const Trade& t) {
    return t.exit_ts ? OptI(t.exit_ts->unix_seconds()) : OptI();
  }));
  cols.push_back(column_of<double>("exit_price", f64, ts, [](const Trade& t) { return t.exit_price; }));
  cols.push_back(column_of<double>("exit_fill_price", f64, ts, [](const Trade& t) { return t.exit_fill_price; }));
  cols.push_back(column_of<double>("quantity", f64, ts, [](const Trade& t) { return t.quantity; }));
  cols.push_back(column_of<double>("pnl_net", f64, ts, [](const Trade& t) { return t.pnl_net; }));
  return assemble(std::move(cols), ts, include_symbol);
}

frame::DataFrame equity_to_df(std::span<const EquityPoint> ps, bool include_symbol) {
  std::vector<Column> cols;
  cols.push_back(column_of<int64_t>("ts", i64, ps, [](const EquityPoint& p) { return p.ts.unix_seconds(); }));
  cols.push_back(column_of<double>("equity", f64, ps, [](const EquityPoint& p) { return p.equity; }));
  cols.push_back(column_of<double>("cash", f64, ps, [](const EquityPoint& p) { return p.cash; }));
  cols.push_back(column_of<double>("position", f64, ps, [](const EquityPoint& p) { return p.position; }));
  cols.push_back(column_of<double>("close", f64, ps, [](const EquityPoint& p) { return p.close; }));
  return assemble(std::move(cols), ps, include_symbol);
}

std::unordered_map<std::string, double> single_book_stats(double initial, std::span<const Trade> trades,
                                                          std::span<const EquityPoint> points) {
  const double final_equity = points.empty() ? initial : points.back().equity;
  return {
      {"initial_cash", initial},
      {"final_equity", final_equity},
      {"total_return", (final_equity - initial) / initial},
      {"num_trades", static_cast<double>(trades.size())},
      {"net_pnl", final_equity - initial},
  };
}

}  // namespace norvalis::backtest
