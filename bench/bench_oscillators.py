"""Per-call cost of the oscillators that judge values computed from prices
against the prices' resolution (information only).

Streaming: `obj.next(x)` in a Python loop against the same loop calling a
builtin method with one argument (`{}.get(x)`). Batch: `fn(..., xs)` over
the whole walk against the list in/out floor (`array("d", xs).tolist()`).
Both baselines are measured in the same run; ratios below 1 mean norvalis
is cheaper. Building each object is timed too (the resolution's gains are
computed then, from the filters' impulse responses).

    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_oscillators.py [-n N] [-r R]
"""

import argparse
import random
from array import array

from _timing import best_of, per_call

from norvalis import _norvalis as nv

# (name, class, batch function, constructor arguments)
ROWS = [
    ("EhlersStochastic(48, 10, 20)", nv.EhlersStochastic, nv.ehlersstochastic, (48, 10, 20)),
    ("MesaStochastic(20, 48, 10)", nv.MesaStochastic, nv.mesastochastic, (20, 48, 10)),
    ("Stc(10, 23, 50)", nv.Stc, nv.stc, (10, 23, 50)),
    ("RocketRsi(10, 8)", nv.RocketRsi, nv.rocketrsi, (10, 8)),
    ("EhlersUltimateOsc(20, 1.5)", nv.EhlersUltimateOscillator, nv.ehlersultimateoscillator, (20, 1.5)),
    ("CyberneticOscillator(30,20,100)", nv.CyberneticOscillator, nv.cyberneticoscillator, (30, 20, 100)),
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
        xs.append(round(xs[-1] + rng.gauss(0.0, 0.1), 2))
    n = len(xs)

    def ns(fn, count=n):
        return best_of(fn, repeat=args.r) / count * 1e9

    method = ns(per_call({}.get, xs))
    floor = ns(lambda: array("d", xs).tolist())
    print(f"baselines: builtin method call {method:.1f} ns/call, list in/out floor {floor:.1f} ns/item")
    print(f"{'oscillator':<32}{'build us':>9}{'next ns':>9}{'ratio':>7}{'batch ns':>10}{'ratio':>7}")
    for name, cls, fn, a in ROWS:
        t_build = ns(lambda c=cls, a=a: [c(*a) for _ in range(100)], 100) / 1e3
        t_next = ns(lambda c=cls, a=a: per_call(c(*a).next, xs)())
        t_batch = ns(lambda f=fn, a=a: f(*a, xs))
        print(f"{name:<32}{t_build:>9.1f}{t_next:>9.1f}{t_next / method:>7.2f}{t_batch:>10.1f}{t_batch / floor:>7.2f}")


if __name__ == "__main__":
    main()
