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

    row = PLUGINS.get(name, (0, ()))
    return register_plugin_function(
        plugin_path=lib_path(),
        function_name=name,
        args=[pl.col(a) if isinstance(a, str) else a for a in inputs],
        kwargs=kwargs or None,
        is_elementwise=False,
        changes_length=bool(row[2].get("changes_length")) if len(row) > 2 else False,
    )
