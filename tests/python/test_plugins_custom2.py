"""The second half of the custom plugins through real Polars queries: each
streaming plugin against the core it runs on a long random stream, the
keyword records, and the edge cases of each plugin."""

import ctypes as C
import math
import pickle

import numpy as np
import polars as pl
import pytest

from norvalis import _lib, plugins
from norvalis._rows_custom2 import ROWS
from norvalis.plugins import plugin

NAN = float("nan")
N = 20_000
LIB = C.CDLL(plugins.lib_path())
LIB._polars_plugin_get_last_error_message.restype = C.c_char_p


def random_frame(seed):
    """Prices with gaps and flat bars, volumes, returns; about 1% NaN and 1%
    null in every column."""
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    c *= np.where(rng.random(N) < 0.003, rng.choice([0.7, 1.4], N), 1.0).cumprod()
    o = c * (1 + rng.normal(0, 0.003, N))
    h = np.maximum(o, c) * (1 + rng.random(N) * 0.01)
    low = np.minimum(o, c) * (1 - rng.random(N) * 0.01)
    flat = rng.random(N) < 0.01
    h[flat] = low[flat] = o[flat] = c[flat]
    r = np.concatenate([[0.0], np.diff(np.log(c))]) * rng.choice([1.0, 3.0], N)
    cols = {"o": o, "h": h, "l": low, "c": c, "v": np.floor(rng.random(N) * 1e4), "r": r}
    series = {}
    for name, values in cols.items():
        values = values.copy()
        values[rng.random(N) < 0.01] = np.nan
        s = pl.Series(name, values, dtype=pl.Float64)
        series[name] = s.scatter(np.flatnonzero(rng.random(N) < 0.01), None)
    return pl.DataFrame(series)


@pytest.fixture(scope="module")
def df():
    return random_frame(20260601)


# ---------------------------------------------------------------- the cores

LIB.norvalis_custom_core.restype = C.c_int


def core(name, args, columns, n_outs):
    """The plugin's core, built from `args` in the constructor's order, fed
    every row of `columns` as given; one float array per output."""
    n = len(columns[0])
    ins = [np.ascontiguousarray(col, dtype=np.float64) for col in columns]
    outs = [np.empty(n) for _ in range(n_outs)]
    in_ptrs = (C.c_void_p * len(ins))(*[a.ctypes.data for a in ins])
    out_ptrs = (C.c_void_p * n_outs)(*[a.ctypes.data for a in outs])
    a = (C.c_double * max(1, len(args)))(*args)
    ok = LIB.norvalis_custom_core(name.encode(), a, C.c_size_t(len(args)), in_ptrs, C.c_size_t(len(ins)),
                                  C.c_size_t(n), out_ptrs, C.c_size_t(n_outs))
    assert ok == 1, name
    return outs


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


def fields_of(s):
    """One list per output field (None for null)."""
    if s.dtype == pl.Struct:
        return [s.struct.field(f).to_list() for f in s.struct.fields]
    return [s.to_list()]


def same_value(a, b):
    return (a is None and b is None) or (
        a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b))))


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


def test_market_structure_equals_the_streaming_class(df):
    cls = getattr(_lib._norvalis, "MarketStructure")
    out = df.select(plugin("market_structure", "l", "h", swing_strength=3).alias("y"))["y"].struct.unnest()
    h, low = df["h"].to_list(), df["l"].to_list()
    ms = cls(3)
    rows = out.rows(named=True)
    for i, (a, b) in enumerate(zip(h, low)):
        bad = a is None or b is None or math.isnan(a) or math.isnan(b)
        st = ms.next(NAN, NAN) if bad else ms.next(max(a, b), min(a, b))
        row = rows[i]
        assert row["bar_index"] == st.bar_index == i + 1
        assert row["swing_depth"] == st.swing_depth_used == 3
        assert row["bias"] == st.bias  # 0 neutral, 1 bullish, 2 bearish in both
        hi, lo, flip = st.last_swing_high, st.last_swing_low, st.current_flip
        assert same_value(row["last_high_price"], hi.price if hi else NAN) and row["last_high_bar"] == (hi.bar if hi else 0)
        assert same_value(row["last_low_price"], lo.price if lo else NAN) and row["last_low_bar"] == (lo.bar if lo else 0)
        assert row["has_flip"] == (flip is not None)
        if flip is not None:
            assert (row["flip_bearish"], row["flip_price"], row["flip_bar"], row["flip_strength"]) == (
                flip.is_bearish, flip.price, flip.bar, flip.structure_strength)
        else:
            assert (row["flip_bearish"], row["flip_bar"], row["flip_strength"]) == (False, 0, 0)
            assert math.isnan(row["flip_price"])
    assert out.null_count().sum_horizontal()[0] == 0


def reference_vote(labels, weights):
    """Weighted vote over label numbers (null 0; 260 and above folded to
    4 + (label - 4) mod 256); the first label to reach the top total wins."""
    totals = {}
    for j, lab in enumerate(labels):
        lab = 0 if lab is None else (lab if lab < 4 else 4 + (lab - 4) % 256)
        totals[lab] = totals.get(lab, 0.0) + (weights[j] if j < len(weights) else 1.0)
    best = None
    for lab, t in totals.items():
        if best is None or t > totals[best]:
            best = lab
    return best


def test_regimes_ensemble_equals_a_weighted_vote_on_random_chunked_labels():
    rng = np.random.default_rng(7)
    n, k = 3000, 4
    cols = {}
    for j in range(k):
        vals = rng.choice([0, 1, 2, 3, 4, 7, 300, 516], n).tolist()
        for i in np.flatnonzero(rng.random(n) < 0.05):
            vals[i] = None
        cols[f"m{j}"] = pl.Series(vals, dtype=pl.UInt32)
    frame = pl.DataFrame(cols)
    frame = pl.concat([frame[:1000], frame[1000:1700], frame[1700:]], rechunk=False)
    weights = [0.5, 2.0, 1.0]  # the fourth voter weighs 1.0
    got = frame.select(plugin("regimes_ensemble", *cols, weights=weights).alias("y"))["y"]
    assert got.dtype == pl.UInt32 and got.null_count() == 0
    rows = frame.rows()
    assert got.to_list() == [reference_vote(r, weights) for r in rows]


@pytest.mark.parametrize("columns,weights,want", [
    ([[1, None, 300, 259, 4]], [], [1, 0, 44, 259, 4]),
    ([[1], [1], [2]], [], [1]),
    ([[1], [1], [2]], [0.5, 0.5, 2.0], [2]),
    ([[1], [1], [2]], [0.5, 0.5, 2.0, 100.0, -7.0], [2]),
    # Equal totals: the label of the earlier column wins, on every call.
    ([[3, 1], [1, 3]], [], [3, 1]),
    ([[5], [2], [2]], [2.0, 1.0, 1.0], [5]),
    # A NaN total wins only against NaN.
    ([[1], [2]], [NAN, 1.0], [2]),
])
def test_regimes_ensemble_votes(columns, weights, want):
    frame = pl.DataFrame({f"m{j}": pl.Series(c, dtype=pl.UInt32) for j, c in enumerate(columns)})
    for _ in range(3):
        got = frame.select(plugin("regimes_ensemble", *frame.columns, weights=weights).alias("y"))["y"]
        assert got.to_list() == want
