"""Plugins whose cores step through stretches of rows at once give, bit for
bit, what their row-by-row path gives: the same frame once without a null
(the stretches) and once with a null row after every 97 rows (the chunk
then carries a validity mask with a null in every block the engine looks
at, so every row goes one by one) or after every 1000 (blocks without a
null between them take the stretches again, the state passing between the
two paths); null rows feed nothing, so the other rows must give the same
values. The frame holds what leaves the steady state of
a bulk loop: NaN rows and runs, infinities entering and leaving windows,
runs of zeros and of one repeated value (ties)."""

import numpy as np
import polars as pl
import pytest

from norvalis.plugins import plugin

N = 6000


def hostile_frame(seed, infinities):
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    o = c * (1 + rng.normal(0, 0.003, N))
    cols = {"o": o, "h": np.maximum(o, c) * (1 + rng.random(N) * 0.01),
            "l": np.minimum(o, c) * (1 - rng.random(N) * 0.01), "c": c}
    # The volume last, from a generator of its own: the prices stay as they were.
    cols["v"] = np.floor(np.random.default_rng(seed + 1).random(N) * 1e4)
    for x in cols.values():
        x[rng.random(N) < 0.003] = np.nan
        for start in rng.integers(0, N - 30, 3):
            x[start:start + rng.integers(1, 25)] = np.nan
        if infinities:
            x[rng.random(N) < 0.001] = np.inf
            x[rng.random(N) < 0.001] = -np.inf
        for start in rng.integers(0, N - 60, 2):
            x[start:start + 40] = 0.0
        start = rng.integers(0, N - 60)
        x[start:start + 50] = 100.7
    return pl.DataFrame(cols)


def kinds(**kw):
    return [dict(kw, matype=m) for m in range(9)]


CASES = [
    ("sma", "c", [{"period": p} for p in (0, 1, 2, 30)]),
    ("rsi", "c", [{"timeperiod": p} for p in (0, 1, 2, 14)]),
    ("trange", "hlc", [{}]),
    ("atr", "hlc", [{"timeperiod": p} for p in (0, 1, 14)]),
    ("natr", "hlc", [{"timeperiod": p} for p in (1, 14)]),
    ("mom", "c", [{"timeperiod": 0}, {"timeperiod": 10}]),
    ("roc", "c", [{"timeperiod": 3}]),
    ("rocr100", "c", [{"timeperiod": 1}]),
    ("trix", "c", [{"timeperiod": p} for p in (0, 1, 2, 9)]),
    ("dema", "c", [{"timeperiod": p} for p in (0, 1, 30)]),
    ("t3", "c", [{"timeperiod": 5, "vfactor": 0.7}, {"timeperiod": 1, "vfactor": -1.5}]),
    # Weighted and KAMA pairs whose re-sums fall due on different rows
    # (windows shorter and longer than the re-sum period, or both longer),
    # KAMA windows far apart and next to each other, and one too long to
    # step beside the other.
    ("apo", "c", kinds(fastperiod=12, slowperiod=26) + [{"fastperiod": 0, "slowperiod": 5, "matype": 0}]
     + [{"fastperiod": a, "slowperiod": b, "matype": m} for m in (2, 6) for a, b in ((12, 100), (70, 65), (1, 63))]
     + [{"fastperiod": a, "slowperiod": b, "matype": 6} for a, b in ((2, 200), (30, 31), (300, 5), (0, 12))]),
    ("ppo", "c", kinds(fastperiod=3, slowperiod=2) + [{"fastperiod": 64, "slowperiod": 5, "matype": 2}]
     + [{"fastperiod": a, "slowperiod": b, "matype": 6} for a, b in ((200, 2), (31, 30), (256, 255))]),
    ("trima", "c", [{"timeperiod": p} for p in (0, 1, 2, 7, 14)]),
    ("sum", "c", [{"timeperiod": p} for p in (0, 1, 14)]),
    ("var", "c", [{"timeperiod": p, "nbdev": 1.0} for p in (0, 1, 2, 14)]),
    ("stddev", "c", [{"timeperiod": p, "nbdev": 2.0} for p in (1, 5, 20)]),
    ("macdfix", "c", [{"signalperiod": p} for p in (0, 1, 9)]),
    ("macd", "c", [{"fast": 12, "slow": 26, "signal": 9}, {"fast": 5, "slow": 3, "signal": 1}]),
    ("macdext", "c", [dict(zip(("fastperiod", "fastmatype", "slowperiod", "slowmatype", "signalperiod", "signalmatype"), v))
                      for v in ((12, 0, 26, 0, 9, 0), (26, 1, 12, 1, 9, 1), (12, 2, 26, 2, 9, 2), (5, 3, 9, 4, 4, 5),
                                (10, 6, 30, 6, 9, 6), (3, 7, 3, 7, 2, 3), (12, 8, 26, 5, 9, 2), (0, 0, 5, 1, 3, 2),
                                (4, 5, 9, 0, 1, 0), (2, 2, 1, 6, 0, 8))]),
    ("stoch", "hlc", [{"fastk_period": 5, "slowk_period": 3, "slowk_matype": a, "slowd_period": 3, "slowd_matype": b}
                      for a, b in ((0, 0), (1, 1), (5, 8), (7, 2), (2, 6), (6, 5))]),
    ("stochf", "hlc", [{"fastk_period": a, "fastd_period": b, "fastd_matype": m}
                       for a, b, m in ((5, 3, 0), (1, 1, 1), (14, 3, 5), (0, 2, 7), (5, 4, 2), (9, 3, 6))]),
    ("max", "c", [{"timeperiod": p} for p in (0, 1, 2, 14, 30, 64, 65, 300)]),
    ("min", "c", [{"timeperiod": p} for p in (0, 3, 14, 33)]),
    ("maxindex", "c", [{"timeperiod": p} for p in (0, 1, 2, 14, 30, 64, 65)]),
    ("minindex", "c", [{"timeperiod": p} for p in (3, 14, 100)]),
    ("midpoint", "c", [{"timeperiod": p} for p in (1, 14, 64)]),
    ("midprice", "hl", [{"timeperiod": p} for p in (2, 14, 100)]),
    ("willr", "hlc", [{"timeperiod": p} for p in (0, 2, 14, 1024, 1500)]),
    ("cci", "hlc", [{"timeperiod": p} for p in (0, 1, 2, 3, 4, 5, 7, 8, 9, 14, 300)]),
    ("aroonosc", "hl", [{"timeperiod": p} for p in (1, 2, 14, 1023, 1500)]),
    ("aroon", "hl", [{"timeperiod": p} for p in (2, 14, 25, 64)]),
    ("ta_beta", "hc", [{"timeperiod": p} for p in (0, 1, 5)]),
    ("wma", "c", [{"timeperiod": p} for p in (0, 1, 3, 30, 63, 64, 300)]),
    ("linearreg", "c", [{"timeperiod": p} for p in (1, 2, 14, 300)]),
    ("linearreg_slope", "c", [{"timeperiod": p} for p in (3, 90)]),
    ("tsf", "c", [{"timeperiod": 14}]),
    ("linearreg_intercept", "c", [{"timeperiod": 14}]),
    ("linearreg_angle", "c", [{"timeperiod": 30}]),
    ("correl", "hl", [{"timeperiod": p} for p in (1, 2, 3, 20, 300)]),
    ("kama", "c", [{"timeperiod": p} for p in (1, 2, 10, 300)]),
    ("bbands", "c", [{"timeperiod": p, "nbdevup": 2.0, "nbdevdn": 1.5, "matype": m} for p in (1, 5, 300) for m in (0, 1)]),
    ("stochrsi", "c", [{"timeperiod": t, "fastk_period": k, "fastd_period": d, "fastd_matype": m}
                       for t, k, d, m in ((14, 5, 3, 0), (1, 5, 3, 0), (2, 1, 1, 1), (14, 0, 3, 0), (5, 14, 3, 7))]),
    ("plus_di", "hlc", [{"timeperiod": p} for p in (0, 1, 2, 14)]),
    ("minus_di", "hlc", [{"timeperiod": 14}]),
    ("dx", "hlc", [{"timeperiod": p} for p in (1, 14)]),
    ("adx", "hlc", [{"timeperiod": p} for p in (0, 1, 2, 14)]),
    ("adxr", "hlc", [{"timeperiod": p} for p in (0, 1, 2, 3, 14, 300)]),
    ("sar", "hl", [{"optinacceleration": a, "optinmaximum": m} for a, m in ((0.02, 0.2), (0.3, 0.1), (0.0, 0.0))]),
    ("sarext", "hl", [dict(zip(("startvalue", "offsetonreverse", "accelerationinitlong", "accelerationlong",
                                "accelerationmaxlong", "accelerationinitshort", "accelerationshort",
                                "accelerationmaxshort"), v))
                      for v in ((0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2), (-90.0, 0.01, 0.01, 0.03, 0.1, 0.05, 0.01, 0.3),
                                (120.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2))]),
    ("ad", "hlcv", [{}]),
    ("adosc", "hlcv", [{"fastperiod": a, "slowperiod": b} for a, b in ((3, 10), (0, 4), (1, 1), (10, 3))]),
    ("ultosc", "hlc", [{"timeperiod1": a, "timeperiod2": b, "timeperiod3": c} for a, b, c in
                       ((7, 14, 28), (1, 2, 3), (5, 0, 3), (20, 10, 5))]),
]


def with_null_rows(df, every):
    """`df` with a null row inserted after every `every` rows, and the mask
    of its original rows."""
    kept = np.ones(len(df) + len(df) // every, dtype=bool)
    kept[every::every + 1] = False
    spread = {k: np.zeros(len(kept)) for k in df.columns}
    for k in df.columns:
        spread[k][kept] = df[k].to_numpy()
    kept = pl.Series(kept)
    frame = pl.DataFrame(spread).with_columns(pl.when(kept).then(pl.col(k)).alias(k) for k in df.columns)
    return frame, kept


def fields(s):
    if isinstance(s.dtype, pl.Struct):
        return [s.struct.field(f) for f in s.struct.fields]
    return [s]


def assert_same_bits(bulk, rows, context):
    for a, b in zip(fields(bulk), fields(rows)):
        got, want = a.to_numpy().view(np.uint64), b.to_numpy().view(np.uint64)
        bad = np.flatnonzero(got != want)
        assert bad.size == 0, (context, bad[:5], a.to_numpy()[bad[:5]], b.to_numpy()[bad[:5]])


@pytest.mark.parametrize("infinities,every", [(False, 97), (True, 97), (True, 1000)])
@pytest.mark.parametrize("name,cols,kwargs_list", CASES, ids=[c[0] for c in CASES])
def test_stretches_give_the_rows_of_the_row_path(name, cols, kwargs_list, infinities, every):
    df = hostile_frame(13, infinities)
    masked, kept = with_null_rows(df, every)
    assert masked["c"].n_chunks() == 1
    for kwargs in kwargs_list:
        bulk = df.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
        rows = masked.select(plugin(name, *cols, **kwargs).alias("y"))["y"].filter(kept)
        assert_same_bits(bulk, rows, kwargs)


def rescanned_extremes(x, period, newest):
    """Each row's highest and lowest of the last `period` values and the
    rows holding them, rescanned oldest first from -inf / +inf: of equal
    values the oldest, the newest with `newest` (a zero's sign goes with it)."""
    w = max(period, 1)
    hi, lo, hi_at, lo_at = (np.full(len(x), np.nan) for _ in range(4))
    for k in range(w - 1, len(x)):
        best_hi, best_lo, at_hi, at_lo = -np.inf, np.inf, k + 1 - w, k + 1 - w
        for i in range(k + 1 - w, k + 1):
            if x[i] > best_hi or (newest and x[i] == best_hi):
                best_hi, at_hi = x[i], i
            if x[i] < best_lo or (newest and x[i] == best_lo):
                best_lo, at_lo = x[i], i
        hi[k], lo[k], hi_at[k], lo_at[k] = best_hi, best_lo, at_hi, at_lo
    return hi, lo, hi_at, lo_at


def equal_zeros_rule(name, columns, period):
    """What `name` gives over its input columns (NumPy arrays) by its rule
    for equal values (None where the test only compares its two paths)."""
    hi, lo, hi_at, lo_at = rescanned_extremes(columns[0], period, newest=False)
    if name in ("midprice", "stochf"):
        lo = rescanned_extremes(columns[1], period, newest=False)[1]
    with np.errstate(invalid="ignore", divide="ignore"):  # inf - inf, x / 0: as the plugins' arithmetic gives
        mid = (hi + lo) * 0.5
        if name == "stochf":  # fast %K of the close in the highest high and lowest low
            close, span = columns[2], hi - lo
            k = (close - lo) * 100.0 / span
            k = np.where((close <= hi) & (k > 100.0), 100.0, k)
            return np.where(np.isnan(hi), np.nan, np.where(span > 0.0, k, 50.0))
    return {"max": hi, "min": lo, "maxindex": hi_at, "minindex": lo_at, "midpoint": mid, "midprice": mid}.get(name)


@pytest.mark.parametrize("name,cols", [("max", "c"), ("min", "c"), ("maxindex", "c"), ("minindex", "c"),
                                       ("midpoint", "c"), ("midprice", "hl"), ("willr", "hlc"), ("stochf", "hlc"),
                                       ("aroon", "hl")])
def test_extremes_of_equal_zeros_keep_their_sign(name, cols):
    # Windows whose extreme is 0.0 and -0.0 at once: every way through the
    # window (vector scans, blocks, rows) picks the same one, the index
    # forms the same bar among equal values; the windows of max, min, their
    # index forms, midpoint, midprice and the stochastic's range keep the
    # oldest of equal values (Williams %R and Aroon the newest).
    rng = np.random.default_rng(5)
    x = rng.choice([0.0, -0.0, -1.0, 1.0, np.inf, -np.inf], size=3000, p=[0.35, 0.35, 0.1, 0.1, 0.05, 0.05])
    df = pl.DataFrame({k: np.roll(x, i) for i, k in enumerate(cols)})
    masked, kept = with_null_rows(df, 97)
    for period in (2, 5, 14, 40, 100):
        kw = {"fastk_period": period, "fastd_period": 1, "fastd_matype": 0} if name == "stochf" else {"timeperiod": period}
        bulk = df.select(plugin(name, *cols, **kw).alias("y"))["y"]
        rows = masked.select(plugin(name, *cols, **kw).alias("y"))["y"].filter(kept)
        assert_same_bits(bulk, rows, period)
        want = equal_zeros_rule(name, [df[k].to_numpy() for k in cols], period)
        if want is not None:
            assert_same_bits(fields(bulk)[0], pl.Series(want), period)


@pytest.mark.parametrize("name", ["max", "min", "midpoint", "midprice"])
def test_equal_zeros_resolve_to_the_oldest(name):
    cols = "hl" if name == "midprice" else "c"
    df = pl.DataFrame({k: [-0.0, 0.0] for k in cols})
    got = df.select(plugin(name, *cols, timeperiod=2).alias("y"))["y"].to_list()
    assert np.isnan(got[0]) and np.signbit(got[1]) and got[1] == 0.0


def test_a_running_sum_that_overflows_is_rebuilt_alike():
    # Finite values whose window sum leaves the double range and comes back.
    x = [1e308, 1e308, 1e308, 1.0, 2.0, -1e308, 3.0, 4.0, 5.0] * 3
    df = pl.DataFrame({"c": x})
    masked, kept = with_null_rows(df, 5)
    for period in (2, 3):
        bulk = df.select(plugin("sma", "c", period=period))["c"]
        rows = masked.select(plugin("sma", "c", period=period))["c"].filter(kept)
        assert bulk.to_numpy().view(np.uint64).tolist() == rows.to_numpy().view(np.uint64).tolist()


FED = [
    ("mfi", "hlcv", [{"period": p} for p in (0, 1, 2, 14)]),
    ("ta_var", "c", [{"period": p, "nbdev": 1.0} for p in (0, 1, 2, 14)]),
    ("ta_stddev", "c", [{"period": p, "nbdev": 2.0} for p in (1, 5)]),
]


@pytest.mark.parametrize("every", [97, 1000])
@pytest.mark.parametrize("name,cols,kwargs_list", FED, ids=[c[0] for c in FED])
def test_stretches_of_plugins_that_feed_missing_values(name, cols, kwargs_list, every):
    # These plugins feed a null as NaN: the same rows as NaN (stretches
    # between them) and as nulls (the rows of blocks holding one one by one,
    # blocks without one in stretches again) give the same values.
    df = hostile_frame(17, True)
    hole = pl.int_range(pl.len()) % every == 5
    as_nan = df.with_columns(pl.when(hole).then(float("nan")).otherwise(pl.col(k)).alias(k) for k in df.columns)
    as_null = df.with_columns(pl.when(hole).then(None).otherwise(pl.col(k)).alias(k) for k in df.columns)
    for kwargs in kwargs_list:
        bulk = as_nan.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
        rows = as_null.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
        assert bulk.to_numpy().view(np.uint64).tolist() == rows.to_numpy().view(np.uint64).tolist(), kwargs


@pytest.mark.parametrize("name", ["plus_di", "minus_di", "dx", "adx"])
def test_directional_rows_of_a_flat_start(name):
    # Bars without range from the start: the smoothed true range stays 0, so
    # those rows have no value (and the average never gathers its seed);
    # once the prices move, the read-outs have values.
    rng = np.random.default_rng(5)
    c = np.concatenate([np.full(600, 100.7), 100.0 + np.cumsum(rng.normal(0.0, 1.0, 600))])
    flat = np.arange(len(c)) < 600
    df = pl.DataFrame({"h": np.where(flat, c, c + 0.5), "l": np.where(flat, c, c - 0.5), "c": c})
    masked, kept = with_null_rows(df, 97)
    bulk = df.select(plugin(name, "h", "l", "c", timeperiod=2))["h"]
    rows = masked.select(plugin(name, "h", "l", "c", timeperiod=2))["h"].filter(kept)
    assert_same_bits(bulk, rows, name)
    assert bulk[:600].is_nan().all() and bulk[-500:].is_nan().any() == (name == "adx")


LONG = [
    ("var", "c", {"nbdev": 1.0}),
    ("stddev", "c", {"nbdev": 2.0}),
    ("bbands", "c", {"nbdevup": 2.0, "nbdevdn": 1.5, "matype": 0}),
    ("linearreg", "c", {}),
    ("wma", "c", {}),
    ("max", "c", {}),
    ("kama", "c", {}),
    ("trima", "c", {}),
    ("apo", "c", {"matype": 2}),
    ("ppo", "c", {"matype": 6}),
    ("macdext", "c", {"fastmatype": 0, "slowmatype": 5, "signalmatype": 2}),
    ("mom", "c", {}),
    ("correl", "hl", {}),
    ("midprice", "hl", {}),
    ("aroon", "hl", {}),
    ("willr", "hlc", {}),
    ("cci", "hlc", {}),
    ("adx", "hlc", {}),
    ("trange", "hlc", None),
    ("ultosc", "hlc", None),
    ("stochf", "hlc", None),
    ("adosc", "hlcv", None),
]


def long_kwargs(name, fixed, period):
    if name == "ultosc":
        return {"timeperiod1": period // 4 + 1, "timeperiod2": period // 2 + 1, "timeperiod3": period}
    if name == "stochf":
        return {"fastk_period": period, "fastd_period": 3, "fastd_matype": 0}
    if name == "adosc":
        return {"fastperiod": period // 3 + 1, "slowperiod": period}
    if name == "trange":
        return {}
    if name in ("apo", "ppo"):
        return dict(fixed, fastperiod=period // 2 + 1, slowperiod=period)
    if name == "macdext":
        return dict(fixed, fastperiod=period // 2 + 1, slowperiod=period, signalperiod=period // 3 + 1)
    return dict(fixed, timeperiod=period)


@pytest.mark.parametrize("name,cols,fixed", LONG, ids=[c[0] for c in LONG])
def test_long_clean_stretches_give_the_rows_of_the_row_path(name, cols, fixed):
    # Long runs without NaN, which the engine hands to a core in calls over
    # many pieces of its NaN search: NaN rows on both sides of piece and
    # call boundaries (1024 rows of one input, fewer of several; up to 32
    # pieces per call) and a run of them across one, windows shorter and
    # longer than a piece.
    rows = 80_000
    rng = np.random.default_rng(29)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.001, rows)))
    df = pl.DataFrame({"h": c * (1 + rng.random(rows) * 0.002), "l": c * (1 - rng.random(rows) * 0.002), "c": c,
                       "v": np.floor(rng.random(rows) * 1e4)})
    holes = np.zeros(rows, dtype=bool)
    holes[[1023, 1024, 2047, 4095, 8192, 10752, 32767, 32768, 65535]] = True
    holes[49_140:49_170] = True
    df = df.with_columns(pl.when(pl.Series(holes)).then(float("nan")).otherwise(pl.col(k)).alias(k) for k in cols)
    masked, kept = with_null_rows(df, 97)
    for period in (14, 3000):
        kwargs = long_kwargs(name, fixed, period)
        bulk = df.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
        one_by_one = masked.select(plugin(name, *cols, **kwargs).alias("y"))["y"].filter(kept)
        assert_same_bits(bulk, one_by_one, kwargs)
