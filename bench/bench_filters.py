"""Per-call cost of the DSP filter classes and batch functions, and of the
oscillators that judge values computed from prices against the prices'
resolution (information only, with the cost of building one: their gains
are computed then, from the filters' impulse responses).

Streaming: `obj.next(x)` in a Python loop against the same loop calling a
builtin method with one argument (`{}.get(x)`), measured in the same run.
Batch: `fn(..., xs)` against the list in/out floor, converting the list to
doubles and back to a new list of floats (`array("d", xs).tolist()`).
Ratios below 1 mean norvalis is cheaper than the baseline.

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_filters.py [-n N] [-r R]
"""

import argparse
import random
from array import array

from _timing import best_of, per_call

from norvalis import _norvalis as nv

M = nv.SwissMode

# (name, class, batch function, constructor arguments)
ROWS = [
    ("HighPass(10)", nv.HighPass, nv.highpass, (10,)),
    ("Bandpass(20, 0.3)", nv.Bandpass, nv.bandpass, (20, 0.3)),
    ("Butterworth2(10)", nv.Butterworth2, nv.butterworth2, (10,)),
    ("Butterworth3(10)", nv.Butterworth3, nv.butterworth3, (10,)),
    ("SuperSmoother(10)", nv.SuperSmoother, nv.supersmoother, (10,)),
    ("UltimateSmoother(10)", nv.UltimateSmoother, nv.ultimatesmoother, (10,)),
    ("RoofingFilter(48, 10)", nv.RoofingFilter, nv.roofingfilter, (48, 10)),
    ("KalmanFilter(.01, 1)", nv.KalmanFilter, nv.kalmanfilter, (0.01, 1.0)),
    ("OneEuroFilter(10, .5)", nv.OneEuroFilter, nv.oneeurofilter, (10, 0.5)),
    ("ClassicLaguerre(.8)", nv.ClassicLaguerre, nv.classiclaguerre, (0.8,)),
    ("LaguerreFilter(20, .6)", nv.LaguerreFilter, nv.laguerrefilter, (20, 0.6)),
    ("GeneralizedLaguerre(20,.6,4)", nv.GeneralizedLaguerre, nv.generalizedlaguerre, (20, 0.6, 4)),
    ("LaguerreOscillator(20,.6,10)", nv.LaguerreOscillator, nv.laguerreoscillator, (20, 0.6, 10)),
    ("LaguerreRsi(.5)", nv.LaguerreRsi, nv.laguerrersi, (0.5,)),
    ("Hann(14)", nv.Hann, nv.hann, (14,)),
    ("Hamming(14, 10)", nv.Hamming, nv.hamming, (14, 10.0)),
    ("TriangleFilter(14)", nv.TriangleFilter, nv.trianglefilter, (14,)),
    ("Gaussian(10, 4)", nv.Gaussian, nv.gaussian, (10, 4)),
    ("EhlersFilter(10)", nv.EhlersFilter, nv.ehlersfilter, (10,)),
    ("NoiseElimination(14)", nv.NoiseElimination, nv.noiseelimination, (14,)),
    ("TruncatedBandpass(20,.1,10)", nv.TruncatedBandpass, nv.truncatedbandpass, (20, 0.1, 10)),
    ("RecursiveMedian(10)", nv.RecursiveMedian, nv.recursivemedian, (10,)),
    ("RecursiveMedianOsc(10, 30)", nv.RecursiveMedianOscillator, nv.recursivemedianoscillator, (10, 30)),
    ("Reflex(20)", nv.Reflex, nv.reflex, (20,)),
    ("Trendflex(20)", nv.Trendflex, nv.trendflex, (20,)),
    ("FisherHighPass(10, 8)", nv.FisherHighPass, nv.fisherhighpass, (10, 8)),
    ("Usi(14)", nv.Usi, nv.usi, (14,)),
]

OSCILLATORS = [
    ("EhlersStochastic(48, 10, 20)", nv.EhlersStochastic, nv.ehlersstochastic, (48, 10, 20)),
    ("MesaStochastic(20, 48, 10)", nv.MesaStochastic, nv.mesastochastic, (20, 48, 10)),
    ("Stc(10, 23, 50)", nv.Stc, nv.stc, (10, 23, 50)),
    ("RocketRsi(10, 8)", nv.RocketRsi, nv.rocketrsi, (10, 8)),
    ("EhlersUltimateOsc(20, 1.5)", nv.EhlersUltimateOscillator, nv.ehlersultimateoscillator, (20, 1.5)),
    ("CyberneticOsc(30, 20, 100)", nv.CyberneticOscillator, nv.cyberneticoscillator, (30, 20, 100)),
    ("SyntheticOscillator(10, 40)", nv.SyntheticOscillator, nv.syntheticoscillator, (10, 40)),
    ("FisherHighPass(20, 10)", nv.FisherHighPass, nv.fisherhighpass, (20, 10)),
    ("FourierDominantCycle(30)", nv.FourierDominantCycle, nv.fourierdominantcycle, (30,)),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200_000, help="values per run")
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    rng = random.Random(7)
    xs = [100.0]
    for _ in range(args.n - 1):
        xs.append(xs[-1] + rng.gauss(0.0, 1.0))
    n = len(xs)

    def ns(fn):
        return best_of(fn, repeat=args.r) / n * 1e9

    method = ns(per_call({}.get, xs))
    floor = ns(lambda: array("d", xs).tolist())
    print(f"baselines: builtin method call {method:.1f} ns/call, list in/out floor {floor:.1f} ns/item")
    print(f"{'filter':<30}{'next ns':>9}{'ratio':>7}{'batch ns':>10}{'ratio':>7}")
    rows = [(name, lambda c=cls, a=a: c(*a), lambda f=fn, a=a: f(*a, xs)) for name, cls, fn, a in ROWS]
    for mode in (M.SMA, M.Gauss, M.BandStop):
        rows.append((f"SwissArmyKnife({mode!r}"[:29] + ")", lambda m=mode: nv.SwissArmyKnife(m, 14, 0.2),
                     lambda m=mode: nv.swiss_army_knife(xs, m, 14, 0.2)))
    worst_next = worst_batch = 0.0
    for name, make, batch in rows:
        t_next = ns(lambda: per_call(make().next, xs)())
        t_batch = ns(batch)
        worst_next, worst_batch = max(worst_next, t_next / method), max(worst_batch, t_batch / floor)
        print(f"{name:<30}{t_next:>9.1f}{t_next / method:>7.2f}{t_batch:>10.1f}{t_batch / floor:>7.2f}")
    print(f"worst ratios: next {worst_next:.2f} (target 2.5), batch {worst_batch:.2f} (target 1.3)")
    print(f"{'oscillator':<30}{'next ns':>9}{'ratio':>7}{'batch ns':>10}{'ratio':>7}{'build us':>9}")
    for name, cls, fn, a in OSCILLATORS:
        t_next = ns(lambda c=cls, a=a: per_call(c(*a).next, xs)())
        t_batch = ns(lambda f=fn, a=a: f(*a, xs))
        t_build = best_of(lambda c=cls, a=a: [c(*a) for _ in range(100)], repeat=args.r) / 100 * 1e6
        print(f"{name:<30}{t_next:>9.1f}{t_next / method:>7.2f}{t_batch:>10.1f}{t_batch / floor:>7.2f}{t_build:>9.1f}")


if __name__ == "__main__":
    main()
