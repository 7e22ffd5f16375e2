"""The `_bars` functions: renko, kagi, point-and-figure and range-bar frames
with fixed and ATR-derived sizes; their columns and dtypes, defaults, checks
and argument errors."""

import math
import time

import polars as pl
import pytest

from norvalis import _bars as bars

NAMES = ["renko", "renko_atr", "kagi", "kagi_atr", "point_figure", "point_figure_atr", "range_bars", "range_bars_atr"]

F, I8, U32 = pl.Float64, pl.Int8, pl.UInt32
SCHEMAS = {
    "renko": {"open": F, "close": F, "direction": I8},
    "kagi": {"open": F, "close": F, "direction": I8, "thickness": I8},
    "point_figure": {"top": F, "bottom": F, "direction": I8, "boxes": U32},
    "range_bars": {"open": F, "high": F, "low": F, "close": F},
}

PRICES = [10.0, 11.0, 12.5, 11.9, 10.9, 13.2, 9.1, 8.4, 12.0, 12.6]


def test_registration_and_docs():
    assert bars.__all__ == NAMES
    assert bars.renko.__text_signature__ == "(prices, box_size)"
    assert bars.point_figure_atr.__text_signature__ == "(prices, atr, multiplier=1.0, reversal=3)"
    assert bars.renko.__doc__ == ("Fixed-box Renko: `prices` \u2192 DataFrame with columns open/close/direction (one\n"
                                  "row per brick).")
    assert bars.range_bars_atr.__doc__ == "ATR-range bars: range size = `multiplier * atr`."


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("prices", [[], PRICES], ids=["empty", "prices"])
def test_columns_and_dtypes(name, prices):
    frame = getattr(bars, name)(prices, 1.0)
    assert isinstance(frame, pl.DataFrame)
    assert dict(frame.schema) == SCHEMAS[name.removesuffix("_atr")]
    assert (frame.height == 0) == (not prices)


def rows(frame):
    return [tuple(r) for r in frame.iter_rows()]


def test_examples():
    assert rows(bars.renko([10.0, 11.0, 12.5, 11.9, 10.9], 1.0)) == [
        (10.0, 11.0, 1), (11.0, 12.0, 1), (12.0, 13.0, 1), (12.0, 11.0, -1), (11.0, 10.0, -1)]
    assert rows(bars.range_bars([1.0, 2.0, 3.0], 1.0)) == [(1.0, 2.0, 1.0, 2.0), (2.0, 3.0, 2.0, 3.0)]
    assert rows(bars.range_bars([1.0, 1.5, 2.0, 2.2], 1.0)) == [(1.0, 2.0, 1.0, 2.0)]
    assert rows(bars.kagi([10, 11, 12, 10.5, 9, 11, 13, 8], 1.0)) == [
        (10.0, 12.0, 1, 0), (12.0, 9.0, -1, 0), (9.0, 13.0, 1, 1)]
    assert rows(bars.point_figure([3.5, 5.2, 6.1, 3.0, 2.4, 5.9], 1.0)) == [(6.0, 3.0, 1, 3), (5.0, 2.0, -1, 3)]
    # A fractional kagi reversal; NaN and infinite prices are skipped.
    assert bars.kagi([1.0, 1.6, 1.0], 0.5).height == 1
    gappy = [math.nan, 10.0, math.inf, 11.0, -math.inf, 12.5, math.nan]
    assert rows(bars.renko(gappy, 1.0)) == rows(bars.renko([10.0, 11.0, 12.5], 1.0))


def test_defaults_and_atr_sizes():
    assert bars.renko_atr(PRICES, 2.0).equals(bars.renko_atr(PRICES, 2.0, 1.0))
    assert bars.renko_atr(PRICES, 0.5, 2.0).equals(bars.renko(PRICES, 1.0))
    assert bars.kagi_atr(prices=PRICES, multiplier=4.0, atr=0.25).equals(bars.kagi(PRICES, 1.0))
    assert bars.range_bars_atr(PRICES, 0.5, 2.0).equals(bars.range_bars(PRICES, 1.0))
    assert bars.point_figure(PRICES, 1.0).equals(bars.point_figure(PRICES, 1.0, 3))
    assert not bars.point_figure(PRICES, 1.0).equals(bars.point_figure(PRICES, 1.0, 1))
    assert bars.point_figure_atr(PRICES, 0.5, 2.0, 1).equals(bars.point_figure(PRICES, 1.0, 1))
    assert bars.point_figure_atr(PRICES, 1.0).equals(bars.point_figure(PRICES, 1.0, 3))


@pytest.mark.parametrize("call,exc,text", [
    (lambda: bars.renko(PRICES, 0.0), ValueError, "box_size must be > 0"),
    (lambda: bars.renko(PRICES, -1.0), ValueError, "box_size must be > 0"),
    (lambda: bars.renko(PRICES, math.nan), ValueError, "box_size must be > 0"),
    (lambda: bars.renko_atr(PRICES, 2.0, 0.0), ValueError, "atr and multiplier must be > 0"),
    (lambda: bars.kagi_atr(PRICES, math.nan), ValueError, "atr and multiplier must be > 0"),
    (lambda: bars.kagi(PRICES, 0), ValueError, "reversal must be > 0"),
    (lambda: bars.range_bars(PRICES, -0.5), ValueError, "range_size must be > 0"),
    (lambda: bars.range_bars_atr(PRICES, -1.0, 2.0), ValueError, "atr and multiplier must be > 0"),
    (lambda: bars.point_figure(PRICES, 1.0, 0), ValueError, "reversal must be >= 1"),
    (lambda: bars.point_figure(PRICES, 0.0, 0), ValueError, "box_size must be > 0"),  # the box is tested first
    (lambda: bars.point_figure_atr(PRICES, 1.0, 1.0, 0), ValueError, "reversal must be >= 1"),
    (lambda: bars.point_figure(PRICES, 1.0, -1), OverflowError, None),  # the conversion, not the check
    (lambda: bars.point_figure(PRICES, 1.0, 2 ** 32), OverflowError, None),
    (lambda: bars.point_figure(PRICES, 1.0, 2.0), TypeError, "argument 'reversal': "),
    (lambda: bars.renko(PRICES, None), TypeError, "argument 'box_size': "),
    (lambda: bars.renko("abc", 1.0), TypeError, "argument 'prices': "),
    (lambda: bars.renko([1.0, "x"], 1.0), TypeError, "argument 'prices': "),
    (lambda: bars.renko_atr(PRICES, 1.0, "2"), TypeError, "argument 'multiplier': "),
    (lambda: bars.renko(PRICES), TypeError, "renko() missing 1 required positional argument: 'box_size'"),
    (lambda: bars.renko(PRICES, 1.0, 2.0), TypeError, "renko() takes 2 positional arguments but 3 were given"),
    (lambda: bars.kagi(PRICES, reversal=1.0, size=2), TypeError, "kagi() got an unexpected keyword argument 'size'"),
])
def test_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    if text:
        assert str(info.value).startswith(text)


def test_tiny_renko_boxes_are_refused_at_once():
    # A box below the prices' resolution (it cannot move the price) and a box
    # that would emit ~1e12 bricks for one move: one ValueError naming the
    # box and the range, raised before any brick is built.
    start = time.perf_counter()
    for prices, box, reason in [([1.0, 2.0], 1e-300, "below the prices' resolution"),
                                ([1.0, 2.0], 1e-12, "more than 4194304 bricks"),
                                ([100.0, 101.0, 99.0, 250.0, 100.5], 1e-300, "resolution")]:
        with pytest.raises(ValueError, match=f"box size {box} cannot divide the price range from") as info:
            bars.renko(prices, box)
        assert reason in str(info.value)
    with pytest.raises(ValueError, match=r"box size 1e-12 cannot divide the price range from 1.0 to 2.0"):
        bars.renko_atr([1.0, 2.0], 1e-12)
    assert time.perf_counter() - start < 1.0
    # No move, no brick needed: nothing to refuse.
    assert bars.renko([5.0, 5.0], 1e-300).height == 0

@pytest.mark.parametrize("call, text", [
    (lambda: bars.point_figure([1.0, 2.0, -1.0, 1.0], 1e-300),
     "point_figure: box size 1e-300 cannot divide the price range from 1.0 to 2.0 "
     "(it is below the prices' resolution there)"),
    (lambda: bars.point_figure([1.0, 2.0, 1.0], 1e-12),
     "point_figure: box size 1e-12 cannot divide the price range from 1.0 to 2.0 "
     "(a column would span more than 4294967295 boxes)"),
    (lambda: bars.point_figure_atr([1.0, 2.0, 1.0], 1e-200, 1e-200),
     "point_figure: box size 5e-324 cannot divide the price range from 1.0 to 2.0"),
    (lambda: bars.kagi([100.0, 100.0, 100.0], 1e-300),
     "kagi: reversal 1e-300 cannot divide the price range from 100.0 to 100.0"),
    (lambda: bars.kagi_atr([1.0, 3.0, 1e20], 0.5, 2.0),
     "kagi: reversal 1.0 cannot divide the price range from 1.0 to 1e+20"),
    (lambda: bars.renko_atr([1.0, 2.0], 1e-200, 1e-200),
     "renko: box size 5e-324 cannot divide the price range from 1.0 to 2.0"),
], ids=["pf-resolution", "pf-column", "pf-atr-underflow", "kagi-flat", "kagi-far", "renko-atr-underflow"])
def test_sizes_too_small_for_the_prices_are_refused(call, text):
    # Once a saturated column of 4294967295 boxes, no columns at all, or kagi
    # lines reversing on unmoved prices: now one ValueError naming the
    # builder, the size and the price range.
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(text)


def test_small_sizes_that_divide_the_prices():
    # Unmoved prices need no box; range bars compare a difference of prices
    # with their size, so any positive size serves.
    assert bars.point_figure([5.0, 5.0, 5.0], 1e-300).height == 0
    assert rows(bars.range_bars([1.0, 1.0, 2.0, 3.0], 5e-324)) == [(1.0, 2.0, 1.0, 2.0), (2.0, 3.0, 2.0, 3.0)]
    assert bars.point_figure([1.0, 2.0, 1.0], 1e-9)["boxes"].to_list() == [1_000_000_000]
