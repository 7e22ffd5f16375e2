"""The volume plugins (anchored_vwap, mfi, obvm, vfi, vpn) and the bar
transforms (heikin_ashi, pivot_points) through real Polars queries:
documented examples, null and NaN rows and edge cases."""

import math

import polars as pl
import pytest

from _custom_support import NAN, f64, run, run_columns


def test_anchored_vwap_examples():
    d = pl.DataFrame({"p": [10.0, 12, 20, 22], "v": [1.0, 3, 2, 2], "a": [False, False, True, False]})
    assert run("anchored_vwap", d, "p", "v", "a") == [10.0, 11.5, 20.0, 21.0]
    # Nulls: a null anchor is false, a null volume adds nothing, a null price adds 0 x volume.
    d = pl.DataFrame({"p": [10.0, None, 30.0, 5.0], "v": [2.0, 2.0, None, 1.0], "a": [True, None, True, None]})
    assert run("anchored_vwap", d, "p", "v", "a") == [10.0, 5.0, 0.0, 5.0]


def test_mfi_examples():
    n = 8
    flat = f64(h=[10.0] * n, l=[9.0] * n, c=[9.5] * n, v=[100.0] * n)
    assert all(math.isnan(x) for x in run("mfi", flat, "h", "l", "c", "v", period=1))
    got = run("mfi", flat, "h", "l", "c", "v", period=3)
    assert all(math.isnan(x) for x in got[:3]) and got[3:] == [100.0] * (n - 3)


def decimal_plateaus(level, sums):
    """Tick-rounded bars (prices n * 0.05) whose high + low + close, in ticks
    above three times `level`, follow `sums`: bars of equal sum have one
    typical price in decimal, split differently from bar to bar so that its
    doubles differ by rounding; a change of sum is a real move."""
    splits = [(0, 0, 0), (1, -1, 0), (2, -1, -1), (1, -2, 1), (2, -2, 0), (3, -2, -1), (4, -3, -1), (3, -4, 1),
              (5, -4, -1), (2, -3, 1), (4, -4, 0)]
    n0 = round(level / 0.05)
    bars = {"h": [], "l": [], "c": []}
    for i, s in enumerate(sums):
        h, lo, c = splits[i % len(splits)]
        for k, t in zip("hlc", (h + max(s, 0), lo + min(s, 0), c)):
            bars[k].append((n0 + t) * 0.05)
    return bars


PLATEAUS = [0, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 3, 3, 3, 3, -2, -2, -2, -2, -2, 1, 1, 1, 1, 1, 1] * 2


def test_mfi_typical_prices_equal_in_decimal_have_not_moved():
    # The last two typical prices are equal in decimal (109.2166...) but not
    # in their doubles: no flow, so only the fall's negative flow is left.
    d = f64(h=[112, 110.5, 109.80000000000001], l=[111, 108.4, 108.65], c=[111.5, 108.75, 109.2], v=[1000, 1665, 3894])
    got = run("mfi", d, "h", "l", "c", "v", period=2)
    assert math.isnan(got[0]) and math.isnan(got[1]) and got[2] == 0.0


@pytest.mark.parametrize("level", [0.0, 1.0, 1e3, 1e6, 1e9])
def test_obvm_typical_prices_equal_in_decimal_have_not_moved(level):
    # With both periods 1 each row gives the running volume twice: +2 for a
    # rise of the decimal sum, -2 for a fall, nothing within a run.
    bars = decimal_plateaus(level, PLATEAUS)
    got = run("obvm", f64(**bars, v=[2.0] * len(PLATEAUS)), "h", "l", "c", "v", obvm_period=1, signal_period=1)
    want, v = [(0.0, 0.0)], 0.0
    for a, b in zip(PLATEAUS, PLATEAUS[1:]):
        v += 2.0 * ((b > a) - (b < a))
        want.append((v, v))
    assert got == want


def test_obvm_examples():
    v = 7.0
    got = run("obvm", f64(h=[10, 11], l=[8, 9], c=[9, 10], v=[3, v]), "h", "l", "c", "v", obvm_period=3, signal_period=4)
    a, s = 2 / 4, 2 / 5
    assert got == [(0.0, 0.0), (a * v, s * (a * v))]
    assert run("obvm", f64(h=[1, 2, 1], l=[1, 2, 1], c=[1, 2, 1], v=[5, 2, 3]), "h", "l", "c", "v", obvm_period=1,
               signal_period=1) == [(0.0, 0.0), (2.0, 2.0), (-1.0, -1.0)]
    ob = run("obvm", f64(h=[1, 2, 3, 4], l=[1, 2, 3, 4], c=[1, 2, 3, 4], v=[1, None, 1, 1]), "h", "l", "c", "v",
             obvm_period=1, signal_period=1)
    assert math.isnan(ob[1][0]) and math.isnan(ob[3][1])


def test_vfi_cases():
    h, low, c, v = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0], [100.0, 200.0, 150.0, 300.0]
    kw = {"period": 3, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 0}
    assert run_columns("vfi", [h, low, c, v], **kw)[0][0] == 0.0
    assert all(math.isnan(x) for x in run_columns("vfi", [h, low, c, v], **{**kw, "period": 0})[0])
    # A null volume: its own row still uses the average before it; every
    # later row is NaN.
    got = run_columns("vfi", [h, low, c, [100.0, None, 150.0, 300.0]], **kw)[0]
    assert got[0] == 0.0 and not math.isnan(got[1]) and all(math.isnan(x) for x in got[2:])


def test_vpn_cases():
    h, low, c, v = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0], [100.0, 200.0, 150.0, 300.0]
    assert run_columns("vpn", [h, low, c, v], period=3, smooth_period=2)[0][0] == 0.0
    assert all(math.isnan(x) for x in run_columns("vpn", [h, low, c, v], period=0, smooth_period=2)[0])


def test_heikin_ashi_examples():
    ha = run("heikin_ashi", f64(o=[10, 100], h=[12, 100], l=[9, 100], c=[11, 100]), "o", "h", "l", "c")
    assert ha[0] == (10.5, 12.0, 9.0, 10.5) and ha[1] == (10.5, 100.0, 10.5, 100.0)
    ha = run("heikin_ashi", f64(o=[10, 10, 10], h=[12, 12, 12], l=[9, None, 9], c=[11, NAN, 11]), "o", "h", "l", "c")
    assert ha[1][1] == 12.0 and ha[1][2] == 0.0 and math.isnan(ha[1][3]) and math.isnan(ha[2][0])


def test_pivot_points_examples():
    p = run("pivot_points", f64(h=[12, 11, 10, None, 9], l=[8, 9, 7, 6, 5], c=[10, 10, 8, 7, 6]), "h", "l", "c")
    assert p[0] == (0.0,) * 5 and p[1] == (10.0, 12.0, 8.0, 14.0, 6.0)
    assert p[4] == (13 / 3, 26 / 3 - 6, 26 / 3, -6 + 13 / 3, 13 / 3 + 6)  # the null high of row 3 as 0.0
