"""The TA indicator plugins through real Polars queries: documented values
(eager, lazy and the streaming engine agree; chunked and sliced inputs give
the one-chunk result), warm-ups, null and NaN rows, and input handling."""

import math

import polars as pl
import pytest

from norvalis.plugins import plugin
from _custom_support import run_columns
from _support import raw_plugin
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
    # midprice: the name of the first input; inputs of different lengths refused
    hi, lo = pl.Series("hi", [3.0, 5.0, 4.0, 6.0]), pl.Series("lo", [1.0, 2.0, 0.0])
    out = pl.select(plugin("midprice", hi, pl.concat([lo, pl.Series([1.0])]), timeperiod=2))
    assert out.columns == ["hi"] and len(out) == 4
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `midprice` got input columns of lengths 4, 3: "):
        pl.select(plugin("midprice", hi, lo, timeperiod=2))


# ------------------------------------------------------------ momentum over bars

def bars(n, seed=3):
    import random

    rng = random.Random(seed)
    h, l, c, price = [], [], [], 100.0
    for _ in range(n):
        price += rng.gauss(0, 1)
        lo, hi = price - rng.random(), price + rng.random()
        h.append(hi)
        l.append(lo)
        c.append(lo + (hi - lo) * rng.random())
    return {"h": h, "l": l, "c": c}


HLC = {"plus_di": 3, "minus_di": 3, "dx": 3, "adx": 3, "adxr": 3, "plus_dm": 2, "minus_dm": 2, "cci": 3,
       "willr": 3, "aroonosc": 2}
BAR_NAMES = ["h", "l", "c"]


def bar_frame(cols, n_inputs):
    return frame(**{k: cols[k] for k in BAR_NAMES[:n_inputs]})


@pytest.mark.parametrize("name,first", [("plus_di", 15), ("minus_di", 15), ("dx", 15), ("aroonosc", 15), ("adx", 28),
                                        ("adxr", 41), ("plus_dm", 14), ("minus_dm", 14), ("cci", 14), ("willr", 14)])
def test_bar_momentum_warmups(name, first):
    n_inputs = HLC[name]
    df = bar_frame(bars(60), n_inputs)
    got = run_everywhere(name, df, BAR_NAMES[:n_inputs], {"timeperiod": 14}).to_list()
    assert all(math.isnan(v) for v in got[:first - 1]) and all(math.isfinite(v) for v in got[first - 1:]), name
    # null rows stay null and do not count; periods 0 (and 1 where unusable) give NaN on every counted row
    holed = df.with_columns(pl.when(pl.int_range(pl.len()) == 1).then(None).otherwise(pl.col("h")).alias("h"))
    got = holed.select(plugin(name, *BAR_NAMES[:n_inputs], timeperiod=14).alias("y"))["y"].to_list()
    assert got[1] is None and math.isnan(got[first - 1]) and math.isfinite(got[first])
    for n in (0, 1) if name in ("adx", "adxr", "cci", "willr", "aroonosc") else (0,):
        got = holed.select(plugin(name, *BAR_NAMES[:n_inputs], timeperiod=n).alias("y"))["y"].to_list()
        assert got[1] is None and all(math.isnan(v) for v in got[:1] + got[2:]), (name, n)


def test_flat_and_repeated_bars():
    flat = frame(h=[100.7] * 20, l=[100.7] * 20, c=[100.7] * 20)
    for name in ("plus_di", "minus_di", "dx", "adx", "adxr"):
        got = flat.select(plugin(name, *BAR_NAMES[:HLC[name]], timeperiod=3).alias("y"))["y"].to_list()
        assert all(math.isnan(v) for v in got), name
    for name, first in (("plus_dm", 2), ("minus_dm", 2), ("cci", 2), ("willr", 2), ("aroonosc", 3)):
        got = flat.select(plugin(name, *BAR_NAMES[:HLC[name]], timeperiod=3).alias("y"))["y"].to_list()
        assert got[first:] == [0.0] * (20 - first), name
    got = flat.select(plugin("ultosc", "h", "l", "c", timeperiod1=2, timeperiod2=3, timeperiod3=4).alias("y"))
    assert set(got["y"].to_list()[5:]) == {0.0}
    repeated = frame(h=[5.0] * 12, l=[4.0] * 12, c=[4.5] * 12)
    for name in ("plus_di", "minus_di", "dx", "adx", "adxr"):
        got = repeated.select(plugin(name, "h", "l", "c", timeperiod=3).alias("y"))["y"].to_list()
        assert got[-1] == 0.0, name


BAR_CASES = [
    ("willr", {"timeperiod": 3}, {"h": [10.0, 11.0, 12.0], "l": [8.0, 9.0, 10.0], "c": [9.0, 10.0, 10.0]},
     [NAN, NAN, -50.0]),
    ("cci", {"timeperiod": 2}, {"h": [3.0, 2.0], "l": [1.0, 2.0], "c": [2.0, 2.0]}, [NAN, 0.0]),
    ("aroonosc", {"timeperiod": 2}, {"h": [1.0, 3.0, 2.0], "l": [1.0, 0.0, 0.5]}, [NAN, NAN, 0.0]),
    ("aroonosc", {"timeperiod": 2}, {"h": [1.0, 2.0, 3.0], "l": [1.0, 0.0, 0.5]}, [NAN, NAN, 50.0]),
    ("plus_dm", {"timeperiod": 1}, {"h": [5.0, 7.0, 6.0, 9.0], "l": [4.0, 3.0, 5.0, 4.0]}, [NAN, 2.0, 0.0, 3.0]),
    ("minus_dm", {"timeperiod": 1}, {"h": [5.0, 7.0, 6.0, 9.0], "l": [4.0, 3.0, 5.0, 4.0]}, [NAN, 0.0, 0.0, 0.0]),
    ("minus_dm", {"timeperiod": 1}, {"h": [5.0, 5.0], "l": [4.0, 1.0]}, [NAN, 3.0]),
    ("plus_di", {"timeperiod": 3}, {"h": [5.0, None, 6.0, 7.0, 6.5, 8.0], "l": [4.0, 4.0, 5.0, 5.5, 5.0, 6.0],
                                    "c": [4.5, 4.5, 5.5, 6.0, 6.0, 7.0]}, None),
    ("sar", {"optinacceleration": 0.02, "optinmaximum": 0.2}, {"h": [10.0, 11.0, 12.0, 12.5], "l": [9.0, 9.5, 10.5, 11.0]},
     [NAN, 9.0, 9.04, 9.04 + 0.04 * (12 - 9.04)]),
    ("sar", {"optinacceleration": 0.02, "optinmaximum": 0.2}, {"h": [10.0, 9.8], "l": [9.0, 8.5]}, [NAN, 10.0]),
    ("sar", {"optinacceleration": 0.02, "optinmaximum": 0.2}, {"h": [10.0, 11.0], "l": [9.0, 8.5]}, [NAN, 11.0]),
    ("sar", {"optinacceleration": 0.02, "optinmaximum": 0.2}, {"h": [5.0] * 5, "l": [4.0] * 5}, [NAN, 5.0, 4.0, 5.0, 4.0]),
    ("ultosc", {"timeperiod1": 0, "timeperiod2": 0, "timeperiod3": 0}, {"h": [2.0, 3.0, 4.0], "l": [1.0, 2.0, 3.0],
                                                                     "c": [1.5, 2.5, 3.5]}, [NAN, 0.0, 0.0]),
    ("adx", {"timeperiod": 14}, {"h": [], "l": [], "c": []}, []),
]


@pytest.mark.parametrize("name,kwargs,cols,want", BAR_CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(BAR_CASES)])
def test_bar_momentum_values(name, kwargs, cols, want):
    if want is None:
        # the null row is skipped: Wilder's sums run over the counted rows only
        counted = [(h, l, c) for h, l, c in zip(cols["h"], cols["l"], cols["c"]) if h is not None]
        plus = plus_di_reference(counted, kwargs["timeperiod"])
        want = plus[:1] + [None] + plus[1:]
    check(name, kwargs, cols, want)


def plus_di_reference(bars, n):
    out, s_tr, s_p = [NAN], 0.0, 0.0
    for k in range(1, len(bars)):
        (h, l, c), (ph, pl_, pc) = bars[k], bars[k - 1]
        tr = max(h - l, abs(h - pc), abs(l - pc))
        up, down = h - ph, pl_ - l
        p = up if up > 0 and up > down else 0.0
        if k < n:
            s_tr, s_p = s_tr + tr, s_p + p
            out.append(NAN)
        else:
            s_tr, s_p = tr + (s_tr - s_tr / n), p + (s_p - s_p / n)
            out.append(s_p * 100.0 / s_tr)
    return out


def test_ultosc_weights_follow_record_order():
    cols = bars(80, seed=9)
    df = frame(**cols)
    a = run_everywhere("ultosc", df, BAR_NAMES, dict(timeperiod1=7, timeperiod2=14, timeperiod3=28)).to_list()
    b = df.select(plugin("ultosc", *BAR_NAMES, timeperiod1=28, timeperiod2=14, timeperiod3=7))["h"].to_list()
    first = next(i for i, v in enumerate(a) if not math.isnan(v))
    assert first == next(i for i, v in enumerate(b) if not math.isnan(v))
    assert all(0.0 <= v <= 100.0 for v in a[first:]) and a[first:] != b[first:]


# ------------------------------------------------------------ two-field momentum

def test_aroon_and_stochastics():
    cols = bars(60, seed=4)
    df = frame(**cols)
    specs = [
        ("aroon", 2, {"timeperiod": 14}, ("down", "up"), 14),
        ("stoch", 3, dict(fastk_period=5, slowk_period=3, slowk_matype=0, slowd_period=3, slowd_matype=0),
         ("slowk", "slowd"), 8),
        ("stochf", 3, dict(fastk_period=5, fastd_period=3, fastd_matype=0), ("fastk", "fastd"), 6),
        ("stochrsi", 1, dict(timeperiod=14, fastk_period=5, fastd_period=3, fastd_matype=0), ("fastk", "fastd"), 20),
    ]
    for name, n, kwargs, fields, nans in specs:
        y = run_everywhere(name, df, BAR_NAMES[:n] if n > 1 else ["c"], kwargs)
        assert y.dtype == pl.Struct({f: pl.Float64 for f in fields}) and y.name == "y"
        got = values(y)
        assert all(math.isnan(v) for r in got[:nans] for v in r), name
        assert all(0.0 <= v <= 100.0 for r in got[nans:] for v in r), name
    aroon = values(frame(h=[1.0, 3.0, 2.0], l=[1.0, 0.0, 0.5]).select(plugin("aroon", "h", "l", timeperiod=2))["h"])
    assert eq(aroon, [[NAN, NAN], [NAN, NAN], [50.0, 50.0]])


def test_matype_bytes_select_the_average():
    df = frame(**bars(60, seed=5))
    kw = dict(fastk_period=5, slowk_period=3, slowk_matype=0, slowd_period=3, slowd_matype=0)
    sma = values(df.select(plugin("stoch", *BAR_NAMES, **kw).alias("y"))["y"])
    for byte in (9, 200):
        got = values(df.select(plugin("stoch", *BAR_NAMES, **dict(kw, slowk_matype=byte, slowd_matype=byte))
                               .alias("y"))["y"])
        assert eq(got, sma)
    ema = values(df.select(plugin("stoch", *BAR_NAMES, **dict(kw, slowd_matype=1)).alias("y"))["y"])
    assert not eq(ema, sma)


def test_struct_rows_for_null_and_nan_inputs():
    df = frame(h=[5.0, None, 6.0, None, 7.0], l=[4.0, 4.0, NAN, NAN, 5.0])
    got = values(df.select(plugin("aroon", "h", "l", timeperiod=1).alias("y"))["y"])
    assert got[1] == [None, None] and got[3] == [None, None] and all(math.isnan(v) for v in got[2])


def test_stochrsi_without_a_range_gives_nan():
    df = frame(x=[float(i % 7) for i in range(30)])
    got = values(run_everywhere("stochrsi", df, ["x"], dict(timeperiod=3, fastk_period=0, fastd_period=3,
                                                             fastd_matype=0)))
    assert len(got) == 30 and all(math.isnan(v) for r in got for v in r)


def test_struct_inputs_of_different_lengths():
    h, l = pl.Series("h", [5.0, 6.0, 7.0, 8.0]), pl.Series("l", [4.0, 5.0, 6.0])
    c3, c1 = pl.Series("c", [4.5, 5.5, 6.5]), pl.Series("c", [4.5])
    kw = dict(fastk_period=2, fastd_period=1, fastd_matype=0)
    for cols, lengths in (((h, l, c3), "4, 3, 3"), ((h[:2], l, c3), "2, 3, 3"), ((h, l, c1), "4, 3, 1")):
        with pytest.raises(pl.exceptions.ComputeError, match=f"plugin `stochf` got input columns of lengths {lengths}: "):
            pl.select(plugin("stochf", *cols, **kw))
    # a one-row input is a literal: the close held at 4.5 on every row
    held = pl.select(plugin("stochf", h[:3], l, pl.Series("c", [4.5] * 3), **kw))["h"]
    out = pl.select(plugin("stochf", h[:3], l, c1, **kw))["h"]
    assert len(out) == 3 and out.equals(held)


# ------------------------------------------------------------ statistics

V5 = {"x": [1.0, 2.0, 3.0, 4.0, 10.0]}
R4 = {"x": [1.0, 2.0, 3.0, 4.0]}

STATISTICS = [
    ("var", {"timeperiod": 3, "nbdev": 1.0}, V5, [NAN, NAN, 2 / 3, 2 / 3, 86 / 9]),
    ("var", {"timeperiod": 3, "nbdev": 2.0}, V5, [NAN, NAN, 2 / 3, 2 / 3, 86 / 9]),
    ("stddev", {"timeperiod": 3, "nbdev": 1.0}, V5, [NAN, NAN, math.sqrt(2 / 3), math.sqrt(2 / 3), math.sqrt(86 / 9)]),
    ("stddev", {"timeperiod": 3, "nbdev": -2.0}, V5,
     [NAN, NAN, -2 * math.sqrt(2 / 3), -2 * math.sqrt(2 / 3), -2 * math.sqrt(86 / 9)]),
    ("var", {"timeperiod": 3, "nbdev": 1.0}, {"x": [1.0, None, 2.0, 3.0, 4.0]}, [NAN, None, NAN, 2 / 3, 2 / 3]),
    ("var", {"timeperiod": 1, "nbdev": 1.0}, {"x": [1.0, 5.0]}, [0.0, 0.0]),
    ("stddev", {"timeperiod": 0, "nbdev": 1.0}, {"x": [1.0, 5.0]}, [NAN, NAN]),
    ("linearreg", {"timeperiod": 4}, R4, [NAN, NAN, NAN, 4.0]),
    ("tsf", {"timeperiod": 4}, R4, [NAN, NAN, NAN, 5.0]),
    ("linearreg_slope", {"timeperiod": 4}, R4, [NAN, NAN, NAN, 1.0]),
    ("linearreg_intercept", {"timeperiod": 4}, R4, [NAN, NAN, NAN, 1.0]),
    ("linearreg_angle", {"timeperiod": 4}, R4, [NAN, NAN, NAN, 45.0]),
    ("linearreg", {"timeperiod": 4}, {"x": [5.0] * 4}, [NAN, NAN, NAN, 5.0]),
    ("linearreg_angle", {"timeperiod": 4}, {"x": [5.0] * 4}, [NAN, NAN, NAN, 0.0]),
    ("tsf", {"timeperiod": 1}, {"x": [5.0, 6.0]}, [NAN, NAN]),
    ("correl", {"timeperiod": 3}, {"x": [1.0, 2.0, 3.0], "y": [5.0, 5.0, 5.0]}, [NAN, NAN, NAN]),
    ("correl", {"timeperiod": 3}, {"x": [1.0, 2.0, 3.0], "y": [2.0, 4.0, 6.0]}, [NAN, NAN, 1.0]),
    ("correl", {"timeperiod": 2}, {"x": [1.0, NAN, 2.0], "y": [1.0, 2.0, 3.0]}, [NAN, NAN, 1.0]),
    # a constant non-dyadic window has no spread, whatever its sums round to
    ("correl", {"timeperiod": 3}, {"x": [100.7] * 4, "y": [1.0, 2.0, 4.0, 3.0]}, [NAN] * 4),
    ("beta", {"timeperiod": 2}, {"x": [100.0, 110.0, 99.0], "y": [100.0, 120.0, 96.0]}, [NAN, NAN, 2.0]),
    ("beta", {"timeperiod": 2}, {"x": [100.0, 120.0, 96.0], "y": [100.0, 110.0, 99.0]}, [NAN, NAN, 0.5]),
    ("beta", {"timeperiod": 0}, {"x": [100.0, 110.0, 99.0], "y": [100.0, 120.0, 96.0]}, [NAN, 0.0, 0.0]),
    ("beta", {"timeperiod": 1}, {"x": [100.0, 110.0, 99.0], "y": [100.0, 120.0, 96.0]}, [NAN, 0.0, 0.0]),
]


@pytest.mark.parametrize("name,kwargs,cols,want", STATISTICS, ids=[f"{c[0]}-{i}" for i, c in enumerate(STATISTICS)])
def test_statistics_values(name, kwargs, cols, want):
    check(name, kwargs, cols, want)


def test_statistics_share_the_generated_kernels():
    df = frame(**bars(200, seed=8))
    for name in ("linearreg", "linearreg_slope", "linearreg_intercept", "linearreg_angle", "tsf", "correl", "beta"):
        cols = ["h", "c"] if name in ("correl", "beta") else ["c"]
        ours = df.select(plugin(name, *cols, timeperiod=9))["h" if len(cols) == 2 else "c"]
        assert ours.equals(df.select(plugin("ta_" + name, *cols, timeperiod=9))[cols[0]]), name


# ------------------------------------------------------------ volatility and volume

HLC5 = {"h": [10.0, 11.0, 12.0, 13.0, 12.0], "l": [8.0, 9.0, 10.0, 11.0, 9.0], "c": [9.0, 10.0, 11.0, 12.0, 10.0]}
HLCV = {"h": [10.0, 11.0, 12.0, 12.0, 13.0], "l": [8.0, 9.0, 10.0, 12.0, 11.0], "c": [9.0, 11.0, 10.0, 12.0, 12.5],
        "v": [100.0, 200.0, 300.0, 50.0, 100.0]}

VOLUME = [
    ("trange", {}, HLC5, [NAN, 2.0, 2.0, 2.0, 3.0]),
    ("atr", {"timeperiod": 3}, HLC5, [NAN, NAN, NAN, 2.0, 7 / 3]),
    ("atr", {"timeperiod": 1}, HLC5, [NAN, 2.0, 2.0, 2.0, 3.0]),
    ("atr", {"timeperiod": 0}, HLC5, [NAN] * 5),
    ("natr", {"timeperiod": 3}, HLC5, [NAN, NAN, NAN, 2.0 / 12 * 100, 7 / 3 / 10 * 100]),
    ("natr", {"timeperiod": 1}, {"h": [1.0, 2.0, 2.0], "l": [0.0, 0.0, 1.0], "c": [0.5, 0.0, 1.5]},
     [NAN, 0.0, 2.0 / 1.5 * 100]),
    # the bar after a null or NaN row takes the last valid close
    ("trange", {}, {"h": [10.0, 50.0, 51.0, 12.0], "l": [8.0, None, 1.0, 10.0], "c": [9.0, 1.0, NAN, 11.0]},
     [NAN, None, NAN, 3.0]),
    ("ad", {}, HLCV, [0.0, 200.0, -100.0, -100.0, -50.0]),
    ("ad", {}, {"h": [10.0, 11.0, 12.0], "l": [8.0, 9.0, 10.0], "c": [9.0, None, 12.0], "v": [100.0, 200.0, NAN]},
     [0.0, None, NAN]),
    ("adosc", {"fastperiod": 2, "slowperiod": 3}, HLCV, [NAN, NAN, -200 / 3, -400 / 9, -475 / 27]),
    ("adosc", {"fastperiod": 3, "slowperiod": 2}, HLCV, [NAN, NAN, 200 / 3, 400 / 9, 475 / 27]),
    ("adosc", {"fastperiod": 0, "slowperiod": 2}, HLCV, [NAN] * 5),
    ("ad", {}, {"h": [], "l": [], "c": [], "v": []}, []),
]


@pytest.mark.parametrize("name,kwargs,cols,want", VOLUME, ids=[f"{c[0]}-{i}" for i, c in enumerate(VOLUME)])
def test_volatility_and_volume_values(name, kwargs, cols, want):
    check(name, kwargs, cols, want)


# ------------------------------------------------------------ price transforms

def one_row(name, *prices):
    cols = {f"p{i}": [p] for i, p in enumerate(prices)}
    return frame(**cols).select(plugin(name, *cols).alias("y"))["y"].to_list()[0]


def junk_kwargs_expr(name, *cols):
    """The plugin called with keyword bytes that are no pickle at all."""
    from unittest import mock

    import polars.plugins as pp

    from norvalis.plugins import lib_path

    with mock.patch.object(pp, "_serialize_kwargs", lambda _: b"\x00not a pickle"):
        return pp.register_plugin_function(plugin_path=lib_path(), function_name=name, args=[pl.col(c) for c in cols],
                                           kwargs={"_": 0}, is_elementwise=False)


def test_price_transforms_follow_their_order_of_operations():
    assert one_row("typprice", 0.1, 0.2, 0.3) == 0.20000000000000004
    assert one_row("typprice", 0.1, 0.1, 0.7) == 0.3
    assert one_row("avgprice", 0.1, 0.2, 0.3, 0.4) == 0.25
    assert one_row("avgprice", 0.4, 0.3, 0.2, 0.1) == 0.24999999999999997
    assert one_row("wclprice", 1.0, 2.0, 3.0) == 2.25
    assert one_row("medprice", 0.1, 0.2) == 0.15000000000000002
    assert math.isnan(one_row("medprice", INF, -INF))


def test_price_transform_rows_and_inputs():
    cols = {"o": [1.0, None, 3.0, NAN], "h": [2.0, 2.0, NAN, 4.0], "l": [0.5, 1.0, 2.0, 3.0], "c": [1.5, 1.0, 2.5, 3.5]}
    check("avgprice", {}, cols, [1.25, None, NAN, NAN])
    check("medprice", {}, {"h": cols["h"], "l": cols["l"]}, [1.25, 1.5, NAN, 3.5])
    # an extra input is refused; a one-row input is repeated down the others
    h, l, c = pl.Series("h", [2.0, 4.0]), pl.Series("l", [1.0, 2.0]), pl.Series("c", [1.5])
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `typprice` takes 3 input columns, got 4"):
        pl.select(raw_plugin("typprice", h, l, c, pl.Series("s", ["x", "y"])))
    out = pl.select(raw_plugin("typprice", h, l, c))
    assert out.columns == ["h"] and out["h"].to_list() == [1.5, 2.5]


def test_plugins_without_a_record_never_read_the_keyword_bytes():
    df = frame(**{k: v[:4] for k, v in HLCV.items()})
    for name, cols in [("avgprice", "hlcv"), ("medprice", "hl"), ("typprice", "hlc"), ("wclprice", "hlc"),
                       ("trange", "hlc"), ("ad", "hlcv"), ("ht_dcperiod", "c"), ("ht_phasor", "c"),
                       ("ht_trendmode", "c")]:
        want = df.select(plugin(name, *cols).alias("y"))["y"]
        assert df.select(junk_kwargs_expr(name, *cols).alias("y"))["y"].equals(want), name
    with pytest.raises(pl.exceptions.ComputeError, match="could not parse kwargs"):
        df.select(junk_kwargs_expr("atr", "h", "l", "c"))


# ------------------------------------------------------------ Hilbert transform

def ht_prices(n):
    return [100.0 + 10 * math.sin(2 * math.pi * i / 20) + 0.1 * i for i in range(n)]


def test_hilbert_warmups():
    df = frame(x=ht_prices(40))
    first = {"ht_dcperiod": 32, "ht_dcphase": 40, "ht_trendline": 40}
    for name, nans in first.items():
        got = run_everywhere(name, df, ["x"], {}).to_list()
        assert all(math.isnan(v) for v in got[:nans]) and all(math.isfinite(v) for v in got[nans:]), name
    phasor = values(run_everywhere("ht_phasor", df, ["x"], {}))
    assert all(math.isnan(v) for r in phasor[:32] for v in r) and all(math.isfinite(v) for r in phasor[32:] for v in r)
    sine = values(run_everywhere("ht_sine", df, ["x"], {}))
    assert all(math.isnan(v) for r in sine for v in r)
    mode = run_everywhere("ht_trendmode", df, ["x"], {})
    assert mode.dtype == pl.Int32 and mode.to_list() == [0] * 40
    long = frame(x=ht_prices(120))
    for name in ("ht_dcphase", "ht_trendline"):
        got = long.select(plugin(name, "x"))["x"].to_list()
        assert math.isnan(got[62]) and all(math.isfinite(v) for v in got[63:]), name
    modes = long.select(plugin("ht_trendmode", "x"))["x"].to_list()
    assert set(modes) <= {0, 1}


def test_hilbert_null_and_nan_rows():
    xs = [None] * 10 + ht_prices(50)
    got = frame(x=xs).select(plugin("ht_dcperiod", "x"))["x"].to_list()
    assert got[:10] == [None] * 10 and math.isnan(got[41]) and math.isfinite(got[42])
    xs = ht_prices(80)
    holed = xs[:40] + [NAN, None] + xs[40:]
    df = frame(x=holed)
    plain = frame(x=xs)
    for name in ("ht_dcperiod", "ht_trendline"):
        got = df.select(plugin(name, "x"))["x"].to_list()
        assert math.isnan(got[40]) and got[41] is None
        assert eq(got[:40] + got[42:], plain.select(plugin(name, "x"))["x"].to_list())
    mode = df.select(plugin("ht_trendmode", "x"))["x"].to_list()
    assert mode[40] is None and mode[41] is None and None not in mode[:40] + mode[42:]
    phasor = values(df.select(plugin("ht_phasor", "x"))["x"])
    assert all(math.isnan(v) for v in phasor[40]) and phasor[41] == [None, None]
    assert df.select(plugin("ht_phasor", "x"))["x"].null_count() == 0


def test_every_ta_plugin_is_exported_and_has_a_helper():
    import ctypes

    from norvalis import plugins
    from norvalis._rows_ta import ROWS

    subsystem = ("mom roc rocp rocr rocr100 trix cmo apo ppo macdext macdfix adx adxr dx plus_di minus_di plus_dm "
                 "minus_dm cci willr ultosc aroonosc sar aroon stoch stochf stochrsi trima midpoint midprice kama t3 "
                 "dema stddev var linearreg linearreg_angle linearreg_intercept linearreg_slope tsf correl beta atr natr "
                 "trange ad adosc avgprice medprice typprice wclprice ht_dcperiod ht_dcphase ht_phasor ht_sine "
                 "ht_trendline ht_trendmode").split()
    assert len(subsystem) == 57 and set(subsystem) <= set(ROWS)
    lib = ctypes.CDLL(plugins.lib_path())
    for name in ROWS:
        assert hasattr(lib, "_polars_plugin_" + name) and hasattr(lib, "_polars_plugin_field_" + name), name
        assert callable(getattr(plugins, name))


def test_rolling_variance_and_deviation():
    xs = [1.0, 2.0, 3.0, 5.0, 5.0, 5.0]
    same(run_columns("ta_var", [xs], period=3, nbdev=9.0)[0], [NAN, NAN, 2 / 3, 14 / 9, 8 / 9, 0.0])
    same(run_columns("ta_stddev", [xs], period=3, nbdev=-2.0)[0][:5], [NAN, NAN, -2 * math.sqrt(2 / 3),
                                                                      -2 * math.sqrt(14 / 9), -2 * math.sqrt(8 / 9)])
    assert all(math.isnan(v) for v in run_columns("ta_var", [xs], period=0, nbdev=1.0)[0])
    assert run_columns("ta_stddev", [xs], period=1, nbdev=3.0)[0] == [0.0] * 6
    # A null or NaN is missing data, not a flat window: NaN while it is held.
    for bad in (None, NAN):
        got = run_columns("ta_var", [[1.0, 2.0, bad, 4.0, 5.0, 7.0, 7.5]], period=3, nbdev=1.0)[0]
        same(got, [NAN, NAN, NAN, NAN, NAN, 14 / 9, 7 / 6])
    with pytest.raises(pl.exceptions.ComputeError, match="missing field `nbdev`"):
        pl.DataFrame({"x": [1.0]}).select(raw_plugin("ta_var", "x", period=3))
