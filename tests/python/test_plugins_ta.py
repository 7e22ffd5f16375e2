"""The TA indicator plugins through real Polars queries: documented values
(eager, lazy and the streaming engine agree; chunked and sliced inputs give
the one-chunk result), warm-ups, null and NaN rows, and input handling."""

import math

import polars as pl
import pytest

from norvalis.plugins import plugin
from _support import same as _same

NAN = float("nan")
INF = float("inf")


def same(got, want):
    _same(got, want, rel=1e-12, abs=1e-12)


def frame(**cols):
    return pl.DataFrame({k: pl.Series(v, dtype=pl.Float64) for k, v in cols.items()})


def values(s):
    """A Float64 column as a list; a struct column as one list per row."""
    if s.dtype == pl.Struct:
        return [list(r.values()) for r in s.to_list()]
    return s.to_list()


def eq(a, b):
    if isinstance(a, list):
        return len(a) == len(b) and all(eq(x, y) for x, y in zip(a, b))
    return (a is None and b is None) or (
        a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b))))


def run_everywhere(name, df, cols, kwargs):
    """The plugin's column, checked to be the same eagerly, lazily, on the
    streaming engine, over a chunked copy and within a slice."""
    expr = plugin(name, *cols, **kwargs).alias("y")
    eager = df.select(expr)["y"]
    for engine in ("in-memory", "streaming"):
        lazy = df.lazy().select(expr).collect(engine=engine)["y"]
        assert lazy.dtype == eager.dtype and eq(values(lazy), values(eager)), (name, engine)
    if df.height >= 3:
        cut = df.height // 2
        chunked = pl.concat([df[:1], df[1:cut], df[cut:]], rechunk=False)
        assert chunked.n_chunks() > 1
        assert eq(values(chunked.select(expr)["y"]), values(eager)), (name, "chunked")
        tail = pl.concat([df[:1], df], rechunk=False)[1:]
        assert eq(values(tail.select(expr)["y"]), values(eager)), (name, "sliced")
    return eager


def check(name, kwargs, cols, want):
    df = frame(**cols)
    y = run_everywhere(name, df, list(cols), kwargs)
    got = values(y)
    if y.dtype == pl.Struct:
        assert len(got) == len(want)
        for g, w in zip(got, want):
            same(g, w)
    else:
        same(got, want)
    return y


# ------------------------------------------------------------ momentum, one price

P4 = {"x": [1.0, 2.0, 4.0, 7.0]}
X5 = {"x": [1.0, 2.0, 3.0, 10.0, 5.0]}

MOMENTUM = [
    ("mom", {"timeperiod": 2}, P4, [NAN, NAN, 3.0, 5.0]),
    ("roc", {"timeperiod": 2}, P4, [NAN, NAN, 300.0, 250.0]),
    ("rocp", {"timeperiod": 2}, P4, [NAN, NAN, 3.0, 2.5]),
    ("rocr", {"timeperiod": 2}, P4, [NAN, NAN, 4.0, 3.5]),
    ("rocr100", {"timeperiod": 2}, P4, [NAN, NAN, 400.0, 350.0]),
    # a price of 0 one row back
    ("roc", {"timeperiod": 1}, {"x": [0.0, 5.0]}, [NAN, 0.0]),
    ("rocp", {"timeperiod": 1}, {"x": [0.0, 5.0]}, [NAN, 0.0]),
    ("rocr", {"timeperiod": 1}, {"x": [0.0, 5.0]}, [NAN, 0.0]),
    ("rocr100", {"timeperiod": 1}, {"x": [0.0, 5.0]}, [NAN, 0.0]),
    # period 0 compares each price with itself
    ("mom", {"timeperiod": 0}, {"x": [3.0, 4.0]}, [0.0, 0.0]),
    ("roc", {"timeperiod": 0}, {"x": [3.0, 4.0]}, [0.0, 0.0]),
    ("rocp", {"timeperiod": 0}, {"x": [3.0, 4.0]}, [0.0, 0.0]),
    ("rocr", {"timeperiod": 0}, {"x": [3.0, 4.0]}, [1.0, 1.0]),
    ("rocr100", {"timeperiod": 0}, {"x": [3.0, 0.0]}, [100.0, 0.0]),
    ("cmo", {"timeperiod": 0}, {"x": [3.0, 4.0]}, [NAN, NAN]),
    ("trix", {"timeperiod": 1}, {"x": [3.0, 4.0, 5.0]}, [NAN, NAN, NAN]),
    ("cmo", {"timeperiod": 2}, {"x": [1.0, 2.0, 4.0, 3.0]}, [NAN, NAN, 100.0, 20.0]),
    ("cmo", {"timeperiod": 3}, {"x": [100.7] * 6}, [NAN, NAN, NAN, 0.0, 0.0, 0.0]),
    # null and NaN rows are skipped by the indicator
    ("mom", {"timeperiod": 1}, {"x": [1.0, None, 3.0]}, [NAN, None, 2.0]),
    ("mom", {"timeperiod": 2}, {"x": [1.0, NAN, 2.0, 3.0]}, [NAN, NAN, NAN, 2.0]),
    # the periods are taken as given
    ("apo", {"fastperiod": 2, "slowperiod": 3, "matype": 0}, X5, [NAN, NAN, 0.5, 1.5, 1.5]),
    ("apo", {"fastperiod": 3, "slowperiod": 2, "matype": 0}, X5, [NAN, NAN, -0.5, -1.5, -1.5]),
    ("apo", {"fastperiod": 2, "slowperiod": 3, "matype": 1}, X5, [NAN, NAN, 0.5, 1.5, 1.0 / 3.0]),
    ("ppo", {"fastperiod": 2, "slowperiod": 3, "matype": 0}, X5, [NAN, NAN, 25.0, 30.0, 25.0]),
    # a slow average of 0 has no percentage
    ("ppo", {"fastperiod": 1, "slowperiod": 2, "matype": 0}, {"x": [1.0, -1.0, 2.0]}, [NAN, NAN, 300.0]),
    ("apo", {"fastperiod": 2, "slowperiod": 3, "matype": 0}, {"x": []}, []),
]


@pytest.mark.parametrize("name,kwargs,cols,want", MOMENTUM, ids=[f"{c[0]}-{i}" for i, c in enumerate(MOMENTUM)])
def test_momentum_values(name, kwargs, cols, want):
    check(name, kwargs, cols, want)


def test_trix_warmup_and_matype_rule():
    xs = [100.0 + math.sin(i / 2.0) * 3 + i * 0.5 for i in range(40)]
    df = frame(x=xs)
    trix = run_everywhere("trix", df, ["x"], {"timeperiod": 2}).to_list()
    assert all(math.isnan(v) for v in trix[:4]) and all(math.isfinite(v) for v in trix[4:])
    trix5 = df.select(plugin("trix", "x", timeperiod=5))["x"].to_list()
    assert sum(math.isnan(v) for v in trix5) == 13
    for name in ("apo", "ppo"):
        sma = df.select(plugin(name, "x", fastperiod=3, slowperiod=7, matype=0))["x"].to_list()
        for byte in (9, 255):
            same(df.select(plugin(name, "x", fastperiod=3, slowperiod=7, matype=byte))["x"].to_list(), sma)
        ema = df.select(plugin(name, "x", fastperiod=3, slowperiod=7, matype=1))["x"].to_list()
        assert not eq(ema, sma)


# ------------------------------------------------------------ MACD and overlap

WAVE = [100.0 + math.sin(i / 3.0) * 5 + i * 0.1 for i in range(60)]


def struct_rows(name, xs, **kwargs):
    return values(run_everywhere(name, frame(x=xs), ["x"], kwargs))


def test_macd_forms():
    ext = dict(fastperiod=12, fastmatype=1, slowperiod=26, slowmatype=1, signalperiod=9, signalmatype=1)
    y = run_everywhere("macdext", frame(x=WAVE), ["x"], ext)
    assert y.dtype == pl.Struct({"macd": pl.Float64, "signal": pl.Float64, "hist": pl.Float64})
    got = values(y)
    assert all(math.isnan(v) for r in got[:33] for v in r) and all(math.isfinite(v) for v in got[33])
    # all three exponential: the classic MACD, periods ordered
    assert eq(got, struct_rows("macd", WAVE, fast=12, slow=26, signal=9))
    assert eq(got, struct_rows("macdext", WAVE, **{**ext, "fastperiod": 26, "slowperiod": 12}))
    # any other kinds take the periods as given
    sma = dict(ext, fastmatype=0, slowmatype=0, signalmatype=0)
    plain = struct_rows("macdext", WAVE, **sma)
    assert not eq(plain, struct_rows("macdext", WAVE, **{**sma, "fastperiod": 26, "slowperiod": 12}))
    for byte in (9, 255):
        assert eq(plain, struct_rows("macdext", WAVE, **dict(sma, slowmatype=byte)))
    # fast 2, slow 3, signal 2 over SMAs by hand
    xs = [1.0, 2.0, 4.0, 8.0, 16.0]
    tiny = struct_rows("macdext", xs, fastperiod=2, fastmatype=0, slowperiod=3, slowmatype=0, signalperiod=2,
                       signalmatype=0)
    m3, m4, m5 = 3.0 - 7 / 3, 6.0 - 14 / 3, 12.0 - 28 / 3
    same(tiny[3], [m4, (m3 + m4) / 2, m4 - (m3 + m4) / 2])
    same(tiny[4], [m5, (m4 + m5) / 2, m5 - (m4 + m5) / 2])
    fix = values(run_everywhere("macdfix", frame(x=WAVE), ["x"], {"signalperiod": 9}))
    assert all(math.isnan(v) for r in fix[:33] for v in r) and all(math.isfinite(v) for r in fix[33:] for v in r)
    empty = frame(x=[]).select(plugin("macdfix", "x", signalperiod=9).alias("y"))["y"]
    assert empty.dtype == pl.Struct({"macd": pl.Float64, "signal": pl.Float64, "hist": pl.Float64}) and len(empty) == 0


def test_macd_null_and_nan_rows():
    xs = WAVE[:5] + [None] + WAVE[5:10] + [NAN] + WAVE[10:]
    got = struct_rows("macdfix", xs, signalperiod=9)
    assert got[5] == [None, None, None] and all(math.isnan(v) for v in got[11])
    plain = struct_rows("macdfix", WAVE, signalperiod=9)
    assert eq([r for i, r in enumerate(got) if i not in (5, 11)], plain)


def kama_values(xs, n):
    out, value = [], 0.0
    for c, x in enumerate(xs):
        if c < n:
            out.append(NAN)
            continue
        window = xs[c - n:c + 1]
        if c == n:
            value = window[-2]
        vol = sum(abs(window[i] - window[i - 1]) for i in range(1, len(window)))
        er = 0.0 if vol == 0 else abs(window[-1] - window[0]) / vol
        sc = er * (2.0 / 3.0 - 2.0 / 31.0) + 2.0 / 31.0
        value = value + (x - value) * (sc * sc)
        out.append(value)
    return out


LINE = [float(i) for i in range(1, 11)]
KAMA_X = [1.0, 2.0, 3.0, 5.0, 4.0, 4.5, 9.0]

OVERLAP = [
    ("trima", {"timeperiod": 5}, {"x": LINE}, [NAN] * 4 + [3.0, 4.0, 5.0, 6.0, 7.0, 8.0]),
    ("trima", {"timeperiod": 4}, {"x": [1.0, 2.0, 4.0, 8.0, 16.0]}, [NAN, NAN, NAN, 3.5, 7.0]),
    ("trima", {"timeperiod": 0}, {"x": [1.0, 2.0]}, [NAN, NAN]),
    ("trima", {"timeperiod": 1}, {"x": [1.0, None, 2.0]}, [1.0, None, 2.0]),
    ("midpoint", {"timeperiod": 3}, {"x": [1.0, 5.0, 3.0, 2.0, 4.0]}, [NAN, NAN, 3.0, 3.5, 3.0]),
    ("midpoint", {"timeperiod": 0}, {"x": [1.0, 5.0]}, [1.0, 5.0]),
    ("midpoint", {"timeperiod": 1}, {"x": [1.0, 5.0]}, [1.0, 5.0]),
    ("midprice", {"timeperiod": 2}, {"h": [3.0, 5.0, 4.0], "l": [1.0, 2.0, 0.0]}, [NAN, 3.0, 2.5]),
    ("midprice", {"timeperiod": 0}, {"h": [3.0, 5.0], "l": [1.0, 2.0]}, [2.0, 3.5]),
    # a null high and a NaN low do not advance the window
    ("midprice", {"timeperiod": 2}, {"h": [3.0, None, 9.0, 4.0], "l": [1.0, 0.0, NAN, 2.0]}, [NAN, None, NAN, 2.5]),
    ("kama", {"timeperiod": 2}, {"x": KAMA_X}, kama_values(KAMA_X, 2)),
    ("kama", {"timeperiod": 0}, {"x": [1.0, 2.0]}, [NAN, NAN]),
    ("dema", {"timeperiod": 2}, {"x": [1.0, 2.0, 3.0, 4.0]}, [NAN, NAN, 3.0, 4.0]),
    ("dema", {"timeperiod": 1}, {"x": [1.0, 7.0]}, [1.0, 7.0]),
    ("t3", {"timeperiod": 1, "vfactor": 0.7}, {"x": [1.0, 7.0]}, [1.0, 7.0]),
    ("t3", {"timeperiod": 0, "vfactor": 0.7}, {"x": [1.0, 7.0]}, [NAN, NAN]),
    ("t3", {"timeperiod": 2, "vfactor": -3.0}, {"x": [2.5] * 7}, [NAN] * 6 + [2.5]),
]


@pytest.mark.parametrize("name,kwargs,cols,want", OVERLAP, ids=[f"{c[0]}-{i}" for i, c in enumerate(OVERLAP)])
def test_overlap_values(name, kwargs, cols, want):
    check(name, kwargs, cols, want)


def test_overlap_warmups_and_inputs():
    df = frame(x=WAVE)
    for name, kwargs, nans in [("trima", {"timeperiod": 5}, 4), ("kama", {"timeperiod": 10}, 10),
                               ("dema", {"timeperiod": 5}, 8), ("t3", {"timeperiod": 5, "vfactor": 0.7}, 24),
                               ("t3", {"timeperiod": 5, "vfactor": -1.0}, 24)]:
        got = df.select(plugin(name, "x", **kwargs))["x"].to_list()
        assert all(math.isnan(v) for v in got[:nans]) and not math.isnan(got[nans]), name
    # midprice: the result follows the shorter input; the name the first input
    hi, lo = pl.Series("hi", [3.0, 5.0, 4.0, 6.0]), pl.Series("lo", [1.0, 2.0, 0.0])
    out = pl.select(plugin("midprice", hi, lo, timeperiod=2))
    assert out.columns == ["hi"] and len(out) == 3
