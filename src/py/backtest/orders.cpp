// "order_backtest_py": the order-driven simulator over a frame of bars and a
// long-format frame of orders, returning the trades and equity frames.
#include <string>
#include <utility>
#include <vector>

#include "backtest/order_exec.hpp"
#include "py/backtest/backtest.hpp"
#include "py/binding/binding.hpp"

namespace norvalis_py::backtest {

using norvalis::backtest::Bracket;
using norvalis::backtest::CostModel;
using norvalis::backtest::LimitOrder;
using norvalis::backtest::MarketOrder;
using norvalis::backtest::Order;
using norvalis::backtest::OrderRun;
using norvalis::backtest::OrdersByBar;
using norvalis::backtest::OrderSide;
using norvalis::backtest::StopLimitOrder;
using norvalis::backtest::StopOrder;
using norvalis::backtest::Timestamps;
using norvalis::frame::Column;
using norvalis::frame::DataFrame;
using norvalis::frame::DataType;
using norvalis::frame::FrameError;
using norvalis::frame::TypeId;

namespace {

// A failure that becomes a Python exception of the given type with this text.
struct PyFailure {
  // The Python exception class that run raises, such as PyExc_ValueError or PyExc_KeyError.
  PyObject* type;
  std::string text;
};

// Throws rather than setting the Python error at once, so the conversions below can stop from any
// depth; run catches the PyFailure and raises it. Because it never returns, code after a call to
// it runs only when the check passed.
[[noreturn]] void value_error(std::string text) { throw PyFailure{PyExc_ValueError, std::move(text)}; }

// A missing column is a KeyError whose argument is the column name alone, not a sentence.
const Column& require(const DataFrame& df, const std::string& name) {
  const Column* c = df.find(name);
  if (!c) throw PyFailure{PyExc_KeyError, name};
  return *c;
}

// The frame engine's non-strict cast; its failure is a ValueError with its
// text. A value the cast turns into a null could not be converted: it is
// refused naming the frame (`df` or `orders`), the row and the column,
// rather than read as a missing value (a qty of "abc" is no null qty).
Column converted(const Column& c, TypeId to, std::string_view frame) {
  Column out;
  try {
    out = norvalis::frame::cast(c, DataType::of(to), false);
  } catch (const FrameError& e) {
    value_error(e.what());
  }
  // Equal null counts mean the cast made no new nulls, so the row scan is skipped.
  if (out.null_count() == c.null_count()) return out;
  // Finds the first row that held a value before the cast and is null after it. Only that row is
  // reported.
  for (int64_t r = 0; r < c.size(); ++r) {
    if (!c.is_valid(r) || out.is_valid(r)) continue;
    // A string value is quoted as given, for example 'abc'. Any other type shows only its type
    // name in parentheses, because such a value has no text here.
    const std::string value = c.dtype().id == TypeId::String ? "'" + std::string(c.str().value(r)) + "'"
                                                              : "(" + c.dtype().name() + ")";
    value_error(std::string(frame) + " row " + std::to_string(r) + ": the " + c.name() + " value " + value +
                " could not be converted to " + DataType::of(to).name());
  }
  return out;
}

// Reads one bar column as doubles, one slot per row. A null becomes NaN, so the length always
// matches the frame's height: [1.0, null, 3.0] gives [1.0, NaN, 3.0].
std::vector<double> prices(const DataFrame& df, const std::string& name) {
  const Column c = converted(require(df, name), TypeId::Float64, "df");
  const auto v = c.f64();
  std::vector<double> out(static_cast<size_t>(v.size()));
  for (int64_t i = 0; i < v.size(); ++i) out[i] = v.is_valid(i) ? v.value(i) : std::nan("");
  return out;
}

// Datetime columns as they are; any other type cast to Int64 seconds (a
// null reads as its row index). Instants outside the years 1 to 9999 and
// null Datetime values are refused; the bars are one book, so their times
// must rise from row to row, as the signal engine's single book requires.
Timestamps timestamps(const DataFrame& df, const std::string& name) {
  const Column& c = require(df, name);
  // A failed conversion names the frame as "df".
  const Column seconds = c.dtype().id == TypeId::Datetime ? c : converted(c, TypeId::Int64, "df");
  Timestamps ts = norvalis::backtest::BacktestEngine::extract_timestamps(seconds, name);
  // Runs after extraction, so bad instants are refused before the order of the times is checked.
  norvalis::backtest::check_single_book_times(ts, name);
  return ts;
}

// Changes only the bytes A to Z. Any other byte, including non-ASCII letters, is kept, so "BUY"
// matches "buy" but a non-ASCII spelling never does.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Builds one order from a row whose side, type and qty are already known to be non-null. Each type
// checks only the levels it needs: a price given with a market order, or a trigger given with a
// limit order, is ignored without an error.
Order parse_order_row(std::string_view side_text, std::string_view type_text, std::optional<double> price,
                      std::optional<double> trigger, std::optional<double> take_profit, std::optional<double> stop_loss,
                      double qty) {
  Order o;
  const std::string side = ascii_lower(side_text);
  // "long" and "short" are accepted as other names for buy and sell.
  if (side == "buy" || side == "long") o.side = OrderSide::Buy;
  else if (side == "sell" || side == "short") o.side = OrderSide::Sell;
  else value_error("order side must be 'buy' or 'sell', got '" + side + "'");
  const std::string type = ascii_lower(type_text);
  if (type == "market") {
    o.order_type = MarketOrder{};
  } else if (type == "limit") {
    if (!price) value_error("limit order requires 'price'");
    o.order_type = LimitOrder{*price};
  } else if (type == "stop") {
    if (!trigger) value_error("stop order requires 'trigger'");
    o.order_type = StopOrder{*trigger};
  } else if (type == "stop_limit" || type == "stoplimit") {
    if (!trigger) value_error("stop_limit order requires 'trigger'");
    if (!price) value_error("stop_limit order requires 'price' (the limit level)");
    o.order_type = StopLimitOrder{*trigger, *price};
  } else {
    value_error("order type must be one of 'market'/'limit'/'stop'/'stop_limit', got '" + type + "'");
  }
  // A bracket needs both levels or neither. With neither, the order keeps the default bracket of
  // Order.
  if (take_profit && stop_loss) o.bracket = Bracket{*take_profit, *stop_loss};
  else if (take_profit || stop_loss) value_error("a bracket requires both 'take_profit' and 'stop_loss' (got only one)");
  // The quantity is passed on as given, with no check of its sign or size here.
  o.quantity = qty;
  return o;
}

// The orders frame, one order per row, grouped by bar in row order.
OrdersByBar orders_by_bar(const DataFrame& orders, size_t n) {
  // All six required columns are looked up and converted before any row is read. A missing column,
  // or an unconvertible value, is therefore reported before any row error, in the order of these
  // lines.
  const Column bar_index = converted(require(orders, "bar_index"), TypeId::Int64, "orders");
  const Column side = converted(require(orders, "side"), TypeId::String, "orders");
  const Column type = converted(require(orders, "type"), TypeId::String, "orders");
  const Column qty = converted(require(orders, "qty"), TypeId::Float64, "orders");
  const Column price = converted(require(orders, "price"), TypeId::Float64, "orders");
  const Column trigger = converted(require(orders, "trigger"), TypeId::Float64, "orders");
  // take_profit and stop_loss may be absent from the frame. A missing column acts as all nulls, so
  // such orders carry no bracket.
  const auto optional_column = [&](const char* name) -> std::optional<Column> {
    const Column* c = orders.find(name);
    if (!c) return std::nullopt;  // counts as all-null
    return converted(*c, TypeId::Float64, "orders");
  };
  const std::optional<Column> take_profit = optional_column("take_profit");
  const std::optional<Column> stop_loss = optional_column("stop_loss");

  const auto b = bar_index.i64();
  const auto sv = side.str(), tv = type.str();
  const auto qv = qty.f64(), pv = price.f64(), trv = trigger.f64();
  // No value when the column is absent or the row's value is null.
  const auto opt = [](const std::optional<Column>& c, int64_t r) {
    return c ? c->f64().get(r) : std::optional<double>();
  };
  // Prefixes each row error with its row index, for example "orders row 3: qty is null".
  const auto row_error = [](int64_t r, const std::string& what) {
    value_error("orders row " + std::to_string(r) + ": " + what);
  };
  // (bar, order) pairs in frame row order. The order within one bar is the order of the rows.
  std::vector<std::pair<size_t, Order>> rows;
  rows.reserve(static_cast<size_t>(orders.height()));
  for (int64_t r = 0; r < orders.height(); ++r) {
    if (!b.is_valid(r)) row_error(r, "bar_index is null");
    // Read only after the null check, because row_error does not return.
    const int64_t bar = b.value(r);
    // The unsigned cast runs only after bar >= 0 is known to hold. With n = 10 bars, bar 9 is
    // accepted, while 10 and -1 are refused.
    if (bar < 0 || static_cast<uint64_t>(bar) >= n)
      row_error(r, "bar_index " + std::to_string(bar) + " out of range [0, " + std::to_string(n) + ")");
    if (!sv.is_valid(r)) row_error(r, "side is null");
    if (!tv.is_valid(r)) row_error(r, "type is null");
    if (!qv.is_valid(r)) row_error(r, "qty is null");
    // price and trigger go in as optionals: get(r) gives no value for a null, which
    // parse_order_row then reports only for the types that need it.
    rows.emplace_back(static_cast<size_t>(bar), parse_order_row(sv.value(r), tv.value(r), pv.get(r), trv.get(r),
                                                                opt(take_profit, r), opt(stop_loss, r), qv.value(r)));
  }
  // n is the bar count from the bar frame, so every order's bar falls inside the grouping.
  return OrdersByBar::group(n, rows);
}

// The defaults match those written in kDoc's signature line. A keyword that is not passed leaves
// its default in place.
struct Arguments {
  PyObject* df = nullptr;
  PyObject* orders = nullptr;
  std::string timestamp_col = "timestamp", open_col = "open", high_col = "high", low_col = "low", close_col = "close";
  double initial_cash = 100000.0, commission_bps = 5.0, slippage_bps = 2.0;
};

// The slot order: bind puts each argument into the slot of its name's position, so convert and run
// index slots by these positions.
constexpr const char* kNames[] = {"df",      "orders",        "timestamp_col",  "open_col",     "high_col",
                                  "low_col", "close_col",     "initial_cash",   "commission_bps", "slippage_bps"};
// Ten parameters, of which the first two (df and orders) are required.
constexpr binding::Signature kSignature{nullptr, "order_backtest_py", kNames, 10, 2};

// df and orders are kept as raw objects and imported later. Slots 2 to 6 are texts and 7 to 9 are
// reals. A null slot means the argument was omitted and its default stays. The first failure
// returns false with the argument's error set.
bool convert(PyObject* const* slots, Arguments& a) {
  a.df = slots[0];
  a.orders = slots[1];
  std::string* texts[] = {&a.timestamp_col, &a.open_col, &a.high_col, &a.low_col, &a.close_col};
  for (int k = 0; k < 5; ++k)
    if (slots[2 + k] && !binding::to_text(slots[2 + k], *texts[k], kNames[2 + k])) return false;
  double* reals[] = {&a.initial_cash, &a.commission_bps, &a.slippage_bps};
  for (int k = 0; k < 3; ++k)
    if (slots[7 + k] && !binding::to_f64(slots[7 + k], *reals[k], kNames[7 + k])) return false;
  return true;
}

// Arguments are converted and both frames imported before the try block; if any of these fail, run
// returns null without simulating.
PyObject* run(PyObject* const* slots) {
  Arguments a;
  if (!convert(slots, a)) return nullptr;
  std::optional<DataFrame> df = dataframe_from_py(a.df, "df");
  if (!df) return nullptr;
  std::optional<DataFrame> orders = dataframe_from_py(a.orders, "orders");
  if (!orders) return nullptr;
  DataFrame trades_df, equity_df;
  try {
    // The timestamps are read first, so a bad or missing timestamp column is reported before any
    // price column.
    const Timestamps ts = timestamps(*df, a.timestamp_col);
    const std::vector<double> open = prices(*df, a.open_col), high = prices(*df, a.high_col),
                              low = prices(*df, a.low_col), close = prices(*df, a.close_col);
    // The bar count comes from the timestamps. The orders' bar_index range and the length check
    // below both depend on it.
    const size_t n = ts.size();
    if (open.size() != n || high.size() != n || low.size() != n || close.size() != n)
      value_error("open/high/low/close/timestamp columns must have equal length");
    // The orders are parsed only after the bars passed every check, because the range check of
    // bar_index needs n.
    const OrdersByBar by_bar = orders_by_bar(*orders, n);
    // The cost model takes commission, then slippage, then initial cash, an order different from
    // the Python signature's.
    OrderRun run = norvalis::backtest::order_exec::run_order_simulation(
        ts.values(), ts.unit, open, high, low, close, by_bar, CostModel{a.commission_bps, a.slippage_bps, a.initial_cash});
    trades_df = norvalis::backtest::trades_to_df(std::move(run.trades), nullptr);
    equity_df = norvalis::backtest::equity_to_df(std::move(run.equity), false);
  } catch (const PyFailure& f) {
    // A KeyError gets a str object as its argument, so the column name stays its whole argument.
    // If making that str fails, that failure's error stays set instead.
    if (f.type == PyExc_KeyError) {
      Ref key(PyUnicode_FromStringAndSize(f.text.data(), static_cast<Py_ssize_t>(f.text.size())));
      if (key) PyErr_SetObject(PyExc_KeyError, key.get());
    } else {
      PyErr_SetString(f.type, f.text.c_str());
    }
    return nullptr;
  } catch (...) {
    return raise_backtest_exception();
  }
  // Conversion to Python frames runs outside the try block. A failure returns null, and each Ref
  // drops whatever was already made.
  Ref trades(frame_to_py(trades_df));
  if (!trades) return nullptr;
  Ref equity(frame_to_py(equity_df));
  if (!equity) return nullptr;
  // PyTuple_Pack takes its own references; the Refs release theirs on return, so the tuple holds
  // the only ones.
  return PyTuple_Pack(2, trades.get(), equity.get());
}

// The vectorcall entry point. Both entry points bind into ten zeroed slots, so any parameter not
// passed stays null for convert, and both run the same body.
PyObject* call_fast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return binding::guarded([&]() -> PyObject* {
    PyObject* slots[10] = {};
    if (!binding::bind(kSignature, args, nargs, kwnames, slots)) return nullptr;
    return run(slots);
  });
}

PyObject* call_tuple(PyObject*, PyObject* args, PyObject* kwargs) {
  return binding::guarded([&]() -> PyObject* {
    PyObject* slots[10] = {};
    if (!binding::bind(kSignature, args, kwargs, slots)) return nullptr;
    return run(slots);
  });
}

// The first line, up to the "--" line and the blank line after it, is the text signature Python
// reads; the rest is the docstring.
constexpr const char kDoc[] =
    "order_backtest_py(df, orders, timestamp_col=\"timestamp\", open_col=\"open\", high_col=\"high\", "
    "low_col=\"low\", close_col=\"close\", initial_cash=100000.0, commission_bps=5.0, slippage_bps=2.0)\n--\n\n"
    "Order-driven backtest: runs `run_order_simulation` over an\n"
    "OHLC frame given an explicit, long-format per-bar order spec (columns\n"
    "`bar_index, side, type, qty, price, trigger` \xE2\x80\x94 `price`/`trigger` nullable).\n"
    "`side` is `\"buy\"`/`\"sell\"`; `type` is one of `\"market\"`/`\"limit\"`/`\"stop\"`/\n"
    "`\"stop_limit\"`. Returns `(trades_df, equity_df)` with the same column shape\n"
    "as the trades and equity frames of the signal-driven `BacktestEngine.run`.";

}  // namespace

// def is static because the function object keeps a pointer to it for as long as the module lives.
// The module's name is passed as the function's module. Returns -1 on failure, with the Python
// error set.
int add_order_backtest(PyObject* module) {
  static PyMethodDef def = {"order_backtest_py", nullptr, 0, kDoc};
  binding::set_call(def, &call_fast, &call_tuple);
  Ref name(PyModule_GetNameObject(module));
  if (!name) return -1;
  Ref fn(PyCFunction_NewEx(&def, module, name.get()));
  if (!fn) return -1;
  return add(module, "order_backtest_py", fn.get());
}

}  // namespace norvalis_py::backtest
