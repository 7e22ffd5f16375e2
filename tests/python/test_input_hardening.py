"""Hostile or odd input that the library must read, or refuse readably."""

import sys

import polars as pl
import pytest

from norvalis._backtest import BacktestConfig
from norvalis.plugins import lib_path


@pytest.mark.parametrize("kwargs, message", [
    ({"execution_delay": "same_bar\x00x"}, "execution_delay must be 'same_bar' or 'next_bar', got 'same_bar\\x00x'"),
    ({"portfolio_mode": "Shared\x00"}, "got 'shared\\x00'"),
    ({"risk_model": {"vol_target\x00": {}}}, "risk_model: unknown key 'vol_target\\x00', expected one of"),
    ({"rebalance_policy": {"drift\x00": {}}}, "rebalance_policy: unknown key 'drift\\x00', expected one of"),
])
def test_config_text_with_a_nul_is_shown_whole(kwargs, message):
    with pytest.raises(ValueError) as e:
        BacktestConfig(**kwargs)
    assert message in str(e.value)


def test_ignored_keyword_value_nested_as_deep_as_python_pickles_it():
    deep = 1
    for _ in range(5000):
        deep = [deep]
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(20000)  # what Python itself needs to pickle it
    try:
        expr = pl.plugins.register_plugin_function(
            plugin_path=lib_path(),
            function_name="sma", args=[pl.col("x")], kwargs={"period": 2, "ignored": deep}, is_elementwise=False,
        )
        got = pl.DataFrame({"x": [1.0, 2.0, 4.0]}).select(expr)["x"].to_list()
    finally:
        sys.setrecursionlimit(limit)
    assert got == [1.0, 1.5, 3.0]
