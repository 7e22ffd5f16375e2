"""Streaming classes and batch functions over the averages, channels, bands
and trend stops (ALMA, FRAMA, DSMA, ZeroLag, the undersampled and projected
averages, the Alligator, MAD, MADH, Donchian, Ichimoku, choppiness, Keltner,
SuperTrend, the ATR trailing stop, the ultimate bands and channel, the TTM
squeeze and the vortex indicator): record types and directions, documented
values, sizes and argument errors. Class, batch function and plugin agree
in test_parity.py."""

import math

import pytest

from norvalis import _norvalis as nv
from test_parity import DATA

NAN = math.nan


def feed(obj, bars):
    return [obj.next(*b) for b in bars]


HLC = list(zip(DATA["h"], DATA["l"], DATA["c"]))

# Each class with a record result, built with its usual parameters, and the
# bars it is fed (class and batch function agree: see test_parity.py).
RECORDS = [
    (nv.ZeroLagResult, lambda: nv.ZeroLag(20, 50.0), 1), (nv.UdmaResult, lambda: nv.UndersampledDoubleMa(5, 20, 3), 1),
    (nv.PmaResult, lambda: nv.ProjectedMovingAverage(10), 1), (nv.AlligatorResult, nv.Alligator, 1),
    (nv.DonchianResult, lambda: nv.Donchian(20), 2), (nv.IchimokuResult, lambda: nv.Ichimoku(9, 26, 52), 2),
    (nv.KeltnerResult, lambda: nv.Keltner(20, 10, 2.0), 3), (nv.SuperTrendResult, lambda: nv.SuperTrend(10, 3.0), 3),
    (nv.AtrTsResult, lambda: nv.AtrTs(14, 2.5), 3), (nv.UltimateBandsResult, lambda: nv.UltimateBands(20, 2.0), 1),
    (nv.UltimateChannelResult, lambda: nv.UltimateChannel(20, 10, 1.0), 3),
    (nv.SuperTrendResult, lambda: nv.TtmSqueeze(20, 2.0, 1.5), 3), (nv.WaveTrendResult, lambda: nv.WaveTrend(10, 21, 4), 3),
    (nv.VortexResult, lambda: nv.Vortex(14), 3),
]


@pytest.mark.parametrize("record, make, width", RECORDS, ids=[r[0].__name__ for r in RECORDS])
def test_record_results(record, make, width):
    bars = [(c,) for c in DATA["c"]] if width == 1 else [b[:width] for b in HLC]
    assert {type(v) for v in feed(make(), bars)} == {record}


@pytest.mark.parametrize("make, want", [
    (lambda: nv.SuperTrend(10, 3.0), {1, -1}), (lambda: nv.SuperTrend(0, 0.5), {1, -1}),
    (lambda: nv.AtrTs(14, 2.5), {1, -1}), (lambda: nv.AtrTs(1, 0.0), {1, -1}),
    (lambda: nv.TtmSqueeze(20, 2.0, 1.5), {0, 1}), (lambda: nv.TtmSqueeze(0, 2.0, 1.5), {0}),
])
def test_directions_are_ints_of_their_range(make, want):
    values = {r.direction for r in feed(make(), HLC)}
    assert {type(v) for v in values} == {int} and values == want


# ---- documented values -------------------------------------------------------

def fields(records, *names):
    return [tuple(getattr(r, n) for n in names) for r in records]


def test_averages():
    assert feed(nv.Alma(3, 0.85, 0.0), [(1,), (2,), (3,), (4,)]) == [1.0, 1.5, 2.0, 3.0]
    assert feed(nv.Alma(10, 0.85, 6), [(2.0,), (3.0,)]) == feed(nv.Alma(period=10, offset=0.85, sigma=6),
                                                              [(2.0,), (3.0,)])
    assert nv.alma(0, 0.85, 6.0, [1.0, 2.0]) == [0.0, 0.0]
    assert nv.frama(4, [10, 12, 11, 13], [9, 10, 9, 11], [9.5, 11, 10, 12]) == [9.5, 11.0, 10.0, 12.0]
    assert nv.dsma(20, [10.0, 12.0]) == [10.0, 12.0]
    assert fields(nv.projectedmovingaverage(3, [1.0, 2.0, 3.0]), "pma", "predict") == [(1, 1), (2, 2), (3.5, 5)]
    assert fields(nv.zerolag(9, 50.0, [7.0]), "value", "trigger") == [(7.0, 7.0)]
    assert fields(nv.zerolag(3, 50.0, [10.0, 14.0]), "value", "trigger")[1] == (14.0, 12.0)
    lines = nv.alligator([float(i) for i in range(1, 26)])
    assert [i + 1 for i, r in enumerate(lines) if not math.isnan(r.lips)][0] == 8 and lines[7].lips == 5.0
    assert [i + 1 for i, r in enumerate(lines) if not math.isnan(r.teeth)][0] == 13
    assert [i + 1 for i, r in enumerate(lines) if not math.isnan(r.jaw)][0] == 21
    assert nv.mad(2, 4, [1.0, 2.0, 3.0, 4.0, 5.0]) == pytest.approx([0.0, 0.0, 25.0, 40.0, 100 / 3.5], rel=1e-15)
    assert nv.mad(short_period=1, long_period=2, series=[-1.0, 1.0]) == [0.0, 0.0]
    assert nv.madh(4, 6, [1.0, 2.0, 3.0]) == [0.0, 0.0, 0.0]
    udma = nv.undersampleddoublema(1, 1, 3, [1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    assert fields(udma, "fast") == [(1.0,), (1.0,), (3.0,), (3.0,), (3.0,), (6.0,)]


def test_channels_and_bands():
    d = fields(nv.donchian([10, 12, 11], [8, 9, 7], 2), "upper", "middle", "lower")
    assert d == [(10, 9, 8), (12, 10, 8), (12, 9.5, 7)]
    empty = nv.Donchian(0).next(5, 4)
    assert (empty.upper, empty.middle, empty.lower) == (-1.7976931348623157e308, 0.0, 1.7976931348623157e308)
    ich = nv.ichimoku([10, 12, 11], [8, 9, 7], 1, 2, 3)[-1]
    assert (ich.tenkan, ich.kijun, ich.senkou_a, ich.senkou_b) == (9.0, 9.5, 9.25, 9.5)
    chop = nv.choppinessindex(14, [11.0] * 14, [9.0] * 14, [10.0] * 14)
    assert chop[:13] == [50.0] * 13 and chop[13] == pytest.approx(100 * math.log10(14 * 2 / 2) / math.log10(14))
    assert all(math.isnan(v) for v in nv.choppinessindex(1, [2.0, 3.0], [1.0, 1.0], [1.5, 2.0]))
    v = nv.vortex(14, [10.0, 12.0], [8.0, 9.0], [9.0, 11.0])
    assert fields(v, "plus", "minus") == [(1.0, 1.0), (4.0 / 3.0, 1.0 / 3.0)]
    k = nv.Keltner(20, 10, 2).next(12, 8, 10)
    assert (k.upper, k.middle, k.lower) == (10 + 8, 10, 10 - 8)
    u = nv.UltimateBands(20, 2.0).next(5.0)
    assert (u.upper, u.middle, u.lower) == (5.0, 5.0, 5.0)
    c = nv.UltimateChannel(20, 10, 1.0).next(12.0, 9.0, 10.0)
    assert (c.upper - c.center, c.center - c.lower) == (3.0, 3.0)
    assert fields(nv.ultimate_channel([12.0], [9.0], [10.0], 20, 10, 1.0), "upper", "center", "lower") == \
        [(13.0, 10.0, 7.0)]


def test_trend_stops():
    s = nv.SuperTrend(10, 3).next(11, 9, 10)
    assert (s.value, s.direction) == (4.0, 1)
    assert fields(nv.supertrend(10, 0.25, [11.0], [9.0], [9.2]), "value", "direction") == [(10.5, -1)]
    assert fields(nv.atrts(5, 2.0, [12.0], [8.0], [10.0]), "stop", "direction") == [(2.0, 1)]
    by_name = nv.WaveTrend(10, 21, 4).next(high=2.0, low=1.0, close=1.5)
    by_place = nv.WaveTrend(10, 21, 4).next(2.0, 1.0, 1.5)
    assert (by_name.wt1, by_name.wt2) == (by_place.wt1, by_place.wt2) == (0.0, 0.0)
    flat = nv.ttmsqueeze(0, 0.0, 100.0, [2.0] * 5, [1.0] * 5, [1.5] * 5)
    assert {r.direction for r in flat} == {0}


def test_huge_gain_limit_is_cheap():
    # Up to 2^32 trial gains per bar by the plain loop.
    xs = DATA["c"][:2000]  # the clean part
    assert fields(nv.zerolag(5, 1e12, xs), "value") == fields(nv.zerolag(5, 1e9, xs), "value")


# ---- arguments, sizes and shapes ---------------------------------------------

@pytest.mark.parametrize("call, error, text", [
    (lambda: nv.Alma(10, 0.85), TypeError, "Alma.__new__() missing 1 required positional argument: 'sigma'"),
    (lambda: nv.Alligator(13), TypeError, "Alligator.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: nv.Keltner(20.0, 10, 2), TypeError, "argument 'ema_period': "),
    (lambda: nv.SuperTrend(10, "3"), TypeError, "argument 'multiplier': "),
    (lambda: nv.Donchian(-1), OverflowError, ""),
    (lambda: nv.donchian(20, [1.0], [1.0]), TypeError, "argument 'high': "),
    (lambda: nv.keltner([1.0], [1.0], [1.0], 3, 3), TypeError,
     "keltner() missing 1 required positional argument: 'multiplier'"),
    (lambda: nv.ultimate_bands("abc", 20, 2.0), TypeError, "argument 'series': Can't extract `str` to `Vec`"),
    (lambda: nv.TtmSqueeze(20, 2.0, 1.5).next(1.0, 2.0), TypeError,
     "TtmSqueeze.next() missing 1 required positional argument: 'close'"),
    (lambda: nv.Frama(2**64 - 1), MemoryError, ""),
    (lambda: nv.frama(2**64 - 1, [1.0], [1.0], [1.0]), MemoryError, ""),
    (lambda: nv.Alma(2**62, 0.85, 6.0), MemoryError, ""),
    (lambda: nv.Donchian(2**63), MemoryError, ""),
    (lambda: nv.Madh(2**64 - 1, 4), MemoryError, ""),
])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as info:
        call()
    assert str(info.value).startswith(text)
