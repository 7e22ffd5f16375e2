"""Multi-symbol backtests from Python (independent books and shared capital)
and the refusal of timestamps that cannot be read."""

import math

import polars as pl
import pytest

from norvalis._lib import _backtest as bt


def frame():
    # B has no row at t=120: its book keeps its last sample there.
    return pl.DataFrame({
        "timestamp": [0, 0, 60, 60, 120, 180, 180],
        "sym": ["A", "B", "A", "B", "A", "A", "B"],
        "close": [10.0, 20.0, 11.0, 21.0, 12.0, 11.0, 22.0],
        "signal": [1.0, 0.5, 1.0, 0.5, 0.0, 0.0, 0.5],
    })


@pytest.mark.parametrize("mode", ["independent_books", "shared_capital"])
def test_multi_symbol_frames_and_statistics(mode):
    config = bt.BacktestConfig(symbol_col="sym", portfolio_mode=mode, initial_cash=1000.0, commission_bps=0.0,
                               slippage_bps=0.0, execution_delay="same_bar")
    engine = bt.BacktestEngine(config)
    r = engine.run(frame())
    eq = r.equity_curve
    assert eq.columns == ["ts", "equity", "cash", "position", "close", "symbol"]
    assert eq.schema["symbol"] == pl.String
    assert eq["symbol"].to_list() == ["A"] * 4 + ["B"] * 3 + [None] * 4
    assert r.trades.columns[-1] == "symbol" and r.trades["symbol"].null_count() == 0
    portfolio = eq.filter(pl.col("symbol").is_null())
    assert portfolio["ts"].to_list() == [0, 60, 120, 180]
    assert portfolio["close"].to_list() == [0.0] * 4
    stats = r.stats()
    assert stats["num_symbols"] == 2.0
    assert stats["final_equity"] == portfolio["equity"][-1]
    if mode == "independent_books":
        assert stats["initial_cash"] == 2000.0 and "portfolio_mode" not in stats
        # The gap at t=120 keeps B's sample of t=60 (no drop by B's account).
        b = eq.filter(pl.col("symbol") == "B")["equity"].to_list()
        a = eq.filter(pl.col("symbol") == "A")["equity"].to_list()
        assert portfolio["equity"].to_list() == pytest.approx([a[0] + b[0], a[1] + b[1], a[2] + b[1], a[3] + b[2]])
    else:
        assert stats["initial_cash"] == 1000.0 and stats["portfolio_mode"] == 1.0
        # B's position at t=120 is valued at its last close, 21.
        cash, position_b = portfolio["cash"][2], 0.5 * 1000.0 / 20.0
        assert portfolio["equity"][2] == pytest.approx(cash + position_b * 21.0)
    m = engine.run_metrics_only(frame())
    assert m.keys() == r.metrics().keys()
    assert all(m[k] == r.metrics()[k] or (math.isnan(m[k]) and math.isnan(r.metrics()[k])) for k in m)


@pytest.mark.parametrize(
    "column, row, fragment",
    [
        (pl.Series([1_700_000_000, 1_700_000_000_000]), 1,
         "1700000000000 is not a time in Unix seconds within the years 1 to 9999"),
        (pl.Series([1_700_000_000_000, None]).cast(pl.Datetime("ms")), 1,
         "null in a Datetime column (expected an instant in milliseconds since 1970-01-01 UTC)"),
    ],
)
@pytest.mark.parametrize("symbol_col", [None, "sym"])
def test_unreadable_timestamps_are_refused(column, row, fragment, symbol_col):
    df = pl.DataFrame({"ts": column, "close": [1.0, 2.0], "signal": [0.0, 0.0], "sym": ["A", "A"]})
    engine = bt.BacktestEngine(bt.BacktestConfig(timestamp_col="ts", symbol_col=symbol_col))
    with pytest.raises(ValueError) as e:
        engine.run(df)
    assert str(e.value).startswith(f"Invalid input: timestamp column 'ts', row {row}: {fragment}")


def test_one_nan_close_leaves_the_independent_portfolio_finite_and_the_metrics_honest():
    # B's only later close is null: its book carries its last finite equity.
    df = pl.DataFrame({
        "timestamp": [1, 1, 2, 2, 3, 4, 5],
        "sym": ["A", "B", "A", "B", "A", "A", "A"],
        "close": [10.0, 20.0, 11.0, None, 12.0, 13.0, 14.0],
        "signal": [1.0] * 7,
    })
    config = bt.BacktestConfig(symbol_col="sym", initial_cash=1000.0, commission_bps=0.0, slippage_bps=0.0,
                               execution_delay="same_bar")
    engine = bt.BacktestEngine(config)
    r = engine.run(df)
    eq = r.equity_curve
    b = eq.filter(pl.col("symbol") == "B")
    # B's row at t=2 keeps its missing close and values its unit at 20.
    assert b["equity"].to_list() == [1000.0, 1000.0] and math.isnan(b["close"][1])
    # A holds 1 unit bought at 10; B holds 1 unit bought at 20, last seen at 20.
    portfolio = eq.filter(pl.col("symbol").is_null())["equity"].to_list()
    assert portfolio == [2000.0, 2001.0, 2002.0, 2003.0, 2004.0]
    # Where both symbols have a row, their rows add up to the portfolio.
    by_ts = eq.filter(pl.col("symbol").is_not_null()).group_by("ts").agg(pl.col("equity").sum()).sort("ts")
    assert by_ts["equity"].to_list()[:2] == portfolio[:2]
    assert r.stats()["final_equity"] == 2004.0
    # B's open trade is marked at its last close too, so the trades add up.
    assert r.trades.sort("symbol")["pnl_net"].to_list() == [4.0, 0.0]
    m = r.metrics()
    assert all(math.isfinite(v) for k, v in m.items() if k not in ("profit_factor", "sortino_ratio"))
    assert m["sharpe_ratio"] > 0.0 and m["total_return"] == pytest.approx(0.002) and m["win_rate"] == 0.5
    assert engine.run_metrics_only(df) == pytest.approx(m, nan_ok=True)


@pytest.mark.parametrize("hole", [None, float("nan"), float("inf")])
def test_shared_capital_values_a_held_symbol_without_a_price_at_its_last_close(hole):
    # A holds 50 units bought at 10 and has no usable close at t=3, where its
    # signal also drops to 0.0; B holds 12.5 units bought at 20; C enters at
    # t=3. Weights 0.5, 0.25 and 0.25 of the account, no costs.
    rows = [
        (1, "A", 10.0, 0.5), (1, "B", 20.0, 0.25), (1, "C", 5.0, 0.0),
        (2, "A", 11.0, 0.5), (2, "B", 19.0, 0.25), (2, "C", 5.0, 0.0),
        (3, "A", hole, 0.0), (3, "B", 18.0, 0.25), (3, "C", 5.0, 0.25),
        (4, "A", 13.0, 0.5), (4, "B", 17.0, 0.25), (4, "C", 6.0, 0.25),
        (5, "A", 14.0, 0.5), (5, "B", 16.0, 0.25), (5, "C", 4.0, 0.25),
    ]

    def frame_of(rows):
        t, sym, close, signal = zip(*rows)
        return pl.DataFrame({"timestamp": t, "sym": sym, "close": close, "signal": signal},
                            schema_overrides={"close": pl.Float64})

    config = bt.BacktestConfig(symbol_col="sym", portfolio_mode="shared_capital", initial_cash=1000.0,
                               commission_bps=0.0, slippage_bps=0.0, execution_delay="same_bar")
    engine = bt.BacktestEngine(config)
    r = engine.run(frame_of(rows))
    eq = r.equity_curve
    portfolio = eq.filter(pl.col("symbol").is_null())
    # t=3: cash 250 + A 50 x 11 (its last close) + B 12.5 x 18; C then buys
    # 1025 x 0.25 / 5 = 51.25 units out of that equity, and A is not sold at
    # a price it does not have.
    assert portfolio["equity"].to_list() == [1000.0, 1037.5, 1025.0, 1163.75, 1098.75]
    assert portfolio["cash"].to_list() == [250.0, 250.0, -6.25, -6.25, -6.25]
    assert portfolio["position"].to_list() == [62.5, 62.5, 113.75, 113.75, 113.75]
    a = eq.filter(pl.col("symbol") == "A")
    # A's own row keeps its close as it came and values its 50 units at 11,
    # as the portfolio does: each row is the account's cash plus the
    # symbol's position, so the positions' values add up to the portfolio.
    assert a["equity"][2] == -6.25 + 50 * 11.0 and not math.isfinite(a["close"][2])
    at3 = eq.filter((pl.col("ts") == 3) & pl.col("symbol").is_not_null())
    assert (at3["equity"] - at3["cash"]).sum() + portfolio["cash"][2] == portfolio["equity"][2]
    trades = r.trades.sort("symbol")
    assert trades["exit_ts"].null_count() == 3  # all three still open at the end
    assert trades["exit_price"].to_list() == [14.0, 16.0, 4.0]
    assert trades["pnl_net"].to_list() == [200.0, -50.0, -51.25]

    m = r.metrics()
    assert all(math.isfinite(v) for v in m.values())
    assert m["max_drawdown_pct"] == pytest.approx(1 - 1098.75 / 1163.75)
    assert engine.run_metrics_only(frame_of(rows)) == m
    # The same account as when A has no bar at all at t=3.
    missing = engine.run(frame_of([row for row in rows if row[:2] != (3, "A")]))
    assert missing.equity_curve.filter(pl.col("symbol").is_null()).equals(portfolio)
    assert missing.trades.equals(r.trades)
    assert missing.metrics() == m


def test_a_nan_in_the_equity_curve_makes_its_metrics_nan_and_the_page_shows_a_dash():
    # A single book values its position at its own bar's close: a NaN close
    # there leaves that row unknown, and so every figure read from the curve.
    df = pl.DataFrame({
        "timestamp": [1, 2, 3, 4],
        "close": [10.0, 11.0, float("nan"), 12.0],
        "signal": [1.0] * 4,
    })
    config = bt.BacktestConfig(initial_cash=1000.0, commission_bps=0.0, slippage_bps=0.0,
                               execution_delay="same_bar")
    report = bt.BacktestEngine(config).backtest_with_report(df)
    assert math.isnan(report.equity_curve["equity"][2])
    m = report.metrics()
    for key in ("max_drawdown_pct", "sharpe_ratio", "sortino_ratio"):
        assert math.isnan(m[key]), key
    extended = report.extended_metrics()
    assert math.isnan(extended["var_95"]) and math.isnan(extended["cvar_95"])
    diagnostics = extended["diagnostics"]
    assert diagnostics["undefined_metrics"] == ["profit_factor", "max_drawdown_pct", "sharpe_ratio", "sortino_ratio"]
    # Each warning says why: the one trade lost nothing (an empty
    # denominator), while the curve held a NaN.
    assert diagnostics["warnings"][1:] == [
        "Undefined (NaN) metric(s): profit_factor. Their denominator was empty (e.g. no losing trades, or no "
        "downside deviation), so the ratio has no value.",
        "Undefined (NaN) metric(s): max_drawdown_pct, sharpe_ratio, sortino_ratio. Their inputs held a NaN or "
        "infinite value (e.g. an equity row or a trade valued at a missing close), so the metric has no value.",
    ]
    page = report.to_html()
    assert "<tr><th>Sharpe</th><td>\u2014</td></tr>" in page
    assert "<tr><th>Max drawdown</th><td>\u2014</td></tr>" in page


# ---- one book per frame ---------------------------------------------------------

DAY0 = 1_704_067_200  # 2024-01-01


def two_symbol_frame(days=8):
    """A and B, one row each per day, sorted by timestamp: A rises from 10,
    B falls from 50; both always long one unit."""
    rows = [(DAY0 + 86_400 * i, sym, (10.0 + i) if sym == "A" else (50.0 - i), 1.0)
            for i in range(days) for sym in ("A", "B")]
    df = pl.DataFrame(rows, schema=["timestamp", "sym", "close", "signal"], orient="row")
    return df.with_columns(open=pl.col("close"), high=pl.col("close"), low=pl.col("close"))


def book_config(**kw):
    return bt.BacktestConfig(initial_cash=1000.0, commission_bps=0.0, slippage_bps=0.0, execution_delay="same_bar",
                             **kw)


NO_ORDERS = pl.DataFrame({"bar_index": [], "side": [], "type": [], "qty": [], "price": [], "trigger": []},
                         schema={"bar_index": pl.Int64, "side": pl.String, "type": pl.String, "qty": pl.Float64,
                                 "price": pl.Float64, "trigger": pl.Float64})

# Every entry that runs one book over a frame.
SINGLE_BOOK_ENTRIES = {
    "run": lambda df: bt.BacktestEngine(book_config()).run(df),
    "run_metrics_only": lambda df: bt.BacktestEngine(book_config()).run_metrics_only(df),
    "backtest_with_report": lambda df: bt.BacktestEngine(book_config()).backtest_with_report(df),
    "walk_forward": lambda df: bt.run_walk_forward_py(df, book_config(), 2, 2),
    "optimize_grid": lambda df: bt.run_walk_forward_optimize_py(df, book_config(), 2, 2, [({"k": 1}, "signal")]),
    "optimize_tpe": lambda df: bt.run_walk_forward_optimize_py(df, book_config(), 2, 2, [({"k": 1}, "signal")],
                                                               optimizer="tpe", n_trials=1),
    "order_backtest": lambda df: bt.order_backtest_py(df, NO_ORDERS),
}


@pytest.mark.parametrize("entry", SINGLE_BOOK_ENTRIES)
def test_two_symbols_without_symbol_col_are_refused_by_every_single_book_entry(entry):
    # Read as one series, the trade would enter at A's price and exit at B's.
    with pytest.raises(ValueError) as e:
        SINGLE_BOOK_ENTRIES[entry](two_symbol_frame())
    assert str(e.value) == (
        "Invalid input: timestamp column 'timestamp', rows 0 and 1: 1704067200 seconds since 1970-01-01 UTC "
        "repeats; a single book takes one bar per timestamp (a frame holding several symbols needs symbol_col)")


def test_two_symbols_with_symbol_col_trade_each_at_its_own_prices():
    r = bt.BacktestEngine(book_config(symbol_col="sym")).run(two_symbol_frame())
    trades = r.trades.sort("symbol")
    assert trades["symbol"].to_list() == ["A", "B"]
    assert trades["entry_price"].to_list() == [10.0, 50.0] and trades["exit_price"].to_list() == [17.0, 43.0]


def ms(*seconds):
    return pl.Series([None if s is None else 1000 * s for s in seconds]).cast(pl.Datetime("ms"))


@pytest.mark.parametrize("symbol_col", [None, "sym"])
@pytest.mark.parametrize(
    "ts, single, multi",
    [
        # A repeat: only a single book refuses it, naming all its rows.
        ([5, 6, 6, 6, 7], "Invalid input: timestamp column 'timestamp', rows 1 to 3: 6 seconds since 1970-01-01 UTC "
                          "repeats; a single book takes one bar per timestamp (a frame holding several symbols needs "
                          "symbol_col)", None),
        (ms(60, 60, 120), "Invalid input: timestamp column 'timestamp', rows 0 and 1: 60000 milliseconds since "
                          "1970-01-01 UTC repeats; a single book takes one bar per timestamp (a frame holding several "
                          "symbols needs symbol_col)", None),
        # A null out of order is named as a null, not as unsorted data.
        ([100, 101, None, 103, 104], "Invalid input: timestamp column 'timestamp', row 2: the timestamp is null; read "
                                     "as its row number (2 seconds since 1970-01-01 UTC) it falls out of time order: "
                                     "fill in the time or drop the row", "same"),
        ([100, None, None, 103], "Invalid input: timestamp column 'timestamp', row 1: the timestamp is null; read "
                                 "as its row number (1 seconds since 1970-01-01 UTC) it falls out of time order: fill "
                                 "in the time or drop the row", "same"),
        # Genuinely unsorted data, also where a repeat follows the fall.
        ([9, 3, 3, 4, 5], "Data must be sorted by timestamp (and symbol for multi-symbol runs)", "same"),
        ([0, 1, 2, None, 4], None, None),  # a null in its place reads as its row number
    ],
)
def test_single_book_timestamp_checks(ts, single, multi, symbol_col):
    n = len(ts)
    df = pl.DataFrame({"timestamp": ts, "sym": ["A"] * n, "close": [10.0 + i for i in range(n)],
                       "signal": [1.0] * n})
    engine = bt.BacktestEngine(book_config(symbol_col=symbol_col))
    message = single if symbol_col is None else (single if multi == "same" else multi)
    entries = [engine.run]
    if symbol_col is None:
        entries.append(lambda d: bt.order_backtest_py(d.with_columns(open=pl.col("close"), high=pl.col("close"),
                                                                     low=pl.col("close")), NO_ORDERS))
    for entry in entries:
        if message is None:
            entry(df)
            continue
        with pytest.raises(ValueError) as e:
            entry(df)
        assert str(e.value) == message


@pytest.mark.parametrize("hole", [None, float("nan"), float("inf")])
@pytest.mark.parametrize("delay", ["same_bar", "next_bar"])
def test_independent_books_rows_add_up_to_the_portfolio_over_missing_closes(hole, delay):
    # B holds one unit from its first bar (or the second, next-bar) and has no
    # usable close on days 2 and 3.
    df = two_symbol_frame(6).with_columns(
        close=pl.when((pl.col("sym") == "B") & pl.col("timestamp").is_in([DAY0 + 2 * 86_400, DAY0 + 3 * 86_400]))
        .then(hole).otherwise(pl.col("close")))
    config = bt.BacktestConfig(symbol_col="sym", initial_cash=1000.0, commission_bps=10.0, slippage_bps=5.0,
                               execution_delay=delay)
    eq = bt.BacktestEngine(config).run(df).equity_curve
    rows = eq.filter(pl.col("symbol").is_not_null())
    sums = rows.group_by("ts", maintain_order=True).agg(pl.col("equity", "cash", "position").sum())
    portfolio = eq.filter(pl.col("symbol").is_null())
    for name in ("equity", "cash", "position"):
        assert sums[name].to_list() == portfolio[name].to_list(), name
    b = rows.filter(pl.col("symbol") == "B")
    # On the days without a close, B's row keeps the missing close and values
    # its unit at the last one (49).
    assert not any(math.isfinite(c) for c in b["close"][2:4])
    assert b["equity"][2] == b["equity"][3] == b["cash"][2] + 49.0
