"""A column of the wrong type is named as Polars shows the type to Python
users, the same way by the plugins and by the backtest's frame layer."""

import datetime as dt
import decimal

import polars as pl
import pytest

from norvalis._backtest import BacktestConfig, BacktestEngine
from norvalis.plugins import sma

NAMED = [
    (pl.Series([object(), object()], dtype=pl.Object), "Object"),
    (pl.Series([decimal.Decimal("1.5")] * 2, dtype=pl.Decimal(10, 2)), "Decimal(precision=10, scale=2)"),
    (pl.Series([1, 2], dtype=pl.Int128), "Int128"),
    (pl.Series([1, 2], dtype=pl.UInt128), "UInt128"),
    (pl.Series([1.0, 2.0], dtype=pl.Float16), "Float16"),
    (pl.Series([[1, 2], [3, 4]], dtype=pl.Array(pl.Int64, 2)), "Array(Int64, shape=(2,))"),
    (pl.Series([[[1] * 3] * 2] * 2, dtype=pl.Array(pl.Int64, (2, 3))), "Array(Int64, shape=(2, 3))"),
    (pl.Series(["a", "b"], dtype=pl.Enum(["a", "b"])), "Enum"),
    (pl.Series(["a", "b"], dtype=pl.Categorical), "Categorical"),
    (pl.Series([dt.datetime(2020, 1, 1)] * 2).dt.replace_time_zone("UTC"), "Datetime(time_unit='us', time_zone='UTC')"),
    (pl.Series([dt.timedelta(1)] * 2), "Duration(time_unit='us')"),
    (pl.Series([dt.time(1)] * 2), "Time"),
    (pl.Series([[1.0], [2.0]]), "List(Float64)"),
    (pl.Series([1, 2], dtype=pl.Int64), "Int64"),
]


@pytest.mark.parametrize("series, name", NAMED, ids=[n for _, n in NAMED])
def test_plugin_and_backtest_name_the_type_alike(series, name):
    with pytest.raises(pl.exceptions.ComputeError) as plugin_error:
        pl.DataFrame({"c": series}).select(sma("c", period=2))
    assert f"expected `Float64`, got `{name}` for series with name `c`" in str(plugin_error.value)

    frame = pl.DataFrame({"timestamp": [1, 2], "close": [1.0, 2.0], "signal": series})
    with pytest.raises(TypeError) as backtest_error:
        BacktestEngine(BacktestConfig()).run(frame)
    assert str(backtest_error.value) == f"invalid dtype for column 'signal': expected Boolean or Float64, got {name}"
