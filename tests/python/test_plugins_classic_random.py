"""A long random OHLCV frame with NaN, nulls and price gaps through every
classic-set plugin: no failure, the null/NaN rule row by row, and the valid
rows exactly as the streaming indicator gives them when fed only those rows."""

import math

import numpy as np
import polars as pl
import pytest

from norvalis.plugins import plugin
from _support import bars_around, holed_frame

N = 20_000


def random_frame(seed):
    rng = np.random.default_rng(seed)
    price = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    gaps = rng.random(N) < 0.005
    price *= np.where(gaps, rng.choice([0.6, 1.5], N), 1.0).cumprod()
    o, h, low = bars_around(price, rng)
    cols = {"o": o, "h": h, "l": low, "c": price, "v": np.floor(rng.random(N) * 1e4)}
    cols["c"][rng.random(N) < 0.002] = 0.0
    return holed_frame(cols, rng)


PLUGINS = [
    ("ta_linearreg", ["c"], {"timeperiod": 14}),
    ("ta_linearreg_slope", ["c"], {"timeperiod": 2}),
    ("ta_linearreg_intercept", ["c"], {"timeperiod": 30}),
    ("ta_linearreg_angle", ["c"], {"timeperiod": 5}),
    ("ta_tsf", ["c"], {"timeperiod": 1}),
    ("ta_beta", ["o", "c"], {"timeperiod": 5}),
    ("ta_correl", ["h", "l"], {"timeperiod": 10}),
    ("ta_trange", ["h", "l", "c"], {}),
    ("ta_atr", ["h", "l", "c"], {"timeperiod": 14}),
    ("ta_natr", ["h", "l", "c"], {"timeperiod": 3}),
    ("obv", ["c", "v"], {}),
    ("bop", ["o", "h", "l", "c"], {}),
    ("add", ["h", "l"], {}),
    ("sub", ["c", "o"], {}),
    ("mult", ["c", "v"], {}),
    ("div", ["o", "c"], {}),
    ("macd", ["c"], {"fast": 12, "slow": 26, "signal": 9}),
    ("macd", ["c"], {"fast": 5, "slow": 3, "signal": 1}),
    ("bbands", ["c"], {"timeperiod": 20, "nbdevup": 2.0, "nbdevdn": 1.5, "matype": 0}),
    ("bbands", ["c"], {"timeperiod": 5, "nbdevup": 2.0, "nbdevdn": 2.0, "matype": 7}),
    ("bbands", ["c"], {"timeperiod": 4, "nbdevup": 1.0, "nbdevdn": 1.0, "matype": 6}),
    # the TA indicator plugins
    ("cmo", ["c"], {"timeperiod": 14}),
    ("mom", ["c"], {"timeperiod": 10}),
    ("roc", ["c"], {"timeperiod": 1}),
    ("rocp", ["c"], {"timeperiod": 0}),
    ("rocr", ["c"], {"timeperiod": 3}),
    ("rocr100", ["c"], {"timeperiod": 20}),
    ("trix", ["c"], {"timeperiod": 9}),
    ("apo", ["c"], {"fastperiod": 12, "slowperiod": 26, "matype": 1}),
    ("ppo", ["c"], {"fastperiod": 26, "slowperiod": 5, "matype": 6}),
    ("macdext", ["c"], {"fastperiod": 12, "fastmatype": 1, "slowperiod": 26, "slowmatype": 1, "signalperiod": 9,
                        "signalmatype": 1}),
    ("macdext", ["c"], {"fastperiod": 5, "fastmatype": 2, "slowperiod": 8, "slowmatype": 7, "signalperiod": 4,
                        "signalmatype": 8}),
    ("macdfix", ["c"], {"signalperiod": 9}),
    ("trima", ["c"], {"timeperiod": 7}),
    ("midpoint", ["c"], {"timeperiod": 14}),
    ("midprice", ["h", "l"], {"timeperiod": 9}),
    ("kama", ["c"], {"timeperiod": 10}),
    ("t3", ["c"], {"timeperiod": 5, "vfactor": 0.7}),
    ("dema", ["c"], {"timeperiod": 30}),
    ("adx", ["h", "l", "c"], {"timeperiod": 14}),
    ("adxr", ["h", "l", "c"], {"timeperiod": 5}),
    ("dx", ["h", "l", "c"], {"timeperiod": 2}),
    ("plus_di", ["h", "l", "c"], {"timeperiod": 14}),
    ("minus_di", ["h", "l", "c"], {"timeperiod": 1}),
    ("plus_dm", ["h", "l"], {"timeperiod": 14}),
    ("minus_dm", ["h", "l"], {"timeperiod": 3}),
    ("cci", ["h", "l", "c"], {"timeperiod": 20}),
    ("willr", ["h", "l", "c"], {"timeperiod": 14}),
    ("ultosc", ["h", "l", "c"], {"timeperiod1": 7, "timeperiod2": 14, "timeperiod3": 28}),
    ("aroonosc", ["h", "l"], {"timeperiod": 25}),
    ("sar", ["h", "l"], {"optinacceleration": 0.02, "optinmaximum": 0.2}),
    ("aroon", ["h", "l"], {"timeperiod": 14}),
    ("stoch", ["h", "l", "c"], {"fastk_period": 5, "slowk_period": 3, "slowk_matype": 0, "slowd_period": 3,
                                "slowd_matype": 1}),
    ("stochf", ["h", "l", "c"], {"fastk_period": 14, "fastd_period": 3, "fastd_matype": 2}),
    ("stochrsi", ["c"], {"timeperiod": 14, "fastk_period": 5, "fastd_period": 3, "fastd_matype": 0}),
    ("stddev", ["c"], {"timeperiod": 20, "nbdev": 2.0}),
    ("var", ["c"], {"timeperiod": 5, "nbdev": 1.0}),
    ("linearreg", ["c"], {"timeperiod": 14}),
    ("linearreg_angle", ["c"], {"timeperiod": 9}),
    ("linearreg_intercept", ["c"], {"timeperiod": 3}),
    ("linearreg_slope", ["c"], {"timeperiod": 25}),
    ("tsf", ["c"], {"timeperiod": 14}),
    ("correl", ["h", "c"], {"timeperiod": 30}),
    ("beta", ["c", "o"], {"timeperiod": 14}),
    ("atr", ["h", "l", "c"], {"timeperiod": 14}),
    ("natr", ["h", "l", "c"], {"timeperiod": 14}),
    ("trange", ["h", "l", "c"], {}),
    ("ad", ["h", "l", "c", "v"], {}),
    ("adosc", ["h", "l", "c", "v"], {"fastperiod": 3, "slowperiod": 10}),
    ("avgprice", ["o", "h", "l", "c"], {}),
    ("medprice", ["h", "l"], {}),
    ("typprice", ["h", "l", "c"], {}),
    ("wclprice", ["h", "l", "c"], {}),
    ("ht_dcperiod", ["c"], {}),
    ("ht_dcphase", ["c"], {}),
    ("ht_phasor", ["c"], {}),
    ("ht_sine", ["c"], {}),
    ("ht_trendline", ["c"], {}),
]


def flat_values(s):
    """One list of floats (None for null) per output field."""
    if s.dtype == pl.Float64:
        return [s.to_list()]
    return [s.struct.field(f).to_list() for f in s.struct.fields]


def eq(a, b):
    return (a is None and b is None) or (
        a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b))))


@pytest.fixture(scope="module")
def df():
    return random_frame(20240613)


@pytest.mark.parametrize("name,cols,kwargs", PLUGINS, ids=[f"{p[0]}-{i}" for i, p in enumerate(PLUGINS)])
def test_rows_follow_the_streaming_form(df, name, cols, kwargs):
    out = df.select(plugin(name, *cols, **kwargs).alias("y"))["y"]
    assert len(out) == N
    inputs = df.select(cols)
    null = inputs.select(pl.any_horizontal(pl.all().is_null()))[:, 0].to_numpy()
    nan = inputs.select(pl.any_horizontal(pl.all().is_nan()))[:, 0].fill_null(False).to_numpy() & ~null
    valid = ~(null | nan)
    fields = flat_values(out)
    # The streaming form: the same indicator fed only the valid rows, in order.
    stream = flat_values(inputs.filter(pl.Series(valid)).select(plugin(name, *cols, **kwargs).alias("y"))["y"])
    for got, want in zip(fields, stream):
        got = np.array([np.inf if v is None else v for v in got], dtype=object)
        assert all(v == np.inf for v in got[null])
        assert all(isinstance(v, float) and math.isnan(v) for v in got[nan])
        valid_rows = list(got[valid])
        assert len(valid_rows) == len(want)
        bad = [i for i, (a, b) in enumerate(zip(valid_rows, want)) if not eq(a, b)]
        assert not bad, (name, bad[:5])


def test_trend_mode_is_null_on_null_and_nan_rows_and_follows_the_valid_rows(df):
    out = df.select(plugin("ht_trendmode", "c").alias("y"))["y"]
    assert out.dtype == pl.Int32
    invalid = (df["c"].is_null() | df["c"].is_nan()).fill_null(True).to_numpy()
    assert out.is_null().to_numpy().tolist() == invalid.tolist()
    stream = df.filter(pl.Series(~invalid)).select(plugin("ht_trendmode", "c").alias("y"))["y"]
    assert out.filter(pl.Series(~invalid)).to_list() == stream.to_list()
    assert set(stream.to_list()) == {0, 1}
