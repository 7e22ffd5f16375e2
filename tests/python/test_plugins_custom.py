"""The custom plugins of the first half (supertrend and the groups custom_0 to
custom_4) on their frame: the examples through real Polars queries, each
streaming plugin against its core (the Python class where there is one, the
documented recurrence where the plugin computes inline; the plugins over a
Python class are compared with it in test_parity.py), the null and NaN
policies, and, through the exports themselves, the result names, the field
answers, the input checks and hostile keyword records."""

import ctypes as C
import math

import numpy as np
import polars as pl
import pytest

from norvalis import _norvalis as nv
from norvalis.plugins import PLUGINS, plugin
from polars.testing import assert_frame_equal
from test_plugin_protocol import (ARRAY_RELEASE, COMPUTE_ARGS, FIELD_ARGS, KWARGS_TAIL, LIB, SCHEMA_RELEASE,
                                  SERIES_RELEASE, ArrowArray, ArrowSchema, SeriesExport, kw, last_error)
from test_classic_classes import bits
from test_plugins_classic_rolling import raw_kwargs_expr
from test_plugins_custom2 import core

NAN = math.nan
DBL_MAX = 1.7976931348623157e308

# plugin -> (input kinds, good keywords, compute result, field answer)
# kinds: g Float64, I UInt32, b Boolean. A result is (name, format, child
# names); the field answer is "input" (input 1's name with the result's
# format) or a fixed (name, format, child names).
PLUGIN_TABLE = {
    "supertrend": ("ggg", dict(period=3, multiplier=1.0),
                   ("supertrend", "+s", ["supertrend", "direction"]), ("supertrend", "+s", ["supertrend", "direction"])),
    "anchored_vwap": ("ggb", {}, ("anchored_vwap", "g", []), "input"),
    "kinematic_kalman": ("g", dict(q_pos=0.1, q_vel=0.1, r=1.0), ("kinematic_kalman", "g", []), "input"),
    "vortex_indicator": ("ggg", dict(period=2), ("vortex_output", "+s", ["vi_plus", "vi_minus"]),
                         ("vortex", "+s", ["vi_plus", "vi_minus"])),
    "sve_volatility_bands": ("ggg", dict(bands_period=3, bands_deviation=2.0, low_band_adjust=0.9, mid_line_length=2),
                             ("sve_bands_data", "+s", ["upper", "middle", "lower"]),
                             ("sve_bands", "+s", ["upper", "middle", "lower"])),
    "ttm_squeeze": ("ggg", dict(period=3, multiplier_bb=2.0, multiplier_kc=1.5),
                    ("ttm_squeeze_output", "+s", ["histogram", "is_squeezed"]),
                    ("ttm_squeeze", "+s", ["histogram", "is_squeezed"])),
    "gap_momentum": ("gg", dict(period=3, signal_period=2), ("gap_momentum_result", "+s", ["gap_ratio", "gap_signal"]),
                     ("gap_momentum_result", "+s", ["gap_ratio", "gap_signal"])),
    "pelt": ("g", dict(penalty=1.0, min_dist=2), ("changepoints", "I", []), "input"),
    "zlema": ("g", dict(period=3), ("zlema", "g", []), "input"),
    "rodc": ("g", dict(window_size=2, threshold=0.5, smooth_period=2), ("rodc", "g", []), "input"),
    "heikin_ashi": ("gggg", {}, ("heikin_ashi_output", "+s", ["ha_open", "ha_high", "ha_low", "ha_close"]),
                    ("heikin_ashi_output", "+s", ["ha_open", "ha_high", "ha_low", "ha_close"])),
    "mavp": ("gg", dict(minperiod=2, maxperiod=4, matype=0), ("mavp", "g", []), "input"),
    "mfi": ("gggg", dict(period=2), ("mfi", "g", []), "input"),
    "reverse_ema": ("g", dict(alpha=0.3), ("reverse_ema", "g", []), "input"),
    "volatility_clusterer": ("ggg", dict(atr_period=3, window_size=20, k=2), ("volatility_regime", "I", []), "input"),
    "pivot_points": ("ggg", {}, ("pivot_output", "+s", ["p", "r1", "s1", "r2", "s2"]),
                     ("pivot_points", "+s", ["p", "r1", "s1", "r2", "s2"])),
    "hma": ("g", dict(period=4), ("hma", "g", []), ("hma", "g", [])),
    "obvm": ("gggg", dict(obvm_period=3, signal_period=2), ("obvm_data", "+s", ["obvm", "signal"]),
             ("obvm_data", "+s", ["obvm", "signal"])),
    "bill_williams_fractals": ("gg", {}, ("fractals_data", "+s", ["bearish", "bullish"]),
                               ("fractals_data", "+s", ["bearish", "bullish"])),
    "donchian_channels": ("gg", dict(period=3), ("donchian_data", "+s", ["upper", "middle", "lower"]),
                          ("donchian_data", "+s", ["upper", "middle", "lower"])),
    "gmm": ("g", dict(k=2), ("gmm_regime", "I", []), ("gmm_regime", "I", [])),
    "regimes_next_state_prob": ("I", dict(num_states=3, steps=2), ("next_state_probs", "+L", ["item"]),
                                ("next_state_probs", "+L", ["item"])),
    "hmm_bull_bear": ("g", {}, ("hmm_regime", "I", []), "input"),
    "alma": ("g", dict(period=3, offset=0.85, sigma=6.0), ("alma", "g", []), "input"),
    "regimes_stability_score": ("I", {}, ("stability_score", "g", []), "input"),
    "geometric_patterns": ("gg", dict(swing_strength=2), ("geo_patterns", "+s", ["flag", "hs"]),
                           ("geometric_patterns", "+s", ["flag", "hs"])),
}

for _name in PLUGIN_TABLE:
    getattr(LIB, "_polars_plugin_" + _name).argtypes = COMPUTE_ARGS
    getattr(LIB, "_polars_plugin_field_" + _name).argtypes = FIELD_ARGS


def test_every_plugin_has_its_row():
    for name, (kinds, good, _, _) in PLUGIN_TABLE.items():
        inputs, keywords = PLUGINS[name][:2]
        assert len(inputs) == len(kinds) and set(keywords) == set(good), name


# ---- running through Polars --------------------------------------------------

def run(name, data, *cols, **kwargs):
    """The plugin over the columns `cols` of `data` (a dict of lists or a
    DataFrame): a list of values, or of tuples (nested for nested structs)
    for a struct result."""
    df = data if isinstance(data, pl.DataFrame) else pl.DataFrame(data)
    out = df.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
    if out.dtype == pl.Struct:
        flat = lambda v: tuple(flat(x) for x in v.values()) if isinstance(v, dict) else v
        return [flat(r) for r in out.to_list()]
    return out.to_list()


def f64(**cols):
    return pl.DataFrame({k: pl.Series(v, dtype=pl.Float64) for k, v in cols.items()})


def assert_same(got, want, rel=0.0):
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        if rel == 0.0:
            assert bits(g) == bits(w), (i, g, w)
        else:
            for a, b in zip(g if isinstance(g, tuple) else (g,), w if isinstance(w, tuple) else (w,)):
                assert (math.isnan(a) and math.isnan(b)) or a == pytest.approx(b, rel=rel, abs=1e-12), (i, g, w)


# ---- the documented examples ---------------------------------------------------

def test_supertrend_example_and_its_nan_gate():
    df = f64(h=[10, 11, 9], l=[8, 9, 6], c=[9, 10.5, 6.5])
    assert run("supertrend", df, "h", "l", "c", period=3, multiplier=1.0) == [(7.0, 1.0), (8.0, 1.0), (10.75, -1.0)]
    # A null or NaN row is NaN in both fields and does not move the state.
    gap = f64(h=[10, None, 11, 12, 9], l=[8, 1, 9, NAN, 6], c=[9, 1, 10.5, 1, 6.5])
    got = run("supertrend", gap, "h", "l", "c", period=3, multiplier=1.0)
    assert_same(got, [(7.0, 1.0), (NAN, NAN), (8.0, 1.0), (NAN, NAN), (10.75, -1.0)])
    # The first valid row below its lower band flips at once.
    assert run("supertrend", f64(h=[10.0], l=[8.0], c=[6.0]), "h", "l", "c", period=3, multiplier=1.0) == [(11.0, -1.0)]


def test_custom_0_examples():
    d = pl.DataFrame({"p": [10.0, 12, 20, 22], "v": [1.0, 3, 2, 2], "a": [False, False, True, False]})
    assert run("anchored_vwap", d, "p", "v", "a") == [10.0, 11.5, 20.0, 21.0]
    # Nulls: a null anchor is false, a null volume adds nothing, a null price adds 0 x volume.
    d = pl.DataFrame({"p": [10.0, None, 30.0, 5.0], "v": [2.0, 2.0, None, 1.0], "a": [True, None, True, None]})
    assert run("anchored_vwap", d, "p", "v", "a") == [10.0, 5.0, 0.0, 5.0]
    assert_same(run("kinematic_kalman", f64(x=[0, 1, 2]), "x", q_pos=0, q_vel=0, r=1), [0.0, 2 / 3, 5 / 3], rel=1e-15)
    assert run("kinematic_kalman", f64(x=[4.5] * 5), "x", q_pos=0, q_vel=0, r=1) == [4.5] * 5
    assert_same(run("kinematic_kalman", f64(x=[1, None, 2]), "x", q_pos=0, q_vel=0, r=1), [1.0, NAN, NAN])
    hlc = f64(h=[10, 11, 12], l=[8, 9, 10], c=[9, 10, 11])
    assert run("vortex_indicator", hlc, "h", "l", "c", period=2) == [(1.0, 1.0), (1.5, 0.5), (1.5, 0.5)]
    # Null as zero: the zero high enters the movements of its row and the next.
    vx = run("vortex_indicator", f64(h=[10, None, 12, 13], l=[8, 9, 10, 11], c=[9, 10, 11, 12]), "h", "l", "c", period=1)
    assert vx[1] == (8 / 9, 1 / 9) and vx[2] == (1.5, 5.0)
    # A NaN counts in the window sums only while it is held.
    vx = run("vortex_indicator", f64(h=[10, 11, NAN, 12, 13, 14, 15], l=[8, 9, 9, 10, 11, 12, 13],
                                     c=[9, 10, 10, 11, 12, 13, 14]), "h", "l", "c", period=2)
    assert math.isnan(vx[2][0]) and math.isnan(vx[3][1]) and vx[5:] == [(1.5, 0.5)] * 2
    sve = run("sve_volatility_bands", f64(h=[11, 12, 13], l=[9, 10, 11], c=[10, NAN, 0]), "h", "l", "c",
              bands_period=2, bands_deviation=2.0, low_band_adjust=0.9, mid_line_length=2)
    assert sve[0] == (10.0 + 10.0 * (2.0 * 2.0 / 10.0), 10.0, 10.0 - 10.0 * (2.0 * 2.0 * 0.9 / 10.0))
    assert all(math.isnan(x) for x in sve[1]) and math.isnan(sve[2][0]) and math.isnan(sve[2][2])
    # A null row of the squeeze feeds zeros; NaN never squeezes.
    t1 = run("ttm_squeeze", f64(h=[11, None, 12], l=[9, None, 10], c=[10, None, 11]), "h", "l", "c", period=3,
             multiplier_bb=2.0, multiplier_kc=1.5)
    t2 = run("ttm_squeeze", f64(h=[11, 0, 12], l=[9, 0, 10], c=[10, 0, 11]), "h", "l", "c", period=3,
             multiplier_bb=2.0, multiplier_kc=1.5)
    assert t1 == t2 and all(isinstance(s, bool) for _, s in t1)
    tn = run("ttm_squeeze", f64(h=[11, 12], l=[9, 10], c=[10, NAN]), "h", "l", "c", period=3, multiplier_bb=2.0,
             multiplier_kc=1.5)
    assert tn[1][1] is False


def test_custom_1_examples():
    oc = f64(o=[10, 11, 9, 9.5], c=[10.5, 10, 9.2, 9.8])
    g = run("gap_momentum", oc, "o", "c", period=3, signal_period=2)
    assert g[0] == (1.0, 1.0) and g[1] == (1.0, 1.0)  # no down gap yet
    assert g[2] == (100 * 0.5 / 1.0, (1.0 + 50.0) / 2)
    assert {r for r, _ in run("gap_momentum", oc, "o", "c", period=0, signal_period=2)} == {1.0}
    assert all(math.isnan(s) for _, s in run("gap_momentum", oc, "o", "c", period=3, signal_period=0))

    steps = [0.0] * 4 + [10.0] * 4 + [0.0] * 4
    marks = run("pelt", f64(x=steps), "x", penalty=1.0, min_dist=2)
    assert [i for i, m in enumerate(marks) if m] == [4, 8]
    assert run("pelt", f64(x=[7.0] * 9), "x", penalty=0.0, min_dist=1) == [0] * 9
    assert run("pelt", f64(x=steps[:3]), "x", penalty=1.0, min_dist=2) == [0] * 3
    # The optimum with segments of at least two rows: a change at row 3
    # (cost 24.17) beats none (24.8).
    assert run("pelt", f64(x=[5.0, 1.0, 5.0, 5.0, 0.0]), "x", penalty=1.0, min_dist=2) == [0, 0, 0, 1, 0]
    # Nulls and NaN are no observations: the change points of the finite
    # rows come back at their own rows (a null no longer hides them all).
    holed = steps[:2] + [None] + steps[2:6] + [NAN] + steps[6:]
    marks = run("pelt", f64(x=holed), "x", penalty=1.0, min_dist=2)
    assert [i for i, m in enumerate(marks) if m] == [5, 10]
    assert run("pelt", f64(x=[None, None]), "x", penalty=1.0, min_dist=1) == [0, 0]

    assert run("zlema", f64(x=[3.0, None, 5.0]), "x", period=1) == [3.0, 0.0, 5.0]
    assert run("zlema", f64(x=[2.5]), "x", period=5) == [2.5]
    assert_same(run("zlema", f64(x=[1.0, NAN, 2.0]), "x", period=3), [1.0, NAN, NAN])
    assert all(math.isfinite(v) for v in run("zlema", f64(x=[1.0, 2.0, 3.0]), "x", period=0))

    r = run("rodc", f64(x=[1, 2, 1, 2, 1, 3]), "x", window_size=2, threshold=0.5, smooth_period=1)
    assert r == [0.0, 0.0, 100.0, 150.0, 100.0, 150.0]
    assert all(math.isnan(v) for v in run("rodc", f64(x=[1, 2, 3, 4]), "x", window_size=3, threshold=0.5,
                                             smooth_period=0)[3:])
    # Window 0 has no rate: NaN, never an infinity.
    assert all(math.isnan(v) for v in run("rodc", f64(x=[1, 2, 3]), "x", window_size=0, threshold=0.5, smooth_period=2))

    ha = run("heikin_ashi", f64(o=[10, 100], h=[12, 100], l=[9, 100], c=[11, 100]), "o", "h", "l", "c")
    assert ha[0] == (10.5, 12.0, 9.0, 10.5) and ha[1] == (10.5, 100.0, 10.5, 100.0)
    ha = run("heikin_ashi", f64(o=[10, 10, 10], h=[12, 12, 12], l=[9, None, 9], c=[11, NAN, 11]), "o", "h", "l", "c")
    assert ha[1][1] == 12.0 and ha[1][2] == 0.0 and math.isnan(ha[1][3]) and math.isnan(ha[2][0])


def test_custom_2_examples():
    vals = [1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0]
    per = [9.0, 9.0, 9.0, 1.0, 2.5, -3.0, None, 10.0]
    got = run("mavp", f64(v=vals, p=per), "v", "p", minperiod=2, maxperiod=4, matype=0)
    assert_same(got, [NAN, NAN, NAN, 6.0, 28 / 3, 24.0, 48.0, 240 / 4])
    assert_same(got, run("mavp", f64(v=vals, p=per), "v", "p", minperiod=2, maxperiod=4, matype=200))
    assert all(math.isnan(v) for v in run("mavp", f64(v=vals, p=per), "v", "p", minperiod=2, maxperiod=0, matype=0))
    # minperiod above maxperiod leaves no period: NaN, not a failure.
    assert all(math.isnan(v) for v in run("mavp", f64(v=vals, p=per), "v", "p", minperiod=5, maxperiod=3, matype=0))

    n = 8
    flat = f64(h=[10.0] * n, l=[9.0] * n, c=[9.5] * n, v=[100.0] * n)
    assert all(math.isnan(x) for x in run("mfi", flat, "h", "l", "c", "v", period=1))
    got = run("mfi", flat, "h", "l", "c", "v", period=3)
    assert all(math.isnan(x) for x in got[:3]) and got[3:] == [100.0] * (n - 3)

    assert_same(run("reverse_ema", f64(x=[5.0] * 6), "x", alpha=0.1), [5.0 * 0.9 ** 256] * 6, rel=1e-12)
    xs = [float(i * i) for i in range(12)]
    want = [xs[i] - xs[max(i - 8, 0)] for i in range(12)]
    assert run("reverse_ema", f64(x=xs), "x", alpha=1.0) == want
    assert_same(run("reverse_ema", f64(x=[2.0, 3.0, NAN, 1.0]), "x", alpha=0.0), [2.0, 2.0, NAN, NAN])
    assert_same(run("reverse_ema", f64(x=[1.0, 2.0, 3.0, None, 4.0]), "x", alpha=0.5)[3:], [NAN, NAN])

    rng = np.random.default_rng(3)
    c = 100 + np.cumsum(rng.normal(0, 1, 300))
    bars = f64(h=c + rng.random(300) * 3, l=c - rng.random(300) * 3, c=c)
    labels = run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=30, k=2)
    assert set(labels) == {0, 3} and labels[:29] == [0] * 29
    assert run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=19, k=2) == [0] * 300
    labels = run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=60, k=5)
    assert set(labels) <= {0, 3, 5, 6, 7} and 4 not in labels
    # k below 2 has no clusters to rank: every row 0, no failure.
    for k in (0, 1):
        assert run("volatility_clusterer", bars, "h", "l", "c", atr_period=5, window_size=30, k=k) == [0] * 300

    p = run("pivot_points", f64(h=[12, 11, 10, None, 9], l=[8, 9, 7, 6, 5], c=[10, 10, 8, 7, 6]), "h", "l", "c")
    assert p[0] == (0.0,) * 5 and p[1] == (10.0, 12.0, 8.0, 14.0, 6.0)
    assert p[4] == (13 / 3, 26 / 3 - 6, 26 / 3, -6 + 13 / 3, 13 / 3 + 6)  # the null high of row 3 as 0.0


def test_custom_3_examples():
    assert run("hma", f64(x=[1.0, 2.0, None]), "x", period=0) == [0.0, 0.0, 0.0]
    v = 7.0
    got = run("obvm", f64(h=[10, 11], l=[8, 9], c=[9, 10], v=[3, v]), "h", "l", "c", "v", obvm_period=3, signal_period=4)
    a, s = 2 / 4, 2 / 5
    assert got == [(0.0, 0.0), (a * v, s * (a * v))]
    assert run("obvm", f64(h=[1, 2, 1], l=[1, 2, 1], c=[1, 2, 1], v=[5, 2, 3]), "h", "l", "c", "v", obvm_period=1,
               signal_period=1) == [(0.0, 0.0), (2.0, 2.0), (-1.0, -1.0)]
    ob = run("obvm", f64(h=[1, 2, 3, 4], l=[1, 2, 3, 4], c=[1, 2, 3, 4], v=[1, None, 1, 1]), "h", "l", "c", "v",
             obvm_period=1, signal_period=1)
    assert math.isnan(ob[1][0]) and math.isnan(ob[3][1])

    fr = run("bill_williams_fractals", f64(h=[1, 2, 5, 2, 1], l=[0, 1, 4, 1, 0]), "h", "l")
    assert fr == [(False, False)] * 4 + [(True, False)]
    assert run("bill_williams_fractals", f64(h=[1, 5, 5, 2, 1], l=[0, 1, 4, 1, 0]), "h", "l")[4] == (False, False)
    # A null low reads as 0.0, below every positive low.
    assert run("bill_williams_fractals", f64(h=[3, 3, 3, 3, 3], l=[5, 5, None, 5, 5]), "h", "l")[4] == (False, True)

    dc = run("donchian_channels", f64(h=[3, 5, 4], l=[1, None, 2]), "h", "l", period=2)
    assert dc == [(3.0, 2.0, 1.0), (5.0, 2.5, 0.0), (5.0, 2.5, 0.0)]
    assert run("donchian_channels", f64(h=[3.0], l=[1.0]), "h", "l", period=0) == [(-DBL_MAX, 0.0, DBL_MAX)]

    df = pl.DataFrame({"s": ["a", "b", None]})
    assert run("gmm", df, "s", k=3) == [0, 0, 0]
    assert pl.DataFrame({"s": ["a"]}).select(plugin("gmm", "s", k=3))["s"].dtype == pl.UInt32


def labels_df(*values):
    return pl.DataFrame({"r": pl.Series(list(values), dtype=pl.UInt32)})


def test_custom_4_examples():
    nsp = lambda df, **k: run("regimes_next_state_prob", df, "r", **k)
    assert nsp(labels_df(0, 1, 2), num_states=0, steps=3) == [[], [], []]
    assert nsp(labels_df(2, 2, 2), num_states=3, steps=1) == [[0.0, 0.0, 1.0]] * 3
    assert nsp(labels_df(1), num_states=3, steps=2) == [[0.0, 0.0, 0.0]]
    assert nsp(labels_df(0, 1, None, 7), num_states=2, steps=0) == [[1.0, 0.0], [0.0, 1.0], [1.0, 0.0], [0.0, 0.0]]
    # 0 -> 1 -> 0 -> 1: P = [[0, 1], [1, 0]]; an odd power swaps, an even one
    # keeps; the full 64-bit step count is used (2**32 + 1 is odd).
    alt = labels_df(0, 1, 0, 1)
    assert nsp(alt, num_states=2, steps=2 ** 32 + 1) == [[0.0, 1.0], [1.0, 0.0]] * 2
    assert nsp(alt, num_states=2, steps=2 ** 33) == [[1.0, 0.0], [0.0, 1.0]] * 2

    st = lambda *v: run("regimes_stability_score", labels_df(*v), "r")
    assert st(4) == [1.0] and st(0, 1, 0, 1) == [0.0] * 4
    assert st(1, 1, 2, 2) == [1 - 1 / 3] * 4 and st(1, None, 1) == [0.0] * 3

    rets = [None, 0.01, -0.03, 0.002, 0.05, -0.04, NAN, 0.001]
    lab = run("hmm_bull_bear", f64(x=rets), "x")
    assert lab[0] == 0 and lab[6] == 0 and set(lab[1:6] + lab[7:]) <= {1, 2}
    assert run("hmm_bull_bear", f64(x=[None, None]), "x") == [0, 0]
    prices = f64(x=[100.0 + i for i in range(5)])
    with pytest.raises(pl.exceptions.ComputeError) as e:
        prices.select(plugin("hmm_bull_bear", "x"))
    assert ("hmm_bull_bear: input looks like price, not returns \u2014 5 of 5 bars underflowed both Gaussian emissions "
            "(bull_bear() assumes daily returns near zero: means=[0.001, -0.002], stds=[0.01, 0.02]). Pass a returns "
            'series (e.g. pl.col("close").pct_change() / .ta.rocp()) instead of raw price.') in str(e.value)

    assert run("alma", f64(x=[1.0, 2.0]), "x", period=0, offset=0.85, sigma=6.0) == [0.0, 0.0]
    a = run("alma", f64(x=[4.0, None, 4.0]), "x", period=2, offset=0.5, sigma=6.0)
    assert a[0] == 4.0 and a[1] == 2.0 and a[2] == 2.0
    # Weights that all underflow have no sum: NaN, not a division by zero.
    assert all(math.isnan(v) for v in run("alma", f64(x=[1.0, 2.0, 3.0]), "x", period=10, offset=0.85, sigma=1e10))


def test_empty_inputs_give_empty_results_of_the_type():
    for name, (kinds, good, result, _) in PLUGIN_TABLE.items():
        dtypes = {"g": pl.Float64, "I": pl.UInt32, "b": pl.Boolean}
        df = pl.DataFrame({f"c{i}": pl.Series([], dtype=dtypes[k]) for i, k in enumerate(kinds)})
        out = df.select(plugin(name, *df.columns, **good).alias("y"))["y"]
        assert len(out) == 0, name
        want = {"g": pl.Float64, "I": pl.UInt32, "+L": pl.List(pl.Float64)}.get(result[1], pl.Struct)
        assert out.dtype == want or (want is pl.Struct and isinstance(out.dtype, pl.Struct)), name
        if result[1] == "+s":
            assert [f.name for f in out.dtype.fields] == result[2], name


# ---- plugins against their cores on long random streams -----------------------

N = 4000


def random_frame(seed, null_rate=0.01, nan_rate=0.01):
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    o = c * (1 + rng.normal(0, 0.003, N))
    h = np.maximum(o, c) * (1 + rng.random(N) * 0.01)
    low = np.minimum(o, c) * (1 - rng.random(N) * 0.01)
    v = np.floor(rng.random(N) * 1e4)
    cols = {"o": o, "h": h, "l": low, "c": c, "v": v, "r": rng.normal(0, 0.01, N)}
    out = {}
    for k, x in cols.items():
        x = x.tolist()
        for i in np.flatnonzero(rng.random(N) < nan_rate):
            x[i] = NAN
        for i in np.flatnonzero(rng.random(N) < null_rate):
            x[i] = None
        out[k] = pl.Series(x, dtype=pl.Float64)
    out["a"] = pl.Series([None if u < null_rate else bool(u < 0.03) for u in rng.random(N)], dtype=pl.Boolean)
    return pl.DataFrame(out)


def test_zlema_is_two_ema_over_the_ema_chain():
    df = random_frame(12)
    e1, e2 = nv.Ema(7), nv.Ema(7)
    want = []
    for x in df["c"].to_list():
        a = e1.next(0.0 if x is None else x)
        want.append((a + a) - e2.next(a))
    assert_same(run("zlema", df, "c", period=7), want)


FLAG = ("id", "is_bull", "pole_length", "pole_length_atr", "breakout_confirmed", "breakout_price")
HS = ("id", "is_bearish", "height", "height_atr", "score", "breakout_confirmed")


def test_geometric_patterns_take_the_two_prices_in_either_order():
    # Row for row equal to the scanner: see test_parity.py.
    df = random_frame(17)
    got = run("geometric_patterns", df, "h", "l", swing_strength=2)
    assert sum(r[0][0] > 0 for r in got) > 0 and sum(r[1][0] > 0 for r in got) > 0
    assert_same(run("geometric_patterns", df, "l", "h", swing_strength=2), got)
    assert not export("geometric_patterns", inputs_for("g"), kw(swing_strength=2)).release
    assert last_error() == "plugin `geometric_patterns` takes 2 input columns, got 1"


def kalman_oracle(zs, q_pos, q_vel, r):
    out, st = [], None
    for z in zs:
        z = NAN if z is None else z
        if st is None:
            st = [z, 0.0, 1.0, 0.0, 1.0]
            out.append(z)
            continue
        x, v, p00, p01, p11 = st
        xp, p00p, p01p, p11p = x + v, p00 + 2.0 * p01 + p11 + q_pos, p01 + p11, p11 + q_vel
        s = p00p + r
        k0, k1 = p00p / s, p01p / s
        y = z - xp
        st = [xp + k0 * y, v + k1 * y, p00p * (1.0 - k0), p01p * (1.0 - k0), p11p - k1 * p01p]
        out.append(st[0])
    return out


def obvm_oracle(h, l, c, v, n1, n2):
    a, s = 2 / (n1 + 1), 2 / (n2 + 1)
    nz = lambda x: NAN if x is None else x
    out, prev, vol, e, g = [], None, 0.0, 0.0, 0.0
    for i in range(len(h)):
        t = (nz(h[i]) + nz(l[i]) + nz(c[i])) / 3.0
        if i == 0:
            prev = t
            out.append((0.0, 0.0))
            continue
        if t > prev:
            vol += nz(v[i])
        elif t < prev:
            vol -= nz(v[i])
        prev = t
        e = (1.0 - a) * e + a * vol
        g = (1.0 - s) * g + s * e
        out.append((e, g))
    return out


def reverse_ema_oracle(xs, alpha):
    c = 1.0 - alpha
    cf = [c, c * c] + [math.pow(c, 2 ** i) for i in range(2, 8)]
    xs = [NAN if x is None else x for x in xs]
    e_prev = xs[0]
    r_prev = [(1.0 + c) * xs[0]]
    for i in range(1, 7):
        r_prev.append((1.0 + cf[i]) * r_prev[-1])
    out = []
    for x in xs:
        e = alpha * x + c * e_prev
        r = [e_prev + c * e]
        for i in range(1, 8):
            r.append(r_prev[i - 1] + cf[i] * r[i - 1])
        out.append(e - alpha * r[7])
        e_prev, r_prev = e, r[:7]
    return out


def test_inline_plugins_follow_their_recurrences():
    df = random_frame(14)
    h, l, c, v = (df[k].to_list() for k in "hlcv")
    assert_same(run("kinematic_kalman", df, "c", q_pos=0.01, q_vel=0.001, r=0.5), kalman_oracle(c, 0.01, 0.001, 0.5))
    assert_same(run("obvm", df, "h", "l", "c", "v", obvm_period=10, signal_period=5), obvm_oracle(h, l, c, v, 10, 5))
    clean = random_frame(14, null_rate=0.0, nan_rate=0.0)
    assert_same(run("reverse_ema", clean, "c", alpha=0.2), reverse_ema_oracle(clean["c"].to_list(), 0.2))


def clusterer_label(code):
    tag, k = divmod(int(code), 256)
    return [1, 2, 3, 0][tag] if tag < 4 else 4 + k


# plugin, input columns, keywords, the core's arguments in constructor order
CORE_PARITY = [
    ("gap_momentum", "oc", dict(period=10, signal_period=4), [10, 4]),
    ("rodc", "c", dict(window_size=8, threshold=0.5, smooth_period=3), [8, 3, 0.5]),
    ("mfi", "hlcv", dict(period=14), [14]),
    ("mavp", "cp", dict(minperiod=3, maxperiod=20, matype=1), [3, 20, 1]),
    ("sve_volatility_bands", "hlc", dict(bands_period=5, bands_deviation=2.0, low_band_adjust=0.9, mid_line_length=4),
     [5, 2.0, 0.9, 4]),
    ("volatility_clusterer", "hlc", dict(atr_period=5, window_size=40, k=3), [5, 40, 3]),
]


@pytest.mark.parametrize("name,cols,kwargs,args", CORE_PARITY, ids=[p[0] for p in CORE_PARITY])
def test_plugins_without_a_python_class_equal_their_core(name, cols, kwargs, args):
    df = random_frame(15).with_columns(p=pl.Series(np.random.default_rng(2).integers(-2, 30, N), dtype=pl.Float64))
    got = run(name, df, *cols, **kwargs)
    width = len(got[0]) if isinstance(got[0], tuple) else 1
    outs = core(name, args, [[NAN if v is None else v for v in df[c].to_list()] for c in cols], width)
    if name == "volatility_clusterer":
        assert got == [clusterer_label(x) for x in outs[0]] and len(set(got)) == 3
    else:
        assert_same(got, list(zip(*outs)) if width > 1 else list(outs[0]))


def test_chunked_inputs_give_the_one_chunk_result():
    df = random_frame(16)
    parts = pl.concat([df[:700], df[700:701], df[701:2500], df[2500:]], rechunk=False)
    assert parts.n_chunks() > 1
    for name, (kinds, good, _, _) in PLUGIN_TABLE.items():
        if "I" in kinds:
            continue
        cols = ["r"] if name == "hmm_bull_bear" else ["a" if k == "b" else x for k, x in zip(kinds, "hlcv")]
        assert_same(run(name, parts, *cols, **good), run(name, df, *cols, **good))


# ---- the exports themselves ----------------------------------------------------

class Col:
    """One host series record of Float64 ("g"), UInt32 ("I"), Int64 ("l")
    or Boolean ("b") values in one chunk, None for null."""

    def __init__(self, values, fmt="g", name="x"):
        self.keep = []
        n = len(values)
        if fmt == "b":
            data = bytearray((n + 7) // 8 or 1)
            for i, v in enumerate(values):
                if v:
                    data[i // 8] |= 1 << (i % 8)
            data = (C.c_uint8 * len(data)).from_buffer(data)
        else:
            ctype = {"g": C.c_double, "I": C.c_uint32, "l": C.c_int64}[fmt]
            data = (ctype * max(1, n))(*[0 if v is None else v for v in values])
        bits = bytearray((n + 7) // 8 or 1)
        for i, v in enumerate(values):
            if v is not None:
                bits[i // 8] |= 1 << (i % 8)
        valid = (C.c_uint8 * len(bits)).from_buffer(bits)
        nulls = sum(v is None for v in values)
        bufs = (C.c_void_p * 2)(C.addressof(valid) if nulls else None, C.addressof(data))
        self.array = ArrowArray(length=n, null_count=nulls, offset=0, n_buffers=2, buffers=C.cast(bufs, C.POINTER(C.c_void_p)))
        self.array.release = ARRAY_RELEASE(lambda p: setattr(p.contents, "release", ARRAY_RELEASE()))
        self.schema = ArrowSchema(format=fmt.encode(), name=name.encode(), flags=2)
        self.schema.release = SCHEMA_RELEASE(lambda p: None)
        ptrs = (C.POINTER(ArrowArray) * 1)(C.pointer(self.array))
        self.record = SeriesExport(field=C.pointer(self.schema), arrays=ptrs, len=1)
        self.record.release = SERIES_RELEASE(lambda p: setattr(p.contents, "release", SERIES_RELEASE()))
        self.keep += [data, bits, valid, bufs, ptrs, self.array.release, self.schema.release, self.record.release]


def export(name, cols, kwargs_bytes):
    arr = (SeriesExport * max(1, len(cols)))(*[c.record for c in cols])
    slot = SeriesExport()
    getattr(LIB, "_polars_plugin_" + name)(arr, len(cols), kwargs_bytes, len(kwargs_bytes), C.byref(slot), None)
    return slot


def describe(schema):
    kids = C.cast(schema.children, C.POINTER(C.POINTER(ArrowSchema)))
    return (schema.name.decode(), schema.format.decode(), [kids[i].contents.name.decode() for i in range(schema.n_children)])


def take_result(slot):
    """The result's (name, format, child names), then released as the host does."""
    assert slot.release, last_error()
    got = describe(slot.field.contents)
    arr = slot.arrays[0].contents
    arr.release(slot.arrays[0])
    slot.release(C.byref(slot))
    return got


def inputs_for(kinds, n=6, names="abcd"):
    vals = {"g": [0.001 * (1 + i) for i in range(n)], "I": [i % 2 for i in range(n)], "b": [i == 2 for i in range(n)]}
    return [Col(vals[k], k, names[i]) for i, k in enumerate(kinds)]


@pytest.mark.parametrize("name", list(PLUGIN_TABLE))
def test_compute_and_field_names(name):
    kinds, good, result, answer = PLUGIN_TABLE[name]
    kb = kw(**good) if good else b"ignored"
    assert take_result(export(name, inputs_for(kinds), kb)) == result
    want = (("a", result[1], result[2]) if answer == "input" else answer)
    for n_fields in (1, 2) if answer == "input" else (0, 1, 3):
        fields = (ArrowSchema * max(1, n_fields))(*[ArrowSchema(format=b"g", name=nm.encode(), flags=2) for nm in "abc"[:n_fields]])
        for f in fields:
            f.release = SCHEMA_RELEASE(lambda p: None)
        out = ArrowSchema()
        getattr(LIB, "_polars_plugin_field_" + name)(fields, n_fields, C.byref(out), None, 0)
        assert out.release, last_error()
        assert describe(out) == want
        out.release(C.byref(out))
    if answer == "input":
        # No input field to take a name from: an error text, no crash.
        out = ArrowSchema()
        getattr(LIB, "_polars_plugin_field_" + name)(None, 0, C.byref(out), None, 0)
        assert not out.release and "no input field" in last_error()


def test_nested_result_types_through_the_field_export():
    out = ArrowSchema()
    LIB._polars_plugin_field_regimes_next_state_prob(None, 0, C.byref(out), None, 0)
    kid = C.cast(out.children, C.POINTER(C.POINTER(ArrowSchema)))[0].contents
    assert (out.format, kid.format) == (b"+L", b"g")
    out.release(C.byref(out))
    out = ArrowSchema()
    LIB._polars_plugin_field_geometric_patterns(None, 0, C.byref(out), None, 0)
    kids = C.cast(out.children, C.POINTER(C.POINTER(ArrowSchema)))
    assert [describe(kids[i].contents) for i in range(2)] == [("flag", "+s", list(FLAG)), ("hs", "+s", list(HS))]
    inner = C.cast(kids[0].contents.children, C.POINTER(C.POINTER(ArrowSchema)))
    assert [inner[i].contents.format for i in range(6)] == [b"I", b"b", b"g", b"g", b"b", b"g"]
    out.release(C.byref(out))
    out = ArrowSchema()
    LIB._polars_plugin_field_ttm_squeeze(None, 0, C.byref(out), None, 0)
    kids = C.cast(out.children, C.POINTER(C.POINTER(ArrowSchema)))
    assert [kids[i].contents.format for i in range(2)] == [b"g", b"b"]
    out.release(C.byref(out))


def count_error(name, n_inputs, got):
    return f"plugin `{name}` takes {n_inputs} input column{'s' if n_inputs > 1 else ''}, got {got}"


@pytest.mark.parametrize("name", list(PLUGIN_TABLE))
def test_input_checks(name):
    kinds, good, _, _ = PLUGIN_TABLE[name]
    kb = kw(**good) if good else b""
    count_first = name in ("anchored_vwap", "gap_momentum", "heikin_ashi")
    # No input at all; one too many; inputs of different lengths.
    export(name, [], kb)
    assert last_error() == count_error(name, len(kinds), 0)
    assert not export(name, inputs_for(kinds) + [Col([1.0] * 6, "g", "extra")], kb).release
    assert last_error() == count_error(name, len(kinds), len(kinds) + 1)
    if len(kinds) > 1:
        for short in (0, len(kinds) - 1):
            cols = inputs_for(kinds)
            cols[short] = inputs_for(kinds[short], n=5)[0]
            assert not export(name, cols, kb).release
            lengths = ", ".join("5" if i == short else "6" for i in range(len(kinds)))
            assert last_error().startswith(f"plugin `{name}` got input columns of lengths {lengths}: ")
        # Input 1 of the wrong type with input 2 missing: one by one reports
        # the type, count first the missing input.
        export(name, [Col([1, 2], "l", "bad")], kb)
        want = count_error(name, len(kinds), 1) if count_first else f"invalid series dtype: expected `{ {'g': 'Float64', 'I': 'UInt32'}[kinds[0]] }`, got `Int64` for series with name `bad`"
        assert last_error() == want
    # The last input of the wrong type.
    if name != "gmm":
        cols = inputs_for(kinds)
        cols[-1] = Col([1] * 6, "l", "bad")
        expected = {"g": "Float64", "I": "UInt32", "b": "Boolean"}[kinds[-1]]
        assert not export(name, cols, kb).release
        assert last_error() == f"invalid series dtype: expected `{expected}`, got `Int64` for series with name `bad`"


def test_gmm_takes_any_input():
    assert take_result(export("gmm", [Col([1, 2, 3], "l")], kw(k=1)))[0] == "gmm_regime"


# ---- keyword records ----------------------------------------------------------

def parse_error(name, obj):
    kinds = PLUGIN_TABLE[name][0]
    dtypes = {"g": pl.Float64, "I": pl.UInt32, "b": pl.Boolean}
    df = pl.DataFrame({f"c{i}": pl.Series([1, 2, 3], dtype=dtypes[k]) for i, k in enumerate(kinds)})
    with pytest.raises(pl.exceptions.ComputeError) as e:
        df.select(raw_kwargs_expr(name, obj, *df.columns))
    return str(e.value)


RECORD_NAMES = {
    "supertrend": "SupertrendKwargs", "kinematic_kalman": "KinematicKalmanKwargs", "vortex_indicator": "VortexKwargs",
    "sve_volatility_bands": "SveKwargs", "ttm_squeeze": "TtmKwargs", "gap_momentum": "GapMomentumKwargs",
    "pelt": "PeltKwargs", "zlema": "ZlemaKwargs", "rodc": "RodcKwargs", "mavp": "MavpKwargs", "mfi": "MfiKwargs",
    "reverse_ema": "ReverseEmaKwargs", "volatility_clusterer": "VolatilityClustererKwargs", "hma": "HmaKwargs",
    "obvm": "ObvmKwargs", "donchian_channels": "PeriodKwargs", "gmm": "GmmKwargs",
    "regimes_next_state_prob": "RegimesNextStateProbKwargs", "alma": "AlmaKwargs",
    "geometric_patterns": "GeometricPatternsKwargs",
}


def hostile(name):
    good = PLUGIN_TABLE[name][1]
    record = RECORD_NAMES[name]
    names, values = list(good), list(good.values())
    n = len(names)
    length = f"struct {record} with {n} " + ("element" if n == 1 else "elements")
    return [
        (None, f"invalid type: unit value, expected struct {record}"),
        (5, f"invalid type: integer `5`, expected struct {record}"),
        ({**good, 0: 1}, "invalid type: integer `0`, expected field identifier"),
        ({**good, names[0].encode(): values[0]}, f"duplicate field `{names[0]}`"),
        (values[:-1], f"invalid length {n - 1}, expected {length}"),
        ({k: v for k, v in good.items() if k != names[-1]}, f"missing field `{names[-1]}`"),
        ({"nothing": 1}, f"missing field `{names[0]}`"),
        ({**good, names[0]: "x"}, f'invalid type: string "x", expected '
                                  + ("f64" if isinstance(values[0], float) else "usize")),
        ({**good, names[0]: 2 ** 64}, "invalid value: integer too large"),
    ]


@pytest.mark.parametrize("name", list(RECORD_NAMES))
def test_hostile_keyword_records(name):
    for obj, message in hostile(name):
        assert "could not parse kwargs: 'decoding error: " + message + KWARGS_TAIL in parse_error(name, obj), obj
    # The good record read by position and with an ignored extra key.
    good = PLUGIN_TABLE[name][1]
    kinds = PLUGIN_TABLE[name][0]
    dtypes = {"g": pl.Float64, "I": pl.UInt32, "b": pl.Boolean}
    df = pl.DataFrame({f"c{i}": pl.Series([1, 2, 3], dtype=dtypes[k]) for i, k in enumerate(kinds)})
    a = df.select(raw_kwargs_expr(name, tuple(good.values()) + ("surplus",), *df.columns))
    b = df.select(raw_kwargs_expr(name, {**good, "unused": [1, {"x": None}]}, *df.columns))
    assert_frame_equal(a, b)


def test_keyword_field_types():
    def err(name, **k):
        return parse_error(name, {**PLUGIN_TABLE[name][1], **k})

    assert "invalid type: floating point `14.5`, expected usize" in err("supertrend", period=14.5)
    assert "invalid value: integer `-1`, expected usize" in err("supertrend", period=-1)
    assert "invalid type: floating point `20.0`, expected usize" in err("sve_volatility_bands", bands_period=20.0)
    assert "invalid value: integer `256`, expected u8" in err("mavp", matype=256)
    assert "invalid type: boolean `true`, expected f64" in err("alma", sigma=True)
    assert "invalid type: string \"2\", expected f64" in err("rodc", threshold="2")
    # Integers are accepted for every f64 field.
    df = f64(h=[10, 11, 9], l=[8, 9, 6], c=[9, 10.5, 6.5])
    assert run("supertrend", df, "h", "l", "c", period=3, multiplier=1) == run("supertrend", df, "h", "l", "c",
                                                                                period=3, multiplier=1.0)
    with pytest.raises(pl.exceptions.ComputeError) as e:
        df.select(raw_kwargs_expr("vortex_indicator", [], "h", "l", "c"))
    assert "invalid length 0, expected struct VortexKwargs with 1 element" in str(e.value)


def test_empty_keyword_bytes_and_plugins_without_a_record():
    assert not export("supertrend", inputs_for("ggg"), b"").release
    assert last_error() == "could not parse kwargs: 'eval error at offset 0: EOF while parsing" + KWARGS_TAIL
    for name in ("anchored_vwap", "heikin_ashi", "pivot_points", "bill_williams_fractals", "hmm_bull_bear",
                 "regimes_stability_score"):
        assert take_result(export(name, inputs_for(PLUGIN_TABLE[name][0]), b"\xff garbage"))


@pytest.mark.parametrize("name,key,value", [
    ("vortex_indicator", "period", 2 ** 62), ("sve_volatility_bands", "bands_period", 2 ** 62),
    ("sve_volatility_bands", "mid_line_length", 2 ** 62), ("ttm_squeeze", "period", 2 ** 61),
    ("gap_momentum", "signal_period", 2 ** 62), ("rodc", "window_size", 2 ** 63 - 1), ("mavp", "maxperiod", 2 ** 62),
    ("mfi", "period", 2 ** 62), ("volatility_clusterer", "window_size", 2 ** 62), ("volatility_clusterer", "k", 2 ** 62),
    ("hma", "period", 2 ** 62), ("donchian_channels", "period", 2 ** 62), ("alma", "period", 2 ** 62),
    ("regimes_next_state_prob", "num_states", 2 ** 32), ("regimes_next_state_prob", "num_states", 3 * 10 ** 9),
    ("geometric_patterns", "swing_strength", 2 ** 62),
])
def test_huge_sizes_are_refused_before_allocating(name, key, value):
    kinds, good, _, _ = PLUGIN_TABLE[name]
    export(name, inputs_for(kinds), kw(**{**good, key: value}))
    assert last_error().startswith("memory allocation failed"), last_error()
