"""Cost of the cycle and spectrum classes (information only).

Cheap measures: each class's `next` per call against a builtin method call
in the same loop with the same arguments (a bound `float.__mul__` for one
input, `float.__sub__` for close and open); both convert their arguments
and return a new Python object.

Griffiths and Fourier: one `next` per call against the same per-call work
written with NumPy (the spectrum's matrix-vector products over a
precomputed cosine/sine table, the adaptation of the coefficients, the
decibel weighting), timed in a Python loop over the same bars.

Run with the package importable, for example
    PYTHONPATH=build/dev-NAME/stage .venv/bin/python bench/bench_cycles.py
"""

import argparse
import math
import random

import numpy as np
from _timing import best_of

from norvalis import _norvalis as nv

CHEAP = [
    ("EhlersWma4", {}), ("Phasor", {}), ("SineWave", {}), ("HomodyneDiscriminator", {}),
    ("InstantaneousTrendline", {}), ("Mama", {"fastlimit": 0.5, "slowlimit": 0.05}), ("CyberCycle", {"length": 10}),
    ("ChannelCycle", {"period": 20}), ("Emd", {"period": 20, "delta": 0.5, "fraction": 0.1}),
    ("VossPredictor", {"period": 20, "predict": 3}), ("FourierSeries", {"fundamental": 20}),
    ("CorrelationCycle", {"period": 20}), ("MarketState", {"period": 20, "threshold": 9.0}),
    ("HurstExponent", {"length": 30}), ("Cg", {"period": 10}),
    ("CycleTrendAnalytics", {"min_length": 10, "max_length": 14}),
    ("AmDetector", {"highest_len": 4, "avg_len": 8}), ("FmDemodulator", {"period": 30}),
    ("HurstFeatureExtractor", {"period": 30}), ("CyberCycleFeatureExtractor", {"length": 10}),
]


def walk(n, seed):
    rng, c, xs = random.Random(seed), 100.0, []
    for _ in range(n):
        c += rng.gauss(0.0, 1.0)
        xs.append(c)
    return xs


class NumpyGriffiths:
    """The Griffiths spectrum's per-call work in NumPy (without the filters)."""

    def __init__(self, lower, upper, length):
        k = np.arange(1, length + 1)
        p = np.arange(lower, upper + 1, dtype=float)[:, None]
        self.c, self.s = np.cos(k * 2 * np.pi / p), np.sin(k * 2 * np.pi / p)
        self.coef, self.win, self.mu = np.zeros(length), np.zeros(length), 1.0 / length

    def next(self, v):
        self.win = np.roll(self.win, 1)
        self.win[0] = v
        err = v - self.coef[:-1] @ self.win[1:]
        self.coef[:-1] += self.win[1:] * (self.mu * err)
        re, im = self.c @ self.coef, self.s @ self.coef
        power = 0.1 / (im * im + (1.0 - re) ** 2)
        return power / power.max()


class NumpyFourier:
    """The Fourier dominant cycle's per-call work in NumPy (without the filters)."""

    def __init__(self, window):
        i = np.arange(window)
        p = np.arange(8, 51, dtype=float)[:, None]
        self.c, self.s, self.win, self.p = np.cos(i * 2 * np.pi / p), np.sin(i * 2 * np.pi / p), np.zeros(window), p[:, 0]

    def next(self, v):
        self.win = np.roll(self.win, 1)
        self.win[0] = v
        re, im = self.c @ self.win, self.s @ self.win
        power = re * re + im * im
        db = np.minimum(-10.0 * np.log10(0.01 / (1.0 - 0.99 * power / power.max())), 20.0)
        w = np.where(db < 3.0, 3.0 - db, 0.0)
        return float((self.p * w).sum() / w.sum())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200_000, help="bars per run")
    ap.add_argument("-r", type=int, default=5, help="repeats (best is kept)")
    args = ap.parse_args()
    n = args.n
    xs, opens = walk(n, 7), walk(n, 8)
    pairs = list(zip(xs, opens))
    mul, sub = (1.0).__mul__, float.__sub__

    print(f"{'next per call':<28}{'norvalis ns':>13}{'builtin ns':>12}{'ratio':>8}")
    for cls, params in CHEAP:
        two = getattr(nv, cls).next.__text_signature__ == "($self, close, open)"
        if two:
            ours = best_of(lambda: [f(c, o) for f in [getattr(nv, cls)(**params).next] for c, o in pairs],
                           repeat=args.r) / n * 1e9
            base = best_of(lambda: [sub(c, o) for c, o in pairs], repeat=args.r) / n * 1e9
        else:
            ours = best_of(lambda: [f(x) for f in [getattr(nv, cls)(**params).next] for x in xs],
                           repeat=args.r) / n * 1e9
            base = best_of(lambda: [mul(x) for x in xs], repeat=args.r) / n * 1e9
        print(f"{cls:<28}{ours:>13.1f}{base:>12.1f}{ours / base:>8.2f}")

    m = min(n, 20_000)
    # The NumPy forms skip the filters: they get a signal of the size the
    # filtered, normalised one has.
    small = [(x - xs[0]) / 100.0 for x in xs[:m]]
    print()
    print(f"{'spectra per call':<34}{'norvalis us':>12}{'numpy us':>10}{'ratio':>8}")
    rows = [
        ("GriffithsSpectrum(18, 40, 40)", lambda: nv.GriffithsSpectrum(18, 40, 40), lambda: NumpyGriffiths(18, 40, 40)),
        ("GriffithsDominantCycle(10, 48, 40)", lambda: nv.GriffithsDominantCycle(10, 48, 40),
         lambda: NumpyGriffiths(10, 48, 40)),
        ("FourierDominantCycle(50)", lambda: nv.FourierDominantCycle(50), lambda: NumpyFourier(50)),
    ]
    for name, ours_f, base_f in rows:
        ours = best_of(lambda: [f(x) for f in [ours_f().next] for x in xs[:m]], repeat=args.r) / m * 1e6
        base = best_of(lambda: [f(x) for f in [base_f().next] for x in small], repeat=args.r) / m * 1e6
        print(f"{name:<34}{ours:>12.2f}{base:>10.2f}{ours / base:>8.3f}")


if __name__ == "__main__":
    with np.errstate(all="ignore"):  # the NumPy forms divide by zero while their windows fill
        main()
