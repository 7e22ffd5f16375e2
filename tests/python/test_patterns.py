"""The `_patterns.harmonic` function: its argument checks, the 22-column
frame, and patterns built from zigzags whose swing points are known."""

import math
import random

import polars as pl
import pytest

from norvalis import _patterns as pt

COLUMNS = {
    "id": pl.UInt32, "kind": pl.String, "is_bull": pl.Boolean, "x_bar": pl.UInt32, "a_bar": pl.UInt32,
    "b_bar": pl.UInt32, "c_bar": pl.UInt32, "d_bar": pl.UInt32, "x_price": pl.Float64, "a_price": pl.Float64,
    "b_price": pl.Float64, "c_price": pl.Float64, "d_price": pl.Float64, "score": pl.Float64,
    "xa_ext": pl.Float64, "bc_ab": pl.Float64, "cd_ab": pl.Float64, "cd_bc": pl.Float64, "d_xa": pl.Float64,
    "prz_low": pl.Float64, "prz_high": pl.Float64, "size_atr": pl.Float64,
}
XABCD_KINDS = {"gartley", "bat", "butterfly", "crab", "alternate_bat"}


def zigzag(turns, start):
    """(highs, lows) of a path through the turning points, three bars apart,
    with the turns exact as the swing prices of swing strength 1."""
    path = [start]
    for t in turns:
        a = path[-1]
        path += [a + (t - a) * k / 3.0 for k in (1, 2, 3)]
    last, before = turns[-1], turns[-2]
    path += [last + (before - last) * k / 6.0 for k in (1, 2, 3)]
    highs, lows = [p + 0.01 for p in path], [p - 0.01 for p in path]
    for j, t in enumerate(turns):
        i, nxt = 3 * (j + 1), (turns[j + 1] if j + 1 < len(turns) else before)
        highs[i], lows[i] = (t, t - 0.02) if t > nxt else (t + 0.02, t)
    return highs, lows


def harmonic(turns, start, **kw):
    highs, lows = zigzag(turns, start)
    return pt.harmonic(highs, lows, swing_strength=1, **kw)


def test_empty_input_gives_the_22_columns():
    df = pt.harmonic([], [])
    assert df.schema == pl.Schema(COLUMNS) and df.height == 0


@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        (dict(highs=[1.0, 2.0], lows=[1.0]), ValueError, "highs and lows must have equal length"),
        (dict(highs=[1.0], lows=[1.0, 2.0], swing_strength=0), ValueError, "highs and lows must have equal length"),
        (dict(highs=[1.0], lows=[1.0], swing_strength=0), ValueError, "swing_strength must be >= 1"),
        (dict(highs=[], lows=[], ratio_tolerance=0.0), ValueError, "ratio_tolerance must be > 0"),
        (dict(highs=[], lows=[], ratio_tolerance=math.nan), ValueError, "ratio_tolerance must be > 0"),
        (dict(highs=[], lows=[], swing_strength=-1), OverflowError, ""),
        (dict(highs=[], lows=[], detect_abcd=1), TypeError, "argument 'detect_abcd': "),
        (dict(highs=[], lows=[], min_score="x"), TypeError, "argument 'min_score': "),
        (dict(highs="ab", lows=[]), TypeError, "argument 'highs': "),
        (dict(highs=[]), TypeError, "missing 1 required positional argument: 'lows'"),
    ],
)
def test_argument_errors(kwargs, error, text):
    with pytest.raises(error) as e:
        pt.harmonic(**kwargs)
    assert text in str(e.value)


def test_signature_and_documentation():
    assert pt.harmonic.__text_signature__ == (
        "(highs, lows, swing_strength=5, ratio_tolerance=0.10, min_score=0.5, min_size_atr=0.0, atr_period=14, "
        "detect_abcd=True, detect_alternate_abcd=True, detect_5_0=True, detect_xabcd=True)")
    assert pt.harmonic.__doc__ == ("Detect harmonic patterns (AB=CD, Alternate AB=CD, 5-0) over `(highs, lows)`.\n"
                                   "Returns one DataFrame row per detected pattern in completion order.")
    assert pt.__all__ == ["harmonic"]


def test_gartley_row():
    # X 0, A 1, B 0.382, C 0.691, D 0.214: AB/XA 0.618, BC/AB 0.5, AD/XA 0.786.
    df = harmonic([0.0, 1.0, 0.382, 0.691, 0.214], 0.5)
    assert df["kind"].to_list() == ["gartley"]
    row = df.row(0, named=True)
    assert row["id"] == 1 and row["is_bull"]
    assert [row[k] for k in ("x_bar", "a_bar", "b_bar", "c_bar", "d_bar")] == [3, 6, 9, 12, 15]
    assert [row[k] for k in ("x_price", "a_price", "d_price")] == [0.0, 1.0, 0.214]
    assert row["score"] == pytest.approx(1.0, abs=1e-9)
    assert row["xa_ext"] == pytest.approx(0.618) and row["d_xa"] == pytest.approx(0.786)
    assert row["bc_ab"] == pytest.approx(0.5)
    assert (row["prz_low"], row["prz_high"]) == pytest.approx((1 - 0.786 - 0.1, 1 - 0.786 + 0.1))
    assert row["size_atr"] > 0
    off = harmonic([0.0, 1.0, 0.382, 0.691, 0.214], 0.5, detect_xabcd=False)
    assert not set(off["kind"].to_list()) & XABCD_KINDS


def test_four_and_five_point_rows_have_their_nulls():
    abcd = harmonic([10.0, 5.0, 8.0, 3.0], 7.0)
    assert abcd["kind"].to_list() == ["abcd"]
    assert abcd.select("x_bar", "x_price", "xa_ext", "d_xa").null_count().row(0) == (1, 1, 1, 1)
    # X 10, A 8, B 11, C 5, D 8: AB/XA 1.5, BC/AB 2, CD/BC 0.5, CD = AB.
    five = harmonic([10.0, 8.0, 11.0, 5.0, 8.0], 9.0)
    assert five["kind"].to_list() == ["5-0"]
    row = five.row(0, named=True)
    assert row["d_xa"] is None and row["x_bar"] == 3 and row["xa_ext"] == pytest.approx(1.5)
    assert row["score"] == pytest.approx(1.0) and not row["is_bull"]
    assert (row["prz_low"], row["prz_high"]) == pytest.approx((5 + 3.0, 5 + 3.0))


def test_rows_in_completion_order_on_a_long_stream():
    rng, x, highs, lows = random.Random(5), 100.0, [], []
    for _ in range(20000):
        x += rng.gauss(0, 1)
        w = rng.uniform(0.1, 1.5)
        highs.append(x + w)
        lows.append(x - w)
    df = pt.harmonic(highs, lows, swing_strength=2, ratio_tolerance=0.15)
    assert df.height > 20
    assert df["id"].to_list() == list(range(1, df.height + 1))
    assert (df["d_bar"].diff().drop_nulls() >= 0).all()
    assert df["score"].min() >= 0.5 and df["score"].max() <= 1.0
    assert (df["prz_low"] <= df["prz_high"]).all()
    strict = pt.harmonic(highs, lows, 2, 0.15, 0.9)
    assert 0 < strict.height < df.height
