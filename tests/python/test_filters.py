"""Streaming classes and batch functions of the DSP filters, and SwissMode:
each is wired to its core with the parameters in the documented order (the
filters' own examples, which depend on which parameter goes where), they
stay finite on a random walk, and the argument rules hold. Class and batch
function agree in test_parity.py."""

import math
import random

import pytest

from _support import same
from norvalis import _norvalis as nv

M = nv.SwissMode

# (class, constructor arguments)
FILTERS = [
    (nv.HighPass, (10,)),
    (nv.Bandpass, (20, 0.3)),
    (nv.Butterworth2, (10,)),
    (nv.Butterworth3, (10,)),
    (nv.SuperSmoother, (10,)),
    (nv.UltimateSmoother, (10,)),
    (nv.RoofingFilter, (48, 10)),
    (nv.KalmanFilter, (0.01, 1.0)),
    (nv.OneEuroFilter, (10, 0.5)),
    (nv.ClassicLaguerre, (0.8,)),
    (nv.LaguerreFilter, (20, 0.6)),
    (nv.GeneralizedLaguerre, (20, 0.6, 4)),
    (nv.LaguerreOscillator, (20, 0.6, 10)),
    (nv.LaguerreRsi, (0.5,)),
    (nv.Hann, (12,)),
    (nv.Hamming, (12, 10.0)),
    (nv.TriangleFilter, (9,)),
    (nv.Gaussian, (10, 3)),
    (nv.EhlersFilter, (7,)),
    (nv.NoiseElimination, (10,)),
    (nv.TruncatedBandpass, (20, 0.1, 10)),
    (nv.RecursiveMedian, (10,)),
    (nv.RecursiveMedianOscillator, (10, 30)),
    (nv.Reflex, (20,)),
    (nv.Trendflex, (20,)),
    (nv.FisherHighPass, (10, 8)),
    (nv.Usi, (14,)),
]

WALK = [100.0]
_rng = random.Random(15)
for _ in range(4999):
    WALK.append(WALK[-1] + _rng.gauss(0.0, 1.0))


def stream(obj, xs):
    return [obj.next(x) for x in xs]


@pytest.mark.parametrize("cls, args", FILTERS + [
    (nv.SwissArmyKnife, (m, 14, 0.2)) for m in (M.EMA, M.SMA, M.Gauss, M.Butterworth, M.Smooth, M.HighPass,
                                                M.TwoPoleHighPass, M.BandPass, M.BandStop)], ids=str)
def test_filters_stay_finite_on_a_random_walk(cls, args):
    assert all(type(v) is float and math.isfinite(v) for v in stream(cls(*args), WALK))



def bandpass_alpha(period, bandwidth):
    g = math.cos(bandwidth * 2 * math.pi / period)
    return 1 / g - math.sqrt(1 / (g * g) - 1)


def one_pole_alpha(degrees):
    t = math.radians(degrees)
    return (math.cos(t) + math.sin(t) - 1) / math.cos(t)


# Examples whose outputs depend on each parameter being where it belongs.
CASES = [
    ("highpass warm-up", nv.HighPass(10), [5.0, 6.0, 7.0], [0.0, 0.0, 0.0]),
    ("supersmoother warm-up", nv.SuperSmoother(10), [5.0, 5.0, 5.0], [5.0, 5.0, 5.0]),
    ("ultimatesmoother warm-up", nv.UltimateSmoother(10), [1.5, 2.5, 3.5], [1.5, 2.5, 3.5]),
    ("butterworth2 warm-up", nv.Butterworth2(10), [1.5, 2.5], [1.5, 2.5]),
    ("butterworth3 warm-up", nv.Butterworth3(10), [1.5, 2.5, 3.5], [1.5, 2.5, 3.5]),
    ("roofing warm-up", nv.RoofingFilter(48, 10), [3.0, 9.0], [0.0, 0.0]),
    ("kalman gain then noise", nv.KalmanFilter(0.0, 1.0), [2.0, 4.0], [2.0, 3.0]),
    ("one-euro first", nv.OneEuroFilter(10, 0.0), [7.0], [7.0]),
    ("one-euro period then beta", nv.OneEuroFilter(10, 0.0), [2.0, 5.0],
     [2.0, 5.0 * (2 * math.pi / (10 + 4 * math.pi)) + 2.0 * (1 - 2 * math.pi / (10 + 4 * math.pi))]),
    ("bandpass period then bandwidth", nv.Bandpass(20, 0.1), [4.0], [(1 - bandpass_alpha(20, 0.1)) * 0.5 * 4.0]),
    ("gaussian poles", nv.Gaussian(10, 3), [4.0, 5.0, 6.0], [4.0, 5.0, 6.0]),
    ("noise elimination of one", nv.NoiseElimination(1), [3.0], [math.nan]),
    ("noise elimination rising", nv.NoiseElimination(3), [0.1, 0.2, 0.3, 0.4], [0.0, 0.0, 1.0, 1.0]),
    ("laguerre rsi first", nv.LaguerreRsi(0.5), [3.0], [0.0]),
    ("laguerre filter length then gamma", nv.LaguerreFilter(10, 0.0), [16.0, 32.0], [16.0, 17.0]),
    ("triangle", nv.TriangleFilter(5), [1.0, 2.0, 3.0, 4.0, 5.0], [1.0, 2.0, 3.0, 4.0, 3.0]),
    ("hamming period then pedestal", nv.Hamming(4, 0.0), [2.0, 10.0, 20.0, 7.0], [2.0, 10.0, 20.0, 15.0]),
    ("recursive median", nv.RecursiveMedian(10), [5.0, 1.0, 4.0, 2.0, 3.0],
     [5.0, 1.0, 4.0, 2.0, 3.0 * one_pole_alpha(36.0) + (1 - one_pole_alpha(36.0)) * 2.0]),
    ("median oscillator lp then hp", nv.RecursiveMedianOscillator(10, 30), [7.0],
     [(1 - one_pole_alpha(254.52 / 30) / 2) ** 2 * 7.0]),
    ("truncated bandpass length", nv.TruncatedBandpass(20, 0.1, 3), [1.0, 4.0, 2.0, 8.0], [0.0] * 4),
    ("swiss sma", nv.SwissArmyKnife(M.SMA, 3, 0.0), [3.0, 6.0, 9.0, 12.0], [3.0, 6.0, 9.0, 12.0]),
    ("swiss smooth", nv.SwissArmyKnife(M.Smooth, 4, 0.0), [4.0, 8.0, 12.0, 16.0, 20.0],
     [4.0, 8.0, 12.0, 16.0, 16.0]),
]


@pytest.mark.parametrize("name, obj, xs, want", CASES, ids=[c[0] for c in CASES])
def test_examples(name, obj, xs, want):
    same(stream(obj, xs), want, rel=1e-12)


def test_parameters_that_set_a_warm_up_length():
    xs = WALK[:40]
    # FisherHighPass(hp_len, norm_len): 0.0 until norm_len values are held.
    out = stream(nv.FisherHighPass(10, 5), xs)
    assert out[:4] == [0.0] * 4 and out[4] != 0.0
    # TruncatedBandpass(period, bandwidth, length): 0.0 until length + 2 values.
    out = stream(nv.TruncatedBandpass(20, 0.1, 3), xs)
    assert out[:4] == [0.0] * 4 and out[4] != 0.0
    # Reflex and Trendflex: 0.0 for `length` samples, then ±5.
    for cls in (nv.Reflex, nv.Trendflex):
        out = stream(cls(6), xs)
        assert out[:6] == [0.0] * 6 and abs(abs(out[6]) - 5.0) < 1e-9
    # LaguerreOscillator(length, gamma, rms_period): rms over one value is ±1.
    out = stream(nv.LaguerreOscillator(10, 0.5, 1), xs)
    assert out[0] == 0.0 and all(v == 0.0 or abs(abs(v) - 1.0) < 1e-6 for v in out)
    # GeneralizedLaguerre(length, gamma, order) of order 1 (and 0) is the
    # ultimate smoother of that length.
    us = stream(nv.UltimateSmoother(12), xs)
    assert stream(nv.GeneralizedLaguerre(12, 0.6, 1), xs) == us
    assert stream(nv.GeneralizedLaguerre(12, 0.6, 0), xs) == us
    assert nv.gaussian(10, 0, xs) == nv.gaussian(10, 1, xs)
    assert nv.gaussian(10, 9, xs) == nv.gaussian(10, 4, xs)


@pytest.mark.parametrize("value", [0.1, 100.7])
def test_constant_input(value):
    flat = [value] * 600
    for obj in (nv.Reflex(20), nv.Trendflex(20), nv.LaguerreRsi(0.7), nv.LaguerreOscillator(20, 0.7, 10),
                nv.FisherHighPass(10, 8), nv.Usi(14), nv.NoiseElimination(8), nv.HighPass(20)):
        assert stream(obj, flat) == [0.0] * 600, type(obj).__name__
    for obj in (nv.SuperSmoother(20), nv.UltimateSmoother(20), nv.Butterworth2(20), nv.Butterworth3(20),
                nv.Hann(12), nv.Gaussian(20, 4), nv.ClassicLaguerre(0.8), nv.EhlersFilter(5),
                nv.SwissArmyKnife(M.Gauss, 20, 0.0)):
        assert stream(obj, flat) == pytest.approx(flat, rel=1e-10), type(obj).__name__


def test_swiss_mode():
    assert repr(M.Gauss) == "SwissMode.Gauss" and str(M.TwoPoleHighPass) == "SwissMode.TwoPoleHighPass"
    assert [int(m) for m in (M.EMA, M.SMA, M.Gauss, M.Butterworth, M.Smooth, M.HighPass, M.TwoPoleHighPass,
                             M.BandPass, M.BandStop)] == list(range(9))
    assert M.EMA == 0 and 2 == M.Gauss and M.Gauss == M.Gauss and M.EMA == False  # noqa: E712
    assert not (M.SMA != M.SMA) and M.Gauss != M.SMA and not (M.Gauss == 2.0) and M.Gauss != "x"
    assert M.EMA != 2 ** 70
    with pytest.raises(TypeError):
        M.EMA < M.SMA
    with pytest.raises(TypeError):
        hash(M.EMA)
    with pytest.raises(TypeError, match="No constructor defined for SwissMode"):
        M()
    with pytest.raises(TypeError):
        type("Sub", (M,), {})
    assert M.__doc__ is None and type(M.EMA).__module__ == "builtins"


def test_mode_argument():
    with pytest.raises(TypeError, match=r"^argument 'mode': 'int' object cannot be converted to 'SwissMode'$"):
        nv.SwissArmyKnife(1, 3, 0.0)
    with pytest.raises(TypeError, match=r"^argument 'mode': 'int' object cannot be converted to 'SwissMode'$"):
        nv.swiss_army_knife([1.0, 2.0], 0, 10, 0.1)
    # The series is converted first.
    with pytest.raises(TypeError, match=r"^argument 'series': Can't extract `str` to `Vec`$"):
        nv.swiss_army_knife("abc", 3, 10, 0.1)
    assert nv.swiss_army_knife.__text_signature__ == "(series, mode, period, delta)"
    assert nv.SwissArmyKnife.__text_signature__ == "(mode, period, delta)"


def test_argument_rules_and_docs():
    with pytest.raises(OverflowError):
        nv.Hamming(-1, 10.0)
    with pytest.raises(TypeError, match=r"^argument 'pedestal': "):
        nv.Hamming(10, "a")
    with pytest.raises(TypeError, match=r"^argument 'input': "):
        nv.Hann(4).next("a")
    with pytest.raises(TypeError, match=r"^argument 'bandwidth': "):
        nv.bandpass(20, None, [1.0])
    assert nv.kalmanfilter(0.01, 1.0, []) == []
    assert nv.Hann.__doc__.startswith("Boundary Conditions & Error Behavior:")
    assert nv.Hann.__text_signature__ == "(period)" and nv.TruncatedBandpass.__text_signature__ == (
        "(period, bandwidth, length)")
    assert nv.Hann.next.__text_signature__ == "($self, input)"
    assert nv.truncatedbandpass.__text_signature__ == "(period, bandwidth, length, series)"
    assert nv.SwissArmyKnife.__doc__ in (None, "")


@pytest.mark.parametrize("make", [
    lambda: nv.Hann(2 ** 62),
    lambda: nv.EhlersFilter(2 ** 63),
    lambda: nv.TruncatedBandpass(20, 0.1, 2 ** 64 - 1),
    lambda: nv.Reflex(2 ** 64 - 1),
    lambda: nv.hann(2 ** 62, [1.0]),
    lambda: nv.noiseelimination(2 ** 63, [1.0]),
], ids=["hann", "ehlers", "truncated", "reflex", "hann_batch", "noise_batch"])
def test_windows_too_large_raise_memory_error(make):
    with pytest.raises(MemoryError):
        make()
