"""The second half of the custom plugins through real Polars queries: each
streaming plugin against the core it runs on a long random stream, the
keyword records, and the edge cases of each plugin."""

import ctypes as C
import math
import pickle

import numpy as np
import polars as pl
import pytest

from norvalis import plugins
from norvalis._rows_custom2 import ROWS
from norvalis.plugins import plugin
from _support import bars_around, holed_frame, raw_plugin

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
    o, h, low = bars_around(c, rng)
    r = np.concatenate([[0.0], np.diff(np.log(c))]) * rng.choice([1.0, 3.0], N)
    cols = {"o": o, "h": h, "l": low, "c": c, "v": np.floor(rng.random(N) * 1e4), "r": r}
    return holed_frame(cols, rng)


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


# ---------------------------------------------------------------- exports, records and dtypes

class ArrowSchema(C.Structure):
    pass


SCHEMA_RELEASE = C.CFUNCTYPE(None, C.POINTER(ArrowSchema))
ArrowSchema._fields_ = [
    ("format", C.c_char_p), ("name", C.c_char_p), ("metadata", C.c_char_p), ("flags", C.c_int64),
    ("n_children", C.c_int64), ("children", C.POINTER(C.POINTER(ArrowSchema))), ("dictionary", C.c_void_p),
    ("release", SCHEMA_RELEASE), ("private_data", C.c_void_p),
]


class Slot(C.Structure):
    """A result slot: the five words of a series record, all empty."""
    _fields_ = [("words", C.c_void_p * 5)]


KWARGS_TAIL = "'\n\nCheck: registration of kwargs in the plugin."


def compute_error(name, kwargs_bytes):
    """Calls the compute export with no input at all; returns the last error."""
    fn = getattr(LIB, "_polars_plugin_" + name)
    fn.argtypes = [C.c_void_p, C.c_size_t, C.c_char_p, C.c_size_t, C.POINTER(Slot), C.c_void_p]
    slot = Slot()
    fn(None, 0, kwargs_bytes, len(kwargs_bytes), C.byref(slot), None)
    assert not any(slot.words), "a failed call leaves the slot untouched"
    return LIB._polars_plugin_get_last_error_message().decode()


_KEEP_ALIVE = SCHEMA_RELEASE(lambda p: None)  # input schemas are never released by a field export


def field_answer(name, n_fields=1):
    """The field export's answer for input fields named "px" (Float64)."""
    fn = getattr(LIB, "_polars_plugin_field_" + name)
    fn.argtypes = [C.POINTER(ArrowSchema), C.c_size_t, C.POINTER(ArrowSchema), C.c_char_p, C.c_size_t]
    inputs = (ArrowSchema * max(1, n_fields))(
        *[ArrowSchema(format=b"g", name=b"px", flags=2, release=_KEEP_ALIVE)] * max(1, n_fields))
    out = ArrowSchema()
    fn(inputs, n_fields, C.byref(out), b"", 0)
    if not out.release:
        return None
    answer = (out.name.decode(), out.format.decode(), [out.children[i].contents.name.decode()
                                                       for i in range(out.n_children)])
    out.release(C.byref(out))
    return answer


# plugin -> (record, field types in declaration order: u usize, f f64, b bool, s sequence of f64)
RECORDS = {
    "ta_var": ("TaVarKwargs", "uf"), "vfi": ("VfiKwargs", "uffu"), "wavetrend": ("WaveTrendKwargs", "uuu"),
    "regimes_ensemble": ("RegimesEnsembleKwargs", "s"), "ta_stddev": ("TaStddevKwargs", "uf"),
    "sarext": ("SarExtKwargs", "ffffffff"), "keltner_channels": ("KeltnerChannelsKwargs", "uuf"),
    "regimes_duration_stats": ("RegimesDurationStatsKwargs", "u"), "market_structure": ("MarketStructureKwargs", "u"),
    "adaptive_ema": ("AdaptiveEmaKwargs", "uu"), "regimes_transition_matrix": ("RegimesTransitionMatrixKwargs", "u"),
    "vpn": ("VpnKwargs", "uu"), "autotune_filter": ("AutoTuneFilterKwargs", "uf"),
    "tradj_ema": ("TRAdjEMAKwargs", "uuf"), "tema": ("TEMAKwargs", "u"), "rsmk": ("RSMKKwargs", "uu"),
    "exp_dev_bands": ("ExpDevBandsKwargs", "ufb"), "sdo": ("SdoKwargs", "uuu"), "regimes_tar": ("RegimesTarKwargs", "s"),
    "ichimoku_cloud": ("IchimokuCloudKwargs", "uuu"), "mama": ("MamaKwargs", "ff"),
    "atr_trailing_stop": ("AtrTrailingStopKwargs", "uf"), "harrington_adx": ("HarringtonAdxKwargs", "uu"),
    "kalman": ("KalmanKwargs", "ff"),
}
SAMPLE = {"u": 3, "f": 1.5, "b": True, "s": [1.0, -2.0]}


def test_every_row_has_its_exports_and_record():
    assert len(ROWS) == 27
    for name, row in ROWS.items():
        assert hasattr(LIB, "_polars_plugin_" + name) and hasattr(LIB, "_polars_plugin_field_" + name)
        keys = row.keywords
        assert (name in RECORDS) == bool(keys), name
        if keys:
            assert len(keys) == len(RECORDS[name][1]), name


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_keyword_records(name):
    record, types = RECORDS[name]
    keys = ROWS[name].keywords
    full = {k: SAMPLE[t] for k, t in zip(keys, types)}
    n = len(keys)
    err = lambda text: "could not parse kwargs: 'decoding error: " + text + KWARGS_TAIL  # noqa: E731
    # The record is read before any input is looked at: a good one ends at
    # the missing input 1.
    missing_input = f"plugin `{name}` takes {ROWS[name].n_inputs}"
    assert compute_error(name, pickle.dumps(full)).startswith(missing_input)
    assert compute_error(name, pickle.dumps(tuple(full.values()) + ("extra",))).startswith(missing_input)
    assert compute_error(name, pickle.dumps({**full, "unknown": object})).endswith("unresolved global reference" + KWARGS_TAIL)
    assert compute_error(name, pickle.dumps(dict(list(full.items())[1:]))) == err(f"missing field `{keys[0]}`")
    assert compute_error(name, pickle.dumps(())) == err(
        f"invalid length 0, expected struct {record} with {n} element{'s' if n > 1 else ''}")
    assert compute_error(name, pickle.dumps(None)) == err(f"invalid type: unit value, expected struct {record}")


def test_typed_fields_of_the_new_kinds():
    err = lambda text: "could not parse kwargs: 'decoding error: " + text + KWARGS_TAIL  # noqa: E731
    assert compute_error("exp_dev_bands", pickle.dumps({"period": 3, "multiplier": 1.0, "use_sma": 1})) == err(
        "invalid type: integer `1`, expected a boolean")
    assert compute_error("regimes_tar", pickle.dumps({"thresholds": 0.5})) == err(
        "invalid type: floating point `0.5`, expected a sequence")
    assert compute_error("regimes_ensemble", pickle.dumps({"weights": (1, 2.5)})) == (
        "plugin `regimes_ensemble` takes 1 or more input columns, got 0")
    assert compute_error("regimes_duration_stats", pickle.dumps({"num_states": 2.0})) == err(
        "invalid type: floating point `2.0`, expected usize")


@pytest.mark.parametrize("name", ["regimes_hmm_gas", "regimes_ms_garch", "regimes_hsmm"])
def test_plugins_without_a_record_never_read_the_keyword_bytes(name):
    assert compute_error(name, b"\x80\x05garbage") == f"plugin `{name}` takes 1 input column, got 0"
    out = pl.DataFrame({"r": [0.01, -0.02]}).select(raw_plugin(name, "r", anything=1))
    assert out.height == 2


FIELD_ANSWERS = {
    # input-named: the name of input field 1 and the result's type
    "ta_var": ("px", "g"), "vfi": ("px", "g"), "regimes_ensemble": ("px", "I"), "ta_stddev": ("px", "g"),
    "sarext": ("px", "g"), "regimes_hmm_gas": ("px", "I"), "autotune_filter": ("px", "g"), "tradj_ema": ("px", "g"),
    "tema": ("px", "g"), "rsmk": ("px", "g"), "harrington_adx": ("px", "g"), "kalman": ("px", "g"),
    # fixed, whatever the inputs
    "wavetrend": ("wavetrend", "+s"), "keltner_channels": ("keltner_channels", "+s"),
    "regimes_duration_stats": ("duration_stats", "+s"), "market_structure": ("market_structure_result", "+s"),
    "regimes_ms_garch": ("ms_garch_data", "+s"), "adaptive_ema": ("adaptive_ema", "g"),
    "regimes_transition_matrix": ("regime_transition_matrix", "+L"), "vpn": ("vpn", "g"),
    "regimes_hsmm": ("hsmm_regime", "I"), "exp_dev_bands": ("exp_dev_bands", "+s"), "sdo": ("sdo", "g"),
    "regimes_tar": ("tar_regime", "I"), "ichimoku_cloud": ("ichimoku_output", "+s"), "mama": ("mama_result", "+s"),
    "atr_trailing_stop": ("atr_ts_output", "+s"),
}


@pytest.mark.parametrize("name", sorted(FIELD_ANSWERS))
def test_field_exports(name):
    want_name, want_format = FIELD_ANSWERS[name]
    got = field_answer(name, 3)
    assert got[:2] == (want_name, want_format)
    if want_name != "px":
        assert field_answer(name, 0) == got  # a fixed answer needs no input field


# plugin, input dtypes -> the result's Polars dtype (struct fields in order)
RESULT_TYPES = {
    "ta_var": pl.Float64, "vfi": pl.Float64, "ta_stddev": pl.Float64, "sarext": pl.Float64,
    "wavetrend": pl.Struct({"wt1": pl.Float64, "wt2": pl.Float64}),
    "regimes_ensemble": pl.UInt32,
    "keltner_channels": pl.Struct({"upper": pl.Float64, "middle": pl.Float64, "lower": pl.Float64}),
    "regimes_duration_stats": pl.Struct({"regime_id": pl.UInt32, "mean_duration": pl.Float64,
                                         "median_duration": pl.Float64, "std_duration": pl.Float64,
                                         "max_duration": pl.UInt32, "total_observations": pl.UInt32}),
    "market_structure": pl.Struct({"bias": pl.UInt32, "last_high_price": pl.Float64, "last_high_bar": pl.UInt64,
                                   "last_low_price": pl.Float64, "last_low_bar": pl.UInt64, "has_flip": pl.Boolean,
                                   "flip_bearish": pl.Boolean, "flip_price": pl.Float64, "flip_bar": pl.UInt64,
                                   "flip_strength": pl.UInt32, "swing_depth": pl.UInt32, "bar_index": pl.UInt64}),
    "regimes_hmm_gas": pl.UInt32,
    "regimes_ms_garch": pl.Struct({"regime": pl.UInt32, "estimated_vol": pl.Float64}),
    "adaptive_ema": pl.Float64, "regimes_transition_matrix": pl.List(pl.Float64), "vpn": pl.Float64,
    "regimes_hsmm": pl.UInt32, "autotune_filter": pl.Float64, "tradj_ema": pl.Float64, "tema": pl.Float64,
    "rsmk": pl.Float64, "exp_dev_bands": pl.Struct({"upper": pl.Float64, "middle": pl.Float64, "lower": pl.Float64}),
    "sdo": pl.Float64, "regimes_tar": pl.UInt32,
    "ichimoku_cloud": pl.Struct({"tenkan": pl.Float64, "kijun": pl.Float64, "senkou_a": pl.Float64,
                                 "senkou_b": pl.Float64}),
    "mama": pl.Struct({"mama": pl.Float64, "fama": pl.Float64}),
    "atr_trailing_stop": pl.Struct({"stop": pl.Float64, "direction": pl.Float64}),
    "harrington_adx": pl.Float64, "kalman": pl.Float64,
}
LABEL_INPUTS = {"regimes_ensemble", "regimes_duration_stats", "regimes_transition_matrix"}


def kwargs_for(name):
    record = RECORDS.get(name)
    return {} if record is None else {k: SAMPLE[t] for k, t in zip(ROWS[name].keywords, record[1])}


@pytest.mark.parametrize("name", sorted(RESULT_TYPES))
def test_empty_input_gives_an_empty_result_of_the_plugin_type(name):
    dtype = pl.UInt32 if name in LABEL_INPUTS else pl.Float64
    n = ROWS[name].n_inputs
    frame = pl.DataFrame({f"x{j}": pl.Series([], dtype=dtype) for j in range(n)})
    kw = kwargs_for(name)
    out = frame.select(plugin(name, *frame.columns, **kw).alias("y"))
    want_rows = 3 if name == "regimes_transition_matrix" else 0  # num_states rows of zeros
    assert out["y"].dtype == RESULT_TYPES[name] and out.height == want_rows
    # The lazy schema agrees with the data.
    lazy = frame.lazy().select(plugin(name, *frame.columns, **kw).alias("y"))
    assert lazy.collect_schema()["y"] == RESULT_TYPES[name]


@pytest.mark.parametrize("name", sorted(RESULT_TYPES))
def test_a_wrongly_typed_first_input_is_named_even_with_inputs_missing(name):
    want = "UInt32" if name in LABEL_INPUTS else "Float64"
    bad = pl.DataFrame({"q": pl.Series([], dtype=pl.Int64)})
    with pytest.raises(pl.exceptions.ComputeError) as e:
        bad.select(raw_plugin(name, "q", **kwargs_for(name)))
    assert f"invalid series dtype: expected `{want}`, got `Int64` for series with name `q`" in str(e.value)


# ---------------------------------------------------------------- the plugins' own cases

def run(name, columns, **kw):
    """The plugin over float columns (None for null); one list per field."""
    frame = pl.DataFrame({f"x{j}": pl.Series(c, dtype=pl.Float64) for j, c in enumerate(columns)})
    return fields_of(frame.select(plugin(name, *frame.columns, **kw).alias("y"))["y"])


def labels(name, values, **kw):
    frame = pl.DataFrame({"x": pl.Series(values, dtype=pl.UInt32)})
    return frame.select(plugin(name, "x", **kw).alias("y"))["y"]


def same_lists(a, b):
    """Lists of values (or of lists) equal row for row, NaN matching NaN."""
    assert len(a) == len(b), (a, b)
    for x, y in zip(a, b):
        if isinstance(x, list):
            same_lists(x, y)
        else:
            assert same_value(x, y), (a, b)


def same(got, want, rel=1e-12):
    assert len(got) == len(want), (got, want)
    for g, w in zip(got, want):
        if w is None or (isinstance(w, float) and math.isnan(w)):
            assert same_value(g, w), (got, want)
        else:
            assert g == pytest.approx(w, rel=rel, abs=1e-12), (got, want)


def test_rolling_variance_and_deviation():
    xs = [1.0, 2.0, 3.0, 5.0, 5.0, 5.0]
    same(run("ta_var", [xs], period=3, nbdev=9.0)[0], [NAN, NAN, 2 / 3, 14 / 9, 8 / 9, 0.0])
    same(run("ta_stddev", [xs], period=3, nbdev=-2.0)[0][:5], [NAN, NAN, -2 * math.sqrt(2 / 3),
                                                              -2 * math.sqrt(14 / 9), -2 * math.sqrt(8 / 9)])
    assert all(math.isnan(v) for v in run("ta_var", [xs], period=0, nbdev=1.0)[0])
    assert run("ta_stddev", [xs], period=1, nbdev=3.0)[0] == [0.0] * 6
    # A null or NaN is missing data, not a flat window: NaN while it is held.
    for bad in (None, NAN):
        got = run("ta_var", [[1.0, 2.0, bad, 4.0, 5.0, 7.0, 7.5]], period=3, nbdev=1.0)[0]
        same(got, [NAN, NAN, NAN, NAN, NAN, 14 / 9, 7 / 6])
    with pytest.raises(pl.exceptions.ComputeError, match="missing field `nbdev`"):
        pl.DataFrame({"x": [1.0]}).select(raw_plugin("ta_var", "x", period=3))


def test_vfi_cases():
    h, low, c, v = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0], [100.0, 200.0, 150.0, 300.0]
    kw = {"period": 3, "coef": 0.2, "vcoef": 2.5, "smoothing_period": 0}
    assert run("vfi", [h, low, c, v], **kw)[0][0] == 0.0
    assert all(math.isnan(x) for x in run("vfi", [h, low, c, v], **{**kw, "period": 0})[0])
    # A null volume: its own row still uses the average before it; every
    # later row is NaN.
    got = run("vfi", [h, low, c, [100.0, None, 150.0, 300.0]], **kw)[0]
    assert got[0] == 0.0 and not math.isnan(got[1]) and all(math.isnan(x) for x in got[2:])


def test_wavetrend_cases():
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    wt1, wt2 = run("wavetrend", [h, low, c], n1=3, n2=2, n3=2)
    assert (wt1[0], wt2[0]) == (0.0, 0.0)
    # A null is a price of 0.0.
    assert run("wavetrend", [h, low, [10.0, None, 12.0, 11.0]], n1=3, n2=2, n3=2) == \
        run("wavetrend", [h, low, [10.0, 0.0, 12.0, 11.0]], n1=3, n2=2, n3=2)
    assert all(math.isnan(x) for x in run("wavetrend", [h, low, c], n1=0, n2=0, n3=0)[1])
    wt1, wt2 = run("wavetrend", [h, low, [10.0, NAN, 12.0, 11.0]], n1=3, n2=2, n3=2)
    assert all(math.isnan(x) for x in wt1[1:] + wt2[1:])


def test_sarext_cases():
    h = [10.0, 11.0, 12.0, 11.5, 13.0, 12.0, 14.0]
    low = [9.0, 10.0, 10.5, 10.0, 11.0, 10.5, 12.0]
    kw = dict(zip(ROWS["sarext"].keywords, [0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2]))
    plain = run("sarext", [h, low], **kw)[0]
    assert math.isnan(plain[0]) and all(not math.isnan(x) for x in plain[1:])
    # A null row is null, a NaN row NaN, and neither moves the indicator.
    got = run("sarext", [h[:2] + [None] + h[2:], low[:2] + [5.0] + low[2:]], **kw)[0]
    assert got[2] is None
    same_lists(got[:2] + got[3:], plain)
    got = run("sarext", [h[:3] + [20.0] + h[3:], low[:3] + [NAN] + low[3:]], **kw)[0]
    assert math.isnan(got[3])
    same_lists(got[:3] + got[4:], plain)
    # A shorter low column is refused; all-zero parameters run.
    with pytest.raises(pl.exceptions.ComputeError, match="plugin `sarext` got input columns of lengths 7, 5: "):
        pl.select(plugin("sarext", pl.lit(pl.Series("a", h)), pl.lit(pl.Series("b", low[:5])), **kw))
    assert len(run("sarext", [h, low], **{k: 0.0 for k in kw})[0]) == 7


def test_keltner_cases():
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    plain = run("keltner_channels", [h, low, c], ema_period=3, atr_period=2, multiplier=2.0)
    gapped = run("keltner_channels", [h[:2] + [99.0] + h[2:], low[:2] + [1.0] + low[2:], c[:2] + [None] + c[2:]],
                 ema_period=3, atr_period=2, multiplier=2.0)
    for p, g in zip(plain, gapped):
        assert g[2] is None and g[:2] + g[3:] == p
    upper, middle, lower = run("keltner_channels", [h, low, c[:2] + [NAN, 11.0]], ema_period=3, atr_period=2,
                               multiplier=2.0)
    assert all(math.isnan(x) for x in upper[2:] + middle[2:] + lower[2:])
    # ema_period 0: factor 2 on the typical price.
    tp = [(a + b + d) / 3 for a, b, d in zip(h, low, c)]
    middle = run("keltner_channels", [h, low, c], ema_period=0, atr_period=2, multiplier=2.0)[1]
    assert middle[1] == tp[1] * 2 + tp[0] * (1 - 2)


def test_duration_stats_cases():
    out = labels("regimes_duration_stats", [0, 0, 1, 1, 1, 0, 2, 2], num_states=3).struct.unnest()
    assert out.rows() == [(0, 1.5, 2.0, 0.5, 2, 3), (1, 3.0, 3.0, 0.0, 3, 3), (2, 2.0, 2.0, 0.0, 2, 2)]
    assert labels("regimes_duration_stats", [0, 0, 5, 5], num_states=2).struct.unnest().rows() == [
        (0, 2.0, 2.0, 0.0, 2, 2)]
    # A null is state 0: it lengthens a run of zeros and splits another run.
    out = labels("regimes_duration_stats", [0, None, 0, 1, None, 1], num_states=2).struct.unnest()
    assert out.rows() == [(0, 2.0, 3.0, 1.0, 3, 4), (1, 1.0, 1.0, 0.0, 1, 2)]
    assert labels("regimes_duration_stats", [1, 2], num_states=0).len() == 0
    # 2^32 states are compared in 64 bits: not 0, so the top label counts.
    top = labels("regimes_duration_stats", [2**32 - 1] * 3, num_states=2**32).struct.unnest()
    assert top.rows() == [(2**32 - 1, 3.0, 3.0, 0.0, 3, 3)]
    assert labels("regimes_duration_stats", [5] * 3, num_states=2**63 - 1).len() == 1


def test_market_structure_cases():
    h = [10.0, 12.0, 15.0, 13.0, 11.0, 12.0, 14.0, 16.0, 13.0, 12.0, 14.0, 17.0, 15.0]
    low = [x - 2.0 for x in h]
    a = run("market_structure", [h, low], swing_strength=1)
    same_lists(run("market_structure", [low, h], swing_strength=1), a)  # either order
    names = list(RESULT_TYPES["market_structure"].to_schema())
    rows = [dict(zip(names, r)) for r in zip(*a)]
    assert (rows[0]["bias"], rows[0]["last_high_bar"], rows[0]["has_flip"]) == (0, 0, False)
    assert math.isnan(rows[0]["last_high_price"]) and math.isnan(rows[0]["last_low_price"])
    assert rows[3]["last_high_price"] == 15.0 and rows[3]["last_high_bar"] == 2
    assert all(r["swing_depth"] == 1 for r in rows) and [r["bar_index"] for r in rows] == list(range(1, 14))
    same_lists(run("market_structure", [h, low], swing_strength=0), a)
    # A null feeds (NaN, NaN): a full row, and the bar count moves on.
    g = run("market_structure", [h[:5] + [None] + h[6:], low], swing_strength=1)
    assert [x for col in g for x in col if x is None] == [] and g[-1] == list(range(1, 14))


def test_hmm_gas_cases():
    r = [0.001, -0.03, 0.04, 0.002, 0.0005]
    got = run("regimes_hmm_gas", [r])[0]
    assert set(got) <= {0, 1}
    assert run("regimes_hmm_gas", [[None] + r])[0][0] == 1
    assert run("regimes_hmm_gas", [[NAN] + r])[0][0] == 1
    with_nan = run("regimes_hmm_gas", [r[:3] + [NAN] + r[3:]])[0]
    assert with_nan[3] == with_nan[2]
    assert run("regimes_hmm_gas", [[100.0] * 5])[0] == [1] * 5  # prices underflow both states


def test_ms_garch_cases():
    regime, vol = run("regimes_ms_garch", [[0.0, 0.0, 0.0, 0.1, 0.0]])
    assert regime == [0, 0, 0, 1, 1] and vol[0] == 0.01
    assert run("regimes_ms_garch", [[0.0, None, 0.1]]) == run("regimes_ms_garch", [[0.0, 0.0, 0.1]])
    # A NaN or infinite return is skipped by the filter: its row keeps the
    # last regime and has no volatility, and the other rows are those of the
    # series without it (a leading one leaves the start to the first finite
    # return).
    rs = [0.0, 0.0, 0.1, 0.0, -0.05, 0.002]
    plain_regime, plain_vol = run("regimes_ms_garch", [rs])
    for at, bad in [(0, NAN), (3, NAN), (6, math.inf), (1, -math.inf)]:
        regime, vol = run("regimes_ms_garch", [rs[:at] + [bad] + rs[at:]])
        assert math.isnan(vol[at]) and regime[at] == (regime[at - 1] if at else 0)
        assert regime[:at] + regime[at + 1:] == plain_regime
        assert vol[:at] + vol[at + 1:] == plain_vol


def test_transition_matrix_cases():
    def matrix(values, n):
        return labels("regimes_transition_matrix", values, num_states=n).to_list()
    assert matrix([0, 0, 1, 1, 0], 2) == [[0.5, 0.5], [0.5, 0.5]]
    assert matrix([0, 1, 2, 1], 2) == [[0.0, 1.0], [0.0, 0.0]]
    assert matrix([1], 2) == [[0.0, 0.0], [0.0, 0.0]]
    assert matrix([], 2) == [[0.0, 0.0], [0.0, 0.0]]
    assert matrix([0, 1], 0) == []
    assert matrix([1, None, 1], 2) == [[0.0, 1.0], [1.0, 0.0]]
    with pytest.raises(pl.exceptions.ComputeError, match="memory allocation failed"):
        matrix([0, 1], 2**32)
    with pytest.raises(pl.exceptions.ComputeError, match="memory allocation failed"):
        matrix([0, 1], 2**63 - 1)


def test_hsmm_cases():
    assert run("regimes_hsmm", [[0.0] * 12])[0] == [0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1]
    assert run("regimes_hsmm", [[None] * 6])[0] == [0] * 6
    # A null or NaN keeps the state (its time still grows).
    got = run("regimes_hsmm", [[0.0, 0.0, NAN, 0.0, None, 0.0]])[0]
    assert got[2] == got[1] and got[4] == got[3]


def test_adaptive_ema_and_vpn_cases():
    h, low, c, v = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0], [100.0, 200.0, 150.0, 300.0]
    assert run("adaptive_ema", [h, low, c], period=3, pds=2)[0][0] == 10.0
    got = run("adaptive_ema", [h, low, [10.0, None, 12.0, 11.0]], period=3, pds=2)[0]
    assert got[0] == 10.0 and all(math.isnan(x) for x in got[1:])
    # A null high is passed over by the window's highest high.
    assert not math.isnan(run("adaptive_ema", [[11.0, None, 13.0, 12.5], low, c], period=3, pds=2)[0][3])
    assert run("vpn", [h, low, c, v], period=3, smooth_period=2)[0][0] == 0.0
    assert all(math.isnan(x) for x in run("vpn", [h, low, c, v], period=0, smooth_period=2)[0])


def test_tema_cases():
    assert run("tema", [[5.0]], period=4)[0] == [5.0]
    assert run("tema", [[None]], period=4)[0] == [0.0]
    assert run("tema", [[1.0, None, 3.5]], period=1)[0] == [1.0, 0.0, 3.5]
    assert run("tema", [[1.0, None, 3.0]], period=3) == run("tema", [[1.0, 0.0, 3.0]], period=3)
    got = run("tema", [[1.0, NAN, 3.0]], period=3)[0]
    assert got[0] == 1.0 and all(math.isnan(x) for x in got[1:])
    assert all(math.isfinite(x) for x in run("tema", [[1.0, 2.0, 4.0]], period=0)[0])
    assert math.isnan(run("tema", [[math.inf]], period=3)[0][0])


def test_autotune_tradj_and_rsmk_cases():
    xs = [math.sin(i / 3.0) + i * 0.01 for i in range(40)]
    got = run("autotune_filter", [xs], window=5, bandwidth=0.3)[0]
    assert got[:9] == [0.0] * 9 and any(x != 0.0 for x in got[9:])
    h, low, c = [11.0, 12.0, 13.0, 12.5], [9.0, 10.0, 11.0, 10.0], [10.0, 11.5, 12.0, 11.0]
    got = run("tradj_ema", [h, low, c[:2] + [None, 11.0]], period=3, pds=2, mltp=1.0)[0]
    assert got[:2] == run("tradj_ema", [h, low, c], period=3, pds=2, mltp=1.0)[0][:2]
    assert all(math.isnan(x) for x in got[2:])
    s, b = [10.0, 11.0, 0.0, 12.0, 13.0], [5.0, 5.0, 5.0, -1.0, 5.0]
    got = run("rsmk", [s, b], length=1, ema_length=2)[0]
    assert got[2] == 0.0 and got[3] == 0.0 and got[1] != 0.0
    got = run("rsmk", [[10.0, 11.0, None, 12.0, -1.0, 13.0], [5.0] * 6], length=1, ema_length=2)[0]
    assert got[4] == 0.0 and all(math.isnan(x) for x in got[2:4] + got[5:])


def test_exp_dev_bands_cases():
    for use_sma in (False, True):
        upper, middle, lower = run("exp_dev_bands", [[1.0, 2.0, None, 4.0, 5.0]], period=2, multiplier=2.0,
                                   use_sma=use_sma)
        assert not math.isnan(middle[1]) and math.isnan(middle[2]) and all(math.isnan(x) for x in upper[2:])
    out = run("exp_dev_bands", [[1.0, 2.0]], period=0, multiplier=2.0, use_sma=True)
    assert all(math.isnan(x) for col in out for x in col)


def test_sdo_cases():
    xs = [10.0, 11.0, 9.5, 12.0, 12.5, 11.0, 13.0, 14.0]
    got = run("sdo", [xs], lookback_period=3, period=2, ema_pds=2)[0]
    assert got[:3] == [0.0, 0.0, 0.0] and got[3] != 0.0  # row 2: one change, no range yet
    assert run("sdo", [xs], lookback_period=3, period=0, ema_pds=2)[0] == [0.0] * 8
    assert run("sdo", [xs], lookback_period=0, period=2, ema_pds=2)[0] == [0.0] * 8
    # The gate: a null row is NaN and counts for no lag.
    gapped = run("sdo", [xs[:3] + [None] + xs[3:]], lookback_period=3, period=2, ema_pds=2)[0]
    assert math.isnan(gapped[3]) and gapped[:3] + gapped[4:] == got
    assert all(math.isnan(x) for x in run("sdo", [[None, None]], lookback_period=3, period=2, ema_pds=2)[0])


@pytest.mark.parametrize("thresholds,values,want", [
    ([], [1.0, None, NAN], [0, 0, 0]),
    ([1.0, 2.0, 3.0], [0.5, 1.5, 2.5, 3.5], [0, 5, 6, 1]),
    ([3.0, 1.0, 2.0], [0.5, 1.5, 2.5, 3.5], [0, 5, 6, 1]),
    ([1.0, 2.0, 2.0, 3.0], [1.0, 2.0, 3.0, None, NAN], [5, 7, 8, 8, 8]),
])
def test_tar_labels(thresholds, values, want):
    assert run("regimes_tar", [values], thresholds=thresholds)[0] == want


def test_tar_thresholds_in_any_order_nan_included_give_one_labelling():
    values = [0.5, 1.0, 1.5, 2.0, 2.5, NAN, None]
    want = run("regimes_tar", [values], thresholds=[1.0, 2.0, NAN])[0]
    for order in ([NAN, 2.0, 1.0], [2.0, NAN, 1.0], [1.0, NAN, 2.0]):
        assert run("regimes_tar", [values], thresholds=order)[0] == want


def test_tar_state_index_wraps_past_255_thresholds():
    got = run("regimes_tar", [[300.5, 0.5]], thresholds=[float(i) for i in range(1, 301)])[0]
    assert got == [1, 0]
    got = run("regimes_tar", [[256.5, 100.0]], thresholds=[float(i) for i in range(1, 301)])[0]
    assert got == [4 + (256 % 256), 4 + 100]


def test_ichimoku_mama_and_stop_cases():
    h, low = [11.0, 12.0, 13.0, 12.5, 14.0], [9.0, 10.0, 11.0, 10.0, 12.0]
    tenkan, kijun, sa, sb = run("ichimoku_cloud", [h, low], p1=2, p2=0, p3=3)
    assert tenkan[0] == 10.0 and tenkan[1] == 10.5 and kijun == [0.0] * 5
    assert sa == [t / 2 for t in tenkan] and sb[2] == 11.0
    assert all(math.isnan(x) for col in run("ichimoku_cloud", [[None], [1.0]], p1=2, p2=2, p3=2) for x in col)
    xs = [10.0, 11.0, 10.5, 12.0, 11.5, 12.5, 13.0, 12.0]
    mama, fama = run("mama", [xs], fastlimit=0.5, slowlimit=0.05)
    assert mama[:5] == xs[:5] == fama[:5]
    # Limits that cannot bound the factor: NaN from the sixth valid row, no failure.
    mama, fama = run("mama", [xs[:3] + [None] + xs[3:]], fastlimit=0.05, slowlimit=0.5)
    assert mama[:3] + mama[4:6] == xs[:5] and all(math.isnan(x) for x in mama[3:4] + mama[6:] + fama[6:])
    assert all(math.isnan(x) for x in run("mama", [xs], fastlimit=NAN, slowlimit=0.05)[0][5:])
    stop, direction = run("atr_trailing_stop", [[11.0, None, 12.0], [9.0, 9.0, 10.0], [10.0, 10.0, 11.5]], period=3,
                          multiplier=2.0)
    assert (stop[0], direction[0]) == (10.0 - 2.0 * 2.0, 1.0) and math.isnan(stop[1]) and math.isnan(direction[1])
    assert direction[2] in (1.0, -1.0)


def test_harrington_adx_cases():
    h = [10.0, 11.0, 12.0, 11.0, 13.0, 14.0, 12.0, 15.0, 16.0, 14.0]
    low = [x - 1.5 for x in h]
    c = [x - 0.5 for x in h]
    full = run("harrington_adx", [h, low, c], adx_length=3, adx_smooth_length=2)[0]
    assert full[0] == 0.0
    # A bar missing one price before the first complete bar seeds nothing:
    # the smoothing starts at the first complete bar, as if the rows before
    # it were not there (they give 0.0).
    later = run("harrington_adx", [h[2:], low[2:], c[2:]], adx_length=3, adx_smooth_length=2)[0]
    assert any(x != 0.0 for x in later)
    for held in ([None] * 2 + h[2:], low, c), (h, [None, NAN] + low[2:], c), (h, low, [NAN] * 2 + c[2:]):
        out = run("harrington_adx", list(held), adx_length=3, adx_smooth_length=2)[0]
        assert out[:2] == [0.0, 0.0] and out[2:] == later
    # Columns of different lengths are refused, whichever is shorter.
    with pytest.raises(pl.exceptions.ComputeError, match="lengths 10, 10, 7: "):
        pl.select(plugin("harrington_adx", pl.lit(pl.Series("hi", h)), pl.lit(pl.Series("lo", low)),
                         pl.lit(pl.Series("cl", c[:7])), adx_length=3, adx_smooth_length=2))
    assert all(math.isnan(x) for x in run("harrington_adx", [h, low, c], adx_length=0, adx_smooth_length=2)[0][1:])
    assert all(x <= 0.0 for x in run("harrington_adx", [h, low, c], adx_length=3, adx_smooth_length=0)[0][1:])
    with pytest.raises(pl.exceptions.ComputeError, match="lengths 5, 10, 10: "):
        pl.select(plugin("harrington_adx", pl.lit(pl.Series("hi", h[:5])), pl.lit(pl.Series("lo", low)),
                         pl.lit(pl.Series("cl", c)), adx_length=3, adx_smooth_length=2))


def test_kalman_cases():
    xs = [1.0, 3.0, 2.0, 5.0, 4.0, 6.0]
    same(run("kalman", [xs], q=0.5, r=0.0)[0], xs)
    got = run("kalman", [xs], q=0.0, r=0.0)[0]
    assert got[:2] == xs[:2] and all(math.isnan(x) for x in got[2:])
    assert run("kalman", [xs], q=1.0, r=1.0)[0][1] == pytest.approx(1.0 + (2 / 3) * (3.0 - 1.0))
    assert all(math.isnan(x) for x in run("kalman", [[None] + xs[1:]], q=1.0, r=1.0)[0])
    with_null = run("kalman", [xs[:4] + [None, 6.0]], q=1.0, r=1.0)[0]
    assert with_null[:4] == run("kalman", [xs], q=1.0, r=1.0)[0][:4] and all(math.isnan(x) for x in with_null[4:])


def test_regimes_ensemble_lengths_and_types():
    a = pl.Series("a", [1, 2, 3], dtype=pl.UInt32)
    longer = pl.Series("b", [1, 2, 3, 0, 0], dtype=pl.UInt32)
    # Every voter has the labels' length or one row (one label on every row).
    for voters in ((a, longer), (a, longer[:2])):
        with pytest.raises(pl.exceptions.ComputeError, match=f"lengths 3, {len(voters[1])}: "):
            pl.select(plugin("regimes_ensemble", *map(pl.lit, voters), weights=[]))
    one = pl.Series("one", [4], dtype=pl.UInt32)
    out = pl.select(plugin("regimes_ensemble", pl.lit(a), pl.lit(one), pl.lit(one), weights=[]).alias("y"))["y"]
    assert out.to_list() == [4, 4, 4]
    with pytest.raises(pl.exceptions.ComputeError, match="expected `UInt32`, got `Float64` for series with name `f`"):
        pl.DataFrame({"a": pl.Series([], dtype=pl.UInt32), "f": pl.Series([], dtype=pl.Float64)}).select(
            plugin("regimes_ensemble", "a", "f", weights=[1.0]))
