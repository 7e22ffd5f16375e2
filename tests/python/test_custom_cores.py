"""Each streaming custom plugin against what it computes, row for row on long
random streams: the core it runs (through the test-only export
norvalis_custom_core: the core built from its constructor's arguments and
fed every row as given, so each plugin's keyword mapping, null policy and
outputs are checked against the core itself), a Python class, or the
documented recurrence where the plugin computes inline. The plugins over a
Python class are compared with it in test_parity.py."""

import math

import numpy as np
import polars as pl
import pytest

import _custom_support as support
from norvalis import _norvalis as nv
from norvalis.plugins import plugin
from _custom_support import NAN, assert_same, core, fields_of, run, same_value
from _support import bars_around, holed_frame

N = 20_000


def random_frame(seed):
    """Prices with gaps and flat bars, volumes, returns; about 1% NaN and 1%
    null in every column."""
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    c *= np.where(rng.random(N) < 0.003, rng.choice([0.7, 1.4], N), 1.0).cumprod()
    o, h, low = bars_around(c, rng)
    r = np.concatenate([[0.0], np.diff(np.log(c))]) * rng.choice([1.0, 3.0], N)
    cols = {"o": o, "h": h, "l": low, "c": c, "v": np.floor(rng.random(N) * 1e4), "r": r}
    return holed_frame(cols, rng)


@pytest.fixture(scope="module")
def df():
    return random_frame(20260601)


# ---- the cores -----------------------------------------------------------------

# The label numberings, from a core's regime (256 * tag + state index; tags
# Bull 0, Bear 1, HighVolatility 2, LowVolatility 3, State 4).
def threshold_label(code):
    tag, k = divmod(int(code), 256)
    return [2, 3, 1, 0][tag] if tag < 4 else 4 + k


def two_state_label(code):
    tag = int(code) // 256
    return {3: 0, 2: 1}.get(tag, 2)


# plugin, inputs, keywords, the core's arguments in constructor order, null
# policy, label numbering of a regime output (per output field).
STREAMING = [
    ("ta_var", ["c"], {"period": 10, "nbdev": 2.0}, [10, 2.0], "nan", None),
    ("ta_stddev", ["c"], {"period": 7, "nbdev": -1.5}, [7, -1.5], "nan", None),
    ("vfi", ["h", "l", "c", "v"], {"period": 13, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 3},
     [13, 3, 0.2, 2.5], "nan", None),
    ("wavetrend", ["h", "l", "c"], {"n1": 10, "n2": 21, "n3": 4}, [10, 21, 4], "zero", None),
    ("sarext", ["h", "l"], {"startvalue": 0.0, "offsetonreverse": 0.01, "accelerationinitlong": 0.02,
                            "accelerationlong": 0.03, "accelerationmaxlong": 0.2, "accelerationinitshort": 0.01,
                            "accelerationshort": 0.02, "accelerationmaxshort": 0.25},
     [0.0, 0.01, 0.02, 0.03, 0.2, 0.01, 0.02, 0.25], "classic", None),
    ("keltner_channels", ["h", "l", "c"], {"ema_period": 20, "atr_period": 10, "multiplier": 2.0}, [20, 10, 2.0],
     "null_gate", None),
    ("regimes_hmm_gas", ["r"], {}, [], "nan", two_state_label),
    ("regimes_ms_garch", ["r"], {}, [], "zero", threshold_label),
    ("adaptive_ema", ["h", "l", "c"], {"period": 10, "pds": 5}, [10, 5], "nan", None),
    ("vpn", ["h", "l", "c", "v"], {"period": 30, "smooth_period": 3}, [30, 3], "nan", None),
    ("regimes_hsmm", ["r"], {}, [], "nan", two_state_label),
    ("autotune_filter", ["c"], {"window": 20, "bandwidth": 0.25}, [20, 0.25], "nan", None),
    ("tradj_ema", ["h", "l", "c"], {"period": 10, "pds": 40, "mltp": 5.0}, [10, 40, 5.0], "nan", None),
    ("tema", ["c"], {"period": 9}, [9], "zero", None),
    ("rsmk", ["c", "o"], {"length": 20, "ema_length": 3}, [20, 3], "nan", None),
    ("exp_dev_bands", ["c"], {"period": 10, "multiplier": 2.0, "use_sma": True}, [10, 2.0, 1.0], "nan", None),
    ("exp_dev_bands", ["c"], {"period": 12, "multiplier": 1.5, "use_sma": False}, [12, 1.5, 0.0], "nan", None),
    ("sdo", ["c"], {"lookback_period": 20, "period": 10, "ema_pds": 3}, [20, 10, 3], "nan_gate", None),
    ("regimes_tar", ["r"], {"thresholds": [0.01, -0.01, 0.0]}, [0.01, -0.01, 0.0], "nan", threshold_label),
    ("ichimoku_cloud", ["h", "l"], {"p1": 9, "p2": 26, "p3": 52}, [9, 26, 52], "nan_gate", None),
    ("mama", ["c"], {"fastlimit": 0.5, "slowlimit": 0.05}, [0.5, 0.05], "nan_gate", None),
    ("atr_trailing_stop", ["h", "l", "c"], {"period": 14, "multiplier": 3.0}, [14, 3.0], "nan_gate", None),
    ("harrington_adx", ["h", "l", "c"], {"adx_length": 14, "adx_smooth_length": 5}, [14, 5], "nan", None),
    ("kalman", ["c"], {"q": 0.01, "r": 1.0}, [0.01, 1.0], "nan", None),
]


@pytest.mark.parametrize("name,cols,kwargs,args,policy,labels", STREAMING,
                         ids=[f"{s[0]}-{i}" for i, s in enumerate(STREAMING)])
def test_plugin_equals_its_core_row_for_row(df, name, cols, kwargs, args, policy, labels):
    got = fields_of(df.select(plugin(name, *cols, **kwargs).alias("y"))["y"])
    inputs = df.select(cols)
    null = inputs.select(pl.any_horizontal(pl.all().is_null()))[:, 0].to_numpy()
    nan = inputs.select(pl.any_horizontal(pl.all().is_nan()))[:, 0].fill_null(False).to_numpy() & ~null
    as_nan = [inputs[c].fill_null(NAN).to_numpy() for c in cols]
    # Which rows reach the core, with what values, and what the others show.
    if policy == "nan":
        fed, values, skipped = np.ones(N, bool), as_nan, None
    elif policy == "zero":
        fed, values, skipped = np.ones(N, bool), [inputs[c].fill_null(0.0).to_numpy() for c in cols], None
    elif policy == "nan_gate":
        fed = ~(null | nan)
        values, skipped = [v[fed] for v in as_nan], NAN
    elif policy == "null_gate":
        fed = ~null
        values, skipped = [v[fed] for v in as_nan], None
    else:  # classic: null rows null, NaN rows NaN, neither fed
        fed = ~(null | nan)
        values, skipped = [v[fed] for v in as_nan], None
    want = core(name, args, values, len(got))
    if labels is not None:
        want[0] = [labels(x) for x in want[0]]
    for k, (g, w) in enumerate(zip(got, want)):
        assert len(g) == N
        g = np.array(g, dtype=object)
        if policy == "classic":
            assert all(v is None for v in g[null]) and all(math.isnan(v) for v in g[nan])
        elif skipped is not None or policy == "null_gate":
            assert all(same_value(v, skipped) for v in g[~fed]), (name, k)
        bad = [i for i, (a, b) in enumerate(zip(g[fed], w)) if not same_value(a, float(b))]
        assert not bad, (name, k, bad[:5])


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
    periods = pl.Series(np.random.default_rng(2).integers(-2, 30, support.N), dtype=pl.Float64)
    df = support.random_frame(15).with_columns(p=periods)
    got = run(name, df, *cols, **kwargs)
    width = len(got[0]) if isinstance(got[0], tuple) else 1
    outs = core(name, args, [[NAN if v is None else v for v in df[c].to_list()] for c in cols], width)
    if name == "volatility_clusterer":
        assert got == [clusterer_label(x) for x in outs[0]] and len(set(got)) == 3
    else:
        assert_same(got, list(zip(*outs)) if width > 1 else list(outs[0]))


# ---- a Python class, the recurrences -------------------------------------------

def test_zlema_is_two_ema_over_the_ema_chain():
    df = support.random_frame(12)
    e1, e2 = nv.Ema(7), nv.Ema(7)
    want = []
    for x in df["c"].to_list():
        a = e1.next(0.0 if x is None else x)
        want.append((a + a) - e2.next(a))
    assert_same(run("zlema", df, "c", period=7), want)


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
    df = support.random_frame(14)
    h, l, c, v = (df[k].to_list() for k in "hlcv")
    assert_same(run("kinematic_kalman", df, "c", q_pos=0.01, q_vel=0.001, r=0.5), kalman_oracle(c, 0.01, 0.001, 0.5))
    assert_same(run("obvm", df, "h", "l", "c", "v", obvm_period=10, signal_period=5), obvm_oracle(h, l, c, v, 10, 5))
    clean = support.random_frame(14, null_rate=0.0, nan_rate=0.0)
    assert_same(run("reverse_ema", clean, "c", alpha=0.2), reverse_ema_oracle(clean["c"].to_list(), 0.2))
