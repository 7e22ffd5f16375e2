"""order_backtest_py: explicit orders against a frame of bars."""

import math

import polars as pl
import pytest

from norvalis._lib import _backtest as bt

TRADE_COLUMNS = ["trade_id", "side", "entry_ts", "entry_price", "entry_fill_price", "exit_ts", "exit_price",
                 "exit_fill_price", "quantity", "pnl_net"]


def bars(n=4, **columns):
    base = {
        "timestamp": [1_700_000_000 + 60 * i for i in range(n)],
        "open": [10.0 + i for i in range(n)],
        "high": [11.0 + i for i in range(n)],
        "low": [9.0 + i for i in range(n)],
        "close": [10.5 + i for i in range(n)],
    }
    base.update(columns)
    return pl.DataFrame(base)


def orders(*rows, **extra):
    """Rows of (bar_index, side, type, qty, price, trigger)."""
    cols = list(zip(*rows)) if rows else [[]] * 6
    df = pl.DataFrame({
        "bar_index": pl.Series(cols[0], dtype=pl.Int64),
        "side": pl.Series(cols[1], dtype=pl.String),
        "type": pl.Series(cols[2], dtype=pl.String),
        "qty": pl.Series(cols[3], dtype=pl.Float64),
        "price": pl.Series(cols[4], dtype=pl.Float64),
        "trigger": pl.Series(cols[5], dtype=pl.Float64),
    })
    return df.with_columns(**{k: pl.Series(v, dtype=pl.Float64) for k, v in extra.items()})


def run(df, o, **kw):
    kw.setdefault("commission_bps", 0.0)
    kw.setdefault("slippage_bps", 0.0)
    kw.setdefault("initial_cash", 1000.0)
    return bt.order_backtest_py(df, o, **kw)


def test_frames_and_the_example_costs():
    df = pl.DataFrame({"timestamp": [0, 60], "open": [10.0, 11.0], "high": [10.0, 11.0], "low": [10.0, 11.0],
                       "close": [11.0, 11.0]})
    trades, equity = run(df, orders((0, "buy", "market", 10.0, None, None)), commission_bps=10.0,
                         initial_cash=500.0)
    assert trades.columns == TRADE_COLUMNS and "symbol" not in equity.columns
    assert trades.dtypes == [pl.UInt32, pl.Int8, pl.Int64] + [pl.Float64] * 2 + [pl.Int64] + [pl.Float64] * 4
    assert equity.columns == ["ts", "equity", "cash", "position", "close"]
    assert equity["cash"].to_list() == pytest.approx([399.9, 399.9])
    assert equity["equity"].to_list() == pytest.approx([509.9, 509.9])
    t = trades.row(0, named=True)
    assert (t["trade_id"], t["side"], t["entry_ts"], t["exit_ts"], t["exit_price"]) == (0, 1, 0, 60, 11.0)
    assert t["pnl_net"] == pytest.approx(10.0 - 0.1 - 0.11)

    empty_trades, empty_equity = run(df.clear(), orders())
    assert empty_trades.columns == TRADE_COLUMNS and empty_trades.height == 0
    assert empty_equity.height == 0
    with pytest.raises(ValueError, match=r"^orders row 0: bar_index 0 out of range \[0, 0\)$"):
        run(df.clear(), orders((0, "buy", "market", 1.0, None, None)))


def test_orders_are_read_per_bar_in_row_order_whatever_the_case():
    # Bar 1: the sell closes the long at the open, the second sell opens a
    # short; rows for bar 1 come before bar 0's in the frame.
    o = pl.concat([
        orders((1, "Sell", "MARKET", 2.0, None, None), (1, "short", "market", 3.0, None, None)),
        orders((0, "LONG", "market", 2.0, None, None)),
    ], rechunk=False)
    o = o.with_columns(pl.col("side").cast(pl.Categorical), pl.col("type").cast(pl.Categorical))
    assert o.n_chunks() == 2  # categorical chunks joined on import
    trades, equity = run(bars(), o)
    assert equity["position"].to_list() == [2.0, -3.0, -3.0, -3.0]
    assert trades["side"].to_list() == [1, -1]
    # Stop-limit spellings, and a limit with a NaN price that never fills.
    for spelling in ("Stop_Limit", "STOPLIMIT"):
        t, _ = run(bars(), orders((0, "buy", spelling, 1.0, 10.5, 10.2)))
        assert t["entry_price"].to_list() == [10.5]  # triggered within the bar: at the limit
    t, e = run(bars(), orders((0, "buy", "limit", 1.0, float("nan"), None)))
    assert t.height == 0 and e["position"].to_list() == [0.0] * 4


def test_brackets():
    o = orders((0, "buy", "market", 1.0, None, None), take_profit=[12.5], stop_loss=[9.5])
    trades, _ = run(bars(), o, slippage_bps=2.0)
    assert trades["exit_price"].to_list() == [12.5]  # bar 1 reaches 12.0, bar 2 12.5 (high 13)
    assert trades["exit_fill_price"][0] == pytest.approx(12.5 * (1 - 0.0002))
    with pytest.raises(ValueError, match=r"^a bracket requires both 'take_profit' and 'stop_loss' \(got only one\)$"):
        run(bars(), orders((0, "buy", "market", 1.0, None, None), take_profit=[12.0]))


@pytest.mark.parametrize(
    "side, bar1, expected",
    [
        # A market entry at 10 with take-profit 12 and stop-loss 8 (short: 8 and 12);
        # bar 1 as (open, high, low, close). A bar that opens beyond a level
        # exits at the open, one that reaches it inside at the level.
        ("buy", (7.0, 7.5, 6.5, 7.0), 7.0),      # gap down through the stop
        ("buy", (9.0, 9.5, 7.5, 8.0), 8.0),      # the stop reached inside the bar
        ("buy", (13.0, 14.0, 12.5, 13.5), 13.0),  # gap up through the target
        ("buy", (11.0, 12.5, 10.5, 12.0), 12.0),
        ("buy", (13.0, 14.0, 7.0, 9.0), 8.0),    # both levels in the bar: the stop, at its level
        ("sell", (13.0, 13.5, 12.5, 13.0), 13.0),  # short: gap up through the stop
        ("sell", (11.0, 12.5, 10.5, 12.0), 12.0),
        ("sell", (7.0, 7.5, 6.5, 7.0), 7.0),      # gap down through the target
        ("sell", (9.0, 9.5, 7.5, 8.0), 8.0),
    ],
)
def test_bracket_gaps_fill_at_the_open(side, bar1, expected):
    o, h, lo, c = ([10.0, x] for x in bar1)
    tp, sl = (12.0, 8.0) if side == "buy" else (8.0, 12.0)
    df = bars(2, open=o, high=[10.0, h[1]], low=[10.0, lo[1]], close=[10.0, c[1]])
    trades, _ = run(df, orders((0, side, "market", 1.0, None, None), take_profit=[tp], stop_loss=[sl]))
    assert (trades["exit_ts"][0], trades["exit_price"][0]) == (df["timestamp"][1], expected)


@pytest.mark.parametrize(
    "row, message",
    [
        ((None, "buy", "market", 1.0, None, None), "orders row 0: bar_index is null"),
        ((4, "buy", "market", 1.0, None, None), "orders row 0: bar_index 4 out of range [0, 4)"),
        ((-1, "buy", "market", 1.0, None, None), "orders row 0: bar_index -1 out of range [0, 4)"),
        ((0, None, "market", 1.0, None, None), "orders row 0: side is null"),
        ((0, "buy", None, 1.0, None, None), "orders row 0: type is null"),
        ((0, "buy", "market", None, None, None), "orders row 0: qty is null"),
        ((0, "hold", "market", 1.0, None, None), "order side must be 'buy' or 'sell', got 'hold'"),
        ((0, "buy", "Iceberg", 1.0, None, None),
         "order type must be one of 'market'/'limit'/'stop'/'stop_limit', got 'iceberg'"),
        ((0, "buy", "limit", 1.0, None, 5.0), "limit order requires 'price'"),
        ((0, "buy", "stop", 1.0, 5.0, None), "stop order requires 'trigger'"),
        ((0, "buy", "stop_limit", 1.0, None, None), "stop_limit order requires 'trigger'"),
        ((0, "buy", "stop_limit", 1.0, None, 5.0), "stop_limit order requires 'price' (the limit level)"),
    ],
)
def test_order_row_errors(row, message):
    with pytest.raises(ValueError) as e:
        run(bars(), orders(row))
    assert str(e.value) == message


def test_input_errors():
    with pytest.raises(KeyError) as e:
        run(bars(), orders((0, "buy", "market", 1.0, None, None)).drop("price"))
    assert e.value.args == ("price",)
    with pytest.raises(KeyError) as e:
        run(bars(), orders(), close_col="last")
    assert e.value.args == ("last",)
    with pytest.raises(AttributeError, match="write_ipc"):
        run({"open": [1.0]}, orders())
    with pytest.raises(TypeError, match="^argument 'high_col': "):
        run(bars(), orders(), high_col=3)
    with pytest.raises(TypeError, match="^argument 'initial_cash': "):
        run(bars(), orders(), initial_cash="rich")
    with pytest.raises(ValueError, match="List"):  # a type the cast cannot read
        run(bars(open=[[1.0], [2.0], [3.0], [4.0]]), orders())


@pytest.mark.parametrize(
    "frame, column, values, message",
    [
        # A value the cast cannot read is named, never taken for a null.
        ("orders", "qty", ["1", "abc"], "orders row 1: the qty value 'abc' could not be converted to Float64"),
        ("orders", "price", ["p", None], "orders row 0: the price value 'p' could not be converted to Float64"),
        ("orders", "trigger", [None, "1,5"], "orders row 1: the trigger value '1,5' could not be converted to Float64"),
        ("orders", "bar_index", ["0", "first"],
         "orders row 1: the bar_index value 'first' could not be converted to Int64"),
        ("orders", "bar_index", [0.0, float("nan")],
         "orders row 1: the bar_index value (Float64) could not be converted to Int64"),
        ("orders", "stop_loss", ["9", "x"], "orders row 1: the stop_loss value 'x' could not be converted to Float64"),
        ("df", "close", ["10.5", "n/a", "12.5", "13.5"],
         "df row 1: the close value 'n/a' could not be converted to Float64"),
        ("df", "timestamp", ["0", "60", "noon", "180"],
         "df row 2: the timestamp value 'noon' could not be converted to Int64"),
    ],
)
def test_values_that_cannot_be_converted(frame, column, values, message):
    o = orders((0, "buy", "market", 1.0, None, None), (1, "sell", "market", 1.0, None, None))
    df = bars()
    if frame == "orders":
        o = o.with_columns(pl.Series(column, values))
    else:
        df = df.with_columns(pl.Series(column, values))
    with pytest.raises(ValueError) as e:
        run(df, o)
    assert str(e.value) == message


def test_timestamps_and_missing_prices():
    instants = [1_700_000_000_500, 1_700_000_060_999, 1_700_000_120_000, 1_700_000_180_000]
    for unit, scale in (("ms", 1), ("us", 1000), ("ns", 1_000_000)):
        df = bars(timestamp=pl.Series([x * scale for x in instants]).cast(pl.Datetime(unit)))
        _, e = run(df, orders())
        assert e["ts"].to_list() == [1_700_000_000, 1_700_000_060, 1_700_000_120, 1_700_000_180]
    df = bars(6, timestamp=[0, 1, 2, 3, 4, None])
    _, e = run(df, orders())
    assert e["ts"].to_list() == [0, 1, 2, 3, 4, 5]
    with pytest.raises(ValueError) as err:
        run(bars(timestamp=[1_700_000_000_000 + i for i in range(4)]), orders())
    assert str(err.value).startswith("Invalid input: timestamp column 'timestamp', row 0: 1700000000000 is not a "
                                     "time in Unix seconds")
    df = bars(timestamp=pl.Series([1, None, 3, 4]).cast(pl.Datetime("ms")))
    with pytest.raises(ValueError, match="row 1: null in a Datetime column"):
        run(df, orders())
    # A null close is NaN: the bar's equity is NaN even when flat.
    _, e = run(bars(close=[10.5, None, 12.5, 13.5]), orders())
    assert math.isnan(e["equity"][1]) and e["equity"][2] == 1000.0


def test_function_surface():
    assert bt.__all__[-1] == "order_backtest_py"
    assert bt.order_backtest_py.__text_signature__ == (
        '(df, orders, timestamp_col="timestamp", open_col="open", high_col="high", low_col="low", '
        'close_col="close", initial_cash=100000.0, commission_bps=5.0, slippage_bps=2.0)')
    assert bt.order_backtest_py.__doc__.splitlines()[2] == (
        "`bar_index, side, type, qty, price, trigger` \u2014 `price`/`trigger` nullable).")
    # The signal-driven call it is compared with is this library's own.
    assert bt.order_backtest_py.__doc__.splitlines()[-1] == (
        "as the trades and equity frames of the signal-driven `BacktestEngine.run`.")
    # Positional arguments in signature order.
    trades, equity = bt.order_backtest_py(bars(), orders(), "timestamp", "open", "high", "low", "close", 10.0)
    assert equity["cash"].to_list() == [10.0] * 4
