"""Streaming classes and batch functions over the volume profile, the
anchored VWAP, fractals, fractional differencing, Heikin-Ashi and pivot
points: the examples of the classes and functions and their argument
errors. Class, batch function and plugin agree in test_parity.py."""

import math

import pytest

from norvalis import _norvalis as nv

NAN = math.nan


def fields(record, names):
    return tuple(getattr(record, n) for n in names)


PIVOT = ("p", "r1", "s1", "r2", "s2")
CANDLE = ("open", "high", "low", "close")


def test_class_examples():
    r = nv.VolumeProfile(3, 10).next(100.0, 5.0)
    assert fields(r, ("poc", "vah", "val")) == (100.0, 0.0, 0.0)
    assert math.isnan(nv.VolumeProfile(0, 10).next(100.0, 5.0).poc)
    f = nv.Fractals()
    assert all(fields(f.next(1.0, 0.5), ("bearish", "bullish")) == (False, False) for _ in range(4))
    d = nv.FracDiff(0.5, 0.01)
    assert math.isnan(d.next(NAN))
    p = nv.PivotPoints()
    assert fields(p.next(10.0, 8.0, 9.0), PIVOT) == (0.0,) * 5
    assert fields(p.next(10.0, 8.0, 9.0), PIVOT) == (9.0, 10.0, 8.0, 11.0, 7.0)
    a = nv.AnchoredVwap()
    assert [a.next(10, 0, False), a.next(10, 2, False), a.next(20, 2, True), a.next(30, 2, False)] == [
        0.0, 10.0, 20.0, 25.0]


def test_frac_diff_class():
    # d = 1 is the first difference; weights end after w_1.
    d = nv.FracDiff(threshold=1e-4, d=1)
    assert math.isnan(d.next(5))
    assert d.next(7.5) == 2.5
    assert math.isnan(d.next(NAN)) and d.next(8.0) == 0.5  # the NaN left the window alone
    assert nv.FracDiff(-2.0, 0.5).next(3.25) == 3.25  # a negative order acts as 0


def test_batch_examples():
    first, second = nv.pivot_points([10.0, 11.0], [8.0, 9.0], [9.0, 10.0])
    assert fields(first, PIVOT) == (0.0,) * 5
    assert fields(second, PIVOT) == (9.0, 10.0, 8.0, 11.0, 7.0)
    (c,) = nv.heikin_ashi([1.0], [4.0], [0.5], [3.0])
    assert fields(c, CANDLE) == (2.0, 4.0, 0.5, 2.125)
    out = nv.volumeprofile([1.0, 3.0, 2.0, 2.5], [1.0, 100.0, 5.0, 5.0], 3, 2)
    assert [(r.vah, r.val) for r in out] == [(0.0, 0.0)] * 4
    assert [r.poc for r in out] == [1.0, 2.5, 2.5, 2.75]
    # One bin: the window's price midpoint.
    assert [r.poc for r in nv.volumeprofile([1.0, 3.0], [1.0, 100.0], 3, 1)] == [1.0, 2.0]
    assert nv.anchored_vwap([10, 10, 20, 30], [0, 2, 2, 2], [False, False, True, False]) == [0.0, 10.0, 20.0, 25.0]
    flags = nv.fractals([1, 2, 5, 2, 1, 0], [3, 2, 1, 2, 3, 4])
    assert [(r.bearish, r.bullish) for r in flags] == [(False, False)] * 4 + [(True, True), (False, False)]


@pytest.mark.parametrize("build", [
    lambda: nv.VolumeProfile(3, 0),
    lambda: nv.VolumeProfile(bins=0, period=0),
    lambda: nv.volumeprofile([1.0, 3.0], [1.0, 100.0], 3, 0),
    lambda: nv.volumeprofile([], [], 3, 0),
])
def test_volume_profile_refuses_zero_bins_when_built(build):
    # Two different prices would have no bin to fall in: refused up front
    # with ValueError (an ordinary Exception), not at some later bar.
    with pytest.raises(ValueError, match="^bins must be at least 1, got 0$"):
        build()


def test_volume_profile_with_one_bin_never_fails():
    # The smallest accepted profile takes prices that differ, NaN and
    # infinities, and stays usable throughout.
    vp = nv.VolumeProfile(3, 1)
    prices = [1.0, 3.0, NAN, float("inf"), 2.0, -float("inf"), 5.0, 6.0, 7.0]
    pocs = [vp.next(p, 1.0).poc for p in prices]
    assert pocs[:2] == [1.0, 2.0] and pocs[-1] == 6.0
    assert [r.poc for r in nv.volumeprofile(prices, [1.0] * len(prices), 3, 1)] == pytest.approx(pocs, nan_ok=True)


@pytest.mark.parametrize("call,n", [
    (lambda s: nv.heikin_ashi(s[0], s[1], s[2], s[3]), "min"),
    (lambda s: nv.pivot_points(s[0], s[1], s[2]), "min3"),
    (lambda s: nv.anchored_vwap(s[0], s[1], [True] * len(s[2])), "min3"),
    (lambda s: nv.volumeprofile(s[0], s[1], 5, 3), "min2"),
    (lambda s: nv.fractals(s[0], s[1]), "min2"),
])
def test_lengths_follow_the_shortest_series(call, n):
    k = {"min": 4, "min3": 3, "min2": 2}[n]
    assert call([[1.0] * 0] * 4) == []
    lengths = [7, 5, 9, 6]
    series = [[float(i + 1) for i in range(m)] for m in lengths]
    assert len(call(series)) == min(lengths[:k])


@pytest.mark.parametrize("call,exc,text", [
    (lambda: nv.VolumeProfile(-1, 10), OverflowError, None),
    (lambda: nv.VolumeProfile(3, 2 ** 62), MemoryError, None),
    (lambda: nv.volumeprofile([1.0], [1.0], 3, 2 ** 62), MemoryError, None),
    (lambda: nv.FracDiff("0.5", 0.01), TypeError, "argument 'd': "),
    (lambda: nv.AnchoredVwap().next(1.0, 1.0, 1), TypeError,
     "argument 'anchor': 'int' object cannot be converted to 'PyBool'"),
    (lambda: nv.anchored_vwap([1.0], [1.0], [1]), TypeError, "argument 'anchor': "),
    (lambda: nv.HeikinAshi().next(1.0, 2.0, 0.5), TypeError, "HeikinAshi.next() missing 1 required positional"),
    (lambda: nv.PivotPoints(1), TypeError, "PivotPoints.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: nv.pivot_points([1.0], "abc", [1.0]), TypeError, "argument 'low': "),
])
def test_argument_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    if text:
        assert str(info.value).startswith(text)
