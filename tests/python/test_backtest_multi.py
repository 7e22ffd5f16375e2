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
    b = eq.filter(pl.col("symbol") == "B")["equity"].to_list()
    assert b[0] == 1000.0 and math.isnan(b[1])  # the book's own row stays as it was
    # A holds 1 unit bought at 10; B holds 1 unit bought at 20, last seen at 20.
    portfolio = eq.filter(pl.col("symbol").is_null())["equity"].to_list()
    assert portfolio == [2000.0, 2001.0, 2002.0, 2003.0, 2004.0]
    assert r.stats()["final_equity"] == 2004.0
    # B's open trade is marked at its last close too, so the trades add up.
    assert r.trades.sort("symbol")["pnl_net"].to_list() == [4.0, 0.0]
    m = r.metrics()
    assert all(math.isfinite(v) for k, v in m.items() if k not in ("profit_factor", "sortino_ratio"))
    assert m["sharpe_ratio"] > 0.0 and m["total_return"] == pytest.approx(0.002) and m["win_rate"] == 0.5
    assert engine.run_metrics_only(df) == pytest.approx(m, nan_ok=True)


def test_a_nan_in_the_portfolio_curve_makes_its_metrics_nan_and_the_page_shows_a_dash():
    # Shared capital values a held symbol at its own bar's close: a NaN close
    # there leaves that row unknown, and so every figure read from the curve.
    df = pl.DataFrame({
        "timestamp": [1, 2, 3, 4],
        "sym": ["A"] * 4,
        "close": [10.0, 11.0, float("nan"), 12.0],
        "signal": [1.0] * 4,
    })
    config = bt.BacktestConfig(symbol_col="sym", portfolio_mode="shared_capital", initial_cash=1000.0,
                               commission_bps=0.0, slippage_bps=0.0, execution_delay="same_bar")
    report = bt.BacktestEngine(config).backtest_with_report(df)
    portfolio = report.equity_curve.filter(pl.col("symbol").is_null())["equity"].to_list()
    assert math.isnan(portfolio[2])
    m = report.metrics()
    for key in ("max_drawdown_pct", "sharpe_ratio", "sortino_ratio"):
        assert math.isnan(m[key]), key
    extended = report.extended_metrics()
    assert math.isnan(extended["var_95"]) and math.isnan(extended["cvar_95"])
    assert {"max_drawdown_pct", "sharpe_ratio"} <= set(extended["diagnostics"]["undefined_metrics"])
    page = report.to_html()
    assert "<tr><th>Sharpe</th><td>\u2014</td></tr>" in page
    assert "<tr><th>Max drawdown</th><td>\u2014</td></tr>" in page
