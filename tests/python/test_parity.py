"""Every indicator with more than one door (streaming class, batch function,
plugin) gives the same values through each of them: one table of (class,
parameters, batch function, plugin) rows, run on one long random OHLCV
stream whose first part is clean and whose second part has NaN gaps
(single NaN values in one column and runs across all of them) and, for the
plugins, null rows.

The class fed bar by bar and the batch function must agree to the bit on
the whole stream, on every small parameter over hostile bars, and on empty
and uneven sequences. A plugin must equal the class fed the rows its null
and NaN policy lets through, with the values that policy gives them."""

import itertools
import math
import struct
import types
from typing import Callable, NamedTuple, Optional

import numpy as np
import polars as pl
import pytest

from norvalis import _norvalis as nv
from norvalis.plugins import plugin
from _support import bars_around

NAN, INF = math.nan, math.inf

# ---- the stream ----------------------------------------------------------------

N, CLEAN = 3000, 2000  # rows, and the rows before the first gap


def make_stream(seed=27):
    """Float columns o, h, l, c, v (volume), r (returns), u (values in
    (-1, 1)) and the Boolean anchor a; `nulls` marks, per column, the rows
    that the plugins receive as null (the classes see NaN there)."""
    rng = np.random.default_rng(seed)
    c = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, N)))
    c *= np.where(rng.random(N) < 0.004, rng.choice([0.7, 1.4], N), 1.0).cumprod()
    o, h, low = bars_around(c, rng, flat_share=0.02)
    v = np.floor(rng.random(N) * 1e4)
    v[rng.random(N) < 0.03] = 0.0
    r = np.concatenate([[0.0], np.diff(np.log(c))])
    u = np.clip(0.8 * np.sin(np.arange(N) / 7.0) + rng.normal(0, 0.1, N), -0.999, 0.999)
    floats = {"o": o, "h": h, "l": low, "c": c, "v": v, "r": r, "u": u}
    late = np.arange(N) >= CLEAN
    runs = np.zeros(N, bool)
    for start in rng.integers(CLEAN, N - 40, 4):
        runs[start:start + int(rng.integers(1, 30))] = True
    for x in floats.values():
        x[late & ((rng.random(N) < 0.01) | runs)] = np.nan
    data = {k: x.tolist() for k, x in floats.items()}
    data["a"] = (rng.random(N) < 0.02).tolist()
    nulls = {k: (late & (rng.random(N) < 0.01)).tolist() for k in data}
    for k in floats:
        data[k] = [NAN if n else x for x, n in zip(data[k], nulls[k])]
    return data, nulls


DATA, NULLS = make_stream()


def frame(cols):
    """The plugin door's frame: the columns with their null rows."""
    return pl.DataFrame({k: pl.Series([None if n else x for x, n in zip(DATA[k], NULLS[k])],
                                      dtype=pl.Boolean if k == "a" else pl.Float64) for k in cols})


# ---- the table -----------------------------------------------------------------


def fields(*names):
    """A record's read-out in the plugin's field order."""
    return lambda r: tuple(getattr(r, n) for n in names)


def f(x):
    return (x,)


class Plug(NamedTuple):
    """The plugin over the same core: its keywords; `read` turns the class's
    value into the plugin's row (a tuple in the plugin's field order);
    `policy` says which rows reach the core: "skip" (rows with a null or NaN
    give no value and do not move the core), "nan" (every row, a null read as
    NaN), "zero" (every row, a null read as 0.0 and a null flag as False),
    "null_gate" (null rows skipped, NaN rows fed); `prep` rewrites a row's
    values before they reach the core."""

    name: str
    kwargs: dict
    read: Callable = f
    policy: str = "skip"
    prep: Optional[Callable] = None


class Door(NamedTuple):
    """A class, its constructor keywords (the batch function's too), its batch
    function (the class name in lower case unless given; "" for none), its
    plugin, the stream columns that feed "next" (from its signature unless
    given) and whether the clean part of the stream takes it past its
    warm-up."""

    cls: str
    params: dict = {}
    fn: Optional[str] = None
    plug: Optional[Plug] = None
    cols: Optional[str] = None
    ready: bool = True
    make: Optional[Callable] = None

    def __str__(self):
        return f"{self.cls}({', '.join(map(str, self.params.values()))})"

    def new(self, params=None):
        return self.make() if self.make else getattr(nv, self.cls)(**(self.params if params is None else params))

    @property
    def function(self):
        return getattr(nv, self.cls.lower() if self.fn is None else self.fn)


def tp(n):
    return {"timeperiod": n}


def d(**kw):
    return kw


def trend_mode(v):
    return (0 if math.isnan(v) else int(v),)


def ordered_pair(a, b):
    return (NAN, NAN) if math.isnan(a) or math.isnan(b) else (max(a, b), min(a, b))


def structure_row(s):
    hi, lo, flip = s.last_swing_high, s.last_swing_low, s.current_flip
    return (s.bias, hi.price if hi else NAN, hi.bar if hi else 0, lo.price if lo else NAN, lo.bar if lo else 0,
            flip is not None, flip.is_bearish if flip else False, flip.price if flip else NAN,
            flip.bar if flip else 0, flip.structure_strength if flip else 0, s.swing_depth_used, s.bar_index)


FLAG = ("id", "is_bull", "pole_length", "pole_length_atr", "breakout_confirmed", "breakout_price")
HS = ("id", "is_bearish", "height", "height_atr", "score", "breakout_confirmed")


def pattern_row(r):
    flag = tuple(getattr(r.flag, k) for k in FLAG) if r.flag else (0, False, NAN, NAN, False, NAN)
    hs = tuple(getattr(r.hs, k) for k in HS) if r.hs else (0, False, NAN, NAN, NAN, False)
    return (flag, hs)


M = nv.SwissMode
MACD = fields("macd", "signal", "histogram")
STOCH = d(slowk_matype=0, slowd_matype=0)

DOORS = [
    # averages
    Door("Sma", d(period=20), plug=Plug("sma", d(period=20))),
    Door("Ema", d(period=12), plug=Plug("ema", d(period=12))),
    Door("Wma", d(period=9), plug=Plug("wma", tp(9))),
    Door("Tema", d(period=9), plug=Plug("tema", d(period=9), policy="zero")),
    Door("Hma", d(period=16), plug=Plug("hma", d(period=16), policy="zero")),
    Door("Dema", d(period=20), plug=Plug("dema", tp(20))),
    Door("Dema", d(period=1), plug=Plug("dema", tp(1))),
    Door("Kama", d(period=10), plug=Plug("kama", tp(10))),
    Door("Kama", d(period=1), plug=Plug("kama", tp(1))),
    Door("T3", d(period=5, v_factor=0.7), plug=Plug("t3", d(timeperiod=5, vfactor=0.7))),
    Door("T3", d(period=2, v_factor=-1.5), plug=Plug("t3", d(timeperiod=2, vfactor=-1.5))),
    Door("Alma", d(period=9, offset=0.85, sigma=6.0), plug=Plug("alma", d(period=9, offset=0.85, sigma=6.0),
                                                               policy="zero")),
    Door("Alma", d(period=1, offset=0.5, sigma=0.0)),
    Door("Alma", d(period=0, offset=0.85, sigma=6.0)),
    Door("Frama", d(length=16)), Door("Frama", d(length=5)), Door("Frama", d(length=0)),
    Door("Dsma", d(period=40)), Door("Dsma", d(period=3)), Door("Dsma", d(period=0), ready=False),
    Door("ZeroLag", d(length=20, gain_limit=50.0)), Door("ZeroLag", d(length=5, gain_limit=1e12)),
    Door("ZeroLag", d(length=0, gain_limit=-3.0)),
    Door("UndersampledDoubleMa", d(fast_len=5, slow_len=20, samp_per=3)),
    Door("UndersampledDoubleMa", d(fast_len=0, slow_len=1, samp_per=0), ready=False),
    Door("ProjectedMovingAverage", d(period=10)), Door("ProjectedMovingAverage", d(period=1)),
    Door("Alligator"),
    Door("Mad", d(short_period=5, long_period=20)), Door("Mad", d(short_period=0, long_period=3), ready=False),
    Door("Madh", d(short_length=8, dominant_cycle=20)), Door("Madh", d(short_length=0, dominant_cycle=0),
                                                             ready=False),
    Door("Mama", d(fastlimit=0.5, slowlimit=0.05),
         plug=Plug("mama", d(fastlimit=0.5, slowlimit=0.05), fields("mama", "fama"))),
    # bands, channels and trend stops
    Door("Donchian", d(period=20), plug=Plug("donchian_channels", d(period=20), fields("upper", "middle", "lower"),
                                             "zero")),
    Door("Donchian", d(period=0)),
    Door("Ichimoku", d(tenkan=9, kijun=26, senkou_b=52),
         plug=Plug("ichimoku_cloud", d(p1=9, p2=26, p3=52), fields("tenkan", "kijun", "senkou_a", "senkou_b"))),
    Door("ChoppinessIndex", d(period=14)), Door("ChoppinessIndex", d(period=1), ready=False),
    Door("Keltner", d(ema_period=20, atr_period=10, multiplier=2.0),
         plug=Plug("keltner_channels", d(ema_period=20, atr_period=10, multiplier=2.0),
                   fields("upper", "middle", "lower"), "null_gate")),
    Door("SuperTrend", d(period=10, multiplier=3.0),
         plug=Plug("supertrend", d(period=10, multiplier=3.0), lambda r: (r.value, float(r.direction)))),
    Door("SuperTrend", d(period=0, multiplier=0.5),
         plug=Plug("supertrend", d(period=0, multiplier=0.5), lambda r: (r.value, float(r.direction)))),
    Door("AtrTs", d(period=14, multiplier=2.5),
         plug=Plug("atr_trailing_stop", d(period=14, multiplier=2.5), lambda r: (r.stop, float(r.direction)))),
    Door("AtrTs", d(period=1, multiplier=0.0)),
    Door("UltimateBands", d(length=20, num_sds=2.0), fn="ultimate_bands"),
    Door("UltimateBands", d(length=0, num_sds=1.0), fn="ultimate_bands", ready=False),
    Door("UltimateChannel", d(length=20, str_length=10, num_strs=1.0), fn="ultimate_channel"),
    Door("TtmSqueeze", d(period=20, mult_bb=2.0, mult_kc=1.5),
         plug=Plug("ttm_squeeze", d(period=20, multiplier_bb=2.0, multiplier_kc=1.5),
                   lambda r: (r.value, r.direction == 1), "zero")),
    Door("TtmSqueeze", d(period=0, mult_bb=2.0, mult_kc=1.5), ready=False),
    Door("WaveTrend", d(n1=10, n2=21, n3=4), plug=Plug("wavetrend", d(n1=10, n2=21, n3=4), fields("wt1", "wt2"),
                                                       "zero")),
    Door("WaveTrend", d(n1=0, n2=1, n3=0)),
    Door("Vortex", d(period=14), plug=Plug("vortex_indicator", d(period=14), fields("plus", "minus"), "zero")),
    Door("Vortex", d(period=0), ready=False),
    # the classic set
    Door("Rsi", d(period=14), plug=Plug("rsi", tp(14))),
    Door("Rsi", d(period=2), plug=Plug("rsi", tp(2))),
    Door("Rsi", d(period=1), plug=Plug("rsi", tp(1)), ready=False),
    Door("Macd", d(fast=12, slow=26, signal=9), plug=Plug("macd", d(fast=12, slow=26, signal=9), MACD)),
    Door("Macd", d(fast=5, slow=3, signal=1), plug=Plug("macd", d(fast=5, slow=3, signal=1), MACD)),
    Door("Atr", d(period=14)),  # the plugins' ATR is Wilder's, the class the exponential one
    Door("Atr", d(period=0)),
    Door("Adx", d(period=14), plug=Plug("adx", tp(14))),
    Door("Adx", d(period=3), plug=Plug("adx", tp(3))),
    Door("Aroon", d(period=14), plug=Plug("aroon", tp(14), fields("down", "up"))),
    Door("Aroon", d(period=2), plug=Plug("aroon", tp(2), fields("down", "up"))),
    Door("Cci", d(period=20), plug=Plug("cci", tp(20))),
    Door("Cci", d(period=2), plug=Plug("cci", tp(2))),
    Door("Stoch", d(fastk=5, slowk=3, slowd=3),
         plug=Plug("stoch", d(fastk_period=5, slowk_period=3, slowd_period=3, **STOCH), fields("k", "d"))),
    Door("Stoch", d(fastk=14, slowk=1, slowd=2),
         plug=Plug("stoch", d(fastk_period=14, slowk_period=1, slowd_period=2, **STOCH), fields("k", "d"))),
    Door("Sar", d(acceleration=0.02, maximum=0.2), plug=Plug("sar", d(optinacceleration=0.02, optinmaximum=0.2))),
    Door("Sar", d(acceleration=0.1, maximum=0.05), plug=Plug("sar", d(optinacceleration=0.1, optinmaximum=0.05))),
    Door("Mom", d(period=10), plug=Plug("mom", tp(10))),
    Door("Mom", d(period=0), plug=Plug("mom", tp(0))),
    Door("Roc", d(period=10), plug=Plug("roc", tp(10))),
    Door("Roc", d(period=1), plug=Plug("roc", tp(1))),
    Door("Willr", d(period=14), plug=Plug("willr", tp(14))),
    Door("Willr", d(period=2), plug=Plug("willr", tp(2))),
    Door("HtDcPeriod", plug=Plug("ht_dcperiod", {})),
    Door("HtPhasor", plug=Plug("ht_phasor", {}, fields("in_phase", "quadrature"))),
    Door("HtDcPhase", plug=Plug("ht_dcphase", {})),
    Door("HtSine", plug=Plug("ht_sine", {}, fields("sine", "leadsine"))),
    Door("HtTrendMode", plug=Plug("ht_trendmode", {}, trend_mode)),
    Door("Ad", plug=Plug("ad", {})),
    Door("Adosc", d(fast=3, slow=10), plug=Plug("adosc", d(fastperiod=3, slowperiod=10))),
    Door("Adosc", d(fast=10, slow=3), plug=Plug("adosc", d(fastperiod=10, slowperiod=3))),
    Door("Obv", plug=Plug("obv", {})),
    # filters
    Door("HighPass", d(period=10)),
    Door("Bandpass", d(period=20, bandwidth=0.3)),
    Door("Butterworth2", d(period=10)),
    Door("Butterworth3", d(period=10)),
    Door("SuperSmoother", d(period=10)),
    Door("UltimateSmoother", d(period=10)),
    Door("RoofingFilter", d(hp_period=48, ss_period=10)),
    Door("KalmanFilter", d(gain=0.01, noise=1.0), plug=Plug("kalman", d(q=0.01, r=1.0), policy="nan")),
    Door("OneEuroFilter", d(period_min=10, beta=0.5)),
    Door("ClassicLaguerre", d(gamma=0.8)),
    Door("LaguerreFilter", d(length=20, gamma=0.6)),
    Door("GeneralizedLaguerre", d(length=20, gamma=0.6, order=4)),
    Door("LaguerreOscillator", d(length=20, gamma=0.6, rms_period=10)),
    Door("LaguerreRsi", d(gamma=0.5)),
    Door("Hann", d(period=12)),
    Door("Hamming", d(period=12, pedestal=10.0)),
    Door("TriangleFilter", d(length=9)),
    Door("Gaussian", d(period=10, poles=3)),
    Door("EhlersFilter", d(length=7)),
    Door("NoiseElimination", d(period=10)),
    Door("TruncatedBandpass", d(period=20, bandwidth=0.1, length=10)),
    Door("RecursiveMedian", d(length=10)),
    Door("RecursiveMedianOscillator", d(lp_period=10, hp_period=30)),
    Door("Reflex", d(length=20)),
    Door("Trendflex", d(length=20)),
    Door("FisherHighPass", d(hp_len=10, norm_len=8)),
    Door("Usi", d(length=14)),
    *[Door("SwissArmyKnife", d(mode=m, period=14, delta=0.2), fn="swiss_army_knife")
      for m in (M.EMA, M.SMA, M.Gauss, M.Butterworth, M.Smooth, M.HighPass, M.TwoPoleHighPass, M.BandPass,
                M.BandStop)],
    # cycles, spectra and the feature extractors
    Door("EhlersWma4"), Door("Phasor"), Door("SineWave"), Door("HomodyneDiscriminator"),
    Door("InstantaneousTrendline"),
    Door("GriffithsDominantCycle", d(lower_bound=10, upper_bound=48, length=40)),
    Door("GriffithsPredictor", d(lower_bound=10, upper_bound=48, length=40, bars_fwd=5)),
    Door("GriffithsSpectrum", d(lower_bound=18, upper_bound=40, length=40)),
    Door("FourierSeries", d(fundamental=20)),
    Door("FourierDominantCycle", d(window_len=50)),
    Door("EhlersAutocorrelation", d(length=20, num_lags=10)),
    Door("CorrelationCycle", d(period=20)),
    Door("MarketState", d(period=20, threshold=9.0)),
    Door("HurstExponent", d(length=30)),
    Door("ChannelCycle", d(period=20)),
    Door("Emd", d(period=20, delta=0.5, fraction=0.1)),
    Door("VossPredictor", d(period=20, predict=3)),
    Door("CyberCycle", d(length=10)),
    Door("AmDetector", d(highest_len=4, avg_len=40)),
    Door("FmDemodulator", d(period=30)),
    Door("Cg", d(period=10)),
    Door("CycleTrendAnalytics", d(min_length=10, max_length=14)),
    Door("CyberCycleFeatureExtractor", d(length=10), fn="cyber_cycle_features"),
    Door("HurstFeatureExtractor", d(period=20), fn="hurst_features"),
    Door("InstantaneousTrendlineFeatureExtractor", fn="instantaneous_trendline_features"),
    Door("TrendflexFeatureExtractor", d(length=20), fn="trendflex_features"),
    Door("GriffithsDominantCycleFeatureExtractor", d(lower=10, upper=48, length=40),
         fn="griffiths_dominant_cycle_features"),
    # oscillators, chart patterns and evaluators
    Door("RocketRsi", d(rsi_length=10, smooth_length=8)),
    Door("Rsih", d(length=14)),
    Door("OcPriceRsi", d(period=14)),
    Door("EhlersStochastic", d(hp_period=48, ss_period=10, stoch_period=20)),
    Door("MesaStochastic", d(len=20, hp=48, ss=10)),
    Door("Stc", d(cycle_period=10, fast_period=23, slow_period=50)),
    Door("CyberneticOscillator", d(hp_length=30, lp_length=20, rms_len=10)),
    Door("EhlersUltimateOscillator", d(band_edge=20, bandwidth=1.5)),
    Door("UniversalOscillator", d(band_edge=20)),
    Door("EhlersLoops", d(lp_period=20, hp_period=125)),
    Door("PairsRotation", d(hp_len=125, lp_len=20)),
    Door("SyntheticOscillator", d(lower_bound=10, upper_bound=40)),
    Door("SimplePredictor", d(hp_len=20, lp_len=10, q=0.35)),
    Door("PrecisionTrend", d(length1=10, length2=40)),
    Door("ReversionIndex", d(period=20)),
    Door("Fisher", cols="u"),
    Door("InverseFisher", cols="u"),
    Door("Dmh", d(length=14)),
    Door("CorrelationTrend", d(length=20)),
    Door("ContinuationIndex", d(gamma=0.8, order=2, length=20)),
    Door("SystemEvaluator", cols="r"),
    Door("MarketStructure", d(swing_strength=3), fn="market_structure_batch",
         plug=Plug("market_structure", d(swing_strength=3), structure_row, "nan", ordered_pair)),
    Door("GeometricPatternScanner", d(swing_strength=2), fn="",
         plug=Plug("geometric_patterns", d(swing_strength=2), pattern_row, "nan", ordered_pair)),
    Door("BullBearHmm", fn="", cols="r", make=nv.BullBearHmm.bull_bear, plug=Plug("hmm_bull_bear", {})),
    # volume, accumulation and transforms
    Door("HeikinAshi", fn="heikin_ashi",
         plug=Plug("heikin_ashi", {}, fields("open", "high", "low", "close"), "zero")),
    Door("PivotPoints", fn="pivot_points", plug=Plug("pivot_points", {}, fields("p", "r1", "s1", "r2", "s2"), "zero")),
    Door("AnchoredVwap", fn="anchored_vwap", plug=Plug("anchored_vwap", {}, policy="zero")),
    Door("VolumeProfile", d(period=20, bins=12)),
    Door("VolumeProfile", d(period=5, bins=1)),
    Door("VolumeProfile", d(period=0, bins=3), ready=False),
    Door("Fractals", plug=Plug("bill_williams_fractals", {}, fields("bearish", "bullish"), "zero")),
    Door("FracDiff", d(d=0.4, threshold=1e-3)),
    Door("FracDiff", d(d=1, threshold=0)),
]

# The stream column that feeds each argument of "next", unless a row says.
COLUMN = {"input": "c", "price": "c", "open": "o", "high": "h", "low": "l", "close": "c", "volume": "v",
          "anchor": "a"}


def bar_args(cls):
    sig = getattr(nv, cls).next.__text_signature__
    return [p.strip() for p in sig.strip("()").split(",")][1:]  # without $self


def columns(door):
    return list(door.cols) if door.cols else [COLUMN[a] for a in bar_args(door.cls)]


def sequence_names(door):
    """The batch function's sequence parameters, in order (its parameters
    that are not the constructor's)."""
    sig = door.function.__text_signature__
    return [p.strip() for p in sig.strip("()").split(",") if p.strip() not in door.params]


# ---- comparing -------------------------------------------------------------------


def bits(v):
    """A value's exact identity: float bits (every NaN alike), ints and bools
    as themselves, lists and tuples element-wise, records as their fields in
    declaration order (nested records too)."""
    if v is None or isinstance(v, (bool, int)):
        return (type(v).__name__, v)
    if isinstance(v, float):
        return "nan" if math.isnan(v) else struct.pack("<d", v)
    if isinstance(v, (list, tuple)):
        return tuple(bits(x) for x in v)
    names = [k for k, g in type(v).__dict__.items() if isinstance(g, types.GetSetDescriptorType)]
    return (type(v).__name__,) + tuple(bits(getattr(v, k)) for k in names)


def assert_same(got, want, label):
    assert len(got) == len(want), label
    for i, (g, w) in enumerate(zip(got, want)):
        assert bits(g) == bits(w), f"{label}: row {i}: {g!r} != {w!r}"


def has_number(v):
    if isinstance(v, float):
        return not math.isnan(v)
    if isinstance(v, (list, tuple)):
        return any(has_number(x) for x in v)
    if v is None or isinstance(v, (bool, int)):
        return v is not None
    names = [k for k, g in type(v).__dict__.items() if isinstance(g, types.GetSetDescriptorType)]
    return any(has_number(getattr(v, k)) for k in names)


def stream_of(door, cols, params=None):
    obj = door.new(params)
    return [obj.next(*bar) for bar in zip(*cols)]


def batch_of(door, cols, params=None):
    return door.function(**(door.params if params is None else params), **dict(zip(sequence_names(door), cols)))


def outcome(call):
    try:
        return call()
    except BaseException as e:  # the internal failure derives from BaseException
        return type(e)


WITH_BATCH = [x for x in DOORS if x.fn != ""]
WITH_PLUGIN = [x for x in DOORS if x.plug]


# ---- class and batch function --------------------------------------------------


@pytest.mark.parametrize("door", WITH_BATCH, ids=str)
def test_class_and_batch_function_agree_on_the_stream(door):
    cols = [DATA[k] for k in columns(door)]
    streamed, batched = stream_of(door, cols), batch_of(door, cols)
    assert {type(v) for v in streamed} == {type(v) for v in batched}
    assert_same(batched, streamed, str(door))
    if door.ready:
        assert any(has_number(v) for v in streamed[CLEAN - 50:CLEAN]), f"{door} never left its warm-up"


HOSTILE = [1.0, 2.0, NAN, 3.0, INF, 2.5, -INF, 0.0, 0.0, 1e308, -1e308, 4.0, NAN, NAN, 5.0, 5.0, 5.0, 6.0] * 5


def small(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return (value,)
    return (0, 1, 2) if isinstance(value, int) else (0.0, 0.5, INF, NAN)


@pytest.mark.parametrize("door", list({x.cls: x for x in reversed(WITH_BATCH)}.values()), ids=lambda x: x.cls)
def test_small_parameters_and_hostile_bars_agree(door):
    """Every combination of integer parameters 0 to 2 and real ones 0, 0.5,
    inf and NaN, over bars holding NaN, infinities and extremes: the class
    and the batch function give the same values, or fail alike."""
    cols = [HOSTILE[i:] + HOSTILE[:i] for i in range(len(columns(door)))]
    if "a" in columns(door):
        cols[columns(door).index("a")] = [i % 5 == 0 for i in range(len(HOSTILE))]
    for combo in itertools.product(*(small(v) for v in door.params.values())):
        params = dict(zip(door.params, combo))
        streamed = outcome(lambda: stream_of(door, cols, params))
        batched = outcome(lambda: batch_of(door, cols, params))
        if isinstance(streamed, type):
            assert streamed is batched, (door.cls, params)
        else:
            assert_same(batched, streamed, f"{door.cls}{params}")


@pytest.mark.parametrize("door", list({x.function.__name__: x for x in reversed(WITH_BATCH)}.values()),
                         ids=lambda x: x.function.__name__)
def test_batch_functions_stop_at_the_shortest_sequence(door):
    names = sequence_names(door)
    assert batch_of(door, [[] for _ in names]) == []
    lengths = [40 - 7 * i for i in range(len(names))]
    cols = [DATA[k][:n] for k, n in zip(columns(door), lengths)]
    assert_same(batch_of(door, cols), stream_of(door, [c[:min(lengths)] for c in cols]), door.cls)


# ---- plugin and class --------------------------------------------------------


def fed_rows(door):
    """What the class sees under the plugin's policy: per row the values, or
    None for a row the plugin keeps from its core."""
    p, keys = door.plug, columns(door)
    out = []
    for i in range(N):
        null = [NULLS[k][i] for k in keys]
        vals = [DATA[k][i] for k in keys]
        if p.policy == "zero":
            vals = [(False if k == "a" else 0.0) if n else v for k, v, n in zip(keys, vals, null)]
        elif p.policy == "nan":
            vals = [NAN if n else v for v, n in zip(vals, null)]
        gap = any(isinstance(v, float) and math.isnan(v) for v in vals)
        if (p.policy == "skip" and (any(null) or gap)) or (p.policy == "null_gate" and any(null)):
            out.append(None)
        else:
            out.append(p.prep(*vals) if p.prep else tuple(vals))
    return out


def plugin_rows(door):
    p, keys = door.plug, columns(door)
    out = frame(keys).select(plugin(p.name, *keys, **p.kwargs).alias("y"))["y"]
    flat = lambda v: tuple(flat(x) for x in v.values()) if isinstance(v, dict) else v
    return [flat(v) if isinstance(v, dict) else (v,) for v in out.to_list()]


@pytest.mark.parametrize("door", WITH_PLUGIN, ids=lambda x: f"{x.plug.name}{tuple(x.plug.kwargs.values())}")
def test_plugin_equals_the_class_fed_what_its_policy_lets_through(door):
    got = plugin_rows(door)
    obj = door.new()
    want = [None if vals is None else door.plug.read(obj.next(*vals)) for vals in fed_rows(door)]
    assert len(got) == N
    for i, (g, w) in enumerate(zip(got, want)):
        if w is None:
            # A row kept from the core shows no value (hmm_bull_bear: label 0).
            assert not has_number(g) or g == (0,), f"{door.plug.name}: row {i}: {g!r}"
        else:
            assert bits(g) == bits(w), f"{door.plug.name}: row {i}: {g!r} != {w!r}"
    if door.ready:
        assert any(has_number(g) for g in got[CLEAN - 50:CLEAN]), door.plug.name
