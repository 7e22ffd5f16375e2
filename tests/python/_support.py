"""Small helpers shared by the Python tests."""

import math

import pytest


def same(got, want, rel=1e-12, abs=0.0):
    """Element-wise equality where None must match None and NaN must match NaN."""
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        if w is None or g is None:
            assert g is w, (got, want)
        elif math.isnan(w):
            assert math.isnan(g), (got, want)
        else:
            assert g == pytest.approx(w, rel=rel, abs=abs), (got, want)


def raw_plugin(name, *inputs, **kwargs):
    """The plugin ``name`` as a Polars expression without the checks of
    ``norvalis.plugins.plugin``: any number of columns and any keywords reach
    the plugin, for tests of what the plugin itself does with them."""
    import polars as pl
    from polars.plugins import register_plugin_function

    from norvalis.plugins import PLUGINS, lib_path

    row = PLUGINS.get(name)
    return register_plugin_function(
        plugin_path=lib_path(),
        function_name=name,
        args=[pl.col(a) if isinstance(a, str) else a for a in inputs],
        kwargs=kwargs or None,
        is_elementwise=False,
        changes_length=row is not None and row.changes_length,
    )


def bars_around(close, rng, flat_share=0.01):
    """Open, high and low of random bars around `close`, `flat_share` of them
    flat (all four prices equal)."""
    import numpy as np

    n = len(close)
    o = close * (1 + rng.normal(0, 0.003, n))
    h = np.maximum(o, close) * (1 + rng.random(n) * 0.01)
    low = np.minimum(o, close) * (1 - rng.random(n) * 0.01)
    flat = rng.random(n) < flat_share
    h[flat] = low[flat] = o[flat] = close[flat]
    return o, h, low


def holed_frame(cols, rng):
    """A Float64 frame of `cols` with about 1% NaN and 1% null in every
    column."""
    import numpy as np
    import polars as pl

    series = {}
    for name, values in cols.items():
        n = len(values)
        values = values.copy()
        values[rng.random(n) < 0.01] = np.nan
        s = pl.Series(name, values, dtype=pl.Float64)
        series[name] = s.scatter(np.flatnonzero(rng.random(n) < 0.01), None)
    return pl.DataFrame(series)
