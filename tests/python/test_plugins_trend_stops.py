"""The trend-stop plugins (supertrend, atr_trailing_stop, sarext) through
real Polars queries: documented examples, null and NaN rows and edge
cases."""

import math

import polars as pl
import pytest

from norvalis.plugins import PLUGINS, plugin
from _custom_support import NAN, assert_same, f64, run, run_columns, same_lists


def test_supertrend_example_and_its_nan_gate():
    df = f64(h=[10, 11, 9], l=[8, 9, 6], c=[9, 10.5, 6.5])
    assert run("supertrend", df, "h", "l", "c", period=3, multiplier=1.0) == [(7.0, 1.0), (8.0, 1.0), (10.75, -1.0)]
    # A null or NaN row is NaN in both fields and does not move the state.
    gap = f64(h=[10, None, 11, 12, 9], l=[8, 1, 9, NAN, 6], c=[9, 1, 10.5, 1, 6.5])
    got = run("supertrend", gap, "h", "l", "c", period=3, multiplier=1.0)
    assert_same(got, [(7.0, 1.0), (NAN, NAN), (8.0, 1.0), (NAN, NAN), (10.75, -1.0)])
    # The first valid row below its lower band flips at once.
    assert run("supertrend", f64(h=[10.0], l=[8.0], c=[6.0]), "h", "l", "c", period=3, multiplier=1.0) == [(11.0, -1.0)]


def test_atr_trailing_stop_cases():
    stop, direction = run_columns("atr_trailing_stop", [[11.0, None, 12.0], [9.0, 9.0, 10.0], [10.0, 10.0, 11.5]],
                                  period=3, multiplier=2.0)
    assert (stop[0], direction[0]) == (10.0 - 2.0 * 2.0, 1.0) and math.isnan(stop[1]) and math.isnan(direction[1])
    assert direction[2] in (1.0, -1.0)


def test_sarext_cases():
    h = [10.0, 11.0, 12.0, 11.5, 13.0, 12.0, 14.0]
    low = [9.0, 10.0, 10.5, 10.0, 11.0, 10.5, 12.0]
    kw = dict(zip(PLUGINS["sarext"].keywords, [0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2]))
    plain = run_columns("sarext", [h, low], **kw)[0]
    assert math.isnan(plain[0]) and all(not math.isnan(x) for x in plain[1:])
    # A null row is null, a NaN row NaN, and neither moves the indicator.
    got = run_columns("sarext", [h[:2] + [None] + h[2:], low[:2] + [5.0] + low[2:]], **kw)[0]
    assert got[2] is None
    same_lists(got[:2] + got[3:], plain)
    got = run_columns("sarext", [h[:3] + [20.0] + h[3:], low[:3] + [NAN] + low[3:]], **kw)[0]
    assert math.isnan(got[3])
    same_lists(got[:3] + got[4:], plain)
    # A shorter low column is refused; all-zero parameters run.
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `sarext` got input columns of lengths 7, 5: "):
        pl.select(plugin("sarext", pl.lit(pl.Series("a", h)), pl.lit(pl.Series("b", low[:5])), **kw))
    assert len(run_columns("sarext", [h, low], **{k: 0.0 for k in kw})[0]) == 7
