"""The classic-set plugins (macd, bbands, arithmetic, statistics, volatility,
obv, bop) through real Polars queries, with their documented values."""

import math
import struct

import polars as pl
import pytest

from norvalis.plugins import plugin
from _support import raw_plugin
from _support import same as _same
from test_plugins_classic_rolling import KWARGS_TAIL, raw_kwargs_expr

NAN = float("nan")
INF = float("inf")


def same(got, want):
    _same(got, want, abs=1e-15)


def frame(**cols):
    return pl.DataFrame({k: pl.Series(v, dtype=pl.Float64) for k, v in cols.items()})


def run(name, df, *cols, lazy=False, **kwargs):
    q = (df.lazy() if lazy else df).select(plugin(name, *cols, **kwargs).alias("y"))
    out = q.collect() if lazy else q
    return out["y"]


# ----------------------------------------------------------- single column

H3, L3, C3 = [10.0, 12.0, 11.0], [8.0, 10.0, 7.0], [9.0, 11.0, 8.0]
H4, L4, C4 = H3 + [13.0], L3 + [10.0], C3 + [12.0]

CASES = [
    # least squares: m = 1.5, b = 5/6 over 1, 2, 4
    ("ta_linearreg", {"timeperiod": 3}, {"x": [1.0, 2.0, 4.0]}, [NAN, NAN, 3.8333333333333335]),
    ("ta_tsf", {"timeperiod": 3}, {"x": [1.0, 2.0, 4.0]}, [NAN, NAN, 5.333333333333333]),
    ("ta_linearreg_slope", {"timeperiod": 3}, {"x": [1.0, 2.0, 4.0]}, [NAN, NAN, 1.5]),
    ("ta_linearreg_intercept", {"timeperiod": 3}, {"x": [1.0, 2.0, 4.0]}, [NAN, NAN, 0.8333333333333334]),
    ("ta_linearreg_angle", {"timeperiod": 3}, {"x": [1.0, 2.0, 4.0]}, [NAN, NAN, 56.309932474020215]),
    ("ta_linearreg", {"timeperiod": 1}, {"x": [1.0, 2.0]}, [NAN, NAN]),
    ("ta_tsf", {"timeperiod": 0}, {"x": [1.0, 2.0]}, [NAN, NAN]),
    ("ta_linearreg_slope", {"timeperiod": 3}, {"x": [1.0, None, 2.0, 3.0]}, [NAN, None, NAN, 1.0]),
    # pairs
    ("ta_correl", {"timeperiod": 2}, {"x": [0.0, 1.0, 3.0], "y": [0.0, 1.0, -1.0]}, [NAN, 1.0, -1.0]),
    ("ta_correl", {"timeperiod": 3}, {"x": [1.0, 2.0, 3.0], "y": [5.0, 5.0, 5.0]}, [NAN, NAN, NAN]),
    ("ta_correl", {"timeperiod": 1}, {"x": [1.0, None, 3.0], "y": [NAN, 2.0, 4.0]}, [NAN, None, NAN]),
    ("ta_beta", {"timeperiod": 2}, {"x": [100.0, 110.0, 99.0], "y": [50.0, 60.0, 48.0]}, [NAN, NAN, 2.0]),
    ("ta_beta", {"timeperiod": 1}, {"x": [1.0, 0.0, 1.0, 2.0], "y": [1.0, 1.0, 1.0, 2.0]}, [NAN, 0.0, NAN, 0.0]),
    ("ta_beta", {"timeperiod": 3}, {"x": [1.0, 2.0, 4.0, 8.0], "y": [1.0, 3.0, 2.0, 5.0]}, [NAN, NAN, NAN, 0.0]),
    # period 0: 0.0 wherever a return is formed (none after a zero price)
    ("ta_beta", {"timeperiod": 0}, {"x": [1.0, 2.0, 0.0, 3.0], "y": [1.0, 3.0, 5.0, 1.0]}, [NAN, 0.0, 0.0, NAN]),
    # volatility
    ("ta_trange", {}, {"h": H3, "l": L3, "c": C3}, [NAN, 3.0, 4.0]),
    ("ta_atr", {"timeperiod": 2}, {"h": H4, "l": L4, "c": C4}, [NAN, NAN, 3.5, 4.25]),
    ("ta_atr", {"timeperiod": 3}, {"h": H4, "l": L4, "c": C4}, [NAN, NAN, NAN, 4.0]),
    ("ta_atr", {"timeperiod": 1}, {"h": H4, "l": L4, "c": C4}, [NAN, 3.0, 4.0, 5.0]),
    ("ta_atr", {"timeperiod": 0}, {"h": H4, "l": L4, "c": C4}, [NAN] * 4),
    ("ta_natr", {"timeperiod": 2}, {"h": H4, "l": L4, "c": C4}, [NAN, NAN, 43.75, 35.41666666666667]),
    ("ta_natr", {"timeperiod": 1}, {"h": [2.0, 2.0], "l": [1.0, 1.0], "c": [1.0, 0.0]}, [NAN, 0.0]),
    # a null row is not a row seen: the next true range is against close 9
    ("ta_atr", {"timeperiod": 1}, {"h": [10.0, 50.0, 12.0], "l": [8.0, None, 10.0], "c": [9.0, 1.0, 11.0]},
     [NAN, None, 3.0]),
    # volume and balance of power
    ("obv", {}, {"p": [10.0, 11.0, 11.0, 9.0], "v": [100.0, 50.0, 70.0, 30.0]}, [100.0, 150.0, 150.0, 120.0]),
    ("obv", {}, {"p": [NAN, 10.0, 12.0], "v": [5.0, 100.0, 50.0]}, [NAN, 100.0, 150.0]),
    ("bop", {}, {"o": [10.0, 5.0], "h": [12.0, 7.0], "l": [8.0, 7.0], "c": [11.0, 6.0]}, [0.25, 0.0]),
    # arithmetic: null beats NaN in either operand
    ("add", {}, {"a": [1.0, None, 3.0, NAN], "b": [10.0, 20.0, NAN, None]}, [11.0, None, NAN, None]),
    ("sub", {}, {"a": [5.0], "b": [2.0]}, [3.0]),
    ("sub", {}, {"a": [2.0], "b": [5.0]}, [-3.0]),
    ("div", {}, {"a": [1.0, -1.0, 1.0, 0.0, INF], "b": [0.0, 0.0, -0.0, 0.0, -INF]}, [INF, -INF, -INF, NAN, NAN]),
    ("div", {}, {"a": [1.0], "b": [4.0]}, [0.25]),
    ("mult", {}, {"a": [1e308, 0.0], "b": [10.0, INF]}, [INF, NAN]),
    ("add", {}, {"a": [INF], "b": [-INF]}, [NAN]),
]


@pytest.mark.parametrize("lazy", [False, True], ids=["eager", "lazy"])
@pytest.mark.parametrize("name,kwargs,cols,want", CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_values(name, kwargs, cols, want, lazy):
    df = frame(**cols)
    y = run(name, df, *cols, lazy=lazy, **kwargs)
    assert y.dtype == pl.Float64
    same(y.to_list(), want)


@pytest.mark.parametrize(
    "name,kwargs,n_inputs",
    [("add", {}, 2), ("div", {}, 2), ("ta_beta", {"timeperiod": 2}, 2), ("ta_correl", {"timeperiod": 2}, 2),
     ("bop", {}, 4), ("ta_trange", {}, 3)],
)
def test_a_one_row_input_is_repeated_and_other_lengths_are_refused(name, kwargs, n_inputs):
    cols = [pl.Series(f"c{i}", [float((i + 2) * (j + 1) % 7 + 1) for j in range(5)]) for i in range(n_inputs)]
    for i in range(n_inputs):
        held = [pl.Series(f"c{k}", [c[0]] * 5) if k == i else c for k, c in enumerate(cols)]
        literal = [pl.lit(c[0]) if k == i else c for k, c in enumerate(cols)]
        want = pl.select(plugin(name, *held, **kwargs).alias("y"))["y"]
        assert pl.select(plugin(name, *literal, **kwargs).alias("y"))["y"].equals(want, check_names=False)
    cut = [c[:3] if i % 2 else c for i, c in enumerate(cols)]
    lengths = ", ".join(str(len(c)) for c in cut)
    with pytest.raises(pl.exceptions.ComputeError, match=f"plugin `{name}` got input columns of lengths {lengths}: "):
        pl.select(plugin(name, *cut, **kwargs))


def test_empty_inputs_and_refused_extra_inputs():
    df = frame(a=[], b=[])
    assert run("add", df, "a", "b").to_list() == []
    empty, one = pl.Series("a", [], dtype=pl.Float64), pl.Series("b", [1.0])
    for args in ((empty, one), (one, empty)):
        y = pl.select(plugin("div", *args).alias("y"))["y"]
        assert y.dtype == pl.Float64 and y.to_list() == []
    extra = pl.DataFrame({"a": [1.0, 2.0], "b": [3.0, 4.0], "s": ["x", "y"]})
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `mult` takes 2 input columns, got 3"):
        pl.select(raw_plugin("mult", extra["a"], extra["b"], extra["s"]))


def test_nan_rows_give_the_canonical_quiet_nan():
    neg_nan = struct.unpack("<d", struct.pack("<Q", 0xFFF8000000000001))[0]
    df = frame(a=[neg_nan, 1.0], b=[1.0, neg_nan], x=[neg_nan, neg_nan])
    for y in (run("add", df, "a", "b"), run("ta_tsf", df, "x", timeperiod=2)):
        bits = [struct.unpack("<Q", struct.pack("<d", v))[0] for v in y.to_list()]
        assert bits == [0x7FF8000000000000, 0x7FF8000000000000]


def test_field_names_and_errors():
    df = pl.DataFrame({"hi": [2.0], "lo": [1.0], "cl": [1.5], "n": [1]})
    out = df.select(plugin("ta_atr", "hi", "lo", "cl", timeperiod=1), plugin("sub", "lo", "hi"))
    assert out.columns == ["hi", "lo"]
    cases = [
        (("add", "n"), {}, "expected `Float64`, got `Int64` for series with name `n`"),
        (("add", "hi"), {}, "plugin `add` takes 2 input columns, got 1"),
        (("add", "hi", "n"), {}, "expected `Float64`, got `Int64` for series with name `n`"),
        (("ta_atr", "hi", "lo"), {"timeperiod": 2}, "plugin `ta_atr` takes 3 input columns, got 2"),
        (("ta_atr", "n", "lo"), {"timeperiod": 2}, "got `Int64` for series with name `n`"),
        (("ta_beta", "hi"), {"timeperiod": -1}, "invalid value: integer `-1`, expected usize"),
        (("ta_correl", "hi"), {"period": 3}, "missing field `timeperiod`"),
    ]
    for (name, *cols), kwargs, message in cases:
        with pytest.raises(pl.exceptions.ComputeError) as e:
            df.select(raw_plugin(name, *cols, **kwargs))
        assert message in str(e.value), (name, str(e.value))
    # keyword bytes are never read by the plugins without a record
    assert df.select(raw_plugin("bop", "lo", "hi", "lo", "cl", junk=1))["lo"].to_list() == [0.5]


# ----------------------------------------------------------- struct plugins

def rows(s, fields):
    return [[r[f] for f in fields] for r in s.to_list()]


def same_rows(a, b):
    assert len(a) == len(b)
    for x, y in zip(a, b):
        same(x, y)


def test_macd_struct_nulls_nans_and_warmup():
    xs = [100.0 + math.sin(i / 3.0) * 5 + i * 0.1 for i in range(60)]
    with_gaps = xs[:5] + [None] + xs[5:10] + [NAN] + xs[10:]
    df = frame(x=with_gaps)
    s = df.select(plugin("macd", "x", fast=12, slow=26, signal=9).alias("m"))["m"]
    assert s.dtype == pl.Struct({"macd": pl.Float64, "signal": pl.Float64, "hist": pl.Float64})
    got = rows(s, ["macd", "signal", "hist"])
    assert got[5] == [None, None, None]
    assert all(math.isnan(v) for v in got[11])
    valid = [r for i, r in enumerate(got) if i not in (5, 11)]
    plain = rows(frame(x=xs).select(plugin("macd", "x", fast=12, slow=26, signal=9).alias("m"))["m"],
                 ["macd", "signal", "hist"])
    assert len(valid) == len(plain)
    for a, b in zip(valid, plain):
        same(a, b)
    # first triple at the 34th valid row
    assert all(math.isnan(v) for r in plain[:33] for v in r)
    assert all(math.isfinite(v) for v in plain[33])
    swapped = frame(x=xs).select(plugin("macd", "x", fast=26, slow=12, signal=9).alias("m"))["m"]
    same_rows(rows(swapped, ["macd", "signal", "hist"]), plain)


def test_bbands_kinds():
    xs = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 4.0, 3.0]
    df = frame(x=xs)

    def bands(**kw):
        s = df.select(plugin("bbands", "x", **kw).alias("b"))["b"]
        assert s.dtype == pl.Struct({"upper": pl.Float64, "middle": pl.Float64, "lower": pl.Float64})
        return rows(s, ["upper", "middle", "lower"])

    sma = bands(timeperiod=3, nbdevup=2.0, nbdevdn=2.0, matype=0)
    sd = math.sqrt(2.0 / 3.0)
    same(sma[2], [2 + 2 * sd, 2.0, 2 - 2 * sd])
    same_rows(bands(timeperiod=3, nbdevup=2.0, nbdevdn=2.0, matype=9), sma)
    same_rows(bands(timeperiod=3, nbdevup=2.0, nbdevdn=2.0, matype=200), sma)
    ema = bands(timeperiod=3, nbdevup=2.0, nbdevdn=1.0, matype=1)
    for up, mid, lo in ema[2:]:
        assert up - mid == pytest.approx(2 * (mid - lo))
    dema = bands(timeperiod=3, nbdevup=2.0, nbdevdn=2.0, matype=3)
    assert [r[0] for r in dema[2:4]] == [0.0, 0.0] and all(math.isnan(r[1]) for r in dema[:4])
    same(dema[4], [5 + 2 * math.sqrt(5 / 3), 5.0, 5 - 2 * math.sqrt(5 / 3)])
    assert all(math.isnan(v) for r in bands(timeperiod=0, nbdevup=2.0, nbdevdn=2.0, matype=0) for v in r)


def test_struct_field_export_ignores_inputs():
    df = pl.DataFrame({"x": [1.0, 2.0], "s": ["a", "b"]})
    macd = pl.Struct({"macd": pl.Float64, "signal": pl.Float64, "hist": pl.Float64})
    q = df.lazy().select(raw_plugin("macd", "x", "s", "x", fast=1, slow=2, signal=1).alias("m"))
    assert q.collect_schema() == {"m": macd}
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `macd` takes 1 input column, got 3"):
        q.collect()
    q = df.lazy().select(plugin("bbands", "x", timeperiod=1, nbdevup=1.0, nbdevdn=1.0, matype=0).alias("b"))
    assert q.collect_schema() == {"b": pl.Struct({"upper": pl.Float64, "middle": pl.Float64, "lower": pl.Float64})}
    assert q.collect()["b"].to_list() == [{"upper": 1.0, "middle": 1.0, "lower": 1.0},
                                           {"upper": 2.0, "middle": 2.0, "lower": 2.0}]


def test_struct_keyword_records_positional_order_and_errors():
    df = frame(x=[1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 4.0, 3.0])

    def fields(expr):
        return df.select(expr.alias("s"))["s"].struct.unnest().rows()

    # Positional records fill the fields in declaration order; integers
    # convert for the float fields.
    same_rows(fields(raw_kwargs_expr("bbands", (3, 2, 1, 1))),
              fields(plugin("bbands", "x", timeperiod=3, nbdevup=2.0, nbdevdn=1.0, matype=1)))
    same_rows(fields(raw_kwargs_expr("macd", [2, 4, 3, "surplus"])), fields(plugin("macd", "x", fast=2, slow=4, signal=3)))
    cases = [
        ("macd", {"fast": 12, "slow": 26}, "decoding error: missing field `signal`"),
        ("macd", [12, 26], "decoding error: invalid length 2, expected struct MacdKwargs with 3 elements"),
        ("macd", 12, "decoding error: invalid type: integer `12`, expected struct MacdKwargs"),
        ("bbands", {"timeperiod": 3, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 256},
         "decoding error: invalid value: integer `256`, expected u8"),
        ("bbands", (3, 2.0, 2.0), "decoding error: invalid length 3, expected struct BbandsKwargs with 4 elements"),
    ]
    for name, obj, message in cases:
        with pytest.raises(pl.exceptions.ComputeError) as e:
            df.select(raw_kwargs_expr(name, obj))
        assert "could not parse kwargs: '" + message + KWARGS_TAIL in str(e.value), (name, obj)


def test_struct_field_exports_need_no_input_field():
    import ctypes as C

    from test_plugin_protocol import FIELD_ARGS, LIB, ArrowSchema

    for name, fields in [("macd", [b"macd", b"signal", b"hist"]), ("bbands", [b"upper", b"middle", b"lower"]),
                         ("macdext", [b"macd", b"signal", b"hist"]), ("macdfix", [b"macd", b"signal", b"hist"]),
                         ("aroon", [b"down", b"up"]), ("stoch", [b"slowk", b"slowd"]), ("stochf", [b"fastk", b"fastd"]),
                         ("stochrsi", [b"fastk", b"fastd"]), ("ht_phasor", [b"inphase", b"quadrature"]),
                         ("ht_sine", [b"sine", b"leadsine"])]:
        export = getattr(LIB, "_polars_plugin_field_" + name)
        export.argtypes = FIELD_ARGS
        out = ArrowSchema()
        export(None, 0, C.byref(out), None, 0)
        kids = C.cast(out.children, C.POINTER(C.POINTER(ArrowSchema)))
        assert (out.name, out.format) == (name.encode(), b"+s")
        assert [(kids[i].contents.name, kids[i].contents.format) for i in range(out.n_children)] == [
            (f, b"g") for f in fields]
        out.release(C.byref(out))
