"""Classes and batch functions over the cycle and spectrum measures, the
Hurst exponent and the feature extractors: the documented first values,
degenerate parameters, records and argument errors. Class and batch
function agree in test_parity.py."""

import math
import random
import sys
from typing import NamedTuple

import pytest

from norvalis import _norvalis as nv

NAN, INF = math.nan, math.inf


class Case(NamedTuple):
    """A class with its constructor keywords, its batch function and the
    names of the sequences the batch function takes for the bar arguments."""

    cls: str
    params: dict
    fn: str = ""
    seqs: tuple = ("series",)

    @property
    def function(self):
        return getattr(nv, self.fn or self.cls.lower())

    def __str__(self):
        return f"{self.cls}({', '.join(map(str, self.params.values()))})"


CASES = [
    Case("EhlersWma4", {}),
    Case("Phasor", {}),
    Case("SineWave", {}),
    Case("HomodyneDiscriminator", {}),
    Case("InstantaneousTrendline", {}),
    Case("Mama", {"fastlimit": 0.5, "slowlimit": 0.05}),
    Case("GriffithsDominantCycle", {"lower_bound": 10, "upper_bound": 48, "length": 40}),
    Case("GriffithsPredictor", {"lower_bound": 10, "upper_bound": 48, "length": 40, "bars_fwd": 5}),
    Case("GriffithsSpectrum", {"lower_bound": 18, "upper_bound": 40, "length": 40}),
    Case("FourierSeries", {"fundamental": 20}),
    Case("FourierDominantCycle", {"window_len": 50}),
    Case("EhlersAutocorrelation", {"length": 20, "num_lags": 10}),
    Case("CorrelationCycle", {"period": 20}),
    Case("MarketState", {"period": 20, "threshold": 9.0}),
    Case("HurstExponent", {"length": 30}),
    Case("ChannelCycle", {"period": 20}),
    Case("Emd", {"period": 20, "delta": 0.5, "fraction": 0.1}),
    Case("VossPredictor", {"period": 20, "predict": 3}),
    Case("CyberCycle", {"length": 10}),
    Case("AmDetector", {"highest_len": 4, "avg_len": 40}, seqs=("close", "open")),
    Case("FmDemodulator", {"period": 30}, seqs=("close", "open")),
    Case("Cg", {"period": 10}),
    Case("CycleTrendAnalytics", {"min_length": 10, "max_length": 14}),
    Case("CyberCycleFeatureExtractor", {"length": 10}, "cyber_cycle_features"),
    Case("HurstFeatureExtractor", {"period": 20}, "hurst_features"),
    Case("InstantaneousTrendlineFeatureExtractor", {}, "instantaneous_trendline_features"),
    Case("TrendflexFeatureExtractor", {"length": 20}, "trendflex_features"),
    Case("GriffithsDominantCycleFeatureExtractor", {"lower": 10, "upper": 48, "length": 40},
         "griffiths_dominant_cycle_features"),
]


def walk(n, seed, gaps=True):
    rng, c, xs = random.Random(seed), 100.0, []
    for i in range(n):
        c += rng.gauss(0.0, 1.0)
        xs.append(c)
    if gaps:
        for i, v in ((300, NAN), (301, NAN), (1200, INF), (2000, NAN)):
            if i < n:
                xs[i] = v
    return xs


def row(v):
    """A value as a comparable tuple: records by their attributes."""
    if isinstance(v, float):
        return (v,)
    if isinstance(v, list):
        return tuple(v)
    return tuple(getattr(v, f) for f in dir(v) if not f.startswith("_"))


def test_documented_first_values():
    h = nv.HurstFeatureExtractor(3)
    first = h.next(1.0)
    assert math.isnan(first.persistence) and first.regime_label == -99
    h.next(2.0)
    assert h.next(3.0).regime_label == -1

    c = nv.CyberCycle(10)
    r = c.next(4.0)
    assert (r.value, r.trigger) == (1.0, 0.0)
    r = c.next(4.0)
    assert (r.value, r.trigger) == (-1.0, 1.0)

    g = nv.GriffithsSpectrum(18, 40, 40)
    assert all(g.next(100.0 + i % 7) == [0.0] * 23 for i in range(39))
    assert nv.EhlersAutocorrelation(10, 0).next(1.0) == []
    assert nv.AmDetector(4, 8).next(close=10.0, open=8.0) == 2.0
    f = nv.FmDemodulator(30)
    assert [f.next(10.0, 8.0), f.next(10.0, 8.0)] == [2.0, 2.0]

    s, hd = nv.SineWave(), nv.HomodyneDiscriminator()
    for x in range(1, 7):
        r = s.next(float(x * x))
        assert (r.in_phase, r.quadrature) == (0.0, 0.0)
        assert hd.next(float(x * x)) == 0.0

    ct = nv.CycleTrendAnalytics(2, 5)
    r = [ct.next(x) for x in (1.0, 2.0, 3.0)][-1]
    assert (r.cycle, r.trend) == (0.5, 1.0)


def test_mama_nan_leaves_the_object_unchanged():
    xs = walk(200, 5, gaps=False)
    clean, gappy = nv.Mama(0.5, 0.05), nv.Mama(0.5, 0.05)
    for i, x in enumerate(xs):
        if i in (3, 50):
            r = gappy.next(NAN)
            assert math.isnan(r.mama) and math.isnan(r.fama)
        assert row(gappy.next(x)) == row(clean.next(x))


@pytest.mark.parametrize("lengths", [(10, 2), (4, 4), (2**64 - 1, 0), (2**64 - 1, 2**64 - 1)])
def test_cycle_trend_analytics_needs_two_averages(lengths):
    """It reports the averages of min_length and min_length + 1: fewer
    averages are refused before an object exists or a bar is read, by the
    class and by the batch function (an empty series included)."""
    lo, hi = lengths
    text = rf"^argument 'max_length' must be greater than min_length = {lo}, got {hi} \("
    with pytest.raises(ValueError, match=text):
        nv.CycleTrendAnalytics(lo, hi)
    for series in ([], [1.0, 2.0]):
        with pytest.raises(ValueError, match=text):
            nv.cycletrendanalytics(series, lo, hi)


def test_cycle_trend_analytics_batch_equals_the_averages():
    xs = walk(50, 3, gaps=False)
    recs = nv.cycletrendanalytics(xs, 10, 11)
    cycle = [x - m for x, m in zip(xs, nv.sma(10, xs))]
    trend = [x - m for x, m in zip(xs, nv.sma(11, xs))]
    assert [(r.cycle, r.trend) for r in recs] == list(zip(cycle, trend))


def test_batch_results():
    assert nv.griffithsspectrum(10, 48, 40, []) == []
    assert nv.ehlersautocorrelation(48, 10, []) == []
    lists = nv.ehlersautocorrelation(48, 10, [1.0, 2.0, 3.0])
    assert len(lists) == 3 and all(len(v) == 10 for v in lists)
    lists[0].append(9.0)
    assert len(lists[1]) == 10
    with pytest.raises(OverflowError):
        nv.griffithspredictor(10, 48, 40, -5, "abc")  # before the series is converted

    one = nv.cybercycle(10, [8.0])
    assert (one[0].value, one[0].trigger) == (2.0, 0.0)
    xs = walk(20, 7, gaps=False)
    raw = [((xs[i] - 2 * (xs[i - 1] if i else 0.0)) + (xs[i - 2] if i > 1 else 0.0)) * 0.25 for i in range(20)]
    values = [r.value for r in nv.cybercycle(10, xs)]
    assert values[:6] == raw[:6] and values[6] != raw[6]

    # The correlation cycle's record holds (real, imaginary), not the angle.
    assert {f for f in dir(nv.correlationcycle(20, xs)[0]) if not f.startswith("_")} == {"in_phase", "quadrature"}
    for fn in (nv.amdetector, nv.fmdemodulator):
        args = (4, 8) if fn is nv.amdetector else (30,)
        assert len(fn(*args, [1.0, 2.0, 3.0, 4.0, 5.0], [1.0, 2.0, 3.0])) == 3
    for case in CASES:
        if case.fn:
            assert case.function(*case.params.values(), []) == []
    for r in nv.hurst_features(5, walk(40, 2)):
        assert (r.regime_label == -99) == math.isnan(r.persistence)


ERRORS = [
    (lambda: nv.Cg(-1), OverflowError, None),
    (lambda: nv.Emd(10, "a", 0.5), TypeError, "argument 'delta': "),
    (lambda: nv.Mama(0.5), TypeError, "Mama.__new__() missing 1 required positional argument: 'slowlimit'"),
    (lambda: nv.Phasor(1), TypeError, "Phasor.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: nv.AmDetector(4, 8).next(1.0), TypeError, "AmDetector.next() missing 1 required positional argument: 'open'"),
    (lambda: nv.hurstexponent(5, "abc"), TypeError, "argument 'series': Can't extract `str` to `Vec`"),
    (lambda: nv.griffiths_dominant_cycle_features(1, 2, series=[1.0]), TypeError,
     "griffiths_dominant_cycle_features() missing 1 required positional argument: 'length'"),
    (lambda: nv.GriffithsSpectrum(0, 2**64 - 1, 4), MemoryError, None),
    (lambda: nv.EhlersAutocorrelation(2**64 - 1, 1), MemoryError, None),
    (lambda: nv.cycletrendanalytics([1.0], 0, 2**64 - 1), MemoryError, None),
]


@pytest.mark.parametrize("call, error, text", ERRORS)
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    if text:
        assert str(info.value).startswith(text)


SIGNATURES = {
    "ehlerswma4": "(series)", "phasor": "(series)", "sinewave": "(series)", "homodynediscriminator": "(series)",
    "instantaneoustrendline": "(series)", "mama": "(fastlimit, slowlimit, series)",
    "griffithsdominantcycle": "(lower_bound, upper_bound, length, series)",
    "griffithspredictor": "(lower_bound, upper_bound, length, bars_fwd, series)",
    "griffithsspectrum": "(lower_bound, upper_bound, length, series)", "fourierseries": "(fundamental, series)",
    "fourierdominantcycle": "(window_len, series)", "ehlersautocorrelation": "(length, num_lags, series)",
    "correlationcycle": "(period, series)", "marketstate": "(period, threshold, series)",
    "hurstexponent": "(length, series)", "channelcycle": "(period, series)",
    "emd": "(period, delta, fraction, series)", "vosspredictor": "(period, predict, series)",
    "cybercycle": "(length, series)", "amdetector": "(highest_len, avg_len, close, open)",
    "fmdemodulator": "(period, close, open)", "cg": "(period, series)",
    "cycletrendanalytics": "(series, min_length, max_length)", "cyber_cycle_features": "(length, series)",
    "hurst_features": "(period, series)", "instantaneous_trendline_features": "(series)",
    "trendflex_features": "(length, series)", "griffiths_dominant_cycle_features": "(lower, upper, length, series)",
}
UNSHARED = {"CycleTrendAnalytics", "CyberCycleFeatureExtractor", "HurstFeatureExtractor",
            "InstantaneousTrendlineFeatureExtractor", "TrendflexFeatureExtractor",
            "GriffithsDominantCycleFeatureExtractor"}


def test_registered_with_their_documentation():
    names = set(SIGNATURES) | {c.cls for c in CASES}
    assert names <= set(nv.__all__)
    for name, sig in SIGNATURES.items():
        assert getattr(nv, name).__text_signature__ == sig, name
    for case in CASES:
        cls = getattr(nv, case.cls)
        assert cls.__module__ == "builtins"
        assert (cls.__doc__ == "") == (case.cls in UNSHARED), case.cls
        want = "($self, close, open)" if case.seqs == ("close", "open") else "($self, input)"
        assert cls.next.__text_signature__ == want
        if sys.version_info >= (3, 10):
            assert cls.__text_signature__ == "(" + ", ".join(case.params) + ")"
