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
