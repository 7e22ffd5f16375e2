"""The oscillator plugins (vortex_indicator, gap_momentum, rodc, wavetrend,
rsmk, sdo, harrington_adx) through real Polars queries: documented
examples, null and NaN rows and edge cases."""

import math

import polars as pl
import pytest

from norvalis.plugins import plugin
from _custom_support import NAN, f64, run, run_columns


def test_vortex_indicator_examples():
    hlc = f64(h=[10, 11, 12], l=[8, 9, 10], c=[9, 10, 11])
    assert run("vortex_indicator", hlc, "h", "l", "c", period=2) == [(1.0, 1.0), (1.5, 0.5), (1.5, 0.5)]
    # Null as zero: the zero high enters the movements of its row and the next.
    vx = run("vortex_indicator", f64(h=[10, None, 12, 13], l=[8, 9, 10, 11], c=[9, 10, 11, 12]), "h", "l", "c", period=1)
    assert vx[1] == (8 / 9, 1 / 9) and vx[2] == (1.5, 5.0)
    # A NaN counts in the window sums only while it is held.
    vx = run("vortex_indicator", f64(h=[10, 11, NAN, 12, 13, 14, 15], l=[8, 9, 9, 10, 11, 12, 13],
                                     c=[9, 10, 10, 11, 12, 13, 14]), "h", "l", "c", period=2)
    assert math.isnan(vx[2][0]) and math.isnan(vx[3][1]) and vx[5:] == [(1.5, 0.5)] * 2


def test_gap_momentum_examples():
    oc = f64(o=[10, 11, 9, 9.5], c=[10.5, 10, 9.2, 9.8])
    g = run("gap_momentum", oc, "o", "c", period=3, signal_period=2)
    assert g[0] == (1.0, 1.0) and g[1] == (1.0, 1.0)  # no down gap yet
    assert g[2] == (100 * 0.5 / 1.0, (1.0 + 50.0) / 2)
    assert {r for r, _ in run("gap_momentum", oc, "o", "c", period=0, signal_period=2)} == {1.0}
    assert all(math.isnan(s) for _, s in run("gap_momentum", oc, "o", "c", period=3, signal_period=0))


def test_rodc_examples():
    r = run("rodc", f64(x=[1, 2, 1, 2, 1, 3]), "x", window_size=2, threshold=0.5, smooth_period=1)
    assert r == [0.0, 0.0, 100.0, 150.0, 100.0, 150.0]
    assert all(math.isnan(v) for v in run("rodc", f64(x=[1, 2, 3, 4]), "x", window_size=3, threshold=0.5,
                                             smooth_period=0)[3:])
    # Window 0 has no rate: NaN, never an infinity.
    assert all(math.isnan(v) for v in run("rodc", f64(x=[1, 2, 3]), "x", window_size=0, threshold=0.5, smooth_period=2))


def test_wavetrend_cases():
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    wt1, wt2 = run_columns("wavetrend", [h, low, c], n1=3, n2=2, n3=2)
    assert (wt1[0], wt2[0]) == (0.0, 0.0)
    # A null is a price of 0.0.
    assert run_columns("wavetrend", [h, low, [10.0, None, 12.0, 11.0]], n1=3, n2=2, n3=2) == \
        run_columns("wavetrend", [h, low, [10.0, 0.0, 12.0, 11.0]], n1=3, n2=2, n3=2)
    assert all(math.isnan(x) for x in run_columns("wavetrend", [h, low, c], n1=0, n2=0, n3=0)[1])
    wt1, wt2 = run_columns("wavetrend", [h, low, [10.0, NAN, 12.0, 11.0]], n1=3, n2=2, n3=2)
    assert all(math.isnan(x) for x in wt1[1:] + wt2[1:])


def test_rsmk_cases():
    s, b = [10.0, 11.0, 0.0, 12.0, 13.0], [5.0, 5.0, 5.0, -1.0, 5.0]
    got = run_columns("rsmk", [s, b], length=1, ema_length=2)[0]
    assert got[2] == 0.0 and got[3] == 0.0 and got[1] != 0.0
    got = run_columns("rsmk", [[10.0, 11.0, None, 12.0, -1.0, 13.0], [5.0] * 6], length=1, ema_length=2)[0]
    assert got[4] == 0.0 and all(math.isnan(x) for x in got[2:4] + got[5:])


def test_sdo_cases():
    xs = [10.0, 11.0, 9.5, 12.0, 12.5, 11.0, 13.0, 14.0]
    got = run_columns("sdo", [xs], lookback_period=3, period=2, ema_pds=2)[0]
    assert got[:3] == [0.0, 0.0, 0.0] and got[3] != 0.0  # row 2: one change, no range yet
    assert run_columns("sdo", [xs], lookback_period=3, period=0, ema_pds=2)[0] == [0.0] * 8
    assert run_columns("sdo", [xs], lookback_period=0, period=2, ema_pds=2)[0] == [0.0] * 8
    # The gate: a null row is NaN and counts for no lag.
    gapped = run_columns("sdo", [xs[:3] + [None] + xs[3:]], lookback_period=3, period=2, ema_pds=2)[0]
    assert math.isnan(gapped[3]) and gapped[:3] + gapped[4:] == got
    assert all(math.isnan(x) for x in run_columns("sdo", [[None, None]], lookback_period=3, period=2, ema_pds=2)[0])


def test_harrington_adx_cases():
    h = [10.0, 11.0, 12.0, 11.0, 13.0, 14.0, 12.0, 15.0, 16.0, 14.0]
    low = [x - 1.5 for x in h]
    c = [x - 0.5 for x in h]
    full = run_columns("harrington_adx", [h, low, c], adx_length=3, adx_smooth_length=2)[0]
    assert full[0] == 0.0
    # A bar missing one price before the first complete bar seeds nothing:
    # the smoothing starts at the first complete bar, as if the rows before
    # it were not there (they give 0.0).
    later = run_columns("harrington_adx", [h[2:], low[2:], c[2:]], adx_length=3, adx_smooth_length=2)[0]
    assert any(x != 0.0 for x in later)
    for held in ([None] * 2 + h[2:], low, c), (h, [None, NAN] + low[2:], c), (h, low, [NAN] * 2 + c[2:]):
        out = run_columns("harrington_adx", list(held), adx_length=3, adx_smooth_length=2)[0]
        assert out[:2] == [0.0, 0.0] and out[2:] == later
    # Columns of different lengths are refused, whichever is shorter.
    with pytest.raises(pl.exceptions.ComputeError, match="lengths 10, 10, 7: "):
        pl.select(plugin("harrington_adx", pl.lit(pl.Series("hi", h)), pl.lit(pl.Series("lo", low)),
                         pl.lit(pl.Series("cl", c[:7])), adx_length=3, adx_smooth_length=2))
    assert all(math.isnan(x) for x in run_columns("harrington_adx", [h, low, c], adx_length=0, adx_smooth_length=2)[0][1:])
    assert all(x <= 0.0 for x in run_columns("harrington_adx", [h, low, c], adx_length=3, adx_smooth_length=0)[0][1:])
    with pytest.raises(pl.exceptions.ComputeError, match="lengths 5, 10, 10: "):
        pl.select(plugin("harrington_adx", pl.lit(pl.Series("hi", h[:5])), pl.lit(pl.Series("lo", low)),
                         pl.lit(pl.Series("cl", c)), adx_length=3, adx_smooth_length=2))
