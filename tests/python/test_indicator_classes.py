"""Streaming classes and batch functions of the basic averages: each class
and function is wired to the right core (checked against plain-Python
definitions), and the stream and batch forms agree."""

import math
import random

import pytest

from norvalis import _norvalis as nv


def windows(n, xs):
    """The oldest-first window of at most n values ending at each input."""
    return [xs[max(0, i + 1 - n):i + 1] if n else [] for i in range(len(xs))]


def ref_sma(n, xs):
    # A period of 0 divides by an empty window.
    return [sum(w) / len(w) if w else math.nan for w in windows(n, xs)]


def ref_wma(n, xs):
    out = []
    for w in windows(n, xs):
        total = sum(range(1, len(w) + 1))
        out.append(sum(a * k for k, a in enumerate(w, 1)) / total if total else 0.0)
    return out


def ref_ema(n, xs):
    alpha, out = 2.0 / (n + 1.0), []
    for x in xs:
        out.append(x if not out else x * alpha + out[-1] * (1.0 - alpha))
    return out


def ref_tema(n, xs):
    a = ref_ema(n, xs)
    b = ref_ema(n, a)
    c = ref_ema(n, b)
    return [3 * p - 3 * q + r for p, q, r in zip(a, b, c)]


def ref_hma(n, xs):
    half, full = ref_wma(n // 2, xs), ref_wma(n, xs)
    return ref_wma(int(math.sqrt(n)), [2 * h - f for h, f in zip(half, full)])


AVERAGES = [
    (nv.Sma, nv.sma, ref_sma),
    (nv.Ema, nv.ema, ref_ema),
    (nv.Wma, nv.wma, ref_wma),
    (nv.Tema, nv.tema, ref_tema),
    (nv.Hma, nv.hma, ref_hma),
]

SERIES = [100.0 + random.Random(3).gauss(0, 1) * k for k in range(60)]


@pytest.mark.parametrize("cls, fn, ref", AVERAGES, ids=[c.__name__ for c, _, _ in AVERAGES])
@pytest.mark.parametrize("period", [1, 4, 9])
def test_stream_batch_and_definition_agree(cls, fn, ref, period):
    obj = cls(period)
    streamed = [obj.next(x) for x in SERIES]
    assert streamed == fn(period, SERIES)
    assert streamed == pytest.approx(ref(period, SERIES), rel=1e-12)
    assert all(type(v) is float for v in streamed)


def test_sma_acceptance():
    s = nv.Sma(3)
    assert [s.next(x) for x in (1, 2, 3, 4)] == [1.0, 1.5, 2.0, 3.0]
    zero = nv.Sma(0)
    assert all(math.isnan(zero.next(x)) for x in (1.0, 2.0))
    # A NaN counts while the window holds it, and no longer.
    s = nv.Sma(3)
    out = [s.next(x) for x in (float("nan"), 1.0, 2.0, 3.0, 4.0)]
    assert all(math.isnan(v) for v in out[:3]) and out[3:] == [2.0, 3.0]


@pytest.mark.parametrize(
    "fn, period, series, expected",
    [
        (nv.ema, 3, [2.0, 4.0], [2.0, 3.0]),
        (nv.ema, 0, [1.0, 2.0], [1.0, 3.0]),
        (nv.ema, 5, [7.0], [7.0]),
        (nv.tema, 5, [7.0], [7.0]),
        (nv.tema, 0, [2.0, 4.0], [2.0, 6.0]),
        (nv.ema, 3, [], []),
        (nv.hma, 4, [], []),
    ],
)
def test_batch_edge_cases(fn, period, series, expected):
    assert fn(period, series) == expected


def test_tema_first_value_is_the_first_input():
    assert nv.tema(9, [2.0, 4.0])[0] == 2.0


def test_nan_is_fed_like_any_value():
    out = nv.ema(3, [1.0, float("nan"), 2.0])
    assert out[0] == 1.0 and math.isnan(out[1]) and math.isnan(out[2])


def test_each_call_builds_a_fresh_core():
    assert nv.sma(2, [1.0, 3.0]) == nv.sma(2, [1.0, 3.0]) == [1.0, 2.0]


# Windowed classes: a NaN (or an infinity) leaves the output without a
# finite value while the window holds it, and the first finite output comes exactly when it has
# left (`span` bars after it: the window, one more where a bar's value also
# reads the previous close), equal to the output of the same stream without
# it. Recursive filters (Ema and alike) keep their NaN and are not here.
WINDOWED = [
    (nv.Sma, {"period": 5}, 5), (nv.Wma, {"period": 5}, 5), (nv.Alma, {"period": 5, "offset": 0.85, "sigma": 6.0}, 5),
    (nv.Hann, {"period": 5}, 5), (nv.Hamming, {"period": 5, "pedestal": 10.0}, 5), (nv.TriangleFilter, {"length": 8}, 8),
    (nv.Cg, {"period": 5}, 5), (nv.EhlersWma4, {}, 4), (nv.Mad, {"short_period": 3, "long_period": 6}, 6),
    (nv.Hma, {"period": 4}, 5), (nv.CorrelationCycle, {"period": 5}, 5), (nv.HurstExponent, {"length": 8}, 8),
    (nv.Cci, {"period": 5}, 5), (nv.Vortex, {"period": 5}, 6),
]


def numbers(result):
    if isinstance(result, float):
        return [result]
    return [getattr(result, a) for a in dir(result) if not a.startswith("_") and isinstance(getattr(result, a), float)]


@pytest.mark.parametrize("bad", [math.nan, math.inf])
@pytest.mark.parametrize("cls, params, span", WINDOWED, ids=[c[0].__name__ for c in WINDOWED])
def test_windows_recover_once_a_nan_has_left(cls, params, span, bad):
    rng = random.Random(7)
    xs = [100.0]
    for _ in range(80):
        xs.append(xs[-1] + rng.gauss(0.0, 1.0))
    at = 40
    bars = len(cls.next.__text_signature__.split(",")) - 1
    clean, holed = cls(**params), cls(**params)
    for i, x in enumerate(xs):
        ins = [x + 1.0, x - 1.0, x][-bars:] if bars > 1 else [x]
        want = numbers(clean.next(*ins))
        got = numbers(holed.next(*([bad] * bars if i == at else ins)))
        if at <= i < at + span:
            assert not any(math.isfinite(v) for v in got), (i, got)
        elif i >= at + span:
            assert got == pytest.approx(want, rel=1e-9, abs=1e-9), i
    if cls is nv.Sma:
        out = nv.sma(5, xs[:at] + [bad] + xs[at + 1:])
        assert not any(map(math.isfinite, out[at:at + 5])) and out[at + 5:] == pytest.approx(nv.sma(5, xs)[at + 5:])
