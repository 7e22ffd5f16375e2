"""Every plugin row against its plugin: the helper's signature comes from the
row, and what the row says (the types of its columns and keywords, the
result's type, how nulls and NaN are treated, keywords without effect) is
what the plugin really does when Polars runs it. That each row names as many
columns as its plugin takes is held in test_plugin_inputs.py."""

import inspect
import math

import numpy as np
import polars as pl
import pytest

from norvalis import plugins
from _support import raw_plugin

NAMES = sorted(plugins.PLUGINS)
N = 90  # rows: past the warm-up that the sample keywords give every plugin
K = 70  # the row made null, NaN or zero


def _columns():
    """One column per input role, with values that suit the role."""
    rng = np.random.default_rng(35)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    open_ = close * (1 + rng.normal(0.0, 0.003, N))
    high = np.maximum(open_, close) * (1 + rng.random(N) * 0.01)
    low = np.minimum(open_, close) * (1 - rng.random(N) * 0.01)
    other = 50.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    f64 = {
        "open": open_, "high": high, "low": low, "close": close, "volume": np.floor(1e3 + rng.random(N) * 4e3),
        "returns": np.concatenate([[0.0], np.diff(np.log(close))]), "period": rng.integers(1, 7, N).astype(float),
        "k": np.full(N, 100.0) + rng.normal(0.0, 5.0, N), "r": 0.05 + rng.normal(0.0, 0.002, N),
        "t": 0.5 + rng.random(N), "sigma": 0.2 + rng.random(N) * 0.1, "market_price": 8.0 + rng.random(N) * 4.0,
    }
    for role in ("price", "values", "series", "value", "x", "left", "column"):
        f64[role] = close
    for role in ("y", "right", "benchmark"):
        f64[role] = other
    cols = {role: pl.Series(role, v, dtype=pl.Float64) for role, v in f64.items()}
    cols["labels"] = pl.Series("labels", rng.integers(0, 3, N), dtype=pl.UInt32)
    cols["anchor"] = pl.Series("anchor", np.arange(N) % 20 == 7, dtype=pl.Boolean)
    return cols


COLUMNS = _columns()
SAMPLE = {"byte": 1, "float": 0.5, "bool": True, "floats": [0.5, 1.5]}
# What the plugin's record reader names as the type it expected.
EXPECTED = {"int": "usize", "byte": "u8", "float": "f64", "bool": "a boolean", "floats": "a sequence"}


def kwargs_of(row, **override):
    """Keyword values of each keyword's type; integers 3, 5, 7, ... in
    keyword order, so that a fast period stays below a slow one."""
    kw = {k: 3 + 2 * i if t == "int" else SAMPLE[t] for i, (k, t) in enumerate(zip(row.keywords, row.keyword_types))}
    if "spot" in kw:
        kw["spot"] = 100.0
    return {**kw, **override}


def run(name, cols, **kwargs):
    """The plugin over the Series `cols` (its inputs, in order), as a list of
    Python values (dicts for structs)."""
    frame = pl.DataFrame({f"in{i}": c for i, c in enumerate(cols)})
    out = frame.select(raw_plugin(name, *frame.columns, **kwargs).alias("out"))["out"]
    return out.to_list(), out.dtype


def inputs_of(row):
    return [COLUMNS[role] for role in row.inputs]


def polars_dtype(result):
    if isinstance(result, str):
        return pl.List(pl.Float64) if result == "List(Float64)" else getattr(pl, result)
    return pl.Struct({field: polars_dtype(t) for field, t in result})


def leaves(v):
    if isinstance(v, dict):
        for x in v.values():
            yield from leaves(x)
    elif isinstance(v, list):
        for x in v:
            yield from leaves(x)
    else:
        yield v


def same(a, b):
    """Equality where NaN equals NaN, through structs and lists."""
    if isinstance(a, float) and isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def all_null(v):
    return all(x is None for x in leaves(v))


def all_nan(v):
    return all(isinstance(x, float) and math.isnan(x) for x in leaves(v))


def no_nulls(values):
    return all(x is not None for x in leaves(values))


def without_k(values):
    return values[:K] + values[K + 1:]


def with_row_k(col, value):
    values = col.to_list()
    values[K] = value
    return pl.Series(col.name, values, dtype=col.dtype)


# ---------------------------------------------------------------- signatures


def test_each_helper_has_the_signature_of_its_row():
    P = inspect.Parameter
    for name in NAMES:
        row, helper = plugins.PLUGINS[name], getattr(plugins, name)
        params = list(inspect.signature(helper).parameters.values())
        column = P.VAR_POSITIONAL if row.variadic else P.POSITIONAL_OR_KEYWORD
        keyword = P.KEYWORD_ONLY if row.variadic else P.POSITIONAL_OR_KEYWORD
        want = [(r, column) for r in row.inputs] + [(k, keyword) for k in row.keywords]
        assert [(p.name, p.kind) for p in params] == want, name
        assert all(p.default is P.empty for p in params), name
        for role, dtype in zip(row.inputs, row.input_dtypes):
            assert f"{role}: " in helper.__doc__ and (dtype in helper.__doc__ or dtype == "any"), name
        assert all(f"    {k}: " in helper.__doc__ for k in row.keywords), name


def test_columns_by_role_name_and_keywords_by_position_build_the_same_query():
    df = pl.DataFrame({c: COLUMNS[c] for c in ("high", "low", "close")})
    want = df.select(plugins.adx("high", "low", "close", timeperiod=5))["high"].to_list()
    for expr in (plugins.adx("high", "low", "close", 5),
                 plugins.adx(close="close", low="low", high="high", timeperiod=5),
                 plugins.adx("high", low="low", close="close", timeperiod=5)):
        assert same(df.select(expr)["high"].to_list(), want)
    for build, message in [
        (lambda: plugins.adx("high", "low", timeperiod=5), r"^adx\(\) takes 3 columns, got 2$"),
        (lambda: plugins.adx("high", close="close", timeperiod=5), r"^adx\(\) takes 3 columns, got 2$"),
        (lambda: plugins.adx("high", "low", "close", high="x", timeperiod=5), "multiple values for argument 'high'"),
    ]:
        with pytest.raises(TypeError, match=message):
            build()


# ---------------------------------------------------------------- the row against the plugin


@pytest.mark.parametrize("name", NAMES)
def test_each_input_has_the_type_its_row_gives(name):
    row = plugins.PLUGINS[name]
    for i, dtype in enumerate(row.input_dtypes):
        cols = inputs_of(row)
        cols[i] = pl.Series("wrong", list(range(N)), dtype=pl.Int64)
        if dtype == "any":
            run(name, cols, **kwargs_of(row))
            continue
        with pytest.raises(pl.exceptions.ComputeError) as e:
            run(name, cols, **kwargs_of(row))
        assert f"expected `{dtype}`, got `Int64` for series with name `in{i}`" in str(e.value), (name, i)


@pytest.mark.parametrize("name", [n for n in NAMES if plugins.PLUGINS[n].keywords])
def test_each_keyword_has_the_type_its_row_gives(name):
    row = plugins.PLUGINS[name]
    for key, kind in zip(row.keywords, row.keyword_types):
        with pytest.raises(pl.exceptions.ComputeError) as e:
            run(name, inputs_of(row), **kwargs_of(row, **{key: "x"}))
        assert f'invalid type: string "x", expected {EXPECTED[kind]}' in str(e.value), (name, key)


def _check_nulls(policy, base, a, b, c, d):
    """What the row's null policy promises, given the result on the columns
    as they are (base), with row K of one input null (a), NaN (b, None for an
    input that cannot hold NaN) or zero (c), and without row K (d)."""
    fed_as = b if b is not None else c  # a null read as NaN; 0 or false where there is no NaN
    if policy in ("skip", "trendmode"):
        assert (a[K] is None) if policy == "trendmode" else all_null(a[K])
        assert same(without_k(a), d)
        if b is not None:
            assert (b[K] is None) if policy == "trendmode" else all_nan(b[K])
            assert same(without_k(b), d)
    elif policy == "nan_gate":
        assert same(a, fed_as) and all_nan(a[K]) and same(without_k(a), d) and no_nulls(a)
    elif policy == "null_gate":
        assert all_null(a[K]) and same(without_k(a), d)
        assert b is None or no_nulls(b[K])
    elif policy == "null_as_nan":
        assert same(a, fed_as) and no_nulls(a)
    elif policy in ("null_as_zero", "anchored", "labels"):
        assert same(a, c) and no_nulls(a)
    elif policy in ("clusterer", "bull_bear", "pelt"):
        # Left out: the other rows are those of the column without row K.
        assert same(a, fed_as) and same(without_k(a), d) and no_nulls(a)
        assert a[K] == (a[K - 1] if policy == "clusterer" else 0)
    elif policy == "unread":
        assert same(a, base) and same(c, base) and (b is None or same(b, base)) and no_nulls(a)
    else:
        pytest.fail(f"no check for the null policy {policy!r}")


ZERO = {pl.Float64: 0.0, pl.UInt32: 0, pl.Boolean: False}


@pytest.mark.parametrize("name", NAMES)
def test_each_result_has_the_type_and_null_policy_its_row_gives(name):
    row = plugins.PLUGINS[name]
    cols, kw = inputs_of(row), kwargs_of(row)
    base, dtype = run(name, cols, **kw)
    assert dtype == polars_dtype(row.result)
    frame = pl.DataFrame({f"in{i}": c for i, c in enumerate(cols)})
    assert frame.lazy().select(raw_plugin(name, *frame.columns, **kw).alias("out")).collect_schema()["out"] == dtype
    keep = pl.Series([i != K for i in range(N)])
    for i, col in enumerate(cols):
        def changed(value):
            return run(name, cols[:i] + [with_row_k(col, value)] + cols[i + 1:], **kw)[0]

        a = changed(None)
        b = changed(float("nan")) if col.dtype == pl.Float64 else None
        c = changed(ZERO.get(col.dtype, 0.0))
        d = None if row.changes_length else run(name, [x.filter(keep) for x in cols], **kw)[0]
        try:
            _check_nulls(row.nulls, base, a, b, c, d)
        except AssertionError as e:
            raise AssertionError(f"{name}: input {row.inputs[i]} breaks the {row.nulls!r} policy") from e


# ---------------------------------------------------------------- what the rows' notes say


OTHER_VALUES = {"int": (3, 8), "byte": (0, 1, 7, 255), "float": (1.0, -3.0)}


def test_keywords_without_effect_and_moving_average_kinds():
    for name in NAMES:
        row = plugins.PLUGINS[name]
        for key, kind in zip(row.keywords, row.keyword_types):
            if key in row.inert:
                values = OTHER_VALUES[kind]
            elif kind == "byte":
                values = (0, 9, 255)  # outside 1 to 8: the simple average, as 0
            else:
                continue
            outs = [run(name, inputs_of(row), **kwargs_of(row, **{key: v}))[0] for v in values]
            assert all(same(o, outs[0]) for o in outs[1:]), (name, key)
            assert not all_nan(outs[0]), (name, key)


def test_placeholders_and_constant_labels():
    hlc = [COLUMNS[c] for c in ("high", "low", "close")]
    # gmm labels every row 0, whatever its column holds.
    assert run("gmm", [pl.Series(["a", None, "b"])], k=2) == ([0, 0, 0], pl.UInt32)
    # The volatility clusterer labels every row 0 unless window_size >= 10 k (and k >= 2).
    for window, k, constant in [(29, 3, True), (30, 1, True), (30, 3, False)]:
        labels, _ = run("volatility_clusterer", hlc, atr_period=3, window_size=window, k=k)
        assert (set(labels) == {0}) == constant, (window, k)


def test_whole_column_regime_analytics():
    labels = COLUMNS["labels"]
    flipped = pl.Series(labels.to_list()[:60] + [2 - x for x in labels.to_list()[60:]], dtype=pl.UInt32)
    # The stability score is one number for the whole column, on every row.
    values = labels.to_list()
    changes = sum(x != y for x, y in zip(values, values[1:]))
    score, _ = run("regimes_stability_score", [labels])
    assert score == pytest.approx([1 - changes / (N - 1)] * N)
    # Next-state forecasts use the transitions of the whole column: changing
    # only rows 60 on changes the forecast of row 0.
    first = run("regimes_next_state_prob", [labels], num_states=3, steps=1)[0][0]
    assert not same(first, run("regimes_next_state_prob", [flipped], num_states=3, steps=1)[0][0])


def test_preset_regime_models_are_filters_not_fits():
    # A row's label does not depend on the rows after it: nothing is fitted
    # to the column.
    returns = COLUMNS["returns"]
    later = pl.Series(returns.to_list()[:60] + [5 * x for x in returns.to_list()[60:]])
    for name in ("hmm_bull_bear", "regimes_hmm_gas", "regimes_ms_garch", "regimes_hsmm"):
        a, b = run(name, [returns])[0], run(name, [later])[0]
        assert same(a[:60], b[:60]) and not same(a, b), name


def test_trend_mode_reads_0_while_it_warms_up():
    assert run("ht_trendmode", [COLUMNS["price"][:63]]) == ([0] * 63, pl.Int32)


def test_ichimoku_lines_are_not_shifted_forward():
    lines, _ = run("ichimoku_cloud", [COLUMNS["high"], COLUMNS["low"]], p1=9, p2=26, p3=52)
    for r in lines:
        assert r["senkou_a"] == pytest.approx((r["tenkan"] + r["kijun"]) / 2)

