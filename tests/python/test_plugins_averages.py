"""The average plugins of the custom frame (zlema, mavp, hma, alma,
adaptive_ema, tradj_ema, tema, mama) through real Polars queries:
documented examples, null and NaN rows and edge cases. The sma, ema and rsi
plugins are tested in test_plugins.py."""

import math

from _custom_support import NAN, assert_same, f64, run, run_columns


def test_zlema_examples():
    assert run("zlema", f64(x=[3.0, None, 5.0]), "x", period=1) == [3.0, 0.0, 5.0]
    assert run("zlema", f64(x=[2.5]), "x", period=5) == [2.5]
    assert_same(run("zlema", f64(x=[1.0, NAN, 2.0]), "x", period=3), [1.0, NAN, NAN])
    assert all(math.isfinite(v) for v in run("zlema", f64(x=[1.0, 2.0, 3.0]), "x", period=0))


def test_mavp_examples():
    vals = [1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0]
    per = [9.0, 9.0, 9.0, 1.0, 2.5, -3.0, None, 10.0]
    got = run("mavp", f64(v=vals, p=per), "v", "p", minperiod=2, maxperiod=4, matype=0)
    assert_same(got, [NAN, NAN, NAN, 6.0, 28 / 3, 24.0, 48.0, 240 / 4])
    assert_same(got, run("mavp", f64(v=vals, p=per), "v", "p", minperiod=2, maxperiod=4, matype=200))
    assert all(math.isnan(v) for v in run("mavp", f64(v=vals, p=per), "v", "p", minperiod=2, maxperiod=0, matype=0))
    # minperiod above maxperiod leaves no period: NaN, not a failure.
    assert all(math.isnan(v) for v in run("mavp", f64(v=vals, p=per), "v", "p", minperiod=5, maxperiod=3, matype=0))


def test_hma_examples():
    assert run("hma", f64(x=[1.0, 2.0, None]), "x", period=0) == [0.0, 0.0, 0.0]


def test_alma_examples():
    assert run("alma", f64(x=[1.0, 2.0]), "x", period=0, offset=0.85, sigma=6.0) == [0.0, 0.0]
    a = run("alma", f64(x=[4.0, None, 4.0]), "x", period=2, offset=0.5, sigma=6.0)
    assert a[0] == 4.0 and a[1] == 2.0 and a[2] == 2.0
    # Weights that all underflow have no sum: NaN, not a division by zero.
    assert all(math.isnan(v) for v in run("alma", f64(x=[1.0, 2.0, 3.0]), "x", period=10, offset=0.85, sigma=1e10))


def test_adaptive_ema_cases():
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    assert run_columns("adaptive_ema", [h, low, c], period=3, pds=2)[0][0] == 10.0
    got = run_columns("adaptive_ema", [h, low, [10.0, None, 12.0, 11.0]], period=3, pds=2)[0]
    assert got[0] == 10.0 and all(math.isnan(x) for x in got[1:])
    # A null high is passed over by the window's highest high.
    assert not math.isnan(run_columns("adaptive_ema", [[11.0, None, 13.0, 12.5], low, c], period=3, pds=2)[0][3])


def test_tradj_ema_cases():
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    got = run_columns("tradj_ema", [h, low, c[:2] + [None, 11.0]], period=3, pds=2, mltp=1.0)[0]
    assert got[:2] == run_columns("tradj_ema", [h, low, c], period=3, pds=2, mltp=1.0)[0][:2]
    assert all(math.isnan(x) for x in got[2:])


def test_tema_cases():
    assert run_columns("tema", [[5.0]], period=4)[0] == [5.0]
    assert run_columns("tema", [[None]], period=4)[0] == [0.0]
    assert run_columns("tema", [[1.0, None, 3.5]], period=1)[0] == [1.0, 0.0, 3.5]
    assert run_columns("tema", [[1.0, None, 3.0]], period=3) == run_columns("tema", [[1.0, 0.0, 3.0]], period=3)
    got = run_columns("tema", [[1.0, NAN, 3.0]], period=3)[0]
    assert got[0] == 1.0 and all(math.isnan(x) for x in got[1:])
    assert all(math.isfinite(x) for x in run_columns("tema", [[1.0, 2.0, 4.0]], period=0)[0])
    assert math.isnan(run_columns("tema", [[math.inf]], period=3)[0][0])


def test_mama_cases():
    xs = [10.0, 11.0, 10.5, 12.0, 11.5, 12.5, 13.0, 12.0]
    mama, fama = run_columns("mama", [xs], fastlimit=0.5, slowlimit=0.05)
    assert mama[:5] == xs[:5] == fama[:5]
    # Limits that cannot bound the factor: NaN from the sixth valid row, no failure.
    mama, fama = run_columns("mama", [xs[:3] + [None] + xs[3:]], fastlimit=0.05, slowlimit=0.5)
    assert mama[:3] + mama[4:6] == xs[:5] and all(math.isnan(x) for x in mama[3:4] + mama[6:] + fama[6:])
    assert all(math.isnan(x) for x in run_columns("mama", [xs], fastlimit=NAN, slowlimit=0.05)[0][5:])
