"""Streaming classes and batch functions over the oscillators, the market
structure tracker, the geometric scanner and the trading-system
evaluators: the constructors pass their arguments in the documented order
and the documented examples hold. Class and batch function agree in
test_parity.py."""

import math
import random
import struct
import types

import pytest

from norvalis import _norvalis as nv


def walk(n, seed, start=100.0):
    rng = random.Random(seed)
    out, x = [], start
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    return out


CLOSE = walk(3000, 1)
OPEN = walk(3000, 2)


def bits(v):
    """A result's exact identity: float bits (every NaN alike); records as
    the tuple of their fields, nested records included."""
    if v is None or isinstance(v, (bool, int)):
        return v
    if isinstance(v, float):
        return "nan" if math.isnan(v) else struct.pack("<d", v)
    names = [k for k, d in type(v).__dict__.items() if isinstance(d, types.GetSetDescriptorType)]
    return tuple((k, bits(getattr(v, k))) for k in names)


# Each constructor gets its parameters in the documented order: a parameter
# that degenerates the result shows where it went.
@pytest.mark.parametrize(
    "call, check",
    [
        (lambda: nv.ehlersstochastic(48, 10, 0, CLOSE[:50]), lambda r: all(math.isnan(v) for v in r)),
        (lambda: nv.mesastochastic(0, 48, 10, CLOSE[:50]), lambda r: all(math.isnan(v) for v in r)),
        (lambda: nv.mesastochastic(20, 48, 10, CLOSE[:50]), lambda r: not any(math.isnan(v) for v in r)),
        (lambda: nv.continuationindex(0.8, 2, 0, CLOSE[:50]), lambda r: all(math.isnan(v) for v in r)),
        (lambda: nv.continuationindex(0.8, 0, 20, CLOSE[:50]), lambda r: not any(math.isnan(v) for v in r)),
        (lambda: nv.stc(0, 23, 50, CLOSE[:200]), lambda r: r == [0.0] * 200),
        (lambda: nv.stc(10, 23, 50, CLOSE[:200]), lambda r: r != [0.0] * 200),
        (lambda: nv.cyberneticoscillator(30, 20, 0, CLOSE[:50]), lambda r: all(math.isnan(v) for v in r)),
        (lambda: nv.ocpricersi(1, CLOSE[:50], OPEN[:50]), lambda r: all(math.isnan(v) for v in r)),
        (lambda: nv.rocketrsi(0, 8, CLOSE[:50]), lambda r: r == [0.0] * 50),
        (lambda: nv.ehlersultimateoscillator(20, 0.01, CLOSE[:300]), lambda r: r == [0.0] * 300),
    ],
)
def test_parameters_reach_the_core_in_order(call, check):
    assert check(call())


def test_keyword_and_positional_calls_agree():
    xs = CLOSE[:300]
    assert nv.continuationindex(gamma=0.8, order=2, length=20, series=xs) == nv.continuationindex(0.8, 2, 20, xs)
    assert nv.stc(cycle_period=10, fast_period=23, slow_period=50, series=xs) == nv.stc(10, 23, 50, xs)
    s = nv.MesaStochastic(len=20, hp=48, ss=10)
    assert [s.next(input=x) for x in xs] == nv.mesastochastic(20, 48, 10, xs)
    assert nv.Stc.__text_signature__ == "(cycle_period, fast_period, slow_period)"
    assert nv.ContinuationIndex.__text_signature__ == "(gamma, order, length)"
    assert nv.EhlersStochastic.__text_signature__ == "(hp_period, ss_period, stoch_period)"
    assert nv.MesaStochastic.__text_signature__ == "(len, hp, ss)"
    assert nv.PairsRotation.next.__text_signature__ == "($self, close, open)"
    assert nv.EhlersLoops.next.__text_signature__ == "($self, price, volume)"
    assert nv.market_structure_batch.__text_signature__ == "(swing_strength, highs, lows)"


def test_transforms_and_correlation_against_their_definitions():
    assert nv.fisher([]) == [] and nv.inversefisher([]) == []
    assert nv.fisher(series=[0.0]) == [0.0]
    assert nv.fisher([5.0, 0.5]) == pytest.approx([0.5 * math.log(1.999 / 0.001), 0.5 * math.log(1.5 / 0.5)])
    assert nv.inversefisher([0.0, 0.7]) == [0.0, math.tanh(0.7)]
    n, xs = 20, CLOSE[:200]
    got = nv.correlationtrend(n, xs)
    for i in range(n - 1, len(xs)):
        window = xs[i - n + 1:i + 1]
        mx, my = (n - 1) / 2.0, sum(window) / n
        cov = sum((k - mx) * (y - my) for k, y in enumerate(window))
        sx = math.sqrt(sum((k - mx) ** 2 for k in range(n)))
        sy = math.sqrt(sum((y - my) ** 2 for y in window))
        assert got[i] == pytest.approx(cov / (sx * sy), abs=1e-9)
    assert got[: n - 1] == [0.0] * (n - 1)


def test_oc_price_rsi_is_wilders_rsi_of_the_midpoint():
    period, close, open_ = 5, CLOSE[:100], OPEN[:100]
    mids = [(c + o) / 2 for c, o in zip(close, open_)]
    want, gains, losses = [math.nan] * (period), [], []
    for a, b in zip(mids, mids[1:]):
        gains.append(max(b - a, 0.0))
        losses.append(max(a - b, 0.0))
    ag, al = sum(gains[:period]) / period, sum(losses[:period]) / period
    want.append(100 - 100 / (1 + ag / al))
    for g, lo in zip(gains[period:], losses[period:]):
        ag, al = (g + ag * (period - 1)) / period, (lo + al * (period - 1)) / period
        want.append(100 - 100 / (1 + ag / al))
    got = nv.ocpricersi(period, close, open_)
    assert all(math.isnan(v) for v in got[:period])
    assert got[period:] == pytest.approx(want[period:], rel=1e-12)
    assert math.isnan(nv.OcPriceRsi(1).next(1.0, 2.0))


def test_class_examples():
    ms = nv.MarketStructure(2)
    states = [ms.next(h, 0.0) for h in (1.0, 2.0, 5.0, 3.0, 2.0)]
    assert states[4].last_swing_high.bar == 2 and states[4].last_swing_high.is_high
    assert states[4].bias == 0 and states[4].bar_index == 5 and states[4].swing_depth_used == 2
    r = nv.GeometricPatternScanner(3).next(1.0, 0.5)
    assert r.flag is None and r.hs is None and r.market_structure.bar_index == 1
    pr, lp = nv.PairsRotation(20, 10), nv.ehlersloops(10, 20, CLOSE[:30], CLOSE[:30])
    for c, o in zip(CLOSE[:30], OPEN[:30]):
        rec = pr.next(close=c, open=o)
    both = nv.pairsrotation(20, 10, CLOSE[:30], OPEN[:30])[-1]
    swapped = nv.pairsrotation(20, 10, OPEN[:30], CLOSE[:30])[-1]
    assert (rec.ratio, rec.angle) == (both.ratio, both.angle) == (swapped.angle, swapped.ratio)
    assert lp[-1].price_rms == lp[-1].vol_rms
    assert nv.Fisher().next(0.0) == 0.0
    with pytest.raises(TypeError):
        nv.Fisher(1)
    assert nv.universaloscillator(20, [1.0, 2.0]) == [0.0, 0.0]
    u = nv.UniversalOscillator(20)
    assert [u.next(x) for x in (1.0, 3.0)] == [0.0, 0.0]
    assert type(nv.PrecisionTrend(10, 40).next(1.0)).__name__ == "TrendRocResult"
    rev = nv.reversionindex(10, CLOSE[:40])[-1]
    assert -1.0 <= rev.trend <= 1.0 and -1.0 <= rev.roc <= 1.0


# A swing of values exact at every level, then flat; and the same scaled by
# 2^-10. Filters of price changes read them the same at any price level
# until a tail falls under the prices' resolution (at 1e9 some 1e-7 times
# the filter's gain), which ends a fast filter's tail after the scaled swing
# within a few dozen of the 60 flat bars: those rows compare the first
# `flat` of them. The synthetic oscillator's swing ends at -0.9151 on row
# 100 at every level.
SWING = [0, 1, -0.5, 2, 1.5, 0.25, 3, 2.5, 1, 2, 0.5, 1.75] * 4 + [1] * 60


@pytest.mark.parametrize(
    "cls, args, scales, flat",
    [
        ("SyntheticOscillator", (10, 40), (1.0,), 60),
        ("RocketRsi", (10, 8), (1.0, 2.0**-10), 16),
        ("EhlersStochastic", (48, 10, 20), (1.0, 2.0**-10), 60),
        ("MesaStochastic", (20, 48, 10), (1.0, 2.0**-10), 60),
        ("EhlersUltimateOscillator", (20, 1.5), (1.0, 2.0**-10), 24),
        ("FisherHighPass", (20, 10), (1.0, 2.0**-10), 32),
        ("FourierDominantCycle", (30,), (1.0, 2.0**-10), 32),
    ],
)
def test_noise_rule_reads_a_swing_alike_at_every_level(cls, args, scales, flat):
    batch = getattr(nv, cls.lower())
    rows = 48 + flat
    for scale in scales:
        xs = [scale * x for x in SWING]
        base = batch(*args, xs)
        for level in (1e3, 1e6, 1e9):
            shifted = [level + x for x in xs]
            stream = getattr(nv, cls)(*args)
            got = [stream.next(x) for x in shifted]
            assert got[:rows] == pytest.approx(base[:rows], abs=1e-6, rel=0), (scale, level)
            assert batch(*args, shifted) == got
        flat_out = batch(*args, [0.0] * 200)
        for c in (0.1, 100.7, 1e9 + 100.7):
            assert batch(*args, [c] * 200) == flat_out
    if cls == "SyntheticOscillator":
        assert base[100] == pytest.approx(-0.9151, abs=5e-5)


def test_market_structure_batch_records():
    recs = nv.market_structure_batch(2, [1.0, 2.0, 5.0, 3.0, 2.0], [0.5, 1.5, 4.5])
    assert [r.bar_index for r in recs] == [1, 2, 3]
    assert all(r.bias == 0 and r.last_swing_high is None and r.last_swing_low is None and r.current_flip is None
               for r in recs)
    # A lower high after two higher highs: the bearish flip, on that bar only.
    highs = [9, 10, 9, 9.5, 11, 9.5, 10, 12, 10, 10.5, 11.5, 10, 10.2, 9.8]
    recs = nv.market_structure_batch(1, highs, [h - 5 for h in highs])
    flips = [(i, r.current_flip) for i, r in enumerate(recs) if r.current_flip]
    assert len(flips) == 1 and flips[0][0] == 11
    f = flips[0][1]
    assert (f.is_bearish, f.price, f.bar, f.structure_strength) == (True, 11.5, 10, 2)
    assert recs[11].bias == 2 and recs[8].bias == 1
    assert (recs[11].last_swing_high.bar, recs[11].last_swing_high.price) == (7, 12.0)
    with pytest.raises(MemoryError):
        nv.MarketStructure(2**62)


def test_system_evaluator():
    fresh = nv.SystemEvaluator().next(0.0)
    assert bits(fresh) == bits(nv.systemevaluator([0.0, math.nan])[-1])
    assert all(getattr(fresh, k) == 0.0 for k in dir(fresh) if not k.startswith("_"))
    s = nv.SystemEvaluator()
    s.next(10.0)
    r = s.next(input=-5.0)
    assert (r.percent_winners, r.profit_factor, r.average_trade) == (0.5, 2.0, 2.5)
    assert (r.average_win_loss_ratio, r.weighted_average_trade, r.breakeven_profit_factor) == (2.0, 5.0, 1.0)
    assert r.theoretical_consecutive_losers == -5.914503505971854 / math.log(0.5)
    wins = nv.systemevaluator([1.0, 2.0])[-1]
    assert (wins.profit_factor, wins.average_win_loss_ratio, wins.theoretical_consecutive_losers) == (100.0, 0.0, 0.0)
    losses = nv.systemevaluator([-1.0, -2.0])[-1]
    assert (losses.profit_factor, losses.breakeven_profit_factor, losses.percent_winners) == (0.0, 100.0, 0.0)
    # No winner at all: an endless run of losers, +inf (not -inf).
    assert losses.theoretical_consecutive_losers == math.inf
    with pytest.raises(TypeError, match="^argument 'input': "):
        s.next("x")


def test_robustness_evaluator():
    r = nv.RobustnessEvaluator()
    assert r.calculate_score() == 0.0
    assert r.add_test_result(10) is None
    r.add_test_result(net_profit=5.0)
    r.add_test_result(8)
    assert r.calculate_score() == 0.8
    assert r.calculate_score() == 0.8  # scoring leaves the results as they were
    neg = nv.RobustnessEvaluator()
    for v in (-3.0, -1.0):
        neg.add_test_result(v)
    assert neg.calculate_score() == 0.0
    four = nv.RobustnessEvaluator()
    for v in (4, 10, 6, 8):
        four.add_test_result(v)
    assert four.calculate_score() == 0.6
    four.add_test_result(math.nan)
    assert math.isnan(four.calculate_score())
    with pytest.raises(TypeError):
        r.calculate_score(1)
    with pytest.raises(TypeError, match="^argument 'net_profit': "):
        r.add_test_result("x")
    with pytest.raises(TypeError):
        r.add_test_result()
    with pytest.raises(TypeError):
        nv.RobustnessEvaluator(1)
    assert nv.RobustnessEvaluator.__text_signature__ == "()"
    assert nv.RobustnessEvaluator.add_test_result.__text_signature__ == "($self, net_profit)"
    assert nv.RobustnessEvaluator.__doc__ in (None, "")


def test_docstrings():
    assert nv.MarketStructure.__doc__ in (None, "") and nv.GeometricPatternScanner.__doc__ in (None, "")
    for cls in ("RocketRsi", "SystemEvaluator", "Stc", "Fisher"):
        assert getattr(nv, cls).__doc__.startswith("Boundary Conditions & Error Behavior:")
