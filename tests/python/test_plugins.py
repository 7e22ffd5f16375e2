"""The sma, ema and rsi plugins through real Polars queries."""

import datetime as dt
import decimal
import os

import polars as pl
import pytest

from norvalis import plugins
from norvalis.plugins import ema, plugin, rsi, sma
from _support import raw_plugin, same

NAN = float("nan")


def test_polars_version_in_supported_range():
    major, minor = (int(p) for p in pl.__version__.split(".")[:2])
    assert (1, 33) <= (major, minor) < (3, 0)


def test_lib_path_is_the_extension():
    path = plugins.lib_path()
    assert os.path.isfile(path) and "_lib" in os.path.basename(path)


CASES = [
    (sma, {"period": 3}, [1.0, 2.0, 3.0, 4.0], [1.0, 1.5, 2.0, 3.0]),
    (sma, {"period": 2}, [1.0, None, 3.0, NAN, 5.0], [1.0, None, 2.0, NAN, 4.0]),
    (sma, {"period": 0}, [1.0, None, 2.0], [NAN, None, NAN]),
    # A far larger value leaves no rounding behind once it has left.
    (sma, {"period": 2}, [1e308, 1.0, 2.0], [1e308, 5e307, 1.5]),
    (ema, {"period": 3}, [2.0, 4.0, 6.0], [2.0, 3.0, 4.5]),
    (ema, {"period": 1}, [None, 5.0, 7.0], [None, 5.0, 7.0]),
    (ema, {"period": 0}, [1.0, 3.0], [1.0, 5.0]),
    (rsi, {"timeperiod": 2}, [1.0, 2.0, 3.0, 2.0], [NAN, NAN, 100.0, 50.0]),
    (rsi, {"timeperiod": 2}, [3.0, 2.0, 1.0], [NAN, NAN, 0.0]),
    (rsi, {"timeperiod": 2}, [1.0, NAN, 2.0, 3.0], [NAN, NAN, NAN, 100.0]),
    (rsi, {"timeperiod": 3}, [5.0] * 6, [NAN, NAN, NAN, 100.0, 100.0, 100.0]),
    (rsi, {"timeperiod": 1}, [1.0, 2.0, None], [NAN, NAN, None]),
    (sma, {"period": 4}, [], []),
]


@pytest.mark.parametrize("lazy", [False, True], ids=["eager", "lazy"])
@pytest.mark.parametrize("fn,kwargs,values,want", CASES)
def test_values(fn, kwargs, values, want, lazy):
    df = pl.DataFrame({"x": pl.Series(values, dtype=pl.Float64)})
    q = (df.lazy() if lazy else df).select(fn("x", **kwargs).alias("y"))
    out = q.collect() if lazy else q
    assert out.schema == {"y": pl.Float64}
    same(out["y"].to_list(), want)


def test_literal_series_and_output_name():
    out = pl.select(sma(pl.lit(pl.Series("v", [1.0, None, 3.0, NAN, 5.0])), period=2))
    # The field export names the output after the first input.
    assert out.columns == ["v"]
    same(out["v"].to_list(), [1.0, None, 2.0, NAN, 4.0])


def test_positional_and_sequence_kwargs():
    df = pl.DataFrame({"x": [1.0, 2.0, 3.0, 4.0]})
    a = df.select(sma("x", 3))["x"].to_list()
    b = df.select(raw_plugin("sma", "x", period=3, extra=[1, "x", None]))["x"].to_list()
    assert a == b == [1.0, 1.5, 2.0, 3.0]


def test_chunked_and_sliced_columns_match_one_chunk():
    values = [float(i % 7) if i % 5 else None for i in range(200)]
    values[33] = NAN
    whole = pl.DataFrame({"x": values})
    parts = pl.concat([whole[:17], whole[17:90], whole[90:]], rechunk=False)
    assert parts["x"].n_chunks() == 3
    sliced = pl.DataFrame({"x": [9.0] * 5 + values})[5:]
    for fn, kw in [(sma, {"period": 4}), (ema, {"period": 5}), (rsi, {"timeperiod": 3})]:
        want = whole.select(fn("x", **kw))["x"].to_list()
        same(parts.select(fn("x", **kw))["x"].to_list(), want)
        same(sliced.select(fn("x", **kw))["x"].to_list(), want)


def test_whole_column_reaches_the_plugin_in_every_engine():
    # A stateful plugin fed in batches would restart its window per batch.
    n = 300_000
    lf = pl.LazyFrame({"x": [float(i % 1000) for i in range(n)]}).select(sma("x", period=50))
    want = lf.collect(engine="in-memory")["x"]
    got = lf.collect(engine="streaming")["x"]
    assert got.equals(want)


def test_grouped_windows_restart_per_group():
    df = pl.DataFrame({"g": ["a", "a", "b", "b"], "x": [1.0, 3.0, 10.0, 20.0]})
    out = df.select(sma("x", period=2).over("g"))["x"].to_list()
    assert out == [1.0, 2.0, 10.0, 15.0]


KWARGS_TAIL = "'\n\nCheck: registration of kwargs in the plugin."


@pytest.mark.parametrize(
    "fn,kwargs,message",
    [
        (sma, {"window": 14}, "decoding error: missing field `period`"),
        (rsi, {"period": 14}, "decoding error: missing field `timeperiod`"),
        (ema, {"period": -1}, "decoding error: invalid value: integer `-1`, expected usize"),
        (sma, {"period": 1.5}, "decoding error: invalid type: floating point `1.5`, expected usize"),
        (sma, {"period": 2**63}, "decoding error: invalid value: integer too large"),
    ],
)
def test_kwargs_errors_are_compute_errors(fn, kwargs, message):
    df = pl.DataFrame({"x": [1.0, 2.0]})
    with pytest.raises(pl.exceptions.ComputeError) as e:
        df.select(raw_plugin(fn.__name__, "x", **kwargs))
    assert "could not parse kwargs: '" + message + KWARGS_TAIL in str(e.value)


def test_no_kwargs_at_all():
    with pytest.raises(pl.exceptions.ComputeError, match="EOF while parsing"):
        pl.DataFrame({"x": [1.0]}).select(raw_plugin("sma", "x"))


def test_wrong_dtype_fails_cleanly_and_the_interpreter_survives():
    df = pl.DataFrame({"price": [1, 2, 3]})
    for fn, kw in [(sma, {"period": 2}), (ema, {"period": 2}), (rsi, {"timeperiod": 2})]:
        with pytest.raises(pl.exceptions.ComputeError) as e:
            df.select(fn("price", **kw))
        assert "invalid series dtype: expected `Float64`, got `Int64` for series with name `price`" in str(e.value)
    with pytest.raises(pl.exceptions.ComputeError, match="got `String`"):
        pl.DataFrame({"s": ["a"]}).select(sma("s", period=2))
    # Still alive and computing.
    assert df.select(sma(pl.col("price").cast(pl.Float64), period=2))["price"].to_list() == [1.0, 1.5, 2.5]


@pytest.mark.parametrize(
    "series",
    [
        pl.Series([1], dtype=pl.Int32),
        pl.Series([1], dtype=pl.UInt32),
        pl.Series([1.0], dtype=pl.Float32),
        pl.Series([True]),
        pl.Series([None]),
        pl.Series([b"x"]),
        pl.Series([dt.date(2020, 1, 1)]),
        pl.Series([dt.datetime(2020, 1, 1)]).dt.replace_time_zone("UTC"),
        pl.Series([dt.timedelta(1)]),
        pl.Series([[1.0]]),
        pl.Series([[1.0, 2.0]], dtype=pl.Array(pl.Float64, 2)),
        pl.Series([{"a": 1, "b": "x"}]),
        pl.Series(["a"], dtype=pl.Categorical),
        pl.Series([decimal.Decimal("1.5")], dtype=pl.Decimal(10, 2)),
    ],
    ids=lambda s: str(s.dtype),
)
def test_every_other_dtype_is_named_in_the_error(series):
    with pytest.raises(pl.exceptions.ComputeError) as e:
        pl.DataFrame({"c": series}).select(sma("c", period=2))
    assert f"expected `Float64`, got `{series.dtype}` for series with name `c`" in str(e.value)


def test_huge_window_is_a_clean_error():
    df = pl.DataFrame({"x": [1.0, 2.0]})
    with pytest.raises(pl.exceptions.ComputeError, match="memory allocation failed"):
        df.select(sma("x", period=2**40))
    # 2**63 - 1: a window whose size cannot even be represented.
    with pytest.raises(pl.exceptions.ComputeError, match="memory allocation failed"):
        df.select(sma("x", period=2**63 - 1))
    assert df.select(sma("x", period=2))["x"].to_list() == [1.0, 1.5]


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda: plugin("smaa", "x", period=3), ValueError, "unknown plugin 'smaa'; did you mean 'sma'"),
        (lambda: plugin("no_such_thing", "x"), ValueError, "unknown plugin 'no_such_thing'$"),
        (lambda: plugin("sma", "x", "y", period=3), TypeError, r"^sma\(\) takes 1 column, got 2$"),
        (lambda: plugin("ta_atr", "h", "l", timeperiod=3), TypeError, r"takes 3 columns, got 2$"),
        (lambda: plugin("sma", "x", window=3), TypeError, "unexpected keyword argument 'window' .its keywords are period"),
        (lambda: plugin("cdl_doji", "o", "h", "l", "c", period=1), TypeError, "it takes no keywords"),
        (lambda: plugin("bbands", "x", timeperiod=5), TypeError, "missing keyword arguments 'nbdevup', 'nbdevdn', 'matype'"),
        (lambda: sma(), TypeError, r"^sma\(\) takes 1 column, got 0$"),
        (lambda: sma("x", 2, 3), TypeError, "takes at most 2 positional arguments"),
        (lambda: sma("x", 2, period=3), TypeError, "got multiple values for argument 'period'"),
        (lambda: rsi("x", period=3), TypeError, "unexpected keyword argument 'period'"),
        (lambda: plugins.regimes_ensemble(weights=[1.0]), TypeError, "takes at least 1 column, got 0"),
    ],
)
def test_calls_are_checked_when_the_expression_is_built(build, error, message):
    # Nothing runs: the error comes before any frame exists.
    with pytest.raises(error, match=message):
        build()


def test_rows_set_the_length_model_and_the_inputs():
    labels = pl.DataFrame({c: pl.Series(v, dtype=pl.UInt32) for c, v in (("a", [0, 1, 1]), ("b", [1, 1, 0]))})
    # regimes_ensemble takes any number of voters, its weights by keyword.
    vote = labels.select(plugins.regimes_ensemble("a", "b", weights=[1.0, 2.0]).alias("v"))
    assert vote["v"].to_list() == [1, 1, 0]
    # A plugin with its own row count needs no flag from the caller.
    assert labels.select(plugin("regimes_transition_matrix", "a", num_states=2).alias("m")).height == 2

