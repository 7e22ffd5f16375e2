"""The custom plugins (the plugins on the frame of custom_frame.hpp) at their
exports and through Polars, every plugin at once: the result names and the
field answers, the input checks, the keyword records (hostile ones
included), huge sizes, the result types of empty inputs and chunked inputs.

Two sets of tables describe the plugins: PLUGIN_TABLE (input kinds, good
keywords, the compute result and the field answer, with RECORD_NAMES) and,
for the other plugins, RECORDS, FIELD_ANSWERS and RESULT_TYPES. Each
plugin's own cases are in the test file of its family (test_plugins_*.py);
the plugins against their cores are in test_custom_cores.py."""

import ctypes as C
import pickle

import polars as pl
import pytest

from norvalis.plugins import PLUGINS, plugin
from polars.testing import assert_frame_equal
from test_plugin_protocol import (COMPUTE_ARGS, FIELD_ARGS, KWARGS_TAIL, LIB, SCHEMA_RELEASE, ArrowSchema,
                                  SeriesExport, kw, last_error)
from test_plugins_classic_rolling import raw_kwargs_expr
from _custom_support import (Col, assert_same, describe, export, f64, inputs_for, random_frame, run,
                             take_result)
from _support import raw_plugin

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

# The rows of the plugins of RESULT_TYPES.
ROWS = {name: PLUGINS[name] for name in RESULT_TYPES}

for _name in [*PLUGIN_TABLE, *RESULT_TYPES]:
    getattr(LIB, "_polars_plugin_" + _name).argtypes = COMPUTE_ARGS
    getattr(LIB, "_polars_plugin_field_" + _name).argtypes = FIELD_ARGS


def compute_error(name, kwargs_bytes):
    """Calls the compute export with no input at all; returns the last error."""
    slot = SeriesExport()
    getattr(LIB, "_polars_plugin_" + name)(None, 0, kwargs_bytes, len(kwargs_bytes), C.byref(slot), None)
    assert not any(getattr(slot, f) for f, _ in SeriesExport._fields_), "a failed call leaves the slot untouched"
    return last_error()


_KEEP_ALIVE = SCHEMA_RELEASE(lambda p: None)  # input schemas are never released by a field export


def field_answer(name, n_fields=1):
    """The field export's answer for input fields named "px" (Float64)."""
    inputs = (ArrowSchema * max(1, n_fields))(
        *[ArrowSchema(format=b"g", name=b"px", flags=2, release=_KEEP_ALIVE)] * max(1, n_fields))
    out = ArrowSchema()
    getattr(LIB, "_polars_plugin_field_" + name)(inputs, n_fields, C.byref(out), b"", 0)
    if not out.release:
        return None
    answer = describe(out)
    out.release(C.byref(out))
    return answer


def test_every_plugin_has_its_row():
    for name, (kinds, good, _, _) in PLUGIN_TABLE.items():
        inputs, keywords = PLUGINS[name][:2]
        assert len(inputs) == len(kinds) and set(keywords) == set(good), name


def test_every_row_has_its_exports_and_record():
    assert len(ROWS) == 27 and set(FIELD_ANSWERS) == set(ROWS) and set(RECORDS) <= set(ROWS)
    for name, row in ROWS.items():
        assert hasattr(LIB, "_polars_plugin_" + name) and hasattr(LIB, "_polars_plugin_field_" + name)
        keys = row.keywords
        assert (name in RECORDS) == bool(keys), name
        if keys:
            assert len(keys) == len(RECORDS[name][1]), name


# ---- result names and field answers --------------------------------------------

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


@pytest.mark.parametrize("name", sorted(FIELD_ANSWERS))
def test_field_exports(name):
    want_name, want_format = FIELD_ANSWERS[name]
    got = field_answer(name, 3)
    assert got[:2] == (want_name, want_format)
    if want_name != "px":
        assert field_answer(name, 0) == got  # a fixed answer needs no input field


FLAG = ("id", "is_bull", "pole_length", "pole_length_atr", "breakout_confirmed", "breakout_price")
HS = ("id", "is_bearish", "height", "height_atr", "score", "breakout_confirmed")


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


# ---- input checks -------------------------------------------------------------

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


@pytest.mark.parametrize("name", sorted(RESULT_TYPES))
def test_a_wrongly_typed_first_input_is_named_even_with_inputs_missing(name):
    want = "UInt32" if name in LABEL_INPUTS else "Float64"
    bad = pl.DataFrame({"q": pl.Series([], dtype=pl.Int64)})
    with pytest.raises(pl.exceptions.ComputeError) as e:
        bad.select(raw_plugin(name, "q", **kwargs_for(name)))
    assert f"invalid series dtype: expected `{want}`, got `Int64` for series with name `q`" in str(e.value)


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


# ---- empty and chunked inputs -------------------------------------------------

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


def test_chunked_inputs_give_the_one_chunk_result():
    df = random_frame(16)
    parts = pl.concat([df[:700], df[700:701], df[701:2500], df[2500:]], rechunk=False)
    assert parts.n_chunks() > 1
    for name, (kinds, good, _, _) in PLUGIN_TABLE.items():
        if "I" in kinds:
            continue
        cols = ["r"] if name == "hmm_bull_bear" else ["a" if k == "b" else x for k, x in zip(kinds, "hlcv")]
        assert_same(run(name, parts, *cols, **good), run(name, df, *cols, **good))
