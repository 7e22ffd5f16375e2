"""The rolling-window plugins max, min, maxindex, minindex, sum and wma
through real Polars queries."""

import math
import pickle
from unittest import mock

import polars as pl
import pytest

from norvalis.plugins import plugin
from _support import raw_plugin, same

NAN = float("nan")
NAMES = ["max", "min", "maxindex", "minindex", "sum", "wma"]
KWARGS_TAIL = "'\n\nCheck: registration of kwargs in the plugin."


def run(name, values, lazy=False, **kwargs):
    df = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
    q = (df.lazy() if lazy else df).select(plugin(name, "x", **kwargs).alias("y"))
    out = q.collect() if lazy else q
    assert out.schema == {"y": pl.Float64}
    return out["y"]


SERIES = [1.0, 3.0, 2.0, 5.0, 4.0]
CASES = [
    ("max", 3, SERIES, [NAN, NAN, 3.0, 5.0, 5.0]),
    ("min", 3, SERIES, [NAN, NAN, 1.0, 2.0, 2.0]),
    ("sum", 3, SERIES, [NAN, NAN, 6.0, 10.0, 11.0]),
    ("maxindex", 3, SERIES, [NAN, NAN, 1.0, 3.0, 3.0]),
    ("minindex", 3, SERIES, [NAN, NAN, 0.0, 2.0, 2.0]),
    # a null row is skipped: 3.0 is valid row 1 though it stands in row 2
    ("maxindex", 2, [None, 1.0, 3.0, 2.0], [None, NAN, 1.0, 1.0]),
    # equal extremes go to the oldest
    ("maxindex", 3, [5.0, 5.0, 1.0], [NAN, NAN, 0.0]),
    ("minindex", 2, [1.0, 1.0, 1.0], [NAN, 0.0, 1.0]),
    # a NaN row neither enters the window nor resets it
    ("max", 2, [1.0, NAN, 2.0], [NAN, NAN, 2.0]),
    ("sum", 2, [1.0, None, NAN, 2.0, 4.0], [NAN, None, NAN, 3.0, 6.0]),
    ("wma", 3, [1.0, 2.0, 3.0, 4.0], [1.0, 5 / 3, 14 / 6, 20 / 6]),
    # period 0: wma gives 0.0, the others the row's own value
    ("wma", 0, [1.0, None, 2.0], [0.0, None, 0.0]),
    ("max", 0, [1.0, 3.0, 2.0], [1.0, 3.0, 2.0]),
    ("min", 0, [1.0, 3.0, 2.0], [1.0, 3.0, 2.0]),
    ("sum", 0, [1.0, 3.0, 2.0], [1.0, 3.0, 2.0]),
    # a far larger value leaves no rounding behind once it has left
    ("sum", 2, [1e17, 1.0, 2.0, 4.0], [NAN, 1e17, 3.0, 6.0]),
    ("maxindex", 0, [1.0, NAN, 3.0], [0.0, NAN, 1.0]),
    ("sum", 4, [], []),
]


@pytest.mark.parametrize("lazy", [False, True], ids=["eager", "lazy"])
@pytest.mark.parametrize("name,n,values,want", CASES)
def test_values(name, n, values, want, lazy):
    same(run(name, values, lazy=lazy, timeperiod=n).to_list(), want)


def test_validity_bitmap_only_where_a_row_is_null():
    for name in NAMES:
        clean = run(name, [1.0, 2.0, 3.0], timeperiod=2)
        assert clean.null_count() == 0 and not clean.has_nulls()
        holed = run(name, [1.0, None, 3.0], timeperiod=2)
        assert holed.is_null().to_list() == [False, True, False]


def raw_kwargs_expr(name, obj, *cols):
    """The plugin called on `cols` (default "x") with exactly the pickle of
    `obj` as its keyword bytes (Polars itself only pickles non-empty
    dictionaries)."""
    import polars.plugins as pp

    from norvalis.plugins import lib_path

    args = [pl.col(c) for c in cols or ("x",)]
    with mock.patch.object(pp, "_serialize_kwargs", lambda _: pickle.dumps(obj, protocol=5)):
        return pp.register_plugin_function(
            plugin_path=lib_path(), function_name=name, args=args, kwargs={"_": 0}, is_elementwise=False
        )


@pytest.mark.parametrize(
    "obj",
    [{"timeperiod": 3}, {b"timeperiod": 3}, [3], (3,), (3, 99), {"timeperiod": 3, "other": [1, "x", None]}],
    ids=["text", "bytes", "list", "tuple", "surplus", "extra-key"],
)
def test_keyword_forms(obj):
    got = pl.DataFrame({"x": SERIES}).select(raw_kwargs_expr("max", obj))["x"].to_list()
    same(got, [NAN, NAN, 3.0, 5.0, 5.0])


@pytest.mark.parametrize(
    "obj,message",
    [
        ({}, "decoding error: missing field `timeperiod`"),
        ([], "decoding error: invalid length 0, expected struct SinglePeriodKwargs with 1 element"),
        ({"timeperiod": -1}, "decoding error: invalid value: integer `-1`, expected usize"),
        ({"timeperiod": 2.0}, "decoding error: invalid type: floating point `2.0`, expected usize"),
        ({"timeperiod": 2**64}, "decoding error: invalid value: integer too large"),
        ({0: 3}, "decoding error: invalid type: integer `0`, expected field identifier"),
        ({"timeperiod": 3, b"timeperiod": 3}, "decoding error: duplicate field `timeperiod`"),
        (None, "decoding error: invalid type: unit value, expected struct SinglePeriodKwargs"),
    ],
)
def test_keyword_errors(obj, message):
    df = pl.DataFrame({"x": [1.0, 2.0]})
    for name in NAMES:
        with pytest.raises(pl.exceptions.ComputeError) as e:
            df.select(raw_kwargs_expr(name, obj))
        assert "could not parse kwargs: '" + message + KWARGS_TAIL in str(e.value)


def test_wrong_dtype_and_huge_window_fail_cleanly():
    ints = pl.DataFrame({"price": [1, 2, 3]})
    floats = pl.DataFrame({"x": [1.0, 2.0]})
    for name in NAMES:
        with pytest.raises(pl.exceptions.ComputeError) as e:
            ints.select(plugin(name, "price", timeperiod=2))
        assert "invalid series dtype: expected `Float64`, got `Int64` for series with name `price`" in str(e.value)
        with pytest.raises(pl.exceptions.ComputeError):
            floats.select(plugin(name, "x", timeperiod=2**62))
    assert floats.select(plugin("sum", "x", timeperiod=1))["x"].to_list() == [1.0, 2.0]


def test_output_takes_first_input_name_and_later_inputs_are_refused():
    df = pl.DataFrame({"a": [1.0, 4.0, 2.0], "b": [1, 2, 3]})
    out = df.select(raw_plugin("max", "a", timeperiod=2))
    assert out.columns == ["a"]
    same(out["a"].to_list(), [NAN, 4.0, 4.0])
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `max` takes 1 input column, got 2"):
        df.select(raw_plugin("max", "a", "b", timeperiod=2))


def test_chunked_columns_match_one_chunk():
    values = [float((i * 7) % 11) if i % 6 else None for i in range(120)]
    values[40] = NAN
    whole = pl.DataFrame({"x": values})
    parts = pl.concat([whole[:13], whole[13:77], whole[77:]], rechunk=False)
    for name in NAMES:
        want = whole.select(plugin(name, "x", timeperiod=5))["x"].to_list()
        same(parts.select(plugin(name, "x", timeperiod=5))["x"].to_list(), want)


def test_random_column_matches_polars_rolling_over_valid_rows():
    import random

    rng = random.Random(5)
    values = [None if rng.random() < 0.05 else (NAN if rng.random() < 0.03 else rng.gauss(0, 10)) for _ in range(3000)]
    df = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
    valid = pl.Series([v for v in values if v is not None and not math.isnan(v)])
    for n in (1, 7, 50):
        ref = {
            "max": valid.rolling_max(n),
            "min": valid.rolling_min(n),
            "sum": valid.rolling_sum(n),
        }
        for name, want in ref.items():
            got = df.select(plugin(name, "x", timeperiod=n))["x"].to_list()
            it = iter(want.to_list())
            for v, g in zip(values, got):
                if v is None:
                    assert g is None
                elif math.isnan(v):
                    assert math.isnan(g)
                else:
                    w = next(it)
                    if w is None:
                        assert math.isnan(g)
                    else:
                        assert g == pytest.approx(w, rel=1e-9, abs=1e-9), (name, n)
