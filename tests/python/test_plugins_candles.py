"""The 61 candlestick plugins through real Polars queries, and through the
plugin exports where Polars hides what matters (keyword bytes, inputs)."""

import ctypes as C
import math
import pickle
import random

import polars as pl
import pytest

from norvalis import plugins
from norvalis.plugins import plugin
from _support import raw_plugin, same
from test_plugin_protocol import (SCHEMA_RELEASE, ArrowSchema, Counter, InputSeries, call, field, last_error, read_result,
                                  records, values_of)

NAN = float("nan")
INF = float("inf")
B = (100, 107, 97, 104)  # background: body 4, range 10, shadows 3 and 3

# plugin: (first valid row on which the pattern tests its rule, codes besides 0.0)
TABLE = {
    "cdl_2crows": (13, {-100}), "cdl_3blackcrows": (14, {-100}), "cdl_3inside": (13, {100, -100}),
    "cdl_3linestrike": (9, {100, -100}), "cdl_3outside": (3, {100, -100}), "cdl_3starsinsouth": (13, {100}),
    "cdl_3whitesoldiers": (13, {100}), "cdl_abandonedbaby": (13, {100, -100}), "cdl_advanceblock": (13, {-100}),
    "cdl_belthold": (11, {100, -100}), "cdl_breakaway": (15, {100, -100}), "cdl_closingmarubozu": (11, {100, -100}),
    "cdl_concealbabyswall": (14, {100}), "cdl_counterattack": (12, {100, -100}), "cdl_darkcloudcover": (12, {-100}),
    "cdl_doji": (11, {100}), "cdl_dojistar": (12, {100, -100}), "cdl_dragonflydoji": (11, {100}),
    "cdl_engulfing": (2, {100, -100}), "cdl_eveningdojistar": (13, {-100}), "cdl_eveningstar": (13, {-100}),
    "cdl_gapsidesidewhite": (8, {100, -100}), "cdl_gravestonedoji": (11, {100}), "cdl_hammer": (12, {100}),
    "cdl_hangingman": (12, {-100}), "cdl_harami": (12, {100, -100}), "cdl_haramicross": (12, {100, -100}),
    "cdl_highwave": (11, {100, -100}), "cdl_hikkake": (3, {100, -100, 200, -200}), "cdl_hikkakemod": (11, {200, -200}),
    "cdl_homingpigeon": (12, {100}), "cdl_identical3crows": (13, {-100}), "cdl_inneck": (12, {-100}),
    "cdl_invertedhammer": (12, {100}), "cdl_kicking": (12, {100, -100}), "cdl_kickingbylength": (12, {100, -100}),
    "cdl_ladderbottom": (15, {100}), "cdl_longleggeddoji": (11, {100}), "cdl_longline": (11, {100, -100}),
    "cdl_marubozu": (11, {100, -100}), "cdl_matchinglow": (7, {100}), "cdl_mathold": (15, {100}),
    "cdl_morningdojistar": (13, {100}), "cdl_morningstar": (13, {100}), "cdl_onneck": (12, {-100}),
    "cdl_piercing": (12, {100}), "cdl_rickshawman": (11, {100}), "cdl_risefall3methods": (15, {100, -100}),
    "cdl_separatinglines": (12, {100, -100}), "cdl_shootingstar": (12, {-100}), "cdl_shortline": (11, {100, -100}),
    "cdl_spinningtop": (11, {100, -100}), "cdl_stalledpattern": (13, {-100}), "cdl_sticksandwich": (8, {100}),
    "cdl_takuri": (11, {100}), "cdl_tasukigap": (8, {100, -100}), "cdl_thrusting": (12, {-100}),
    "cdl_tristar": (13, {100, -100}), "cdl_unique3river": (13, {100}), "cdl_upsidegap2crows": (13, {-100}),
    "cdl_xsidegap3methods": (3, {100, -100}),
}

# One firing example per pattern (its last candle completes it), to follow
# background candles B: (code, candles).
FIXTURES = {
    "cdl_2crows": (-100, [(100, 110, 98, 109), (112, 113, 110, 110.5), (111, 112, 103, 104)]),
    "cdl_3blackcrows": (-100, [(100, 107, 97, 104), (104, 104.5, 99.75, 100), (101, 101.5, 96.75, 97), (98, 98.5, 93.75, 94)]),
    "cdl_3inside": (-100, [(100, 110, 98, 109), (103, 105, 102, 104), (104, 105, 98, 99)]),
    "cdl_3linestrike": (100, [(100, 107, 97, 104), (104, 111, 101, 108), (108, 115, 105, 112), (112, 113, 99, 100)]),
    "cdl_3outside": (100, [(104, 107, 97, 100), (99, 106, 98, 105), (105, 108, 104, 107)]),
    "cdl_3starsinsouth": (100, [(110, 110.5, 94, 104), (108, 108.5, 93, 105), (100, 100.25, 99.25, 99.5)]),
    "cdl_3whitesoldiers": (100, [(100, 104.25, 99, 104), (103, 108.25, 102, 108), (107, 112.25, 106, 112)]),
    "cdl_abandonedbaby": (-100, [(100, 110, 98, 109), (111, 111.5, 110.5, 111.25), (110, 110.25, 102, 103)]),
    "cdl_advanceblock": (-100, [(100, 109.5, 99.5, 108), (106, 111, 105.5, 110), (109, 114, 108.5, 111)]),
    "cdl_belthold": (100, [(100, 109, 100, 106)]),
    "cdl_breakaway": (100, [(109, 110, 98, 100), (99, 99.5, 96.5, 97), (96.5, 97, 95, 95.5), (95, 96, 93.5, 94), (94.5, 99.75, 94, 99.5)]),
    "cdl_closingmarubozu": (100, [(100, 106, 97, 106)]),
    "cdl_concealbabyswall": (100, [(110, 110.25, 99.75, 100), (99, 99.25, 93.75, 94), (93, 95, 91, 92), (95.5, 96, 89.5, 90)]),
    "cdl_counterattack": (100, [(109, 110, 98, 100), (94, 100.5, 93.5, 100)]),
    "cdl_darkcloudcover": (-100, [(100, 110, 98, 109), (111, 112, 103, 104)]),
    "cdl_doji": (100, [(100, 103, 97, 100)]),
    "cdl_dojistar": (-100, [(100, 110, 98, 109), (110, 111, 109.5, 110)]),
    "cdl_dragonflydoji": (100, [(103, 103, 97, 103)]),
    "cdl_engulfing": (100, [(104, 107, 97, 100), (99, 106, 98, 105)]),
    "cdl_eveningdojistar": (-100, [(100, 110, 98, 109), (111, 113, 110.5, 111.5), (110, 111, 102, 103)]),
    "cdl_eveningstar": (-100, [(100, 110, 98, 109), (111, 113, 110.5, 111.5), (110, 111, 102, 103)]),
    "cdl_gapsidesidewhite": (100, [(100, 107, 97, 104), (106, 109, 105.5, 108), (106, 108.5, 105.5, 108)]),
    "cdl_gravestonedoji": (100, [(97, 103, 97, 97)]),
    "cdl_hammer": (100, [(100, 107, 97, 104), (98, 98.5, 93, 98.5)]),
    "cdl_hangingman": (-100, [(100, 107, 97, 104), (106, 106.5, 101, 106.5)]),
    "cdl_harami": (-100, [(100, 110, 98, 109), (103, 104, 102, 104)]),
    "cdl_haramicross": (-100, [(100, 110, 98, 109), (103, 104, 102, 103)]),
    "cdl_highwave": (100, [(100, 105, 95, 101)]),
    "cdl_homingpigeon": (100, [(109, 110, 98, 100), (105, 106, 101, 102)]),
    "cdl_identical3crows": (-100, [(104, 104.5, 99.75, 100), (100, 100.5, 95.75, 96), (96, 96.5, 91.75, 92)]),
    "cdl_inneck": (-100, [(109, 110, 98, 100), (97, 100.5, 96, 100.25)]),
    "cdl_invertedhammer": (100, [(100, 107, 97, 104), (98.5, 104, 98, 99)]),
    "cdl_kicking": (100, [(109, 109.25, 99.75, 100), (110, 119.25, 109.75, 119)]),
    "cdl_kickingbylength": (100, [(109, 109.25, 99.75, 100), (110, 119.25, 109.75, 119)]),
    "cdl_ladderbottom": (100, [(106, 107, 101, 102), (104, 105, 99, 100), (102, 103, 97, 98), (99, 101, 95, 96), (99.5, 103, 99, 102.5)]),
    "cdl_longleggeddoji": (100, [(100, 101, 95, 100.5)]),
    "cdl_longline": (100, [(100, 108, 98, 106)]),
    "cdl_marubozu": (100, [(100, 106.5, 99.5, 106)]),
    "cdl_matchinglow": (100, [(104, 107, 97, 100), (103, 105, 99, 100)]),
    "cdl_mathold": (100, [(100, 110, 98, 109), (111, 111.5, 109.5, 110), (108.5, 109.5, 107.5, 108), (107.5, 108, 106.5, 107), (107.5, 113, 107, 112.5)]),
    "cdl_morningdojistar": (100, [(109, 110, 98, 100), (98, 98.5, 96, 97.5), (99, 107, 98.5, 106)]),
    "cdl_morningstar": (100, [(109, 110, 98, 100), (98, 98.5, 96, 97.5), (99, 107, 98.5, 106)]),
    "cdl_onneck": (-100, [(109, 110, 98, 100), (97, 98.5, 96, 98.25)]),
    "cdl_piercing": (100, [(109, 110, 98, 100), (97, 106, 96, 105)]),
    "cdl_rickshawman": (100, [(100, 103, 97, 100)]),
    "cdl_risefall3methods": (100, [(100, 110, 98, 109), (108, 108.5, 106.5, 107), (107, 107.5, 105.5, 106), (106, 106.5, 104.5, 105), (105.5, 111, 105, 110.5)]),
    "cdl_separatinglines": (100, [(109, 110, 98, 100), (109, 116, 108.75, 115)]),
    "cdl_shootingstar": (-100, [(100, 107, 97, 104), (105, 110, 104.5, 105.5)]),
    "cdl_shortline": (100, [(100, 102, 99, 101)]),
    "cdl_spinningtop": (100, [(100, 105, 96, 102)]),
    "cdl_stalledpattern": (-100, [(100, 109.5, 99.5, 108), (107, 113.25, 106.5, 113), (113, 114, 112.5, 113.5)]),
    "cdl_sticksandwich": (100, [(104, 107, 97, 100), (101, 106, 100.5, 105), (106, 107, 99, 100)]),
    "cdl_takuri": (100, [(103, 103.5, 97, 103.5)]),
    "cdl_tasukigap": (100, [(100, 107, 97, 104), (106, 110, 105.5, 109), (108, 108.5, 104.5, 105)]),
    "cdl_thrusting": (-100, [(109, 110, 98, 100), (97, 104.5, 96, 104)]),
    "cdl_tristar": (-100, [(100, 101, 99, 100), (102, 103, 101, 102), (101.5, 102.5, 100.5, 101.5)]),
    "cdl_unique3river": (100, [(110, 111, 99, 100), (106, 107, 98, 103), (101, 102.5, 100.5, 102)]),
    "cdl_upsidegap2crows": (-100, [(100, 110, 98, 109), (112, 113, 110.5, 111), (113, 113.5, 109.5, 110)]),
    "cdl_xsidegap3methods": (100, [(100, 107, 97, 104), (106, 110, 105.5, 109), (108, 108.5, 101.5, 102)]),
}

# The hikkakes (setup on an inside bar, confirmation later): whole sequences.
F, M, BK, UP = (100, 105, 95, 100), (100, 110, 90, 100), (98, 104, 94, 96), (97, 107, 96, 106)
HIKKAKE = {
    # a setup completing on row 5 is silent, its confirmation on row 6 is the first code
    "cdl_hikkake": ([F, F, M, F, BK, UP], [0, 0, 0, 0, 0, 200]),
    "cdl_hikkakemod": (
        [F] * 7 + [(100, 120, 80, 100), (100, 115, 85, 86), (95, 110, 90, 100), (95, 108, 88, 92), (100, 112, 99, 111)],
        [0] * 11 + [200],
    ),
}


def frame(candles, names=("o", "h", "l", "c")):
    cols = list(zip(*candles)) if candles else [[], [], [], []]
    return pl.DataFrame({n: pl.Series(list(map(float, v)) if v else [], dtype=pl.Float64) for n, v in zip(names, cols)})


def run(name, df, *extra, **kwargs):
    return df.select(plugin(name, "o", "h", "l", "c", *extra, **kwargs).alias("y"))["y"].to_list()


def test_every_pattern_has_its_plugin_and_row():
    names = {n for n in plugins.PLUGINS if n.startswith("cdl_")}
    assert names == set(TABLE) and len(names) == 61
    assert set(FIXTURES) | set(HIKKAKE) == names
    lib = C.CDLL(plugins.lib_path())
    for n in names:
        assert plugins.PLUGINS[n][:2] == (("open", "high", "low", "close"), ())
        getattr(lib, "_polars_plugin_" + n)
        getattr(lib, "_polars_plugin_field_" + n)


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_first_tested_row(name):
    first, codes = TABLE[name]
    code, tail = FIXTURES[name]
    assert code in codes
    # Completed on the first tested row: that row gives the code, every
    # earlier row 0.0 (warm-up rows are valid values, not null or NaN).
    bars = [B] * (first - len(tail)) + tail
    assert run(name, frame(bars)) == [0.0] * (first - 1) + [float(code)]
    # Completed one row earlier: nothing yet.
    if first > len(tail):
        assert run(name, frame(bars[1:])) == [0.0] * (first - 1)


@pytest.mark.parametrize("name", sorted(HIKKAKE))
def test_hikkake_first_codes(name):
    bars, want = HIKKAKE[name]
    assert run(name, frame(bars)) == [float(w) for w in want]


def test_null_and_nan_rows_never_reach_the_pattern():
    code, tail = FIXTURES["cdl_3outside"]
    # Two leading rows with a null open: null, null, then the warm-up of the
    # valid rows; the first possible code moves to the fifth row.
    df = frame([B, B] + tail).with_columns(pl.when(pl.int_range(pl.len()) < 2).then(None).otherwise(pl.col("o")).alias("o"))
    assert run("cdl_3outside", df) == [None, None, 0.0, 0.0, float(code)]
    # A null beats a NaN; a NaN alone gives NaN; the candles either side of
    # such rows are consecutive for the pattern.
    code, tail = FIXTURES["cdl_engulfing"]
    bad = [(None, 1.0, 1.0, NAN), (1.0, 1.0, 1.0, NAN), (NAN, NAN, NAN, NAN)]
    df = pl.DataFrame([tail[0], *bad, tail[1]], schema=["o", "h", "l", "c"], orient="row")
    same(run("cdl_engulfing", df), [0.0, None, NAN, NAN, float(code)])


def test_lengths_empty_columns_and_names():
    df = pl.DataFrame({k: pl.Series([], dtype=pl.Float64) for k in "ohlc"})
    out = df.select(plugin("cdl_doji", "o", "h", "l", "c"))
    assert out.schema == {"o": pl.Float64} and out.height == 0
    cols = [pl.Series([1.0] * n) for n in (10, 8, 9, 10)]
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `cdl_doji` got input columns of lengths 10, 8, 9, 10"):
        pl.select(plugin("cdl_doji", *[pl.lit(s) for s in cols]))
    # A one-row column is a literal: the open held at 1.0 on every bar.
    full = pl.select(plugin("cdl_doji", *[pl.lit(pl.Series([1.0] * 10))] * 4))
    out = pl.select(plugin("cdl_doji", pl.lit(1.0), *[pl.lit(pl.Series([1.0] * 10))] * 3))
    assert out.height == 10 and out.to_series().to_list() == full.to_series().to_list()


def test_keyword_bytes_are_ignored_and_extra_inputs_refused():
    code, tail = FIXTURES["cdl_morningstar"]
    df = frame([B] * 12 + tail).with_columns(pl.lit("text").alias("s"), pl.lit(1).alias("i"))
    want = run("cdl_morningstar", df)
    assert want[-1] == float(code)
    unchecked = df.select(raw_plugin("cdl_morningstar", "o", "h", "l", "c", anything=[1, "x"], period=3).alias("y"))
    assert unchecked["y"].to_list() == want
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `cdl_morningstar` takes 4 input columns, got 6"):
        df.select(raw_plugin("cdl_morningstar", "o", "h", "l", "c", "s", "i"))
    # Below Polars: no keyword bytes, an empty pickled dict, bytes that are no
    # pickle at all.
    for kwargs_bytes in (b"", pickle.dumps({}), b"\xff\x00 not a pickle"):
        c = Counter()
        cols = [InputSeries(c, k, [(0, [float(bar[j]) for bar in [B] * 12 + tail])]) for j, k in enumerate("ohlc")]
        res = read_result(call("cdl_morningstar", records(*cols), 4, kwargs_bytes))
        assert res[0] == "" and values_of(res) == want


def test_missing_and_mistyped_inputs():
    c = Counter()

    def f(k):
        return InputSeries(c, k, [(0, [1.0, 2.0])])

    slot = call("cdl_doji", records(f("a"), f("b"), f("c")), 3, b"")
    assert last_error() == "plugin `cdl_doji` takes 4 input columns, got 3" and not slot.release
    # The second input's type is tested before the fourth is found missing.
    i64 = InputSeries(c, "i", [(0, [1, 2])], fmt=b"l", name=b"hi")
    call("cdl_doji", records(f("a"), i64, f("c")), 3, b"")
    assert last_error() == "invalid series dtype: expected `Float64`, got `Int64` for series with name `hi`"
    call("cdl_doji", records(), 0, b"")
    assert last_error() == "plugin `cdl_doji` takes 4 input columns, got 0"
    with pytest.raises(pl.exceptions.ComputeError, match="Int64"):
        pl.DataFrame({"o": [1.0], "h": [1], "l": [1.0], "c": [1.0]}).select(plugin("cdl_doji", "o", "h", "l", "c"))


def test_field_export_names_the_result_after_the_open_column():
    keep = SCHEMA_RELEASE(lambda p: None)
    fields = (ArrowSchema * 4)(*[ArrowSchema(format=f, name=n, flags=2, release=keep)
                                 for f, n in ((b"l", b"open"), (b"u", b"h"), (b"g", b"l"), (b"g", b"c"))])
    for name in ("cdl_doji", "cdl_mathold", "cdl_hikkakemod"):
        for n in (4, 1):
            out = field(name, fields, n)
            assert (out.name, out.format, out.n_children) == (b"open", b"g", 0)
            out.release(C.byref(out))
    # No field at all: an error text, nothing written, nothing escapes.
    out = field("cdl_doji", None, 0)
    assert not out.release and "no input field" in last_error()


def random_bars(n, seed):
    """OHLC on a coarse 0.25 tick, so that equal prices (the strict and
    inclusive bounds of the rules) occur often; gaps, dojis, long shadows."""
    rng = random.Random(seed)
    out, last = [], 100.0
    for _ in range(n):
        o = last + 0.25 * (rng.randint(-40, 40) if rng.random() < 0.2 else rng.randint(-2, 2))
        c = o + (0.0 if rng.random() < 0.2 else 0.25 * rng.randint(-24, 24))
        h = max(o, c) + (0.0 if rng.random() < 0.5 else 0.25 * rng.randint(0, 16))
        l = min(o, c) - (0.0 if rng.random() < 0.5 else 0.25 * rng.randint(0, 16))
        out.append((o, h, l, c))
        last = c
    return out


def stream(name, bars):
    """The pattern's streaming core over `bars` (through the test probe)."""
    lib = C.CDLL(plugins.lib_path())
    n = len(bars)
    cols = [(C.c_double * n)(*[b[j] for b in bars]) for j in range(4)]
    out = (C.c_double * n)()
    pattern = "CDL" + name[4:].upper()
    assert lib.norvalis_candle_stream(pattern.encode(), *cols, C.c_size_t(n), out) == 1
    return list(out)


def test_plugins_equal_their_streaming_core_bar_for_bar():
    bars = random_bars(20000, 11)
    # Rows that never reach the pattern: a null somewhere, or a NaN.
    rng = random.Random(5)
    rows, valid = [], []
    for b in bars:
        r = rng.random()
        if r < 0.01:
            k = rng.randrange(4)
            rows.append(tuple(None if j == k else b[j] for j in range(4)))
        elif r < 0.02:
            rows.append(tuple(NAN if j == 3 else b[j] for j in range(4)))
        else:
            rows.append(b)
            valid.append(b)
    df = pl.DataFrame(rows, schema=["o", "h", "l", "c"], orient="row")
    for name in TABLE:
        want = iter(stream(name, valid))
        got = run(name, df)
        first, codes = TABLE[name]
        seen = set()
        for row, g in zip(rows, got):
            if any(v is None for v in row):
                assert g is None, name
            elif any(math.isnan(v) for v in row):
                assert math.isnan(g), name
            else:
                assert g == next(want), name
                seen.add(g)
        assert seen <= codes | {0.0}, name


def test_chunked_and_sliced_inputs_give_the_one_chunk_result():
    bars = random_bars(3000, 3)
    whole = pl.DataFrame(bars, schema=["o", "h", "l", "c"], orient="row", schema_overrides={k: pl.Float64 for k in "ohlc"})
    whole = whole.with_columns(pl.when(pl.int_range(pl.len()) % 97 == 5).then(None).otherwise(pl.col("h")).alias("h"))
    parts = pl.concat([whole[:17], whole[17:1500], whole[1500:]], rechunk=False)
    assert parts["o"].n_chunks() == 3
    sliced = pl.concat([whole[:40], whole], rechunk=True)[40:]
    # Columns chunked differently from each other.
    mixed = parts.with_columns(pl.Series("c", whole["c"].to_list()))
    for name in ("cdl_3whitesoldiers", "cdl_hikkake", "cdl_risefall3methods", "cdl_tasukigap", "cdl_doji"):
        want = run(name, whole)
        for df in (parts, sliced, mixed):
            same(run(name, df), want)


def test_infinite_prices_pass_and_leave_no_trace():
    code, tail = FIXTURES["cdl_doji"]
    spike = [(100.0, INF, 97.0, 104.0), (INF, INF, 97.0, INF)]
    got = run("cdl_doji", frame([B] * 12 + spike + [B] * 10 + tail))
    assert got[-1] == float(code) and not any(math.isnan(g) for g in got)
